#include "platform/hxseqlock.h"

#include <QTest>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {
// Every field derives from the first, so a copy mixed from two stores shows.
struct Stamp
{
    std::uint64_t position = 0;
    std::uint64_t time = 0;
    double seconds = 0.0;
    std::uint32_t check = 0;
    bool odd = false;
};

Stamp stampOf(std::uint64_t k)
{
    return Stamp{k, 3 * k + 1, double(k) / 8.0, std::uint32_t(~k), (k & 1) != 0};
}

bool isWhole(const Stamp &s)
{
    const Stamp expected = stampOf(s.position);
    return s.time == expected.time && s.seconds == expected.seconds && s.check == expected.check
           && s.odd == expected.odd;
}
} // namespace

class tst_HxSeqLock : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatWasStored()
    {
        HxSeqLock<Stamp> lock(stampOf(7));
        Stamp read;
        QVERIFY(lock.tryLoad(&read));
        QCOMPARE(read.position, std::uint64_t(7));
        QVERIFY(isWhole(read));
        lock.store(stampOf(8));
        QCOMPARE(lock.load().position, std::uint64_t(8));
        QVERIFY(isWhole(lock.load()));
    }

    void readersNeverSeeATornValue()
    {
        // A fixed number of reads, however fast the machine; the writer stores until they
        // are done.
        constexpr int Reads = 100000;
        HxSeqLock<Stamp> lock(stampOf(0));
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        std::atomic<int> backwards{0};
        auto reader = [&](bool waitFree) {
            std::uint64_t last = 0;
            for (int i = 0; i < Reads; ++i) {
                Stamp s;
                if (!waitFree)
                    s = lock.load();
                else if (!lock.tryLoad(&s))
                    continue; // every try met a store: nothing to check
                if (!isWhole(s))
                    torn.fetch_add(1);
                if (s.position < last)
                    backwards.fetch_add(1);
                last = s.position;
            }
        };
        std::thread waitFreeReader([&] { reader(true); });
        std::thread retryingReader([&] { reader(false); });
        std::thread writer([&] {
            // Relaxed: a stop flag; the joins order the rest.
            for (std::uint64_t k = 1; !done.load(std::memory_order_relaxed); ++k)
                lock.store(stampOf(k));
        });
        waitFreeReader.join();
        retryingReader.join();
        done.store(true, std::memory_order_relaxed); // the join orders it
        writer.join();
        QCOMPARE(torn.load(), 0);
        QCOMPARE(backwards.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HxSeqLock)
#include "tst_hxseqlock.moc"
