#include "net/datagram/hxlogratelimiter.h"

#include <QStringList>
#include <QTest>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

enum class Line { Flood, Other, Count };

constexpr std::int64_t Start = 50000;
constexpr int Window = int(HxLogRateWindows::WindowMs);
constexpr int Passing = HxLogRateWindows::LinesPerWindow;

// A limiter whose sink keeps every line it is handed, from any thread.
struct Recorder
{
    std::mutex lock;
    QStringList lines;
    HxLogRateLimiter<Line> limiter{[this](const QString &line) {
        const std::lock_guard<std::mutex> guard(lock);
        lines.append(line);
    }};

    bool write(Line kind, std::int64_t now, const QString &text)
    {
        return limiter.write(kind, now, [&text] { return text; });
    }
    // The numbered lines flood 1, flood 2, ... of one kind at one moment.
    void flood(Line kind, std::int64_t now, int count, const QString &name)
    {
        for (int i = 1; i <= count; ++i)
            write(kind, now, name + QLatin1Char(' ') + QString::number(i));
    }
};

QStringList numbered(const QString &name, int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << name + QLatin1Char(' ') + QString::number(i);
    return lines;
}

} // namespace

class tst_HxLogRateLimiter : public QObject
{
    Q_OBJECT

private slots:
    void floodThatStopsIsCountedOnceTheNextWindowBegins_data();
    void floodThatStopsIsCountedOnceTheNextWindowBegins();
    void kindsAreIndependent();
    void linesAreBuiltOnlyWhenTheyGo();
    void everyLineFromManyThreadsIsWrittenOrCounted();
};

// A flood of one kind stops after its first second. Whatever comes next, the count of what
// was held back reaches the sink once, as soon as the next window has begun, and before any
// later line of that kind.
void tst_HxLogRateLimiter::floodThatStopsIsCountedOnceTheNextWindowBegins_data()
{
    QTest::addColumn<int>("laterMs");
    QTest::addColumn<int>("nextKind"); // -1: the owner's timer flushes; else a line of a kind
    QTest::newRow("ownersTimer") << Window << -1;
    QTest::newRow("ownersTimerMuchLater") << 60 * Window << -1;
    QTest::newRow("lineOfAnotherKind") << Window << int(Line::Other);
    QTest::newRow("lineOfTheSameKind") << Window + 1 << int(Line::Flood);
    QTest::newRow("clockWentBack") << -1 << -1;
}

void tst_HxLogRateLimiter::floodThatStopsIsCountedOnceTheNextWindowBegins()
{
    QFETCH(int, laterMs);
    QFETCH(int, nextKind);
    constexpr int Flood = 12;
    Recorder recorder;
    recorder.flood(Line::Flood, Start, Flood, QStringLiteral("flood"));
    QCOMPARE(recorder.lines, numbered(QStringLiteral("flood"), Passing));
    // Not before the window has ended: the owner's timer keeps asking meanwhile.
    QVERIFY(recorder.limiter.flush(Start + Window - 1));
    QCOMPARE(recorder.lines.size(), Passing);

    QStringList expected = numbered(QStringLiteral("flood"), Passing);
    expected << HxLogRateWindows::heldBackLine(Flood - Passing,
                                               QStringLiteral("flood %1").arg(Passing));
    const std::int64_t later = Start + laterMs;
    if (nextKind < 0) {
        QVERIFY(!recorder.limiter.flush(later));
    } else {
        QVERIFY(recorder.write(Line(nextKind), later, QStringLiteral("next")));
        expected << QStringLiteral("next");
    }
    QCOMPARE(recorder.lines, expected);
    // Written once.
    QVERIFY(!recorder.limiter.flush(later + 10 * Window));
    QCOMPARE(recorder.lines, expected);
}

void tst_HxLogRateLimiter::kindsAreIndependent()
{
    Recorder recorder;
    recorder.flood(Line::Flood, Start, 9, QStringLiteral("flood"));
    // Another kind in the same window still has its own lines, and its own count.
    recorder.flood(Line::Other, Start + 1, Passing, QStringLiteral("other"));
    QCOMPARE(recorder.lines, numbered(QStringLiteral("flood"), Passing)
                                 + numbered(QStringLiteral("other"), Passing));
    recorder.flood(Line::Other, Start + 2, 2, QStringLiteral("more"));
    QVERIFY(!recorder.limiter.flush(Start + Window + 2));
    QCOMPARE(recorder.lines.mid(2 * Passing),
             (QStringList{HxLogRateWindows::heldBackLine(9 - Passing, QStringLiteral("flood 5")),
                          HxLogRateWindows::heldBackLine(2, QStringLiteral("other 5"))}));
}

void tst_HxLogRateLimiter::linesAreBuiltOnlyWhenTheyGo()
{
    Recorder recorder;
    int built = 0;
    for (int i = 0; i < 3 * Passing; ++i) {
        const bool went = recorder.limiter.write(Line::Flood, Start, [&built] {
            ++built;
            return QStringLiteral("line");
        });
        QCOMPARE(went, i < Passing);
    }
    QCOMPARE(built, Passing);
}

// Writers on several threads at one moment: each line either reaches the sink or is in the
// count written when the window ends, none twice and none lost.
void tst_HxLogRateLimiter::everyLineFromManyThreadsIsWrittenOrCounted()
{
    constexpr int Threads = 4;
    constexpr int PerThread = 2000;
    Recorder recorder;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([&recorder] {
            for (int i = 0; i < PerThread; ++i)
                recorder.write(Line::Flood, Start, QStringLiteral("flood"));
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    QVERIFY(!recorder.limiter.flush(Start + Window));
    QStringList expected;
    for (int i = 0; i < Passing; ++i)
        expected << QStringLiteral("flood");
    expected << HxLogRateWindows::heldBackLine(Threads * PerThread - Passing,
                                               QStringLiteral("flood"));
    QCOMPARE(recorder.lines, expected);
}

QTEST_GUILESS_MAIN(tst_HxLogRateLimiter)
#include "tst_hxlogratelimiter.moc"
