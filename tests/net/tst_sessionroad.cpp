#include "audio/transport/hxtransport.h"
#include "core/hxlogger.h"
#include "gui/hxqlineedit.h"
#include "gui/qguionoffbutton.h"
#include "net/broker/hxmasterconnectview.h"
#include "net/broker/hxudpconnect.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/datagram/hxudpserver.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"
#include "net/records/videopacket.h"
#include "platform/hxrealtime.h"
#include "tests/shared/brokerfakes.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/studiomedia.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr int WaitMs = 20000;
constexpr int Block = 256;
constexpr double Rate = 48000.0;
const QString Local = QStringLiteral("127.0.0.1");
const QString BrokerHost = QStringLiteral("127.0.0.2");
const QString StudioHost = QStringLiteral("127.0.0.3");
constexpr quint32 StudioIpv4 = 0x7F000003;
const QString StudioName = QStringLiteral("Studio A");

// What the broker answers: registration, keep-alive and unregistration are fine, a start
// gets the session of the studio on its loopback address.
QByteArray brokerAnswer(const QByteArray &request, quint16 studioPort)
{
    const int type = brokerType(request);
    if (type == 2)
        return sessionIdPacket(StudioIpv4, studioPort, studioPort, StudioName);
    if (type == 1 || type == 7 || type == 8)
        return brokerReply(127, type);
    return QByteArray();
}

QByteArray field(const QByteArray &request, int offset, int length)
{
    const QByteArray bytes = request.mid(offset, length);
    return bytes.left(bytes.indexOf('\0'));
}

// The main window's part in a login: the login view with its status strip, pointed at the
// broker.
struct LoginPanel
{
    LoginPanel(HxMediaSocket *media, quint16 brokerPort)
    {
        strip.setGeometry(0, 100, 400, 20);
        view = new HxMasterConnectView(media, &window, &strip, QStringLiteral("switch.png"),
                                       QStringLiteral("loginBack.png"),
                                       QStringLiteral("connectBack.png"));
        view->setServerAddresses(HxHostAddress(BrokerHost, brokerPort), HxHostAddress(),
                                 ConnectViewSettings::LocalPort);
        edits = view->findChildren<HxQLineEdit *>();
        button = view->findChild<QGuiOnOffButton *>();
    }
    bool isComplete() const { return edits.size() == 2 && button; }
    // Name and key typed, the switch pressed.
    void login()
    {
        QTest::keyClicks(edits[0], QStringLiteral("anna"));
        QTest::keyClicks(edits[1], QStringLiteral("123 456"));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QWidget window;
    QWidget strip{&window};
    HxMasterConnectView *view = nullptr;
    QList<HxQLineEdit *> edits;
    QGuiOnOffButton *button = nullptr;
};

} // namespace

// One session along its whole road on loopback: the login view's switch, the broker, the
// studio's handshake, media both ways, the studio falling silent, and the logout that
// follows. Time-driven steps run on a clock the test moves.
class tst_SessionRoad : public QObject
{
    Q_OBJECT

private slots:
    void loginToTimeout();
    void brokerAtOwnAddressIsNamed();
};

void tst_SessionRoad::loginToTimeout()
{
    BoxRecorder recorder;
    const QStringList &boxes = recorder.boxes;

    HxTransport transport;
    FakeClock clock;
    RecordingOwner owner;
    FakeBroker broker(BrokerHost);
    FakeStudio studio(StudioHost, 0);
    QVERIFY(broker.isBound() && studio.isBound());
    studio.answerHandshake = true;
    const quint16 studioPort = studio.port();
    broker.answer = [studioPort](const QByteArray &request) {
        return brokerAnswer(request, studioPort);
    };

    HxSyncMediaSocket sync(
        &owner,
        [&clock](HxMediaSocket *media) {
            return std::make_unique<HxUdpConnect>(media, clock.clock());
        },
        clock.clock());
    HxMediaSocket *media = sync.mediaSocket();
    media->udpServer()->setLocalAddress(QHostAddress(Local));
    media->setAudioFormat(Block, Rate);
    auto *client = dynamic_cast<HxUdpConnect *>(media->netConnect());
    QVERIFY(client);

    LoginPanel panel(media, broker.port());
    QVERIFY(panel.isComplete());
    HxMasterConnectView *view = panel.view;
    const QList<HxQLineEdit *> &edits = panel.edits;
    view->setBrokerPassword(QStringLiteral("pass"));
    media->setBoxParent(&panel.window);
    panel.window.show();

    // Login: name and key typed, the switch pressed; the view waits for both replies.
    panel.login();
    QCOMPARE(view->statusText(), QStringLiteral("Logged in. Connecting..."));
    QVERIFY(boxes.isEmpty());
    QVERIFY(client->isRegistered());
    const QVector<QByteArray> requests = broker.packets();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(brokerType(requests[0]), quint8(1));
    QCOMPARE(field(requests[0], 64, 64), QByteArray("anna"));
    QCOMPARE(field(requests[0], 128, 64), QByteArray("pass"));
    QCOMPARE(brokerType(requests[1]), quint8(2));
    QCOMPARE(field(requests[1], 128, 64), QByteArray("123 456"));

    // The broker client's timer says hello to the studio, which answers: the connection is
    // up, the broker hears of it, and the view shows the studio.
    QTRY_VERIFY_WITH_TIMEOUT(studio.texts().contains(QStringLiteral("hello version 28")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(media->isConnected(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(studio.texts().contains(QStringLiteral("hello ok ok version 28")),
                             WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(broker.packetsOfType(4).size(), 1, WaitMs);
    QCOMPARE(broker.packetsOfType(5).size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(view->statusText(), QStringLiteral("Connected to ") + StudioName,
                              WaitMs);
    QCOMPARE(edits[0]->text(), StudioName);
    QVERIFY(edits[1]->isHidden());
    QCOMPARE(owner.connected.load(), 1);

    // Up: the stream's headers, then blocks from the audio thread and camera pictures.
    QTRY_VERIFY_WITH_TIMEOUT(studio.packetsOfType(MediaPacketType::AudioStreamInfo).size() == 1
                                 && studio.packetsOfType(MediaPacketType::Audio).size() >= 3,
                             WaitMs);
    std::thread audioThread([media] {
        std::vector<float> left(Block), right(Block);
        float *planes[2] = {left.data(), right.data()};
        const HxRealtime::PeriodScope period;
        for (int block = 0; block < 200; ++block) {
            for (int i = 0; i < Block; ++i) {
                left[std::size_t(i)]
                    = 0.2f * float(std::sin(2.0 * M_PI * 330.0 * (block * Block + i) / Rate));
                right[std::size_t(i)] = left[std::size_t(i)];
            }
            media->sendAudio(planes, Block, 2, std::int64_t(block) * Block, 1);
        }
    });
    audioThread.join();
    QTRY_VERIFY_WITH_TIMEOUT(studio.audioDataPackets() > 10, WaitMs);

    QImage camera(MediaSocketLimits::VideoWidth, MediaSocketLimits::VideoHeight,
                  QImage::Format_RGB888);
    camera.fill(QColor(30, 160, 90));
    for (int i = 0; i < 3; ++i)
        media->sendVideoFrame(&camera, i * 2667);
    QTRY_VERIFY_WITH_TIMEOUT(!studio.packetsOfType(MediaPacketType::Video).isEmpty(), WaitMs);
    VideoPacket head;
    const QByteArray firstVideo = studio.packetsOfType(MediaPacketType::Video).first();
    QVERIFY(VideoPacket::read(firstVideo.constData(), firstVideo.size(), &head));
    QCOMPARE(int(head.width), MediaSocketLimits::VideoWidth);
    QCOMPARE(int(head.height), MediaSocketLimits::VideoHeight);

    // Down: the studio's Vorbis audio reaches the time buffer, its pictures the screen.
    constexpr std::int64_t Start = 96000;
    constexpr int Frames = 24000;
    const QVector<QByteArray> audio = studioAudio(Start, Frames, 0, WaitMs);
    QVERIFY(audio.size() > 3);
    studio.sendPaced(audio);
    QTRY_VERIFY_WITH_TIMEOUT(sync.audioTimeBuffer()->newestPosition() >= double(Start + Frames),
                             WaitMs);
    QVERIFY(sync.isAudioDecoderReady());
    const QVector<QByteArray> video = studioVideo();
    QVERIFY(!video.isEmpty());
    for (const QByteArray &packet : video)
        studio.send(markedPacket(packet));
    QTRY_VERIFY_WITH_TIMEOUT(sync.currentImage() != nullptr, WaitMs);
    QCOMPARE(sync.currentImage()->size(), QSize(160, 120));
    QVERIFY(media->isConnected());
    QVERIFY(boxes.isEmpty());

    // The studio falls silent: time passes until, 10 s after the last packet, the connection
    // ends with one box and the view logs out, which unregisters at the broker. Time moves on
    // in steps: a picture's last datagrams may still be on their way on a loaded machine, and
    // one taken after a single leap would restart the count with no time left to pass.
    const auto silenceOutlastsTheTimeout = [&clock, media] {
        clock.advance(500);
        return !media->isConnected();
    };
    QTRY_VERIFY_WITH_TIMEOUT(silenceOutlastsTheTimeout(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        boxes,
        QStringList{QStringLiteral("Connection terminated: Connection timeout, disconnected.")},
        WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(broker.packetsOfType(8).size(), 1, WaitMs);
    QVERIFY(!client->isRegistered());
    QCOMPARE(view->statusText(), QStringLiteral("Not connected."));
    QCOMPARE(owner.disconnected.load(), 1);
    QCOMPARE(edits[0]->text(), QStringLiteral("anna"));
    QVERIFY(edits[0]->isEnabled() && !edits[1]->isHidden());
    QCOMPARE(media->udpServer()->candidateCount(), 0);
}

// Bound to any address (no local address set), the program hears every address of this
// computer: a broker at one of them would be its own broker socket. The login says what is
// wrong and how to mend it, in the status line, a box and the log, instead of blaming the port
// on another program.
void tst_SessionRoad::brokerAtOwnAddressIsNamed()
{
    BoxRecorder recorder;
    FakeBroker broker(BrokerHost);
    QVERIFY(broker.isBound());
    broker.answer = [](const QByteArray &request) {
        return brokerAnswer(request, 0);
    };
    RecordingOwner owner;
    HxSyncMediaSocket sync(&owner);
    HxMediaSocket *media = sync.mediaSocket();
    LoginPanel panel(media, broker.port());
    QVERIFY(panel.isComplete());
    panel.login();

    const QString text = QStringLiteral(
        "The broker's address is an address of this computer. To use a broker on this "
        "computer, set net/localAddress in the settings file to another address of this "
        "computer and start the program again.");
    QCOMPARE(panel.view->statusText(), text);
    QCOMPARE(recorder.boxes, QStringList{QStringLiteral("Connection Error: ") + text});
    HxLogger *logger = media->logger();
    QVERIFY(logger);
    logger->flush();
    QFile file(logger->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(text));
    QVERIFY(broker.packets().isEmpty());
    QVERIFY(!media->netConnect()->isRegistered());
}

QTEST_MAIN(tst_SessionRoad)
#include "tst_sessionroad.moc"
