/*
 * Drives the ASIO host from the driver's side and checks what it publishes, plays and refuses. A
 * typical test scripts a driver on a DriverRig, builds a Host on that rig and loads driver 0;
 * runPeriod then goes through the host into ProbeDevice and returns once the period is over.
 * Results are read afterwards from the host's counters, the device's fields and the driver's raw
 * buffers. The script has to be in place before the periods that use it. Two tests run periods on
 * a second thread, to check suspension and time stamps against a period under way.
 */
#include "audio/driver/hxasio.h"
#include "core/hxperformancedisplayer.h"
#include "core/hxtime.h"
#include "tests/shared/driverrig.h"

#include <QTest>

#include <cstring>
#include <thread>

namespace {

// A device processor the test can script per period.
struct ProbeDevice : IHxDeviceProcessor
{
    explicit ProbeDevice(HxAsio *a)
        : asio(a)
    {}
    void processBuffer() override
    {
        // Counted before anything else, so a nested period that got through would show as a second
        // count.
        periods.fetch_add(1);
        if (hold) {
            // Tells the test that the period is now inside the device; from here on a suspension
            // has something to wait for.
            entered.store(true);
            // Bounded: a test that never releases fails on its own checks, not by hanging.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!release.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
        }
        // The flag stays set, so this relies on the host turning the nested call away: if it came
        // back here, it would recurse without end.
        if (reenter)
            asio->processBuffer(1);
        // Leaves non-zero bytes in the output, which the silence checks need: zeros found later
        // must then have been written by the host.
        for (int c = 0; c < 2; ++c) {
            if (float *out = asio->outputChannelBuffer(c))
                std::fill(out, out + asio->bufferSize(), 0.5f);
        }
        if (readInput) {
            firstRead = asio->inputChannelBuffer(1);
            // Changing the driver's buffer now shows whether a second request converts again.
            if (inputDriverBuffer)
                std::memset(inputDriverBuffer, 0, 4);
            secondRead = asio->inputChannelBuffer(1);
        }
    }
    HxAsio *asio;
    std::atomic<int> periods{0};
    // The plain fields are set while no period runs, or before the thread that runs one is
    // started; that start makes them visible there. Only the atomics may be touched during a
    // period.
    bool hold = false;
    bool reenter = false;
    bool readInput = false;
    // Driver memory of the half about to be read; null leaves the input as it is between the two
    // requests.
    void *inputDriverBuffer = nullptr;
    float *firstRead = nullptr;
    float *secondRead = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

struct Host
{
    // The factory captures this, so a Host must stay at its address. It is installed before a test
    // loads a driver, so that the load finds it.
    explicit Host(DriverRig &rig, bool withDevice = true)
        : asio(&client, nullptr, rig.list())
    {
        client.audio = &asio;
        if (withDevice)
            asio.setDeviceFactory(
                [this](HxAbstractAudio *) { return std::make_unique<ProbeDevice>(&asio); });
    }
    // The cast is unchecked and fits the factory above. Ask again after a reset, since the new
    // load brings a new device and an old pointer must not be used.
    ProbeDevice *device() const { return static_cast<ProbeDevice *>(asio.deviceProcessor()); }

    // Declared before asio, so it is built first and destroyed last: the host holds a pointer to
    // it for its whole life.
    RecordingClient client;
    HxAsio asio;
};

// Works on bytes because zero is all zero bytes in both Float32 and Int32, so one check serves
// both sample types. A size of 0 gives true.
bool allBytes(const void *data, size_t size, unsigned char value)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

} // namespace

using Stamps = QList<HxDriverScript::Stamp>;
// Lets QTest carry the list as a data column and QFETCH take it out again.
Q_DECLARE_METATYPE(Stamps)

class tst_HxAsioCallbacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HxPlatform::setDriverSettleMs(0); }
    void lostPeriodsReachThePerformanceFigures();

    void positionAndTimeFallback_data();
    void positionAndTimeFallback();
    void stuckTimeSwitchesToOwnClockUntilRestart();
    void plainCallbackWithoutPosition();
    void resetFlow();
    void silenceWhenNotProcessing_data();
    void silenceWhenNotProcessing();
    void setSuspendedWaitsForRunningPeriod();
    void reenteredPeriodDoesNothing();
    void inputConvertedOncePerPeriod();
    void messages_data();
    void messages();
    void positionAndTimeArePublishedTogether();
    void controlPanel_data();
    void controlPanel();
    void sampleRateChangeOnlyRecordsTheRate();
};

// The driver's position moves four buffers in one period: three periods were lost, and the
// performance figures the user sees count them.
void tst_HxAsioCallbacks::lostPeriodsReachThePerformanceFigures()
{
    // Nothing below hands this object to the host; the count has to find its own way here, so the
    // object must exist before the first period.
    HxPerformanceDisplayer figures(nullptr);
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    // With 64 frames a period, the step from 128 to 384 is 256 frames, or four periods, of which
    // one arrived: 3 lost.
    for (std::uint64_t position : {64, 128, 384, 448})
        a->stamps << HxDriverScript::Stamp{position, 1000 * position};
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    for (int i = 0; i < 4; ++i)
        QVERIFY(a->live->runPeriod());
    QCOMPARE(host.asio.samplePosition(), 448.0);
    QCOMPARE(figures.skippedPeriods(), std::int64_t(3));
}

void tst_HxAsioCallbacks::positionAndTimeFallback_data()
{
    QTest::addColumn<bool>("timeInfo");
    QTest::addColumn<Stamps>("stamps");
    QTest::addColumn<QList<double>>("positions");
    QTest::addColumn<int>("positionFallbacks");
    QTest::addColumn<int>("timeFallbacks");
    // Position 0 counts as no position, so the host adds 64 to its own last one each time: 64,
    // 128, 192. The times rise, so none of them is replaced.
    const Stamps zeros{{0, 1000}, {0, 2000}, {0, 3000}};
    // Starts at 100 rather than 64, so that the driver's positions cannot be mistaken for the
    // host's own count.
    const Stamps good{{100, 1000}, {164, 2000}, {228, 3000}};
    // Stamps far beyond nanoClock, so that the one after a fallback counts as advancing.
    const std::uint64_t f = std::uint64_t(1) << 62;
    // 400 lies below 500, so the host goes on from 500 to 564; 700 is above that and is taken
    // again. The time drops by 100 in the same period and is replaced by nanoClock once.
    const Stamps backwards{{500, f}, {400, f - 100}, {700, f + 1000}};
    for (bool timeInfo : {true, false}) {
        const char *path = timeInfo ? "timeInfo" : "plain";
        QTest::addRow("%s/zeroPositions", path)
            << timeInfo << zeros << QList<double>{64, 128, 192} << 3 << 0;
        QTest::addRow("%s/driverValuesUsed", path)
            << timeInfo << good << QList<double>{100, 164, 228} << 0 << 0;
        QTest::addRow("%s/goingBackwards", path)
            << timeInfo << backwards << QList<double>{500, 564, 700} << 1 << 1;
    }
}

void tst_HxAsioCallbacks::positionAndTimeFallback()
{
    QFETCH(bool, timeInfo);
    QFETCH(Stamps, stamps);
    QFETCH(QList<double>, positions);
    QFETCH(int, positionFallbacks);
    QFETCH(int, timeFallbacks);
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->useTimeInfo = timeInfo;
    a->stamps = stamps;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    QList<double> seen;
    for (int i = 0; i < positions.size(); ++i) {
        QVERIFY(a->live->runPeriod());
        seen << host.asio.samplePosition();
    }
    QCOMPARE(seen, positions);
    QCOMPARE(host.asio.positionFallbackCount(), positionFallbacks);
    QCOMPARE(host.asio.timeFallbackCount(), timeFallbacks);
    // A replaced position or time must not cost the device its period.
    QCOMPARE(host.device()->periods.load(), positions.size());
}

void tst_HxAsioCallbacks::stuckTimeSwitchesToOwnClockUntilRestart()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    // A stuck stamp stays below the clock that replaces it; later stamps far beyond it.
    const std::uint64_t future = std::uint64_t(1) << 62;
    // Twelve equal times: the first is taken as it is, and the other eleven do not advance, which
    // makes the 11 fallbacks expected below.
    for (int i = 0; i < 12; ++i)
        a->stamps << HxDriverScript::Stamp{std::uint64_t(64 * (i + 1)), 1000};
    a->stamps << HxDriverScript::Stamp{64 * 13, future};
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.asio.systemTimeNs(), 1000.0);
    for (int i = 0; i < 11; ++i)
        QVERIFY(a->live->runPeriod());
    QCOMPARE(host.asio.timeFallbackCount(), 11);
    // Advancing again, but no longer trusted.
    const double before = nanoClock();
    QVERIFY(a->live->runPeriod());
    // The two bounds tell the sources apart: the host's own clock lies between them, while the
    // driver's stamp would equal the upper one.
    QVERIFY(host.asio.systemTimeNs() >= before);
    QVERIFY(host.asio.systemTimeNs() < double(future));
    // Only the time source was switched; the position, 832, still comes from the driver.
    QCOMPARE(host.asio.samplePosition(), 64.0 * 13);
    QCOMPARE(host.asio.positionFallbackCount(), 0);

    // A restart begins with clean counts, and the position is 0 until a period runs.
    QVERIFY(host.asio.resetDriver());
    QCOMPARE(host.asio.timeFallbackCount(), 0);
    QCOMPARE(host.asio.samplePosition(), 0.0);
}

void tst_HxAsioCallbacks::plainCallbackWithoutPosition()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->useTimeInfo = false;
    // With no position from the driver, the host counts for itself, 2 × 64 = 128, and stamps with
    // its own clock. Neither is a fallback, as there was no driver value to reject.
    a->samplePositionResult = HxDriverResult::NoClock;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    const double before = nanoClock();
    QVERIFY(a->live->runPeriod());
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.asio.samplePosition(), 128.0);
    QVERIFY(host.asio.systemTimeNs() >= before);
    QCOMPARE(host.asio.positionFallbackCount(), 0);
    QCOMPARE(host.asio.timeFallbackCount(), 0);
}

void tst_HxAsioCallbacks::resetFlow()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.asio.samplePosition(), 64.0);

    // The callback merely records the request and answers 1. The reload waits for the event loop,
    // so the driver is not torn down inside its own call.
    QCOMPARE(a->live->requestReset(), 1);
    QVERIFY(host.asio.isResetRequested());
    ProbeDevice *before = host.device();
    // Two periods, to pass through both buffer halves. The first half still holds 0.5 from the
    // processed period, so its zeros show that the host overwrote it.
    QVERIFY(a->live->runPeriod());
    QVERIFY(a->live->runPeriod());
    QCOMPARE(before->periods.load(), 1);
    QCOMPARE(host.asio.samplePosition(), 64.0);
    QVERIFY(allBytes(a->live->buffer(false, 0, 0), 64 * 4, 0));
    QVERIFY(allBytes(a->live->buffer(false, 1, 1), 64 * 4, 0));

    // Waiting here runs the event loop, which the pending reset needs. From this point the pointer
    // in before must not be used.
    QTRY_VERIFY(!host.asio.isResetRequested());
    // One creation for the first load and one for the reset.
    QCOMPARE(a->created, 2);
    QVERIFY(host.asio.hasDriver());
    QCOMPARE(host.asio.samplePosition(), 0.0);
    QCOMPARE(host.client.calls.last(), QStringLiteral("changed:A"));
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.device()->periods.load(), 1);
}

void tst_HxAsioCallbacks::silenceWhenNotProcessing_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("sampleType");
    QTest::newRow("suspendedFloat") << "suspended" << int(HxSampleType::Float32Little);
    // Silence has to be written in the driver's own sample type, hence a second row with integers.
    QTest::newRow("suspendedInt32") << "suspended" << int(HxSampleType::Int32Little);
    QTest::newRow("noDevice") << "noDevice" << int(HxSampleType::Float32Little);
}

void tst_HxAsioCallbacks::silenceWhenNotProcessing()
{
    QFETCH(QString, reason);
    QFETCH(int, sampleType);
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->outputTypes = {sampleType, sampleType};
    Host host(rig, reason != QLatin1String("noDevice"));
    QVERIFY(host.asio.setDriverIndex(0));
    if (reason == QLatin1String("suspended")) {
        QVERIFY(a->live->runPeriod()); // a processed period leaves non-zero output behind
        QVERIFY(!allBytes(a->live->buffer(false, 0, 0), 64 * 4, 0));
        host.asio.setSuspended(true);
    }
    // More than two periods, so both halves are written again after the suspension, including the
    // one the processed period filled.
    for (int i = 0; i < 3; ++i)
        QVERIFY(a->live->runPeriod());
    for (int half = 0; half < 2; ++half) {
        for (int c = 0; c < 2; ++c)
            QVERIFY(allBytes(a->live->buffer(false, c, half), 64 * 4, 0));
    }
}

void tst_HxAsioCallbacks::setSuspendedWaitsForRunningPeriod()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->logPeriods = false;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    // No period running: returns at once.
    host.asio.setSuspended(true);
    host.asio.setSuspended(false);

    ProbeDevice *device = host.device();
    device->hold = true;
    HxScriptedDriver *driver = a->live;
    std::thread period([driver] { driver->runPeriod(); });
    // Without this wait the suspension could come before the period starts, return at once and
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(device->entered.load(), 30000);
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        QThread::msleep(100);
        // Set before the device is let go, so a period that ended through the release implies that
        // this flag is already true.
        released.store(true);
        device->release.store(true);
    });
    host.asio.setSuspended(true);
    // Read before the joins, which would make it true in any case. A suspension that did not wait
    // would get here within the releaser's 100 ms and find false.
    const bool wasReleased = released.load();
    // Both threads are joined before the checks: a failing QVERIFY returns from the function, and
    // destroying a joinable std::thread ends the program.
    period.join();
    releaser.join();
    QVERIFY(wasReleased);
    QCOMPARE(host.asio.busyCount(), 0);
    host.asio.setSuspended(false);
}

void tst_HxAsioCallbacks::reenteredPeriodDoesNothing()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    host.device()->reenter = true;
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.device()->periods.load(), 1);
    // The call that was turned away must also give back its busy mark, or a later suspension would
    // wait for a period that is not there.
    QCOMPARE(host.asio.busyCount(), 0);
}

void tst_HxAsioCallbacks::inputConvertedOncePerPeriod()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->inputTypes = {HxSampleType::Int32Little, HxSampleType::Int32Little};
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    QVERIFY(host.asio.setInputChannelActive(1, true));
    std::int32_t *raw = static_cast<std::int32_t *>(a->live->buffer(true, 1, 0));
    // The largest 32-bit value converts to exactly 1.0f, as the nearest float to 2147483647 is
    // 2147483648.
    std::fill(raw, raw + 64, 2147483647);
    ProbeDevice *device = host.device();
    device->readInput = true;
    // The device clears the first four bytes, sample 0, between its two requests; a second
    // conversion would turn that sample into 0.0f.
    device->inputDriverBuffer = raw;
    QVERIFY(a->live->runPeriod());
    QVERIFY(device->firstRead);
    QCOMPARE(device->firstRead, device->secondRead);
    QCOMPARE(device->secondRead[0], 1.0f); // not converted again after the driver's change
    // An index without a buffer, negative or too large, is answered with null; a device has to
    // check for it, as ProbeDevice does for its outputs.
    QVERIFY(!host.asio.inputChannelBuffer(3));
    QVERIFY(!host.asio.inputChannelBuffer(-1));
    QVERIFY(!host.asio.outputChannelBuffer(256));
}

void tst_HxAsioCallbacks::messages_data()
{
    QTest::addColumn<int>("selector");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("answer");
    // Selector 1 asks whether the selector given as value is supported. For 7 the answer is 0,
    // although 7 sent by itself is answered with 1 further down; 8 gets 1 both ways.
    QTest::newRow("supportedAskedForTimeInfo") << 1 << 7 << 0;
    QTest::newRow("supportedEngineVersion") << 1 << 2 << 1;
    QTest::newRow("supportedReset") << 1 << 3 << 1;
    QTest::newRow("supportedTimeCode") << 1 << 8 << 1;
    QTest::newRow("supportedBufferSizeChange") << 1 << 4 << 0;
    QTest::newRow("engineVersion") << 2 << 0 << 2;
    QTest::newRow("bufferSizeChange") << 4 << 0 << 0;
    QTest::newRow("resync") << 5 << 0 << 0;
    QTest::newRow("latenciesChanged") << 6 << 0 << 0;
    QTest::newRow("timeInfo") << 7 << 0 << 1;
    QTest::newRow("timeCode") << 8 << 0 << 1;
    QTest::newRow("unknown") << 99 << 0 << 0;
}

void tst_HxAsioCallbacks::messages()
{
    QFETCH(int, selector);
    QFETCH(int, value);
    QFETCH(int, answer);
    // No Host exists in this test, so these answers must not depend on a loaded driver.
    QCOMPARE(HxAsio::asioMessage(selector, value, nullptr, nullptr), answer);
}

void tst_HxAsioCallbacks::positionAndTimeArePublishedTogether()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->logPeriods = false;
    constexpr int Periods = 20000;
    // Time is 1000 times the position in every stamp, so a pair mixed from two periods breaks the
    // ratio. Counting starts at 1 because position 0 would be replaced by the host's own.
    for (int i = 1; i <= Periods; ++i)
        a->stamps << HxDriverScript::Stamp{std::uint64_t(64 * i), std::uint64_t(64000 * i)};
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    HxScriptedDriver *driver = a->live;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < Periods; ++i)
            driver->runPeriod();
        done.store(true);
    });
    int torn = 0;
    int reads = 0;
    while (!done.load()) {
        double position = 0;
        double time = 0;
        host.asio.timeStamp(&position, &time);
        // An exact comparison is fair: the largest time, 1,280,000,000, is a whole number that a
        // double holds exactly. Reads before the first period must give 0 for both.
        if (time != position * 1000.0)
            ++torn;
        ++reads;
    }
    writer.join();
    QCOMPARE(torn, 0);
    // Guards against a writer that finished before the first read, which would leave nothing
    // tested.
    QVERIFY(reads > 0);
    // Also stands in for the results of runPeriod that the writer ignores: the last position is
    // reached only if the last period ran.
    QCOMPARE(host.asio.samplePosition(), 64.0 * Periods);
}

void tst_HxAsioCallbacks::controlPanel_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("shown");
    QTest::newRow("opened") << true << int(HxDriverResult::Ok) << true;
    QTest::newRow("refused") << true << int(HxDriverResult::NotPresent) << false;
    QTest::newRow("failed") << true << int(HxDriverResult::Malfunction) << false;
    // The scripted result is Ok, so the expected false can come only from there being no driver.
    QTest::newRow("no driver") << false << int(HxDriverResult::Ok) << false;
}

void tst_HxAsioCallbacks::controlPanel()
{
    QFETCH(bool, loaded);
    QFETCH(int, result);
    QFETCH(bool, shown);
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->controlPanelResult = result;
    Host host(rig);
    if (loaded)
        QVERIFY(host.asio.setDriverIndex(0));
    // Holds in the row without a driver too: the answer does not depend on one being loaded.
    QVERIFY(host.asio.hasControlPanel());
    QCOMPARE(host.asio.showControlPanel(), shown);
    // A refusal or failure must come from the driver itself, so the call has to appear in its log
    // whenever one is loaded.
    QCOMPARE(a->log().contains(QStringLiteral("controlPanel")), loaded);
}

void tst_HxAsioCallbacks::sampleRateChangeOnlyRecordsTheRate()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    QCOMPARE(host.asio.sampleRate(), 48000.0);
    QVERIFY(a->live->runPeriod());
    // Both logs are copied after the first period and compared before the next, so that what a
    // period adds to them cannot blur the result.
    const QStringList driverCalls = a->log();
    const QStringList clientCalls = host.client.calls;
    ProbeDevice *device = host.device();

    a->live->reportSampleRate(44100.0);
    QCOMPARE(host.asio.sampleRate(), 44100.0);
    // The driver is neither asked nor restarted, the host is not told, the device stays.
    QCOMPARE(a->log(), driverCalls);
    QCOMPARE(host.client.calls, clientCalls);
    QCOMPARE(a->created, 1);
    QVERIFY(!host.asio.isResetRequested());
    QCOMPARE(host.device(), device);
    QVERIFY(a->live->runPeriod());
    // The same device has counted both periods; one made anew would stand at 1.
    QCOMPARE(device->periods.load(), 2);
}

QTEST_GUILESS_MAIN(tst_HxAsioCallbacks)
#include "tst_hxasio_callbacks.moc"
