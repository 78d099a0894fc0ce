// The program as a user runs it, in this process: the program's own start-up (application,
// core and audio modules on the software-clock driver, the performer's window and process),
// with settings written beforehand and the test driving the window from inside the
// program's event loop. A fake broker and studio on loopback addresses of their own stand
// for the outside world. Runs that need another start (another driver, another
// environment) run the program's own executable as a child.
#include "audio/hxaudiomodules.h"
#include "audio/transport/hxtransport.h"
#include "core/hxbasemodules.h"
#include "core/hxlogger.h"
#include "core/hxmain.h"
#include "core/qguivalue.h"
#include "gui/hxapplicationlook.h"
#include "gui/hxqlineedit.h"
#include "gui/qguionoffbutton.h"
#include "net/broker/hxmasterconnectview.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/menumessage.h"
#include "net/records/valuemessage.h"
#include "net/records/videopacket.h"
#include "performer/sarvoartaudioprocess.h"
#include "performer/sarvoartview.h"
#include "tests/shared/brokerfakes.h"
#include "tests/shared/childsignal.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/studiomedia.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <limits>

#include <signal.h>
#include <sys/prctl.h>

namespace {

constexpr int WaitMs = 30000;
// Addresses of their own, so that other network tests running meanwhile never meet these
// fixed ports.
const QString Local = QStringLiteral("127.0.0.11");
const QString BrokerHost = QStringLiteral("127.0.0.12");
const QString StudioHost = QStringLiteral("127.0.0.13");
const QString RelayHost = QStringLiteral("127.0.0.14");
const QString StrangerHost = QStringLiteral("127.0.0.15");
constexpr quint32 StudioIpv4 = 0x7F00000D;
const QString StudioName = QStringLiteral("Studio A");
const QString UserName = QStringLiteral("anna");
// The name an earlier run stored: what the stop writes back unless a login typed another.
const QString EarlierUserName = QStringLiteral("bert");
// The name the stop is to store; a test that types one in the login panel sets it.
QString s_storedUserName = EarlierUserName;
// Distinct enough to be found if it ever leaked into a file.
const QString Password = QStringLiteral("Qz7kWv");

QByteArray valueMessage(quint32 id, double value)
{
    ValueMessage message;
    message.id = id;
    message.value = value;
    message.name = QStringLiteral("studio");
    return markedPacket(message.toBytes());
}

// The values the studio heard, as (id, value) in order.
QVector<QPair<quint32, double>> valuesHeard(const FakeStudio &studio)
{
    QVector<QPair<quint32, double>> heard;
    for (const QByteArray &bytes : studio.packetsOfType(MediaPacketType::ValueMessage)) {
        ValueMessage message;
        if (ValueMessage::read(bytes.constData(), bytes.size(), &message))
            heard.append({message.id, message.value});
    }
    return heard;
}

QString settingsFile(const QString &configHome)
{
    return configHome + QStringLiteral("/Tarnwick/Veltra Orvo Performer.ini");
}

// The program's executable in a child process that dies with this one, so a test that
// crashes leaves no program behind.
class ProgramProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

// A home of the child's own below folder: settings, data and the single-instance guard.
QProcessEnvironment childEnvironment(const QString &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString logFile(const QString &folder)
{
    return folder
           + QStringLiteral("/data/Tarnwick/Veltra Orvo Performer/Veltra Orvo Performer log.txt");
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_ProgramEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void sessionThroughTheWindow();
    void unreachableJackServerKeepsTheChoice();
};

void tst_ProgramEndToEnd::sessionThroughTheWindow()
{
    BoxRecorder recorder;
    const QStringList &boxes = recorder.boxes;

    auto *window = qobject_cast<SarvoArtView *>(mainWindow().data());
    QVERIFY(window && window->isVisible());
    SarvoArtAudioProcess *process = window->process();
    HxMasterConnectView *view = window->loginView();
    HxTransport *transport = HxTransport::instance();
    QVERIFY(process && view && transport);
    HxSyncMediaSocket *receiveSide = process->receiveSide();
    HxMediaSocket *media = process->mediaSocket();
    QVERIFY(receiveSide && media);

    FakeBroker broker(BrokerHost, ConnectViewSettings::BrokerPort);
    FakeStudio studio(StudioHost, 0);
    QVERIFY2(broker.isBound(), "the broker's fixed port is taken on its test address");
    QVERIFY(studio.isBound());
    studio.answerHandshake = true;
    const quint16 studioPort = studio.port();
    broker.answer = [studioPort](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == 2)
            return sessionIdPacket(StudioIpv4, studioPort, studioPort, StudioName);
        return type == 1 || type == 7 || type == 8 ? brokerReply(127, type) : QByteArray();
    };

    // Login through the view: name and key typed, the switch pressed.
    const auto edits = view->findChildren<HxQLineEdit *>();
    auto *loginSwitch = view->findChild<QGuiOnOffButton *>();
    QVERIFY(edits.size() == 2 && loginSwitch);
    edits[0]->clear();
    QTest::keyClicks(edits[0], UserName);
    s_storedUserName = UserName;
    QTest::keyClicks(edits[1], QStringLiteral("123 456"));
    QTest::mouseClick(loginSwitch, Qt::LeftButton);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(broker.packetsOfType(1).size(), 1);
    QCOMPARE(broker.packetsOfType(1)[0].mid(128, Password.size()), Password.toLatin1());

    QTRY_VERIFY_WITH_TIMEOUT(media->isConnected(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(view->statusText(), QStringLiteral("Connected to ") + StudioName,
                              WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(broker.packetsOfType(4).size(), 1, WaitMs);

    // Lists and values: the eight choice lists and 22 values on connecting.
    QTRY_COMPARE_WITH_TIMEOUT(studio.packetsOfType(MediaPacketType::MenuMessage).size(), 8, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(valuesHeard(studio).size(), 22, WaitMs);
    for (const QByteArray &bytes : studio.packetsOfType(MediaPacketType::MenuMessage)) {
        MenuMessage menu;
        QVERIFY(MenuMessage::read(bytes.constData(), bytes.size(), &menu));
    }
    // The studio sets a value: it changes in the program and comes back as an echo.
    QGuiValue *metronome = process->valueById(ArtistValue::MetronomeVolume);
    QVERIFY(metronome);
    studio.send(valueMessage(ArtistValue::MetronomeVolume, 0.3));
    QTRY_COMPARE_WITH_TIMEOUT(metronome->value(), 0.3, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        valuesHeard(studio).contains(qMakePair(quint32(ArtistValue::MetronomeVolume), 0.3)),
        WaitMs);
    // And picks an item of a choice list: mono.
    studio.send(valueMessage(ArtistValue::ChannelMode, 1.0));
    QTRY_COMPARE_WITH_TIMEOUT(process->channelMode(), SarvoArtAudioProcess::ChannelMode::Mono,
                              WaitMs);

    // Up: the driver's blocks and the camera's pictures reach the studio.
    QTRY_VERIFY_WITH_TIMEOUT(studio.audioDataPackets() > 10, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!studio.packetsOfType(MediaPacketType::Video).isEmpty(), WaitMs);
    VideoPacket head;
    const QByteArray firstVideo = studio.packetsOfType(MediaPacketType::Video).first();
    QVERIFY(VideoPacket::read(firstVideo.constData(), firstVideo.size(), &head));
    QVERIFY(head.width > 0 && head.height > 0);

    // Tempo and time signature follow the studio's control texts.
    studio.sendText(QStringLiteral("tempo:97.5"));
    studio.sendText(QStringLiteral("timesig:3/4"));
    QTRY_COMPARE_WITH_TIMEOUT(transport->value(TransportValue::Tempo)->value(), 97.5, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(transport->value(TransportValue::TimeSignatureNumerator)->value(),
                              3.0, WaitMs);

    // Down: the studio plays; its audio reaches the time buffer and starts the local
    // transport, its pictures reach the screen.
    QVERIFY(!transport->isPlaying());
    // A studio streams for as long as it plays: on a loaded machine one burst may be played
    // out before the transport takes it up, so bursts follow until it does.
    for (int burst = 0; burst < 5 && !transport->isPlaying(); ++burst) {
        const QVector<QByteArray> audio = studioAudio(
            48000 * (1 + 3 * burst), 96000, quint16(AudioTimeBufferLimits::StudioPlaying), WaitMs);
        QVERIFY(audio.size() > 3);
        studio.sendPaced(audio);
        QTRY_VERIFY_WITH_TIMEOUT(receiveSide->isAudioDecoderReady(), WaitMs);
        if (QTest::qWaitFor([transport] { return transport->isPlaying(); }, WaitMs / 3))
            break;
    }
    QVERIFY(transport->isPlaying());
    const QVector<QByteArray> video = studioVideo();
    QVERIFY(!video.isEmpty());
    studio.sendPaced(video);
    QTRY_VERIFY_WITH_TIMEOUT(receiveSide->currentImage() != nullptr, WaitMs);

    // Malformed input from the studio and from a stranger changes nothing.
    QVector<QByteArray> garbage{QByteArray(1, '\x01'), QByteArray(15, '\xFF'),
                                QByteArray(512, '\xA9'), QByteArray(600, '\0')};
    QByteArray lying = frameMessage(textPacket(QStringLiteral("tempo:200")), 900).first();
    // A fragment whose offset points past any message.
    lying[6] = char(0xF0);
    lying[7] = char(0xFF);
    garbage.append(lying);
    for (const QByteArray &datagram : garbage)
        studio.sendRaw(datagram);
    studio.send(
        valueMessage(ArtistValue::MetronomeVolume, std::numeric_limits<double>::quiet_NaN()));
    studio.send(valueMessage(100000, 0.5));
    studio.send(valueMessage(ArtistValue::ChannelMode, 1e12));
    QByteArray shortValue = valueMessage(ArtistValue::MetronomeVolume, 0.9).left(12);
    shortValue[2] = char(72);
    studio.send(markedPacket(shortValue));

    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(StrangerHost), 0));
    const QVector<QByteArray> strangerMessages{textPacket(QStringLiteral("disconnect")),
                                               textPacket(QStringLiteral("tempo:40")),
                                               textPacket(QStringLiteral("hello version 28")),
                                               valueMessage(ArtistValue::MetronomeVolume, 0.9)};
    quint16 strangerId = 7000;
    for (const QByteArray &message : strangerMessages) {
        for (const QByteArray &datagram : frameMessage(message, strangerId++, true))
            stranger.writeDatagram(datagram, QHostAddress(Local), studioPort);
    }
    for (const QByteArray &datagram : garbage)
        stranger.writeDatagram(datagram, QHostAddress(Local), studioPort);
    // The broker's socket takes an "end session" only from the broker.
    stranger.writeDatagram(brokerReply(6, 0), QHostAddress(Local), ConnectViewSettings::BrokerPort);
    // The studio's next text comes after all of it on the same socket.
    studio.sendText(QStringLiteral("tempo:121"));
    QTRY_COMPARE_WITH_TIMEOUT(transport->value(TransportValue::Tempo)->value(), 121.0, WaitMs);
    HxLogger *logger = media->logger();
    QVERIFY(logger);
    // The login view keeps the log window hidden; shown, it takes the lines held back.
    logger->show();
    QTRY_VERIFY_WITH_TIMEOUT((logger->flush(), logger->toPlainText().contains(QStringLiteral(
                                                   "HxUdpServer: connection message error"))),
                             WaitMs);
    QVERIFY(media->isConnected());
    QCOMPARE(metronome->value(), 0.3);
    QCOMPARE(process->channelMode(), SarvoArtAudioProcess::ChannelMode::Mono);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));

    // Logout through the switch: the studio is told, the broker unregisters the user.
    studio.clear();
    QTest::mouseClick(loginSwitch, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(studio.texts().contains(QStringLiteral("disconnect")), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(broker.packetsOfType(8).size(), 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!media->isConnected(), WaitMs);
    QCOMPARE(view->statusText(), QStringLiteral("Not connected."));
    QVERIFY(boxes.isEmpty());
}

// The person chose JACK and its ports, but no server runs at the start: the program runs on
// the software clock, says why once on standard error and once in its log, and a stop keeps
// the choice and its ports as they were.
void tst_ProgramEndToEnd::unreachableJackServerKeepsTheChoice()
{
    const QString jack = QStringLiteral("JACK Audio");
    const QStringList portKeys{QStringLiteral("audio/micInput"), QStringLiteral("audio/instrInput"),
                               QStringLiteral("audio/mainOutput")};
    const QStringList ports{QStringLiteral("JACK Audio: in_2"), QStringLiteral("JACK Audio: in_1"),
                            QStringLiteral("JACK Audio: Stereo 3+4")};
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString configHome = home.filePath(QStringLiteral("config"));
    {
        QSettings settings(settingsFile(configHome), QSettings::IniFormat);
        settings.setValue(QStringLiteral("audio/driver"), jack);
        for (int i = 0; i < portKeys.size(); ++i)
            settings.setValue(portKeys.at(i), ports.at(i));
        settings.setValue(QStringLiteral("view/showInformationPrivacy"), false);
    }
    QProcessEnvironment env = childEnvironment(home.path());
    // A server name nobody runs, and none started for it: the client's open fails at once.
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"),
               QStringLiteral("vo-test-nobody-%1").arg(QCoreApplication::applicationPid()));
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));

    ProgramProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(PERFORMER_PROGRAM), QStringList());
    QVERIFY2(program.waitForStarted(WaitMs), qPrintable(program.errorString()));

    // The news reaches the log once the window is up; the stop comes after that.
    const QString told = QStringLiteral("HxAudioSys: the audio driver \"JACK Audio\" could not "
                                        "start: No JACK server is running");
    const QString log = logFile(home.path());
    QTRY_VERIFY_WITH_TIMEOUT(
        readText(log).contains(told) || program.state() == QProcess::NotRunning, WaitMs);
    QCOMPARE(program.state(), QProcess::Running);
    QVERIFY(signalChild(program, SIGTERM));
    QVERIFY(program.waitForFinished(WaitMs));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(errors));

    QCOMPARE(readText(log).count(told), 1);
    QVERIFY2(errors.count(told) == 1, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("\"Software Clock\" runs in its place")),
             qPrintable(errors));
    QSettings settings(settingsFile(configHome), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("audio/driver")).toString(), jack);
    for (int i = 0; i < portKeys.size(); ++i)
        QCOMPARE(settings.value(portKeys.at(i)).toString(), ports.at(i));
}

int main(int argc, char **argv)
{
    // A home of its own: settings, data and the single-instance guard stay apart from any
    // other test, and the settings file is read back after the program has ended.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QString configHome = home.filePath(QStringLiteral("config"));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(configHome);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    {
        QSettings settings(settingsFile(configHome), QSettings::IniFormat);
        settings.setValue(QStringLiteral("audio/driver"), QStringLiteral("Software Clock"));
        settings.setValue(QStringLiteral("net/brokerHost"), BrokerHost);
        settings.setValue(QStringLiteral("net/relayHost"), RelayHost);
        settings.setValue(QStringLiteral("net/brokerPassword"), Password);
        settings.setValue(QStringLiteral("net/localAddress"), Local);
        settings.setValue(QStringLiteral("net/userName"), EarlierUserName);
        settings.setValue(QStringLiteral("view/showInformationPrivacy"), false);
    }

    int testResult = 1;
    HxMainHooks hooks;
    hooks.setUpLook = setUpApplicationLook;
    hooks.createMainWindow = [&](HxObject *owner) -> QWidget * {
        SarvoArtView *window = createMainWindow(owner);
        // Once the window is up and the event loop runs, the test drives the program; its
        // end ends the program as closing the window does.
        QTimer::singleShot(0, [&] {
            tst_ProgramEndToEnd test;
            testResult = QTest::qExec(&test, argc, argv);
            if (QWidget *shown = mainWindow())
                shown->close();
            QCoreApplication::quit();
        });
        return window;
    };
    hooks.initView = [](QWidget *window) {
        static_cast<SarvoArtView *>(window)->initView();
    };
    HxAudioModules audioModules;
    HxBaseModules::setAudioModules(&audioModules);
    runMain(argc, argv, hooks);
    HxBaseModules::setAudioModules(nullptr);

    // After shutdown: the settings were written (the name the login took, or the earlier
    // one when the functions that ran typed none), the password only as it was given, and
    // no file the program wrote holds it.
    int failures = 0;
    const auto check = [&failures](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL!  : after shutdown: %s\n", what);
            ++failures;
        }
    };
    QSettings settings(settingsFile(configHome), QSettings::IniFormat);
    check(settings.value(QStringLiteral("net/userName")).toString() == s_storedUserName,
          "the user name was stored");
    check(settings.value(QStringLiteral("audio/driver")).toString()
              == QStringLiteral("Software Clock"),
          "the driver was stored");
    check(settings.value(QStringLiteral("net/brokerPassword")).toString() == Password,
          "the password stayed as written");
    check(settings.value(QStringLiteral("net/brokerHost")).toString() == BrokerHost,
          "the broker host stayed");
    QDirIterator files(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path == settingsFile(configHome))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            check(!file.readAll().contains(Password.toLatin1()),
                  qPrintable(QStringLiteral("no password in ") + path));
    }
    return testResult != 0 ? testResult : failures;
}

#include "tst_programendtoend.moc"
