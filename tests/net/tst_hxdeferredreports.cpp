#include "net/connection/hxdeferredreports.h"
#include "platform/hxrealtime.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Taken
{
    quint32 category = 0;
    quint32 code = 0;
    quint32 value = 0;
    double extra = 0.0;
};

// Report i, with fields that only belong together when written whole.
Taken reportNumber(quint32 i)
{
    return {i, i ^ 0x5A5Au, i * 3u, double(i) + 0.5};
}

HxDeferredReports::Queue collectInto(std::vector<Taken> *taken)
{
    return [taken](quint32 category, quint32 code, quint32 value, double extra) {
        taken->push_back({category, code, value, extra});
    };
}

} // namespace

class tst_HxDeferredReports : public QObject
{
    Q_OBJECT

private slots:
    // Every slot taken: the next report is refused and counted, the waiting ones come out
    // whole and in slot order, and the freed slots take reports again.
    void fullSlotsDropAndCount()
    {
        HxDeferredReports reports;
        for (quint32 i = 0; i < quint32(HxDeferredReports::Slots); ++i) {
            const Taken r = reportNumber(i);
            QVERIFY(reports.put(r.category, r.code, r.value, r.extra));
        }
        QVERIFY(!reports.put(99, 99, 99, 99.0));
        QCOMPARE(reports.dropped(), 1);

        std::vector<Taken> taken;
        reports.flush(collectInto(&taken));
        QCOMPARE(int(taken.size()), HxDeferredReports::Slots);
        for (quint32 i = 0; i < quint32(taken.size()); ++i) {
            const Taken want = reportNumber(i);
            QCOMPARE(taken[i].category, want.category);
            QCOMPARE(taken[i].code, want.code);
            QCOMPARE(taken[i].value, want.value);
            QCOMPARE(taken[i].extra, want.extra);
        }

        taken.clear();
        reports.flush(collectInto(&taken));
        QVERIFY(taken.empty());
        QVERIFY(reports.put(1, 2, 3, 4.0));
        reports.flush(collectInto(&taken));
        QCOMPARE(int(taken.size()), 1);
        QCOMPARE(reports.dropped(), 1);
    }

    // An audio period writes while the GUI thread flushes: every report is either taken
    // once and whole or counted as dropped.
    void periodWritesWhileTimerFlushes()
    {
        constexpr quint32 Count = 20000;
        HxDeferredReports reports;
        std::atomic<bool> done{false};
        std::thread period([&] {
            const HxRealtime::PeriodScope mark;
            for (quint32 i = 0; i < Count; ++i) {
                const Taken r = reportNumber(i);
                reports.put(r.category, r.code, r.value, r.extra);
            }
            done.store(true);
        });
        std::vector<Taken> taken;
        taken.reserve(Count);
        while (!done.load())
            reports.flush(collectInto(&taken));
        period.join();
        reports.flush(collectInto(&taken));

        std::vector<bool> seen(Count, false);
        for (const Taken &t : taken) {
            QVERIFY(t.category < Count);
            const Taken want = reportNumber(t.category);
            QCOMPARE(t.code, want.code);
            QCOMPARE(t.value, want.value);
            QCOMPARE(t.extra, want.extra);
            QVERIFY(!seen[t.category]);
            seen[t.category] = true;
        }
        QCOMPARE(quint32(taken.size()) + quint32(reports.dropped()), Count);
    }
};

QTEST_GUILESS_MAIN(tst_HxDeferredReports)
#include "tst_hxdeferredreports.moc"
