#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiosys.h"
#include "core/hxtime.h"
#include "jackserverrig.h"
#include "platform/hxjackdriver.h"
#include "tests/shared/driverrig.h"
#include "tests/shared/threadnames.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace {

const QString JackName = QStringLiteral("JACK Audio");
const QString ClockName = QStringLiteral("Software Clock");

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

void setAutoConnect(bool on)
{
    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("audio/jackAutoConnect"), on);
    settings.sync();
}

QString clientName()
{
    auto *driver = dynamic_cast<HxJackDriver *>(asioCurrentDriver());
    return driver ? QString::fromUtf8(driver->clientName()) : QString();
}

// Writes, on output 1, a ramp whose values are the frame numbers of the block (taken from
// the driver's position), and records on the audio thread what comes back on input 1
// and where each period is. Everything is kept in room made beforehand.
struct LoopDevice : IHxDeviceProcessor
{
    static constexpr int Room = 400;
    static constexpr int Ramp = 1 << 20; // floats hold every integer below this exactly

    explicit LoopDevice(HxAsio *a)
        : asio(a)
    {
        positions.resize(Room);
        times.resize(Room);
        clocks.resize(Room);
        inputStart.resize(Room);
        inputIsRamp.resize(Room);
    }
    void processBuffer() override
    {
        const int n = asio->bufferSize();
        double position = 0.0;
        double time = 0.0;
        asio->timeStamp(&position, &time);
        const int k = periods.load(std::memory_order_relaxed);
        if (k < Room) {
            positions[size_t(k)] = position;
            times[size_t(k)] = time;
            clocks[size_t(k)] = nanoClock();
            const float *in = asio->inputChannelBuffer(0);
            bool ramp = in != nullptr;
            for (int i = 1; ramp && i < n; ++i)
                ramp = in[i] == float((long(in[0]) + i) % Ramp);
            inputStart[size_t(k)] = in ? in[0] : -1.0f;
            inputIsRamp[size_t(k)] = ramp;
        }
        if (float *out = asio->outputChannelBuffer(0)) {
            const long first = long(position) - n;
            for (int i = 0; i < n; ++i)
                out[i] = float((first + i) % Ramp);
        }
        // release: the records of this period are complete before the count shows them.
        periods.store(k + 1, std::memory_order_release);
    }

    HxAsio *asio;
    std::atomic<int> periods{0};
    std::vector<double> positions;
    std::vector<double> times;
    std::vector<double> clocks;
    std::vector<float> inputStart;
    std::vector<char> inputIsRamp;
};

// A device whose period can be held on the audio thread until the test lets it go.
struct HoldingDevice : IHxDeviceProcessor
{
    void processBuffer() override
    {
        if (hold.exchange(false)) {
            held.store(true);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!letGo.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            returned.store(true);
        }
        periods.fetch_add(1);
    }

    std::atomic<int> periods{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::atomic<bool> returned{false};
};

// A host that drives the JACK driver itself, with plain callbacks (hence the one current
// host), and whose period can be held on the server's process thread.
struct HoldingHost
{
    static constexpr int Frames = 256;
    static HoldingHost *current;

    HoldingHost() { current = this; }
    ~HoldingHost() { current = nullptr; }

    // Loads the driver with one input and one output, and starts it.
    bool start(void (*switchCallback)(std::int32_t, std::int32_t))
    {
        infos[0].isInput = 1;
        infos[1].isInput = 0;
        callbacks = HxDriverCallbacks{switchCallback, nullptr, nullptr, nullptr};
        return driver->init(nullptr)
               && driver->createBuffers(infos, 2, Frames, &callbacks) == HxDriverResult::Ok
               && driver->start() == HxDriverResult::Ok;
    }

    QString clientName() const { return QString::fromUtf8(driver->clientName()); }

    QByteArray error() const
    {
        char text[124] = {};
        driver->errorMessage(text);
        return text;
    }

    // Waits, sleeping (the real-time check takes no sleep for a lock), until done says so or
    // a minute has gone.
    template<typename Done> static void waitOnAudioThread(Done done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The host may let the driver go while it holds a period.
    std::unique_ptr<HxJackDriver> driver = std::make_unique<HxJackDriver>([] {
        HxJackDriver::Config config;
        config.autoConnect = false;
        return config;
    }());
    HxBufferInfo infos[2];
    HxDriverCallbacks callbacks;
    std::atomic<int> periods{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<bool> sawTheStop{false};
    std::atomic<bool> letGo{false};
};

HoldingHost *HoldingHost::current = nullptr;

// Held once asked until the driver stops reporting positions (its stop has begun), then for
// twice the time a stop waits for a period: the stop gives up on it and asks the server to
// deactivate the client, and the library cancels the thread while it is still in here. It
// throws nothing, as a host's code may: a frame that cannot be unwound from where the thread
// waits.
void holdUntilTheStop(std::int32_t, std::int32_t) noexcept
{
    HoldingHost &host = *HoldingHost::current;
    host.periods.fetch_add(1);
    if (!host.hold.exchange(false))
        return;
    host.held.store(true);
    const auto stopped = [&] {
        HxWide64 position;
        HxWide64 time;
        return host.driver->samplePosition(&position, &time) != HxDriverResult::Ok;
    };
    HoldingHost::waitOnAudioThread(stopped);
    host.sawTheStop.store(stopped());
    std::this_thread::sleep_for(std::chrono::milliseconds(HxJackLimits::CallbackEndMs * 2));
}

// Held once asked until the test lets it go; every period writes its output block.
void holdUntilLetGo(std::int32_t half, std::int32_t)
{
    HoldingHost &host = *HoldingHost::current;
    if (host.hold.exchange(false)) {
        host.held.store(true);
        HoldingHost::waitOnAudioThread([&] { return host.letGo.load(); });
    }
    auto *out = static_cast<float *>(host.infos[1].buffers[half]);
    std::fill(out, out + HoldingHost::Frames, 0.25f);
    host.periods.fetch_add(1);
}

} // namespace

class tst_HxAsioJack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadsThroughTheHost_data();
    void loadsThroughTheHost();
    void loopbackCarriesSamplesAndPositions();
    void serverGoingAwayResetsTheHost();
    void serverThatStopsAnsweringLetsTheHostGo_data();
    void serverThatStopsAnsweringLetsTheHostGo();
    void stopWhileTheHostHoldsAPeriod();
    void hostPeriodOutlastingTheStop_data();
    void hostPeriodOutlastingTheStop();
    void driverSwitchWhileTheHostHoldsAPeriod();
    void silentServerLeavesOneRequestBehind();
    void requestNotMadeLeavesTheClientToBeClosed();
    void withoutServerTheHostFallsBack();
    void withoutLibraryInitFailsClearly();

private:
    // Empty once a server runs, else why none does.
    QString startServer();

    QTemporaryDir m_settingsDir;
    std::unique_ptr<JackServerRig> m_server;
};

void tst_HxAsioJack::initTestCase()
{
    HxPlatform::setDriverSettleMs(0);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    // The driver's client is named after the program, and a JACK client's notice socket
    // after its name alone: runs side by side need names of their own.
    QCoreApplication::setApplicationName(
        QStringLiteral("Veltra Orvo Performer %1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_HxAsioJack::init()
{
    QSettings settings = userSettings();
    settings.clear();
    settings.sync();
}

void tst_HxAsioJack::cleanup()
{
    m_server.reset();
    // A request a test left on its server ends once that server is gone; the next test must
    // not find it still holding the turn.
    QVERIFY2(JackServerRig::requestsEnded(), "a request left on the last server never ended");
}

QString tst_HxAsioJack::startServer()
{
    m_server = std::make_unique<JackServerRig>();
    if (m_server->start())
        return QString();
    return QStringLiteral("No JACK server to test with: ") + m_server->failure();
}

void tst_HxAsioJack::loadsThroughTheHost_data()
{
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("connectedToTheSystem") << true;
    QTest::newRow("leftUnconnected") << false;
}

void tst_HxAsioJack::loadsThroughTheHost()
{
    QFETCH(bool, autoConnect);
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    setAutoConnect(autoConnect);

    RecordingClient client;
    HxAsio asio(&client);
    client.audio = &asio;
    QVERIFY(asio.driverNames().contains(JackName));
    QVERIFY(asio.setDriverName(JackName));
    QCOMPARE(asio.driverName(), JackName);
    QCOMPARE(asio.bufferSize(), 256);
    QCOMPARE(asio.sampleRate(), 48000.0);
    QCOMPARE(asio.sampleRateNames(), QStringList{"48000"});
    QVERIFY(!asio.setSampleRate(44100.0));
    QCOMPARE(asio.inputChannelNames(), (QStringList{"in_1", "in_2"}));
    QCOMPARE(asio.clockSourceNames(), QStringList{"JACK server"});
    QTRY_VERIFY(asio.samplePosition() > 0.0);

    QVERIFY(!clientName().isEmpty());
    // A server that dropped its client (a loaded machine makes even a dummy back-end late)
    // has the host load the driver again as a new client, so the name is read at each look;
    // and a connection shows in the graph only from the server's next cycle on.
    const auto connections = [&](const char *port) {
        return m_server->connections(clientName() + QLatin1Char(':') + QLatin1String(port));
    };
    if (autoConnect) {
        QTRY_COMPARE_WITH_TIMEOUT(connections("in_1"), QStringList{"system:capture_1"}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(connections("out_2"), QStringList{"system:playback_2"}, 20000);
        // The dummy back-end's ports report one period of capture and two of playback.
        QTRY_COMPARE(asio.inputLatency(), 256);
        QTRY_COMPARE(asio.outputLatency(), 512);
    } else {
        QVERIFY(connections("in_1").isEmpty());
        QVERIFY(connections("out_2").isEmpty());
        QCOMPARE(asio.inputLatency(), 256);
        QCOMPARE(asio.outputLatency(), 256);
    }
    asio.unloadDriver();
    QVERIFY(!asio.hasDriver());
}

void tst_HxAsioJack::loopbackCarriesSamplesAndPositions()
{
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    setAutoConnect(false);

    RecordingClient client;
    HxAsio asio(&client);
    client.audio = &asio;
    // Every load of the driver makes a new device and deletes the old one, all on this
    // thread, so `device` is always the live one.
    LoopDevice *device = nullptr;
    int devicesMade = 0;
    asio.setDeviceFactory([&](HxAbstractAudio *) {
        auto made = std::make_unique<LoopDevice>(&asio);
        device = made.get();
        ++devicesMade;
        return made;
    });
    QVERIFY(asio.setDriverName(JackName));
    // A server too busy to wait for its client drops it (on a loaded machine even a dummy
    // back-end does); the host then loads the driver again as a new client, which the
    // loopback connection does not reach. The run is made again on the new client, a few
    // times at most.
    constexpr int Runs = 3;
    bool recorded = false;
    for (int run = 1; run <= Runs && !recorded; ++run) {
        QVERIFY(asio.setInputChannelActive(0, true));
        const QString name = clientName();
        QVERIFY(m_server->connect(name + ":out_1", name + ":in_1"));
        QVERIFY(device);
        const int madeForTheRun = devicesMade;
        // Switching the channel on restarted the driver, and a loaded machine may have run
        // some periods of the first run meanwhile: the records begin with the run under test.
        asio.setSuspended(true);
        device->periods.store(0, std::memory_order_relaxed); // the suspension orders it
        asio.setSuspended(false);
        // acquire: pairs with the device's release of each period's records.
        const bool complete = QTest::qWaitFor(
            [&] {
                return devicesMade > madeForTheRun
                       || device->periods.load(std::memory_order_acquire) >= LoopDevice::Room;
            },
            60000);
        if (devicesMade > madeForTheRun)
            continue;
        asio.setSuspended(true);
        QVERIFY2(complete, qPrintable(QStringLiteral("%1 of %2 periods within 60 s")
                                          .arg(device->periods.load())
                                          .arg(LoopDevice::Room)));
        recorded = true;
    }
    QVERIFY2(recorded, "the server dropped its client in each run");

    const int n = 256;
    int ramps = 0;
    for (int k = 1; k < LoopDevice::Room; ++k) {
        const size_t i = size_t(k);
        // Positions rise by whole periods (more than one only where the server skipped);
        // times rise with them and sit on the program's own clock.
        const double step = device->positions[i] - device->positions[i - 1];
        QVERIFY2(step >= n && std::fmod(step, n) == 0.0, qPrintable(QString::number(step)));
        QVERIFY2(device->times[i] > device->times[i - 1],
                 qPrintable(QStringLiteral("period %1 at %2 ns, the one before at %3 ns")
                                .arg(k)
                                .arg(device->times[i], 0, 'f', 0)
                                .arg(device->times[i - 1], 0, 'f', 0)));
        // Another base (the wall clock, a clock of the server's own) lies hours or years
        // away; a period that ran late, only as late as the machine let it.
        QVERIFY2(std::abs(device->clocks[i] - device->times[i]) < 60e9,
                 qPrintable(QStringLiteral("period %1 stamped %2 ns, run at %3 ns on the "
                                           "program's monotonic clock")
                                .arg(k)
                                .arg(device->times[i], 0, 'f', 0)
                                .arg(device->clocks[i], 0, 'f', 0)));
        // Once the connection carries the ramp back, every block is a whole earlier block:
        // nothing torn, nothing from the other half, nothing stale.
        if (device->inputStart[i] <= 0.0f)
            continue;
        QVERIFY2(device->inputIsRamp[i], qPrintable(QStringLiteral("period %1").arg(k)));
        const double start = device->positions[i] - n;
        const double blockLag = start - double(device->inputStart[i]);
        // The port carries what was written one server cycle before: the previous block,
        // or, after a skipped cycle, that much further back.
        QCOMPARE(blockLag, step);
        ++ramps;
    }
    QVERIFY2(ramps > LoopDevice::Room / 2, qPrintable(QString::number(ramps)));
    QCOMPARE(asio.timeFallbackCount(), 0);
    QCOMPARE(asio.positionFallbackCount(), 0);
    asio.unloadDriver();
}

void tst_HxAsioJack::serverGoingAwayResetsTheHost()
{
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    RecordingClient client;
    HxAsio asio(&client);
    client.audio = &asio;
    std::atomic<int> resetRequests{0};
    QObject::connect(
        &asio, &HxAsio::resetRequestSignal, &asio, [&] { resetRequests.fetch_add(1); },
        Qt::DirectConnection);
    QVERIFY(asio.setDriverName(ClockName));
    QVERIFY(asio.setDriverName(JackName));
    QTRY_VERIFY(asio.samplePosition() > 0.0);
    client.calls.clear();

    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(resetRequests.load() > 0, 30000);
    // The reset finds no server: the host ends without a driver and says why.
    QTRY_VERIFY_WITH_TIMEOUT(!asio.hasDriver(), 30000);
    QCOMPARE(client.calls.mid(client.calls.size() - 2),
             (QStringList{QStringLiteral("changed:"),
                          QStringLiteral("resetFailed:JACK Audio: No JACK server is running.")}));
    QVERIFY(!asio.isResetRequested());

    // Nothing of the dead client stands in the way of the next driver.
    QVERIFY(asio.setDriverName(ClockName));
    const double position = asio.samplePosition();
    QTRY_VERIFY(asio.samplePosition() > position);
    QVERIFY(!asio.setDriverName(JackName));
    QCOMPARE(asio.driverName(), ClockName);
    QVERIFY(asio.hasDriver());
}

void tst_HxAsioJack::serverThatStopsAnsweringLetsTheHostGo_data()
{
    QTest::addColumn<bool>("whileRunning");
    QTest::newRow("unloadingTheRunningClient") << true;
    QTest::newRow("loadingANewClient") << false;
}

void tst_HxAsioJack::serverThatStopsAnsweringLetsTheHostGo()
{
    QFETCH(bool, whileRunning);
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    RecordingClient client;
    HxAsio asio(&client);
    client.audio = &asio;
    QVERIFY(asio.setDriverName(whileRunning ? JackName : ClockName));
    QTRY_VERIFY(asio.samplePosition() > 0.0);
    const QString ourClient = whileRunning ? clientName() : QCoreApplication::applicationName();

    // A server stuck on something else answers no request, and the library waits on it
    // for ever; the host's call must come back all the same. It runs on a thread of the
    // test's own, so that a call that never comes back is seen and let go.
    m_server->pause();
    std::future<bool> call = std::async(std::launch::async, [&] {
        if (!whileRunning)
            return asio.setDriverName(JackName);
        asio.unloadDriver();
        return false;
    });
    const bool cameBack = call.wait_for(std::chrono::milliseconds(HxJackLimits::ServerAnswerMs * 6))
                          == std::future_status::ready;
    m_server->resume();
    const bool loaded = call.get();
    QVERIFY2(cameBack, "the host's call waited on the server for as long as it did not answer");
    QVERIFY(!loaded);
    // Until the request left on it has its answer, nothing more is asked of the server.
    QVERIFY(JackServerRig::requestsEnded());
    // A new client the server did not answer leaves the driver that ran before.
    QCOMPARE(asio.hasDriver(), !whileRunning);
    if (!whileRunning)
        QCOMPARE(asio.driverName(), ClockName);

    // Once the server answers again, the next client runs as any other...
    QVERIFY(asio.setDriverName(JackName));
    const double position = asio.samplePosition();
    QTRY_VERIFY(asio.samplePosition() > position);
    // ...and the one left to it is closed: the name is the new one's, or nobody's. (Looked
    // at only now: a client left while opening may come and go before the server shows it,
    // and opens in one process follow one another.)
    QTRY_VERIFY_WITH_TIMEOUT(clientName() == ourClient || !m_server->hasClient(ourClient), 30000);
}

// The library cancels the process thread as it deactivates the client; a period the host
// holds just then must end first, wherever the thread waits.
void tst_HxAsioJack::stopWhileTheHostHoldsAPeriod()
{
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    HoldingHost host;
    QVERIFY(host.start(&holdUntilTheStop));
    QTRY_VERIFY_WITH_TIMEOUT(host.periods.load() > 0, 30000);
    host.hold.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(host.held.load(), 30000);
    // The stop gives up waiting for the period, and only then asks for the deactivation.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("HxJackDriver: a callback has not returned "
                                                   "within %1 ms; going on without it")
                                        .arg(HxJackLimits::CallbackEndMs)));
    QCOMPARE(host.driver->stop(), HxDriverResult::Ok);
    QVERIFY2(host.sawTheStop.load(), "the period was not held through the stop's beginning");
    QCOMPARE(host.error(), QByteArray("No error"));

    // The client is whole: it runs again, and stops again.
    const int periods = host.periods.load();
    QCOMPARE(host.driver->start(), HxDriverResult::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(host.periods.load() > periods, 30000);
    QCOMPARE(host.driver->disposeBuffers(), HxDriverResult::Ok);
}

void tst_HxAsioJack::hostPeriodOutlastingTheStop_data()
{
    QTest::addColumn<bool>("serverPaused");
    QTest::addColumn<bool>("driverDeleted");
    // A server that stops answering leaves the held period running after the stop has
    // given up on it; the host's buffers it writes to must still be there.
    QTest::newRow("unansweredStop") << true << false;
    // The period outlasts every bound of an unload (the stop's waits, the deactivation left
    // on the thread it holds): whatever it reaches must outlive the driver.
    QTest::newRow("unloadedDriver") << false << true;
}

void tst_HxAsioJack::hostPeriodOutlastingTheStop()
{
    QFETCH(bool, serverPaused);
    QFETCH(bool, driverDeleted);
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    HoldingHost host;
    QVERIFY(host.start(&holdUntilLetGo));
    QTRY_VERIFY_WITH_TIMEOUT(host.periods.load() > 0, 30000);
    const QString name = host.clientName();
    host.hold.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(host.held.load(), 30000);

    if (serverPaused)
        m_server->pause();
    if (driverDeleted) {
        host.driver.reset();
    } else {
        QCOMPARE(host.driver->stop(), HxDriverResult::Ok);
        QCOMPARE(host.driver->disposeBuffers(), HxDriverResult::Ok);
    }
    const int periods = host.periods.load();
    host.letGo.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(host.periods.load() > periods, 30000);

    // Once the server answers and the period has ended, the client left to the request that
    // went unanswered is closed, and its threads end.
    if (serverPaused)
        m_server->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->hasClient(name), 30000);
}

// The same through the host, as a driver switch (or the program's stop) meets a period that
// the graph holds: the host sets the period aside, unloads the JACK driver and runs the next
// one, and the held period ends inside what it started in.
void tst_HxAsioJack::driverSwitchWhileTheHostHoldsAPeriod()
{
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    RecordingClient client;
    HxAsio asio(&client);
    client.audio = &asio;
    // Every load makes a new device, on this thread; the held one is kept by the host.
    HoldingDevice *device = nullptr;
    asio.setDeviceFactory([&](HxAbstractAudio *) {
        auto made = std::make_unique<HoldingDevice>();
        device = made.get();
        return made;
    });
    QVERIFY(asio.setDriverName(JackName));
    const QString name = clientName();
    HoldingDevice *jackDevice = device;
    QTRY_VERIFY_WITH_TIMEOUT(jackDevice->periods.load() > 0, 30000);
    jackDevice->hold.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(jackDevice->held.load(), 30000);

    QVERIFY(asio.setDriverName(ClockName));
    QVERIFY(device != jackDevice);
    jackDevice->letGo.store(true);
    QTRY_VERIFY_WITH_TIMEOUT(jackDevice->returned.load(), 30000);
    const double position = asio.samplePosition();
    QTRY_VERIFY(asio.samplePosition() > position);
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->hasClient(name), 30000);
    asio.unloadDriver();
}

// A request left on a silent server holds the turn; later ones are not made, so none leaves
// another thread waiting behind it, nor has the person wait a second time.
void tst_HxAsioJack::silentServerLeavesOneRequestBehind()
{
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    const QString left = QStringLiteral("request thread");
    // One an earlier test left may still be ending, after the turn it gave back.
    QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains(left), 30000);
    m_server->pause();
    for (int i = 0; i < 3; ++i) {
        HxJackDriver driver;
        QVERIFY(!driver.init(nullptr));
        char text[124] = {};
        driver.errorMessage(text);
        const QByteArray expected = i == 0 ? "The JACK server did not answer within"
                                           : "The JACK server has not answered an earlier request";
        QVERIFY2(QByteArray(text).startsWith(expected), text);
    }
    QCOMPARE(threadNames().count(left), 1);
    m_server->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains(left), 30000);
}

// A request that is not made leaves its client with the server, running: it must still be
// deactivated and closed once the server answers, and until then the client's threads must
// find everything they use, though the driver is gone.
void tst_HxAsioJack::requestNotMadeLeavesTheClientToBeClosed()
{
    const QString noServer = startServer();
    if (!noServer.isEmpty())
        QSKIP(qPrintable(noServer));
    HoldingHost host;
    QVERIFY(host.start(&holdUntilLetGo));
    QTRY_VERIFY_WITH_TIMEOUT(host.periods.load() > 0, 30000);
    const QString name = host.clientName();

    m_server->pause();
    {
        // Another client's open is left on the silent server, holding the turn.
        HxJackDriver other;
        QVERIFY(!other.init(nullptr));
    }
    QCOMPARE(host.driver->stop(), HxDriverResult::Ok);
    QVERIFY2(host.error().startsWith("The JACK server has not answered an earlier request"),
             host.error().constData());
    host.driver.reset();
    m_server->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->hasClient(name), 30000);
}

void tst_HxAsioJack::withoutServerTheHostFallsBack()
{
    // No server answers to this name, and none is started for it.
    qputenv("JACK_DEFAULT_SERVER",
            "vo-test-nobody-" + QByteArray::number(QCoreApplication::applicationPid()));
    qputenv("JACK_NO_START_SERVER", "1");
    HxJackDriver driver;
    QVERIFY(!driver.init(nullptr));
    char text[124] = {};
    driver.errorMessage(text);
    // The library's status in words, as one sentence.
    QCOMPARE(QByteArray(text), QByteArray("No JACK server is running."));

    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("audio/driver"), JackName);
    settings.sync();
    HxAudioSys system(nullptr, false);
    QVERIFY(system.driver()->hasDriver());
    QCOMPARE(system.driver()->driverName(), ClockName);
}

void tst_HxAsioJack::withoutLibraryInitFailsClearly()
{
    HxJackDriver::Config config;
    config.libraryFileName = "libjack-not-installed.so.0";
    HxJackDriver driver(config);
    QVERIFY(!driver.init(nullptr));
    char text[124] = {};
    driver.errorMessage(text);
    QVERIFY2(QByteArray(text).startsWith(
                 "The JACK library libjack-not-installed.so.0 could not be loaded"),
             text);
    std::int32_t inputs = -1;
    std::int32_t outputs = -1;
    QCOMPARE(driver.channels(&inputs, &outputs), HxDriverResult::NotPresent);
    QCOMPARE(driver.start(), HxDriverResult::NotPresent);
}

QTEST_GUILESS_MAIN(tst_HxAsioJack)
#include "tst_hxasio_jack.moc"
