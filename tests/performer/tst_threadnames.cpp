#include "audio/mixer/hxaudiomixer.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/datagram/hxudpbasesocket.h"
#include "platform/hxcapturesession.h"
#include "platform/hxjackdriver.h"
#include "platform/hxsoftwareclockdriver.h"
#include "platform/hxtestpatternsource.h"
#include "platform/ihxsamplefilter.h"
#include "tests/audio/jackserverrig.h"
#include "tests/shared/mediasinkfake.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/threadnames.h"

#include <QTest>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace {

// Whatever keeps the thread under test running until it goes.
using Running = std::shared_ptr<void>;
// Starts the thread under test; null with the reason in *skip when it cannot here.
using Starter = std::function<Running(QString *skip)>;

void noPeriod(std::int32_t, std::int32_t) {}

Running softwareClock(QString *)
{
    auto driver = std::make_shared<HxSoftwareClockDriver>();
    static HxBufferInfo infos[2];
    infos[0].isInput = 0;
    infos[0].channel = 0;
    infos[1].isInput = 0;
    infos[1].channel = 1;
    static const HxDriverCallbacks callbacks{&noPeriod, nullptr, nullptr, nullptr};
    if (!driver->init(nullptr) || driver->createBuffers(infos, 2, 256, &callbacks) != 0
        || driver->start() != 0)
        return nullptr;
    return Running(driver.get(), [driver](void *) {
        driver->stop();
        driver->disposeBuffers();
    });
}

struct TakeAnything : IHxSampleFilter
{
    bool checkInputType(const HxVideoMediaType &) override { return true; }
    void setMediaType(const HxVideoMediaType &) override {}
    void receive(const HxVideoSample &) override {}
};

Running capture(QString *)
{
    struct Capture
    {
        TakeAnything filter;
        HxCaptureSession session{std::make_unique<HxTestPatternSource>()};
    };
    auto running = std::make_shared<Capture>();
    if (!running->session.render(&running->filter) || !running->session.run())
        return nullptr;
    return running;
}

Running mixer(QString *)
{
    auto *made = new HxAudioMixer;
    return Running(made, [](void *object) { static_cast<HxAudioMixer *>(object)->release(); });
}

Running udpSocket(QString *)
{
    struct Socket
    {
        QUdpSocket peer;
        HxUdpBaseSocket socket;
    };
    auto running = std::make_shared<Socket>();
    if (!running->peer.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
        return nullptr;
    running->socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    if (!running->socket.open(
            HxHostAddress(QStringLiteral("127.0.0.2"), running->peer.localPort())))
        return nullptr;
    return running;
}

// The receive side starts the media connection's send thread and its own decode thread.
Running receiveSide(QString *)
{
    struct Receive
    {
        RecordingOwner owner;
        HxSyncMediaSocket sync{&owner};
    };
    return std::make_shared<Receive>();
}

Running transmitter(QString *)
{
    struct Transmit
    {
        MediaSinkFake sink;
        HxAudioTransmit transmit{&sink};
    };
    auto running = std::make_shared<Transmit>();
    running->transmit.setActive(true);
    return Running(running.get(), [running](void *) { running->transmit.setActive(false); });
}

HxJackDriver::Config jackConfig()
{
    HxJackDriver::Config config;
    // A client's notice socket is named after the client alone: runs side by side need
    // names of their own.
    config.clientName = "threadnames-" + QByteArray::number(QCoreApplication::applicationPid());
    config.autoConnect = false;
    return config;
}

Running jackResetThread(QString *skip)
{
    struct Jack
    {
        JackServerRig server;
        std::unique_ptr<HxJackDriver> driver;
    };
    auto running = std::make_shared<Jack>();
    if (!running->server.start()) {
        *skip = QStringLiteral("No JACK server to test with: ") + running->server.failure();
        return nullptr;
    }
    running->driver = std::make_unique<HxJackDriver>(jackConfig());
    if (!running->driver->init(nullptr))
        return nullptr;
    return running;
}

// The server's process thread runs the host's periods once the client is started.
Running jackProcessThread(QString *skip)
{
    struct Jack
    {
        JackServerRig server;
        std::unique_ptr<HxJackDriver> driver;
        HxBufferInfo infos[2];
    };
    auto running = std::make_shared<Jack>();
    if (!running->server.start()) {
        *skip = QStringLiteral("No JACK server to test with: ") + running->server.failure();
        return nullptr;
    }
    running->driver = std::make_unique<HxJackDriver>(jackConfig());
    running->infos[0].isInput = 1;
    running->infos[1].isInput = 0;
    static const HxDriverCallbacks callbacks{&noPeriod, nullptr, nullptr, nullptr};
    if (!running->driver->init(nullptr)
        || running->driver->createBuffers(running->infos, 2, 256, &callbacks) != 0
        || running->driver->start() != 0)
        return nullptr;
    return Running(running.get(), [running](void *) {
        running->driver->stop();
        running->driver->disposeBuffers();
    });
}

// A request runs only as long as the server takes to answer: a server that does not answer
// keeps it there to be looked at.
Running jackRequestThread(QString *skip)
{
    struct Jack
    {
        JackServerRig server;
        HxJackDriver driver{jackConfig()};
        std::future<bool> opened;
    };
    auto running = std::make_shared<Jack>();
    if (!running->server.start()) {
        *skip = QStringLiteral("No JACK server to test with: ") + running->server.failure();
        return nullptr;
    }
    running->server.pause();
    Jack *jack = running.get();
    jack->opened = std::async(std::launch::async, [jack] { return jack->driver.init(nullptr); });
    return Running(running.get(), [running](void *) {
        running->server.resume();
        running->opened.wait();
        // The request given up ends once the server answers; its server goes only then (a
        // request still running is seen by the next test).
        [[maybe_unused]] const bool ended = QTest::qWaitFor(
            [] { return !threadNames().contains(QStringLiteral("request thread")); }, 30000);
    });
}

} // namespace

Q_DECLARE_METATYPE(Starter)

// Every thread the program starts carries the name the architecture gives it, so that top,
// gdb and the idle-load script tell them apart.
class tst_ThreadNames : public QObject
{
    Q_OBJECT

private slots:
    void threadCarriesItsName_data();
    void threadCarriesItsName();
    void jackThreadsKeepTheProgramsName();
};

void tst_ThreadNames::threadCarriesItsName_data()
{
    QTest::addColumn<Starter>("start");
    QTest::addColumn<QString>("name");
    // How long the name may take to show: a request is named once it is given up.
    QTest::addColumn<int>("withinMs");
    QTest::newRow("softwareClockDriver") << Starter(softwareClock) << "audio thread" << 10000;
    QTest::newRow("captureSession") << Starter(capture) << "capture thread" << 10000;
    QTest::newRow("mixer") << Starter(mixer) << "mixer thread" << 10000;
    QTest::newRow("udpSocket") << Starter(udpSocket) << "socket thread" << 10000;
    QTest::newRow("mediaSend") << Starter(receiveSide) << "send thread" << 10000;
    QTest::newRow("receiveDecode") << Starter(receiveSide) << "decode thread" << 10000;
    QTest::newRow("audioTransmit") << Starter(transmitter) << "transmit thread" << 10000;
    QTest::newRow("jackProcessThread") << Starter(jackProcessThread) << "audio thread" << 10000;
    QTest::newRow("jackDriverResets") << Starter(jackResetThread) << "reset thread" << 10000;
    QTest::newRow("jackDriverRequests")
        << Starter(jackRequestThread) << "request thread" << HxJackLimits::ServerAnswerMs * 3;
}

void tst_ThreadNames::threadCarriesItsName()
{
    QFETCH(Starter, start);
    QFETCH(QString, name);
    QFETCH(int, withinMs);
    // A thread of an earlier row may still be on its way out.
    QTRY_VERIFY2_WITH_TIMEOUT(!threadNames().contains(name),
                              qPrintable(threadNames().join(QLatin1Char(','))), 10000);
    QString skip;
    const Running running = start(&skip);
    if (!skip.isEmpty())
        QSKIP(qPrintable(skip));
    QVERIFY(running);
    QTRY_VERIFY2_WITH_TIMEOUT(threadNames().contains(name),
                              qPrintable(threadNames().join(QLatin1Char(','))), withinMs);
}

// The library's threads take the name of the thread that makes them: those made inside a
// request answered in time (the client's notices, its process thread) must not pass for a
// request left unanswered.
void tst_ThreadNames::jackThreadsKeepTheProgramsName()
{
    const QString request = QStringLiteral("request thread");
    // One an earlier test left may still be closing its client.
    QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains(request), 30000);
    JackServerRig server;
    if (!server.start())
        QSKIP(qPrintable(QStringLiteral("No JACK server to test with: ") + server.failure()));
    HxJackDriver driver(jackConfig());
    HxBufferInfo infos[2];
    infos[0].isInput = 1;
    infos[1].isInput = 0;
    static const HxDriverCallbacks callbacks{&noPeriod, nullptr, nullptr, nullptr};
    QVERIFY(driver.init(nullptr));
    QCOMPARE(driver.createBuffers(infos, 2, 256, &callbacks), 0);
    QCOMPARE(driver.start(), 0);
    HxWide64 position;
    HxWide64 time;
    QTRY_VERIFY(driver.samplePosition(&position, &time) == 0 && hxWideValue(position) > 0);
    QVERIFY2(!threadNames().contains(request), qPrintable(threadNames().join(QLatin1Char(','))));
    driver.stop();
    driver.disposeBuffers();
}

QTEST_GUILESS_MAIN(tst_ThreadNames)
#include "tst_threadnames.moc"
