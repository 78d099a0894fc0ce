/*
 * Puts a HxSoftwareClockDriver through its host-facing calls and checks the periods its audio
 * thread delivers. The callbacks find the current Recorder and driver through two globals, which
 * setUp() sets before it hands the callbacks to createBuffers(). After start(), the audio thread
 * fills one slot of the Recorder's arrays per period and then raises the atomic period count. The
 * test thread polls that count, calls stop(), and reads the arrays only after that, so they need
 * no lock.
 */
#include "platform/hxperformancecounter.h"
#include "platform/hxsoftwareclockdriver.h"

#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// What the audio thread saw; the callbacks carry no context, so it is global.
struct Recorder
{
    // 4096 periods of 64 frames at 48 kHz last about 5.5 seconds; record() drops whatever comes
    // after that.
    static constexpr int Capacity = 4096;
    // Records 0 and 1 are the inputs, 2 and 3 the outputs. createBuffers() puts the two half
    // pointers into each, so record() can use them only after setUp() has succeeded.
    HxBufferInfo infos[4];
    int frames = 64;
    // What onMessage() answers when asked about time info. Like the stall settings it is a plain
    // field read by the callbacks, so a test sets it before setUp().
    bool answerTimeInfo = true;
    // No slot has index -1, so by default no period stalls.
    int stallAt = -1; // period that sleeps for stallMs
    int stallMs = 0;
    bool stallAll = false; // every period sleeps for stallMs
    // Number of finished slots: those below it are complete, and the next period writes the slot
    // at this index.
    std::atomic<int> periods{0};
    std::atomic<int> timeInfoCalls{0};
    std::uint64_t positions[Capacity] = {};
    std::int64_t lag[Capacity] = {}; // callback time minus stamp
    int halves[Capacity] = {};
    float inputFirst[Capacity] = {};

    // Runs inside the driver's callback, so the time spent here counts against the period.
    void record(std::uint64_t position, std::uint64_t stamp, int half)
    {
        // Once the arrays are full the count stays at Capacity, and later periods are neither
        // recorded nor stalled.
        const int i = periods.load();
        if (i >= Capacity)
            return;
        // Read before any stall, so that the lag measures how late the callback came and not how
        // long it slept.
        std::int64_t now = 0;
        HxPlatform::readPerformanceCounter(&now);
        positions[i] = position;
        lag[i] = now - std::int64_t(stamp);
        halves[i] = half;
        // Input channel 0 is record 0; the output channel 0 is record 2.
        inputFirst[i] = static_cast<float *>(infos[0].buffers[half])[0];
        // Each period plays its own number, counted from 1: slot 4 plays 5.0, which a loopback
        // input should bring back in slot 5.
        float *out = static_cast<float *>(infos[2].buffers[half]);
        std::fill(out, out + frames, float(i + 1));
        if (i == stallAt || stallAll)
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        // Stored last, so a waiter that sees the new count also sees the slot's contents, and a
        // stalled period counts only after its sleep. A load and a store are enough because only
        // the audio thread writes the count.
        periods.store(i + 1);
    }
};

Recorder *g_recorder = nullptr;
HxSoftwareClockDriver *g_driver = nullptr;

// The plain callback is given only the half, so position and stamp have to be asked of the driver.
void onBufferSwitch(std::int32_t half, std::int32_t)
{
    HxWide64 position;
    HxWide64 stamp;
    // A period that runs while stop() is under way finds the clock gone, as a host would.
    if (g_driver->samplePosition(&position, &stamp) != HxDriverResult::Ok)
        return;
    g_recorder->record(hxWideValue(position), hxWideValue(stamp), half);
}

// Position and stamp arrive with the call here. The call is counted before record(), so it counts
// even when the arrays are full.
HxDriverTimeInfo *onTimeInfo(HxDriverTimeInfo *info, std::int32_t half, std::int32_t)
{
    g_recorder->timeInfoCalls.fetch_add(1);
    g_recorder->record(hxWideValue(info->samplePosition), hxWideValue(info->systemTime), half);
    return info;
}

// The conditional binds last: the answer is 1 only for the SupportsTimeInfo selector with
// answerTimeInfo set, and 0 for every other message.
std::int32_t onMessage(std::int32_t selector, std::int32_t, void *, double *)
{
    return selector == HxDriverMessage::SupportsTimeInfo && g_recorder->answerTimeInfo ? 1 : 0;
}

void onRateChange(double) {}

const HxDriverCallbacks Callbacks{&onBufferSwitch, &onRateChange, &onMessage, &onTimeInfo};

// Sets the globals first, because the callbacks dereference them. Returns false if either init()
// or createBuffers() fails; after a failed init() no buffers are asked for.
bool setUp(HxSoftwareClockDriver &driver, Recorder &recorder)
{
    g_recorder = &recorder;
    g_driver = &driver;
    recorder.infos[0].isInput = 1;
    recorder.infos[0].channel = 0;
    recorder.infos[1].isInput = 1;
    recorder.infos[1].channel = 1;
    recorder.infos[2].isInput = 0;
    recorder.infos[2].channel = 0;
    recorder.infos[3].isInput = 0;
    recorder.infos[3].channel = 1;
    return driver.init(nullptr)
           && driver.createBuffers(recorder.infos, 4, recorder.frames, &Callbacks) == 0;
}

// Gives up after 5000 sleeps of at least 1 ms each, so a driver that never calls back fails the
// test instead of hanging it. The final load decides the result, so a period that arrives during
// the last sleep still counts.
bool waitForPeriods(const Recorder &recorder, int count)
{
    for (int i = 0; i < 5000 && recorder.periods.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return recorder.periods.load() >= count;
}

} // namespace

class tst_HxSoftwareClockDriver : public QObject
{
    Q_OBJECT

private slots:
    void describesItself();
    void refusesBadBuffers();
    void periodsRiseByOneBuffer_data();
    void periodsRiseByOneBuffer();
    void overrunSkipsPeriods();
    void overrunningHostGetsBackOff();
    void inputs_data();
    void inputs();
};

// Asks everything without init(), buffers or start(), so the description must not depend on a
// running clock.
void tst_HxSoftwareClockDriver::describesItself()
{
    HxSoftwareClockDriver driver;
    std::int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    QCOMPARE(driver.channels(&inputs, &outputs), 0);
    QCOMPARE(inputs, 2);
    QCOMPARE(outputs, 2);
    QCOMPARE(driver.bufferSize(&minimum, &maximum, &preferred, &granularity), 0);
    // The other tests create buffers of 64 frames, so the range has to reach down to that.
    QVERIFY(minimum <= 64 && preferred >= minimum && preferred <= maximum);
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0})
        QCOMPARE(driver.canSampleRate(rate), 0);
    QVERIFY(driver.canSampleRate(22050.0) != 0);
    QVERIFY(driver.setSampleRate(12345.0) != 0);
    QCOMPARE(driver.setSampleRate(96000.0), 0);
    double rate = 0;
    QCOMPARE(driver.sampleRate(&rate), 0);
    QCOMPARE(rate, 96000.0);
    HxClockSource sources[4];
    // In: room for four sources. Out: the number filled in, here one.
    std::int32_t count = 4;
    QCOMPARE(driver.clockSources(sources, &count), 0);
    QCOMPARE(count, 1);
    QCOMPARE(QByteArray(sources[0].name), QByteArray("Internal"));
    QCOMPARE(sources[0].isCurrentSource, 1);
    HxChannelInfo info;
    // Channels count from 0 in the record but from 1 in the name, so channel 1 is "Output 2" and
    // channel 2 is the first one past the end.
    info.channel = 1;
    info.isInput = 0;
    QCOMPARE(driver.channelInfo(&info), 0);
    QCOMPARE(info.sampleType, HxSampleType::Float32Little);
    QCOMPARE(QByteArray(info.name), QByteArray("Output 2"));
    info.channel = 2;
    QVERIFY(driver.channelInfo(&info) != 0);
    HxWide64 position, stamp;
    QVERIFY(driver.samplePosition(&position, &stamp) != 0); // not running
    QVERIFY(driver.start() != 0);                           // no buffers yet

    // Six inputs are taken as asked, while 1000 outputs are cut down to MaxChannels rather than
    // refused.
    HxSoftwareClockDriver::Config config;
    config.inputs = 6;
    config.outputs = 1000;
    HxSoftwareClockDriver wide(config);
    QCOMPARE(wide.channels(&inputs, &outputs), 0);
    QCOMPARE(inputs, 6);
    QCOMPARE(outputs, HxSoftwareClockDriver::MaxChannels);
}

void tst_HxSoftwareClockDriver::refusesBadBuffers()
{
    HxSoftwareClockDriver driver;
    Recorder recorder;
    // onMessage() reads this global, so it must point to a recorder before the callbacks are
    // handed over.
    g_recorder = &recorder;
    HxBufferInfo info;
    info.channel = 2; // beyond the two outputs
    QVERIFY(driver.createBuffers(&info, 1, 64, &Callbacks) != 0);
    // From here on the channel is valid, and each refused call has one other thing wrong: the
    // frame count, the callbacks, then the number of records.
    info.channel = 0;
    QVERIFY(driver.createBuffers(&info, 1, 7, &Callbacks) != 0);
    QVERIFY(driver.createBuffers(&info, 1, 64, nullptr) != 0);
    QVERIFY(driver.createBuffers(&info, 0, 64, &Callbacks) != 0);
    QCOMPARE(driver.createBuffers(&info, 1, 64, &Callbacks), 0);
    // A double buffer needs two separate halves; with a shared one the host would write over what
    // is being played.
    QVERIFY(info.buffers[0] && info.buffers[1] && info.buffers[0] != info.buffers[1]);
    QCOMPARE(driver.disposeBuffers(), 0);
}

void tst_HxSoftwareClockDriver::periodsRiseByOneBuffer_data()
{
    QTest::addColumn<bool>("useTimeInfo");
    QTest::addColumn<bool>("hostAnswers");
    QTest::addColumn<bool>("expectTimeInfo");
    QTest::newRow("timeInfo") << true << true << true;
    QTest::newRow("plainBySwitch") << false << true << false;
    // The driver is configured for time info, but the host's answer of 0 must send it back to the
    // plain callback.
    QTest::newRow("plainWhenHostDeclines") << true << false << false;
}

// Adds up the gaps between recorded positions and compares the sum with the driver's own count of
// skipped periods, so the test holds even on a machine too slow to deliver every period.
void tst_HxSoftwareClockDriver::periodsRiseByOneBuffer()
{
    QFETCH(bool, useTimeInfo);
    QFETCH(bool, hostAnswers);
    QFETCH(bool, expectTimeInfo);
    HxSoftwareClockDriver::Config config;
    config.useTimeInfo = useTimeInfo;
    HxSoftwareClockDriver driver(config);
    Recorder recorder;
    recorder.answerTimeInfo = hostAnswers;
    QVERIFY(setUp(driver, recorder));
    QCOMPARE(driver.start(), 0);
    QVERIFY(waitForPeriods(recorder, 40));
    QCOMPARE(driver.stop(), 0);
    const int periods = recorder.periods.load();
    QVERIFY(periods >= 2); // at least one step between periods is checked
    QCOMPARE(recorder.timeInfoCalls.load() > 0, expectTimeInfo);
    // The first period stamps one buffer, or more when a loaded machine made it late.
    QVERIFY(recorder.positions[0] >= 64);
    QCOMPARE(recorder.positions[0] % 64, std::uint64_t(0));
    // A first position of 64 means nothing was skipped; 192 means the first two buffers were.
    std::uint64_t skippedBuffers = recorder.positions[0] / 64 - 1;
    for (int i = 1; i < periods; ++i) {
        // Checked before subtracting, because the positions are unsigned and a step backwards
        // would wrap to a huge number.
        QVERIFY(recorder.positions[i] > recorder.positions[i - 1]);
        const std::uint64_t step = recorder.positions[i] - recorder.positions[i - 1];
        QCOMPARE(step % 64, std::uint64_t(0));
        // A step of 64 adds nothing, a step of 192 adds two. That same step moves the half on by
        // three, so half 0 is followed by half 1.
        skippedBuffers += step / 64 - 1;
        // Halves alternate with every period, skipped ones included.
        QCOMPARE(recorder.halves[i], int((recorder.halves[i - 1] + step / 64) % 2));
        // Stamps are in the callback's own clock, never ahead of it.
        QVERIFY(recorder.lag[i] >= 0);
    }
    QCOMPARE(std::int64_t(skippedBuffers), driver.skippedPeriods());
    // Stopped means stopped: stop() has joined the audio thread, and the clock is gone.
    HxWide64 position;
    QVERIFY(driver.samplePosition(&position, nullptr) != HxDriverResult::Ok);
    // The count was taken after stop(), so a change here would mean a callback ran after that.
    QCOMPARE(recorder.periods.load(), periods);
}

// Every period takes longer than a period: after a run of overruns the thread pauses
// (counting the paused periods as skipped) instead of calling the host back at once forever.
void tst_HxSoftwareClockDriver::overrunningHostGetsBackOff()
{
    HxSoftwareClockDriver driver;
    Recorder recorder;
    recorder.stallAll = true;
    recorder.stallMs = 3; // more than two periods of 64 frames at 48 kHz
    QVERIFY(setUp(driver, recorder));
    QCOMPARE(driver.start(), 0);
    QVERIFY(waitForPeriods(recorder, 40));
    driver.stop();
    QVERIFY(driver.backOffs() >= 1);
    // Ties the two counters together: each pause has to account for at least eight skipped
    // periods, so two pauses need sixteen.
    QVERIFY(driver.skippedPeriods() >= 8 * driver.backOffs());
}

// Slot 5 is recorded before its sleep, so the lost time shows between slots 5 and 6. Ten skipped
// periods plus the ordinary step make the eleven buffers checked at the end; the stall spans about
// fifteen, which leaves some slack.
void tst_HxSoftwareClockDriver::overrunSkipsPeriods()
{
    HxSoftwareClockDriver driver;
    Recorder recorder;
    recorder.stallAt = 5;
    recorder.stallMs = 20; // 15 periods of 64 frames at 48 kHz
    QVERIFY(setUp(driver, recorder));
    QCOMPARE(driver.start(), 0);
    QVERIFY(waitForPeriods(recorder, 12));
    driver.stop();
    QVERIFY(driver.skippedPeriods() >= 10);
    QVERIFY(recorder.positions[6] - recorder.positions[5] >= 11 * 64);
}

void tst_HxSoftwareClockDriver::inputs_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("silence") << int(HxSoftwareClockDriver::InputMode::Silence);
    QTest::newRow("testTone") << int(HxSoftwareClockDriver::InputMode::TestTone);
    QTest::newRow("loopback") << int(HxSoftwareClockDriver::InputMode::Loopback);
}

void tst_HxSoftwareClockDriver::inputs()
{
    QFETCH(int, mode);
    HxSoftwareClockDriver::Config config;
    config.inputMode = HxSoftwareClockDriver::InputMode(mode);
    HxSoftwareClockDriver driver(config);
    Recorder recorder;
    QVERIFY(setUp(driver, recorder));
    QCOMPARE(driver.start(), 0);
    QVERIFY(waitForPeriods(recorder, 20));
    driver.stop();
    // The buffers have not been disposed of, so the second input's first half still holds its last
    // samples after stop().
    const float *tone = static_cast<const float *>(recorder.infos[1].buffers[0]);
    switch (HxSoftwareClockDriver::InputMode(mode)) {
    case HxSoftwareClockDriver::InputMode::Silence:
        for (int i = 0; i < 20; ++i)
            QCOMPARE(recorder.inputFirst[i], 0.0f);
        break;
    case HxSoftwareClockDriver::InputMode::TestTone: {
        // The lower bound rules out silence, the upper one a tone louder than half of full scale.
        float peak = 0;
        for (int s = 0; s < 64; ++s)
            peak = std::max(peak, std::abs(tone[s]));
        QVERIFY(peak > 0.1f && peak <= 0.5f);
        break;
    }
    case HxSoftwareClockDriver::InputMode::Loopback:
        // Each period hears what the previous one played, unless a period was lost between.
        for (int i = 1; i < 20; ++i) {
            // Slot 3 played 4.0, so slot 4 must hear 4.0, its own index. After a skipped period
            // the pair is left unchecked.
            if (recorder.positions[i] - recorder.positions[i - 1] == 64)
                QCOMPARE(recorder.inputFirst[i], float(i));
        }
        break;
    }
}

QTEST_GUILESS_MAIN(tst_HxSoftwareClockDriver)
#include "tst_hxsoftwareclockdriver.moc"
