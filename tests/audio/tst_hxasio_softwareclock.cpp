/*
 * Runs HxAsio against the software clock driver, first as the built-in default and then as a
 * registered class behind a test registry and factory. In the second test a processor on the audio
 * thread checks that sample positions rise, while the test thread suspends, resumes and switches
 * channels. The two threads share only atomics: a generation counter that is odd during a restart,
 * and counts of periods and violations. The test thread waits on the period count and compares the
 * violations at the end.
 */
#include "audio/driver/hxasio.h"
#include "platform/hxsoftwareclockdriver.h"
#include "tests/shared/driverrig.h"

#include <QTest>

#include <functional>

namespace {

// Checks, on the audio thread, that every period's position is above the last one.
// While the generation is odd the driver is being restarted (its positions begin anew), so
// the position is only taken as the new reference.
struct RisingDevice : IHxDeviceProcessor
{
    RisingDevice(HxAsio *a, std::atomic<int> *g)
        : asio(a)
        , generation(g)
    {}
    void processBuffer() override
    {
        const double position = asio->samplePosition();
        // An equal position counts as a violation too, so a period delivered twice at one position
        // is caught. Since last starts at 0, the very first position must already be above 0.
        if ((generation->load() & 1) == 0 && position <= last)
            violations.fetch_add(1);
        last = position;
        for (int c = 0; c < 2; ++c) {
            if (float *in = asio->inputChannelBuffer(c))
                sink += in[0];
            if (float *out = asio->outputChannelBuffer(c))
                std::fill(out, out + asio->bufferSize(), 0.125f);
        }
        // Counted after last is stored, so once the test thread sees the count move, a period has
        // finished setting its reference.
        periods.fetch_add(1);
    }
    HxAsio *asio;
    std::atomic<int> *generation;
    double last = 0.0;
    float sink = 0.0f;
    std::atomic<int> periods{0};
    std::atomic<int> violations{0};
};

} // namespace

class tst_HxAsioSoftwareClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HxPlatform::setDriverSettleMs(0); }
    void builtInDriverIsTheDefault();
    void runsWhileGuiChangesThings_data();
    void runsWhileGuiChangesThings();
};

void tst_HxAsioSoftwareClock::builtInDriverIsTheDefault()
{
    RecordingClient client;
    HxAsio asio(&client);
    // Set afterwards because client and driver host each need the other's address.
    client.audio = &asio;
    QVERIFY(asio.driverNames().contains(QStringLiteral("Software Clock")));
    QVERIFY(asio.loadDefaultDriver());
    QCOMPARE(asio.driverName(), QStringLiteral("Software Clock"));
    QCOMPARE(asio.clockSourceNames(), QStringList{QStringLiteral("Internal")});
    QCOMPARE(asio.sampleRateNames(), (QStringList{"44100", "48000", "88200", "96000"}));
    QCOMPARE(asio.inputChannelNames(), (QStringList{"Input 1", "Input 2"}));
    QTRY_VERIFY(asio.samplePosition() > 0.0);
    asio.unloadDriver();
    QVERIFY(!asio.hasDriver());
}

void tst_HxAsioSoftwareClock::runsWhileGuiChangesThings_data()
{
    QTest::addColumn<bool>("useTimeInfo");
    QTest::newRow("timeInfoCallback") << true;
    QTest::newRow("plainCallback") << false;
}

void tst_HxAsioSoftwareClock::runsWhileGuiChangesThings()
{
    QFETCH(bool, useTimeInfo);
    DriverRig rig;
    const QUuid id = QUuid::createUuid();
    rig.registry.setValue(HxRegistry::Root::LocalMachine, DriverRig::driversKey("Clock"),
                          QStringLiteral("clsid"), id.toString());
    rig.registry.setValue(HxRegistry::Root::ClassesRoot,
                          "clsid\\" + id.toString() + "\\InprocServer32", QString(),
                          QCoreApplication::applicationFilePath());
    rig.factory.registerClass(id, [useTimeInfo](std::unique_ptr<IHxAudioDriver> *driver) {
        HxSoftwareClockDriver::Config config;
        config.preferredBufferSize = 64;
        config.inputMode = HxSoftwareClockDriver::InputMode::Loopback;
        config.useTimeInfo = useTimeInfo;
        *driver = std::make_unique<HxSoftwareClockDriver>(config);
        return HxDriverResult::Ok;
    });

    RecordingClient client;
    std::atomic<int> generation{0};
    HxAsio asio(&client, nullptr, rig.list());
    client.audio = &asio;
    // The processor keeps a pointer to generation, which is declared before asio and therefore
    // destroyed after it.
    asio.setDeviceFactory(
        [&](HxAbstractAudio *) { return std::make_unique<RisingDevice>(&asio, &generation); });
    QVERIFY(asio.setDriverIndex(0));
    QCOMPARE(asio.bufferSize(), 64);
    // The cast holds because the factory above creates nothing but RisingDevice. The pointer is
    // used to the end, so channel changes must keep the same processor.
    auto *device = static_cast<RisingDevice *>(asio.deviceProcessor());

    // Marks a restart from before it begins until a period has run after it.
    auto restarting = [&](const std::function<void()> &change) {
        generation.fetch_add(1);
        change();
        // Sampled after change() returns, so periods from before the restart cannot end the wait.
        const int seen = device->periods.load();
        QTRY_VERIFY_WITH_TIMEOUT(device->periods.load() != seen, 10000);
        generation.fetch_add(1);
    };
    QElapsedTimer timer;
    timer.start();
    int step = 0;
    while (timer.elapsed() < 1500) {
        switch (step++ % 4) {
        case 0:
            // Not marked as a restart: positions must keep rising across a suspend and resume.
            asio.setSuspended(true);
            QThread::msleep(3);
            asio.setSuspended(false);
            break;
        case 1:
            restarting([&] { QVERIFY(asio.setInputChannelActive(0, true)); });
            break;
        case 2:
            QVERIFY(asio.setOutputChannelActive(2, true)); // beyond the driver: no change
            restarting([&] { QVERIFY(asio.setInputChannelActive(0, false)); });
            break;
        default:
            QCoreApplication::processEvents();
            break;
        }
        QThread::msleep(15);
    }
    // Without enough periods, zero violations would prove little.
    QTRY_VERIFY_WITH_TIMEOUT(device->periods.load() > 50, 10000);
    asio.setSuspended(true);
    // Read before unloading, so the test does not depend on the processor outliving the driver.
    const int violations = device->violations.load();
    asio.unloadDriver();
    QCOMPARE(violations, 0);
    QVERIFY(!asio.hasDriver());
}

QTEST_GUILESS_MAIN(tst_HxAsioSoftwareClock)
#include "tst_hxasio_softwareclock.moc"
