/*
 * Checks the plain clock, whose setters all end in locate(), and the audio clock, which derives
 * its time from a driver. The fake driver moves only when a test advances it, so expected times
 * are exact sums and not measurements. The usual order is locate() to set the position, start() to
 * tie it to driver time, then advance(). A negative time passed to seconds() or start() means now.
 */
#include "audio/transport/hxaudioclock.h"
#include "tests/shared/fakeaudiodriver.h"

#include <QTest>

namespace {
constexpr double Rate = 48000.0;

// The plain clock's forwarding chain, seen through the one operation it ends in.
struct LocateProbe : HxClock
{
    // Records the request and moves nothing, so the list shows both the converted times and their
    // order.
    void locate(double seconds) override { located << seconds; }
    QList<double> located;
};
} // namespace

class tst_HxAudioClock : public QObject
{
    Q_OBJECT

private slots:
    // With no driver the time and position stay at 0. Setting sample 96000 reaches locate() as
    // 96000 / 48000 = 2.0 seconds.
    void plainClockStandsStill()
    {
        LocateProbe clock;
        QCOMPARE(clock.seconds(-1.0), 0.0);
        QCOMPARE(clock.samplePosition(), std::int64_t(0));
        QCOMPARE(clock.sampleRate(), 48000.0);
        QCOMPARE(clock.systemSeconds(), 0.0);
        clock.setSamplePosition(96000);
        clock.setSeconds(3.5);
        QCOMPARE(clock.located, QList<double>({2.0, 3.5}));
    }

    void followsTheDriverWhileRunning()
    {
        FakeAudioDriver driver;
        HxAudioClock clock(&driver);
        clock.locate(2.0);
        QCOMPARE(clock.seconds(-1.0), 2.0);
        QCOMPARE(clock.samplePosition(), std::int64_t(2 * Rate));

        clock.start(-1.0);
        QVERIFY(clock.isRunning());
        driver.advance(1.0);
        QCOMPARE(clock.seconds(-1.0), 3.0);
        QCOMPARE(clock.samplePosition(), std::int64_t(3 * Rate));
        // A given system time is read against the anchor, not the driver's present.
        QCOMPARE(clock.seconds(clock.systemSeconds() + 0.5), 3.5);

        // Freezing keeps the time it had.
        clock.locate(-1000.0);
        // The large negative time stops the clock and is not taken as a position.
        QVERIFY(!clock.isRunning());
        driver.advance(1.0);
        QCOMPARE(clock.seconds(-1.0), 3.0);
        QCOMPARE(clock.samplePosition(), std::int64_t(3 * Rate));
    }

    // The located position belongs to the start time, not to the moment of the call. With the
    // start 0.25 s ahead, the clock already reads 2.0 - 0.25 = 1.75 and reaches 2.0 when the
    // driver gets there.
    void delayedStartSitsBelowTheAnchor()
    {
        FakeAudioDriver driver;
        HxAudioClock clock(&driver);
        clock.locate(2.0);
        clock.start(clock.systemSeconds() + 0.25);
        QCOMPARE(clock.samplePosition(), std::int64_t(1.75 * Rate));
        QCOMPARE(clock.seconds(-1.0), 1.75);
        driver.advance(0.25);
        QCOMPARE(clock.samplePosition(), std::int64_t(2 * Rate));
        QCOMPARE(clock.seconds(-1.0), 2.0);
    }

    // The size of a jump decides what moves. One sample is ignored, 4800 samples (0.1 s) shift the
    // sample position but not the seconds, and 48000 samples (1 s) move both.
    void setSamplePositionWhileRunning_data()
    {
        QTest::addColumn<std::int64_t>("jump");
        QTest::addColumn<std::int64_t>("expectedJump");
        QTest::addColumn<double>("expectedSecondsJump");
        QTest::newRow("oneSampleIsIgnored") << std::int64_t(1) << std::int64_t(0) << 0.0;
        QTest::newRow("smallJumpMovesSamplesOnly")
            << std::int64_t(4800) << std::int64_t(4800) << 0.0;
        QTest::newRow("smallJumpBack") << std::int64_t(-4800) << std::int64_t(-4800) << 0.0;
        QTest::newRow("largeJumpRelocates") << std::int64_t(48000) << std::int64_t(48000) << 1.0;
    }

    void setSamplePositionWhileRunning()
    {
        QFETCH(std::int64_t, jump);
        QFETCH(std::int64_t, expectedJump);
        QFETCH(double, expectedSecondsJump);
        FakeAudioDriver driver;
        HxAudioClock clock(&driver);
        clock.locate(10.0);
        clock.start(-1.0);
        driver.advance(1.0);
        // The clock is at 11 s here, sample 528000. The small jump forward gives 532800 while
        // seconds() stays at 11.0.
        const std::int64_t before = clock.samplePosition();
        const double secondsBefore = clock.seconds(-1.0);
        clock.setSamplePosition(before + jump);
        QCOMPARE(clock.samplePosition(), before + expectedJump);
        QVERIFY(qAbs(clock.seconds(-1.0) - (secondsBefore + expectedSecondsJump)) < 1e-9);
        QVERIFY(clock.isRunning());
        // Either way the clock runs on at the driver's pace.
        driver.advance(0.5);
        QCOMPARE(clock.samplePosition(), before + expectedJump + std::int64_t(0.5 * Rate));
    }

    // While stopped, setting a sample position goes straight to the time: 72000 / 48000 = 1.5 s.
    // Neither setter starts the clock.
    void setSamplePositionWhileStoppedLocates()
    {
        FakeAudioDriver driver;
        HxAudioClock clock(&driver);
        clock.setSamplePosition(72000);
        QCOMPARE(clock.seconds(-1.0), 1.5);
        clock.setSeconds(4.0);
        QCOMPARE(clock.samplePosition(), std::int64_t(4 * Rate));
        QVERIFY(!clock.isRunning());
    }

    void systemTimeAndMark()
    {
        FakeAudioDriver driver;
        // The second argument is the system time in nanoseconds, so 5e9 reads back as 5.0 seconds.
        driver.set(1000.0, 5e9);
        driver.setRate(44100.0);
        HxAudioClock clock(&driver);
        QCOMPARE(clock.systemSeconds(), 5.0);
        QCOMPARE(clock.sampleRate(), 44100.0);
        // The count starts from the value given to mark(), not from zero. At 44100 Hz, 0.01 s then
        // adds 441 samples.
        clock.mark(100.0);
        QCOMPARE(clock.samplesSinceMark(), 100.0);
        driver.advance(0.01);
        QCOMPARE(clock.samplesSinceMark(), 100.0 + 441.0);
    }
};

QTEST_GUILESS_MAIN(tst_HxAudioClock)
#include "tst_hxaudioclock.moc"
