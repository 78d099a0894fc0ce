#include "audio/transport/hxtransport.h"
#include "audiostreams.h"
#include "core/hxlogger.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "net/codecs/hxvideoencoder.h"
#include "net/codecs/hxvpxdecoder.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxmediasocket.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/datagram/hxudpserver.h"
#include "net/records/audiopacket.h"
#include "net/records/statusreport.h"
#include "net/records/videopacket.h"
#include "platform/hxrealtime.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/transportrig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int WaitMs = 10000;
constexpr int Block = 256;
const QString HelloText = QStringLiteral("hello version 28");
const QString HelloOkText = QStringLiteral("hello ok version 28");
const QString HelloOkOkText = QStringLiteral("hello ok ok version 28");
const QString GoodbyeText = QStringLiteral("disconnect");

QByteArray audioPacket(quint8 counter)
{
    AudioPacket packet;
    packet.header.length = 64;
    QByteArray bytes(64, '\0');
    packet.writeHead(bytes.data());
    bytes[4] = char(counter);
    return markedPacket(bytes);
}

QByteArray statusPacket(quint32 value)
{
    StatusReport report;
    report.category = 1;
    report.code = 2;
    report.value = value;
    return markedPacket(report.toBytes());
}

QByteArray valuePacket()
{
    QByteArray bytes(20, '\0');
    MediaPacketHeader header;
    header.type = quint8(MediaPacketType::ValueMessage);
    header.length = 20;
    header.write(bytes.data());
    return bytes;
}

quint8 flagsOf(const QByteArray &packet)
{
    return quint8(packet.at(5));
}

// The whole log as written so far; the log window keeps only its newest lines.
QString logFileText(HxLogger *logger)
{
    logger->flush();
    QFile file(logger->filePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int logCount(HxMediaSocket &socket, const QString &text)
{
    HxLogger *logger = socket.logger();
    logger->flush();
    return logger->toPlainText().count(QStringLiteral("HxMediaSocket: ") + text);
}

// While armed, holds the socket thread where a new connection's streams have been restarted
// and it is about to count as up.
struct ComingUpHold
{
    std::atomic<bool> armed{false};
    QSemaphore reached;
    QSemaphore release;

    void operator()()
    {
        if (!armed.load())
            return;
        reached.release();
        release.tryAcquire(1, WaitMs);
    }
};

// Counts the timer events an object receives on the test's thread; once the count has moved
// on by two, at least one whole timer step ran.
class TimerSteps : public QObject
{
public:
    explicit TimerSteps(QObject *watched) { watched->installEventFilter(this); }
    int count() const { return m_count; }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

void waitTimerSteps(const TimerSteps &steps, int count)
{
    const int target = steps.count() + count;
    QTRY_VERIFY_WITH_TIMEOUT(steps.count() >= target, WaitMs);
}

// VP8 marks a key frame with a clear bit 0 in the first byte of the frame.
bool isKeyFrame(const QByteArray &videoPacket)
{
    return videoPacket.size() > 24 && (quint8(videoPacket.at(24)) & 0x01) == 0;
}

// One media connection with a fake studio on 127.0.0.2 and a clock the test moves.
struct Session
{
    FakeClock clock;
    RecordingOwner owner;
    NetConnectStandIn *standIn = nullptr;
    quint16 port = 0;
    ComingUpHold hold;
    std::unique_ptr<HxMediaSocket> socket;
    std::unique_ptr<FakeStudio> studio;

    void open()
    {
        // The studio holds its port from its bind on; the performer's socket takes the same
        // port on 127.0.0.1, as the candidate sockets do.
        studio = std::make_unique<FakeStudio>(QStringLiteral("127.0.0.2"), 0);
        QVERIFY(studio->isBound());
        port = studio->port();
        socket = std::make_unique<HxMediaSocket>(&owner, NetConnectStandIn::factory(&standIn),
                                                 clock.clock());
        socket->setComingUpHook([this] { hold(); });
        socket->udpServer()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(socket->udpServer()->setPeerAddress(
            HxHostAddress(QStringLiteral("127.0.0.2"), port), {}));
        studio->setTarget(QStringLiteral("127.0.0.1"), port);
    }

    // The studio starts; the performer answers.
    void connect()
    {
        open();
        if (!QTest::currentTestFailed())
            handshake();
    }

    // The studio starts a connection on the open socket, also after an earlier one ended.
    void handshake()
    {
        const int answers = studio->texts().count(HelloOkText);
        const int connected = owner.connected.load();
        studio->sendText(HelloText, true);
        QTRY_VERIFY_WITH_TIMEOUT(studio->texts().count(HelloOkText) > answers, WaitMs);
        studio->sendText(HelloOkOkText);
        // The owner hears of it last, on the socket thread, after the state turns connected.
        QTRY_VERIFY_WITH_TIMEOUT(owner.connected.load() > connected, WaitMs);
        QVERIFY(socket->isConnected());
    }

    // The transmitter, started by the handshake, has sent its stream info and codec headers
    // and is stopped, so that only what the test queues goes out.
    void quietTransmitter()
    {
        QTRY_VERIFY_WITH_TIMEOUT(studio->packetsOfType(MediaPacketType::AudioStreamInfo).size() == 1
                                     && studio->packetsOfType(MediaPacketType::Audio).size() == 3,
                                 WaitMs);
        socket->transmitter()->setActive(false);
        studio->clear();
    }

    void connectQuietly()
    {
        connect();
        if (!QTest::currentTestFailed())
            quietTransmitter();
    }

    // Everything the socket thread was given before this has been handled.
    void studioSentinel(quint32 value)
    {
        studio->send(statusPacket(value));
        QTRY_VERIFY_WITH_TIMEOUT(owner.packets().contains(statusPacket(value)), WaitMs);
    }

    // Everything queued before this has reached the studio.
    void performerSentinel(const QString &text)
    {
        QVERIFY(socket->sendMessage(text, false));
        QTRY_VERIFY_WITH_TIMEOUT(studio->texts().contains(text), WaitMs);
    }
};

} // namespace

class tst_HxMediaSocket : public QObject
{
    Q_OBJECT

private slots:
    void handshakeAnswering();
    void handshakeInitiating();
    void wrongVersion_data();
    void wrongVersion();
    void helloRefused_data();
    void helloRefused();
    void natPortChange();
    void controlTexts_data();
    void controlTexts();
    void studioTransportTextsReachTheGuiThread();
    void streamCounterGapFlagsNextPacket();
    void audioLeavesBeforeControl();
    void keepAliveAndTimeout();
    void counterFloodIsRateLimited();
    void refusedHelloFloodIsRateLimited();
    void textFloodIsRateLimited_data();
    void textFloodIsRateLimited();
    void connectBlockingWaitsOnItsClock();
    void disconnectEndsConnection_data();
    void disconnectEndsConnection();
    void queueRefusesMediaWhileNotConnected_data();
    void queueRefusesMediaWhileNotConnected();
    void hostileInput();
    void destructionWhileReceiving();
    void uploadFollowsTheStudiosRate();
    void uploadStartsWhenTheTimerMeetsAConnect_data();
    void uploadStartsWhenTheTimerMeetsAConnect();
    void repeatedHelloChangesNothing_data();
    void repeatedHelloChangesNothing();
    void handshakeLimit_data();
    void handshakeLimit();
    void restartRequests_data();
    void restartRequests();
    void unusableRateIsToldOncePerSession_data();
    void unusableRateIsToldOncePerSession();
    void pendingFlagsMarkTheNextPacket_data();
    void pendingFlagsMarkTheNextPacket();
    void cameraSizeChangeReconfiguresEncoder_data();
    void cameraSizeChangeReconfiguresEncoder();
};

void tst_HxMediaSocket::handshakeAnswering()
{
    Session session;
    session.open();
    // The signal comes on a socket thread: counted by a direct connection into an atomic.
    std::atomic<int> established{0};
    QObject::connect(
        session.socket.get(), &HxMediaSocket::connectionEstablished, session.socket.get(),
        [&established] { ++established; }, Qt::DirectConnection);
    session.studio->sendText(QStringLiteral("hello version 28"), true);
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->texts(),
                              QStringList{QStringLiteral("hello ok version 28")}, WaitMs);
    QVERIFY(session.socket->isHandshaking());
    QVERIFY(!session.socket->isConnected());
    session.studio->sendText(QStringLiteral("hello ok ok version 28"));
    // The socket thread turns the state connected, then signals, then tells the owner: the
    // state may be seen before the signal has come.
    QTRY_COMPARE_WITH_TIMEOUT(established.load(), 1, WaitMs);
    QVERIFY(session.socket->isConnected());
    QVERIFY(!session.socket->isHandshaking());
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.connected.load(), 1, WaitMs);
}

void tst_HxMediaSocket::handshakeInitiating()
{
    Session session;
    session.open();
    // The blocking hello counts as an attempt of its own.
    session.standIn->connecting = false;
    session.studio->answerHandshake = true;
    QVERIFY(session.socket->connectBlocking(WaitMs));
    // The owner hears of it on the socket thread, just after the state turns connected.
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.connected.load(), 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        session.studio->texts().contains(QStringLiteral("hello ok ok version 28")), WaitMs);
    QCOMPARE(session.studio->texts().first(), QStringLiteral("hello version 28"));
    // The hello resets the peer's reassembly; what follows does not.
    QVERIFY(session.studio->allPortsDatagrams() >= 1);
}

void tst_HxMediaSocket::wrongVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("version27") << QStringLiteral("hello version 27");
    QTest::newRow("bareHello") << QStringLiteral("hello");
    QTest::newRow("notANumber") << QStringLiteral("hello version x");
    QTest::newRow("trailingLetters") << QStringLiteral("hello version 28x");
    QTest::newRow("noVersionWord") << QStringLiteral("hello 28 28");
    QTest::newRow("signedNumber") << QStringLiteral("hello version +28");
}

void tst_HxMediaSocket::wrongVersion()
{
    QFETCH(QString, text);
    Session session;
    session.open();
    session.studio->sendText(text, true);
    session.studio->sendText(text);
    session.studio->sendText(QStringLiteral("hello version 28"));
    // Only the good hello is answered, and the two bad ones give one notice.
    QTRY_VERIFY_WITH_TIMEOUT(!session.studio->texts().isEmpty(), WaitMs);
    QCOMPARE(session.studio->texts(), QStringList{QStringLiteral("hello ok version 28")});
    QCOMPARE(session.owner.messageCount(), 1);
    // A peer that keeps trying for a minute is not announced again.
    for (int second = 1; second <= 60; ++second) {
        session.clock.advance(1000);
        session.studio->sendText(text);
    }
    session.studioSentinel(1);
    QCOMPARE(session.owner.messageCount(), 1);
}

void tst_HxMediaSocket::helloRefused_data()
{
    QTest::addColumn<QString>("reason");
    QTest::newRow("noAttemptRunning") << QStringLiteral("attempt");
    QTest::newRow("ownerRefuses") << QStringLiteral("owner");
    QTest::newRow("strangerHost") << QStringLiteral("stranger");
}

void tst_HxMediaSocket::helloRefused()
{
    QFETCH(QString, reason);
    Session session;
    session.open();
    FakeStudio stranger(QStringLiteral("127.0.0.3"), session.port);
    QVERIFY(stranger.isBound());
    stranger.setTarget(QStringLiteral("127.0.0.1"), session.port);
    if (reason == QLatin1String("attempt"))
        session.standIn->connecting = false;
    if (reason == QLatin1String("owner"))
        session.owner.accept = false;
    FakeStudio &sender = reason == QLatin1String("stranger") ? stranger : *session.studio;
    sender.sendText(QStringLiteral("hello version 28"), true);
    sender.sendText(QStringLiteral("hello ok ok version 28"));
    // Delivered after the texts: once it arrives, they have been handled.
    session.studio->send(statusPacket(1));
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.packets().size(), 1, WaitMs);

    // The studio's own hello, once allowed, is the first one answered.
    session.standIn->connecting = true;
    session.owner.accept = true;
    session.studio->sendText(QStringLiteral("hello version 28"));
    QTRY_VERIFY_WITH_TIMEOUT(!session.studio->texts().isEmpty(), WaitMs);
    QCOMPARE(session.studio->texts(), QStringList{QStringLiteral("hello ok version 28")});
    QVERIFY(stranger.texts().isEmpty());
    QCOMPARE(session.owner.connected.load(), 0);
}

void tst_HxMediaSocket::natPortChange()
{
    Session session;
    session.open();
    // The studio's router gave its datagrams another source port.
    FakeStudio moved(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(moved.isBound());
    moved.setTarget(QStringLiteral("127.0.0.1"), session.port);
    moved.sendText(QStringLiteral("hello version 28"), true);
    QTRY_COMPARE_WITH_TIMEOUT(moved.texts(), QStringList{QStringLiteral("hello ok version 28")},
                              WaitMs);
    moved.sendText(QStringLiteral("hello ok ok version 28"));
    QTRY_VERIFY_WITH_TIMEOUT(session.socket->isConnected(), WaitMs);

    // From now on only the moved port speaks for the studio.
    session.studio->send(statusPacket(1));
    moved.send(statusPacket(2));
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.packets().size(), 1, WaitMs);
    QCOMPARE(session.owner.senders().first(), QStringLiteral("127.0.0.2:%1").arg(moved.port()));
    QVERIFY(session.studio->texts().isEmpty());
}

void tst_HxMediaSocket::controlTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("tempo");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<double>("delay");

    // Unchanged: tempo 120, 4/4, no delay signal (-1).
    QTest::newRow("tempo2.5") << "tempo:2.5" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("tempo1000.5") << "tempo:1000.5" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("tempo3") << "tempo:3" << 3.0 << 4 << 4 << -1.0;
    // Applied; the transport keeps its own upper bound.
    QTest::newRow("tempo1000") << "tempo:1000" << 300.0 << 4 << 4 << -1.0;
    QTest::newRow("tempoPointDecimal") << "tempo:97.5" << 97.5 << 4 << 4 << -1.0;
    QTest::newRow("tempoCommaDecimal") << "tempo:97,5" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("tempoNan") << "tempo:nan" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("tempoInf") << "tempo:inf" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("tempoEmpty") << "tempo:" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("timesig7/8") << "timesig:7/8" << 120.0 << 7 << 8 << -1.0;
    QTest::newRow("timesig7/6") << "timesig:7/6" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("timesig0/4") << "timesig:0/4" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("timesig65/4") << "timesig:65/4" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("timesig4/1") << "timesig:4/1" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("timesig3Parts") << "timesig:3/4/4" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("remoteDelay30") << "remoteDelay:30" << 120.0 << 4 << 4 << 30.0;
    QTest::newRow("remoteDelay30.01") << "remoteDelay:30.01" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("remoteDelayNegative") << "remoteDelay:-1" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("remoteDelayNan") << "remoteDelay:nan" << 120.0 << 4 << 4 << -1.0;
    QTest::newRow("remoteDelay0.5") << "remoteDelay:0.5" << 120.0 << 4 << 4 << 0.5;
    QTest::newRow("nop") << "nop" << 120.0 << 4 << 4 << -1.0;
}

void tst_HxMediaSocket::controlTexts()
{
    QFETCH(QString, text);
    QFETCH(double, tempo);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(double, delay);

    // A user locale with a decimal comma must not change how the studio's numbers read.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    HxTransport transport;
    RecordingOwner owner;
    HxMediaSocket socket(&owner);
    QSignalSpy delays(&socket, &HxMediaSocket::remoteDelayChanged);
    const QByteArray packet = textPacket(text);
    socket.receiveMessage(packet.constData(), packet.size(),
                          HxHostAddress(QStringLiteral("127.0.0.2"), 5000));
    QCoreApplication::processEvents();
    QLocale::setDefault(QLocale::c());

    QCOMPARE(transport.value(TransportValue::Tempo)->value(), tempo);
    QCOMPARE(transport.value(TransportValue::TimeSignatureNumerator)->value(), double(numerator));
    QCOMPARE(transport.value(TransportValue::TimeSignatureDenominator)->value(),
             double(denominator));
    if (delay < 0) {
        QCOMPARE(delays.count(), 0);
    } else {
        QCOMPARE(delays.count(), 1);
        QCOMPARE(delays.first().first().toDouble(), delay);
        QCOMPARE(socket.remoteDelay(), delay);
    }
}

void tst_HxMediaSocket::studioTransportTextsReachTheGuiThread()
{
    HxTransport transport;
    Session session;
    session.connect();
    if (QTest::currentTestFailed())
        return;
    // The transport's values and whatever is bound to them belong to the GUI thread.
    QVector<QThread *> changedOn;
    for (TransportValue id : {TransportValue::Tempo, TransportValue::TimeSignatureNumerator}) {
        connect(
            transport.value(id), &QGuiValue::valueChangedSignal, this,
            [&changedOn](QGuiValue *) { changedOn.append(QThread::currentThread()); },
            Qt::DirectConnection);
    }
    session.studio->sendText(QStringLiteral("tempo:97.5"));
    session.studio->sendText(QStringLiteral("timesig:3/4"));
    QTRY_COMPARE_WITH_TIMEOUT(transport.value(TransportValue::Tempo)->value(), 97.5, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(transport.value(TransportValue::TimeSignatureNumerator)->value(), 3.0,
                              WaitMs);
    QVERIFY(!changedOn.isEmpty());
    for (QThread *thread : changedOn)
        QCOMPARE(thread, QThread::currentThread());
}

void tst_HxMediaSocket::streamCounterGapFlagsNextPacket()
{
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    session.socket->setLogEnabled(true);
    session.studio->send(audioPacket(7));
    session.studio->send(audioPacket(10));
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.packets().size(), 2, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(session.socket->logger()->toPlainText().contains(
                                 QStringLiteral("audio streamCount error, packets lost: 2")),
                             WaitMs);

    const QByteArray report = statusPacket(1);
    QVERIFY(session.socket->enqueuePacket(report.constData(), report.size()));
    QVERIFY(session.socket->enqueuePacket(report.constData(), report.size()));
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->messages().size(), 2, WaitMs);
    QVERIFY(flagsOf(session.studio->messages().at(0)) & MediaPacketHeader::AudioLossFlag);
    QVERIFY(!(flagsOf(session.studio->messages().at(1)) & MediaPacketHeader::AudioLossFlag));

    // The expected counter continues from the received one: no second loss.
    session.studio->send(audioPacket(11));
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.packets().size(), 3, WaitMs);
    QVERIFY(session.socket->enqueuePacket(report.constData(), report.size()));
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->messages().size(), 3, WaitMs);
    QVERIFY(!(flagsOf(session.studio->messages().at(2)) & MediaPacketHeader::AudioLossFlag));
}

void tst_HxMediaSocket::audioLeavesBeforeControl()
{
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    // Both rings fill while the send thread is held, then it drains them.
    session.socket->stopThread();
    const QByteArray report = statusPacket(1);
    for (int i = 0; i < 3; ++i)
        QVERIFY(session.socket->enqueuePacket(report.constData(), report.size()));
    const QByteArray audio = audioPacket(0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(session.socket->enqueuePacket(audio.constData(), audio.size()));
    session.socket->startThread(QThread::HighPriority);
    session.socket->wakeUp();
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->messages().size(), 6, WaitMs);
    QVector<int> types;
    QVector<int> audioCounters;
    for (const QByteArray &message : session.studio->messages()) {
        types.append(packetType(message));
        if (packetType(message) == quint8(MediaPacketType::Audio))
            audioCounters.append(quint8(message.at(4)));
    }
    QCOMPARE(types, (QVector<int>{1, 7, 1, 7, 1, 7}));
    QCOMPARE(audioCounters.size(), 3);
    QCOMPARE(audioCounters[1], (audioCounters[0] + 1) & 0xFF);
    QCOMPARE(audioCounters[2], (audioCounters[0] + 2) & 0xFF);
}

void tst_HxMediaSocket::keepAliveAndTimeout()
{
    QStringList boxes;
    const WarningBoxHook previous
        = setWarningBoxHook([&boxes](QWidget *, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              boxes << title + QLatin1Char('|') + text;
              return int(QMessageBox::Ok);
          });
    Session session;
    session.connectQuietly();
    if (!QTest::currentTestFailed()) {
        QSignalSpy terminated(session.socket.get(), &HxMediaSocket::connectionTerminated);
        session.clock.advance(MediaSocketLimits::KeepAliveMs + 100);
        QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(QStringLiteral("nop")), WaitMs);
        QVERIFY(session.socket->isConnected());
        QVERIFY(boxes.isEmpty());

        session.clock.advance(MediaSocketLimits::TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!session.socket->isConnected(), WaitMs);
        QCOMPARE(terminated.count(), 1);
        QCOMPARE(session.owner.disconnected.load(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(
            boxes,
            QStringList{QStringLiteral("Connection terminated|Connection timeout, disconnected.")},
            WaitMs);
    }
}

// A studio whose every audio packet skips a counter: one error per packet, through the real
// receive path. The log takes a few of those lines per second of the connection's clock, the
// timer keeps sending its keep-alives, and a stop in the middle ends the connection in order.
void tst_HxMediaSocket::counterFloodIsRateLimited()
{
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    session.socket->setLogEnabled(true);
    HxLogger *logger = session.socket->logger();
    QVERIFY(logger);
    constexpr int Rounds = 6;
    constexpr int PerRound = 400;
    quint8 counter = 0;
    int sent = 0;
    const auto flood = [&] {
        for (int i = 0; i < PerRound; ++i) {
            session.studio->send(audioPacket(counter));
            counter = quint8(counter + 2);
        }
        sent += PerRound;
    };
    for (int round = 1; round <= Rounds; ++round) {
        flood();
        // Each round the clock passes the keep-alive gap: the timer's "nop" must go out.
        session.clock.advance(MediaSocketLimits::KeepAliveMs + 100);
        QTRY_COMPARE_WITH_TIMEOUT(session.studio->texts().count(QStringLiteral("nop")), round,
                                  WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session.owner.packets().size(), sent, WaitMs);
    }
    flood();
    session.socket->disconnectPeer(true);
    QTRY_VERIFY_WITH_TIMEOUT(!session.socket->isConnected(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(QStringLiteral("disconnect")),
                             WaitMs);
    QCOMPARE(session.studio->texts().last(), QStringLiteral("disconnect"));
    QCOMPARE(session.owner.disconnected.load(), 1);

    const QString log = logFileText(logger);
    const int errorLines
        = log.count(QStringLiteral("HxMediaSocket: audio streamCount error, packets lost"));
    // A few lines for each second the clock moved, and a count of the rest.
    QVERIFY2(errorLines >= 1 && errorLines <= HxLogRateWindows::LinesPerWindow * (Rounds + 1),
             qPrintable(QString::number(errorLines)));
    QVERIFY(
        log.contains(QStringLiteral(" more lines like \"audio streamCount error, packets lost: ")));
}

// Hellos nobody asked for (here the connected studio's own, over and over) are refused with
// a log line each; while the clock stands still only a few of them reach the log.
void tst_HxMediaSocket::refusedHelloFloodIsRateLimited()
{
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    session.socket->setLogEnabled(true);
    HxLogger *logger = session.socket->logger();
    QVERIFY(logger);
    constexpr int Hellos = 300;
    for (int i = 0; i < Hellos; ++i)
        session.studio->sendText(QStringLiteral("hello version 28"));
    // Datagrams are handled in order: once this packet is in, every hello was seen.
    const int before = session.owner.packets().size();
    session.studio->send(audioPacket(0));
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.packets().size(), before + 1, WaitMs);
    session.clock.advance(HxLogRateWindows::WindowMs + 1);
    session.studio->sendText(QStringLiteral("hello version 28"));
    const QString refused
        = QStringLiteral("hello refused from 127.0.0.2 port %1").arg(session.studio->port());
    const QString heldBack
        = HxLogRateWindows::heldBackLine(Hellos - HxLogRateWindows::LinesPerWindow, refused);
    QTRY_VERIFY_WITH_TIMEOUT(logFileText(logger).contains(heldBack), WaitMs);
    QVERIFY(session.socket->isConnected());

    const QString log = logFileText(logger);
    QCOMPARE(log.count(QStringLiteral("HxMediaSocket: ") + refused),
             HxLogRateWindows::LinesPerWindow + 1);
    QCOMPARE(log.count(heldBack), 1);
}

void tst_HxMediaSocket::textFloodIsRateLimited_data()
{
    QTest::addColumn<QString>("text");
    // The line that each such text writes besides "receive message: ...", if any.
    QTest::addColumn<QString>("line");
    QTest::newRow("plainText") << QStringLiteral("x") << QString();
    QTest::newRow("restartAudio") << QStringLiteral("restart audio")
                                  << QStringLiteral("restart audio request");
    QTest::newRow("restartVideo") << QStringLiteral("restart video")
                                  << QStringLiteral("restart video request");
    QTest::newRow("wrongVersion") << QStringLiteral("hello version 27")
                                  << QStringLiteral("message wrong version");
    QTest::newRow("repeatedHelloOk")
        << HelloOkText << QStringLiteral("sendMessage ") + HelloOkOkText;
}

// The connected studio floods control texts through the real receive path. The log takes a
// few lines of each kind per second of the connection's clock and counts the rest, while
// the connection goes on: every round's flood is handled, the keep-alive goes out, and the
// performer's datagrams carry back the echo value of the studio's newest ones.
void tst_HxMediaSocket::textFloodIsRateLimited()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    session.socket->setLogEnabled(true);
    HxLogger *logger = session.socket->logger();
    QVERIFY(logger);
    TimerSteps steps(session.socket.get());
    constexpr int Rounds = 3;
    constexpr int PerRound = 300;
    const auto flood = [&session, &text] {
        for (int i = 0; i < PerRound; ++i)
            session.studio->sendText(text);
    };
    for (int round = 1; round <= Rounds; ++round) {
        const quint32 echo = 0xEC0000u + quint32(round);
        session.studio->echo = echo;
        flood();
        session.studioSentinel(quint32(round));
        // What the texts asked of the GUI thread is done, and what it sent is out: a
        // restarted transmitter's stream info and codec headers. Only then is the connection
        // quiet long enough to need its keep-alive.
        waitTimerSteps(steps, 2);
        QTRY_COMPARE_WITH_TIMEOUT(
            session.studio->packetsOfType(MediaPacketType::Audio).size(),
            3 * session.studio->packetsOfType(MediaPacketType::AudioStreamInfo).size(), WaitMs);
        session.clock.advance(MediaSocketLimits::KeepAliveMs + 100);
        QTRY_COMPARE_WITH_TIMEOUT(session.studio->texts().count(QStringLiteral("nop")), round,
                                  WaitMs);
        QCOMPARE(session.studio->lastEcho(), echo);
    }
    flood();
    session.studioSentinel(0xC0FFEE);
    QVERIFY(session.socket->isConnected());

    const QString log = logFileText(logger);
    const int received = log.count(QStringLiteral("HxMediaSocket: receive message: "));
    QVERIFY2(received >= 1 && received <= HxLogRateWindows::LinesPerWindow * (Rounds + 1),
             qPrintable(QString::number(received)));
    QVERIFY(log.contains(QStringLiteral(" more lines like \"receive message: ")));
    if (!line.isEmpty()) {
        const QRegularExpression whole(
            QRegularExpression::escape(QStringLiteral("HxMediaSocket: ") + line)
                + QStringLiteral("\\r?$"),
            QRegularExpression::MultilineOption);
        int lines = 0;
        for (auto match = whole.globalMatch(log); match.hasNext(); match.next())
            ++lines;
        QVERIFY2(lines >= 1 && lines <= HxLogRateWindows::LinesPerWindow * (Rounds + 1),
                 qPrintable(QString::number(lines)));
    }
    // Whatever else the texts write, the log grows by a few lines a second, not one a text.
    const int written = log.count(QStringLiteral("HxMediaSocket: "));
    QVERIFY2(written <= 4 * HxLogRateWindows::LinesPerWindow * (Rounds + 1),
             qPrintable(QString::number(written)));
}

// The blocking hello waits on the connection's clock and cannot be entered twice: a timer
// that runs inside its wait calls it again and then moves the clock past the deadline.
void tst_HxMediaSocket::connectBlockingWaitsOnItsClock()
{
    Session session;
    session.open();
    if (QTest::currentTestFailed())
        return;
    session.standIn->connecting = false;
    int nested = -1;
    QTimer::singleShot(0, session.socket.get(), [&] {
        nested = session.socket->connectBlocking(WaitMs) ? 1 : 0;
        session.clock.advance(WaitMs + 1);
    });
    QVERIFY(!session.socket->connectBlocking(WaitMs));
    QCOMPARE(nested, 0);
    // A marker sent afterwards shows everything the studio got before it: a single hello.
    QVERIFY(session.socket->sendMessage(QStringLiteral("marker"), true));
    QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(QStringLiteral("marker")), WaitMs);
    QCOMPARE(session.studio->texts().count(QStringLiteral("hello version 28")), 1);
}

void tst_HxMediaSocket::disconnectEndsConnection_data()
{
    QTest::addColumn<bool>("fromPeer");
    // The send thread does not run from before the end is asked for until well after the
    // timer took it up, as on a crowded machine.
    QTest::addColumn<bool>("sendThreadHeld");
    QTest::newRow("peerSendsDisconnect") << true << false;
    QTest::newRow("localRequestTellsPeer") << false << false;
    QTest::newRow("localRequestWhileSendThreadHeld") << false << true;
}

// Whatever the end, the connection ends once, and the next one, begun at once, hears nothing
// of it. Asked for here, the studio is told, after everything queued before the request and
// before anything queued after it, which never leaves.
void tst_HxMediaSocket::disconnectEndsConnection()
{
    QFETCH(bool, fromPeer);
    QFETCH(bool, sendThreadHeld);
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    session.performerSentinel(QStringLiteral("nop"));
    session.studio->clear();
    TimerSteps steps(session.socket.get());
    if (sendThreadHeld)
        session.socket->stopThread();
    const QByteArray before = statusPacket(1);
    const QByteArray after = statusPacket(2);
    const QByteArray audio = audioPacket(0);
    QVERIFY(session.socket->enqueuePacket(before.constData(), before.size()));
    QVERIFY(session.socket->enqueuePacket(audio.constData(), audio.size()));
    if (fromPeer)
        session.studio->sendText(GoodbyeText);
    else
        session.socket->disconnectPeer(true);
    if (sendThreadHeld) {
        // Steps of the timer, which takes up the request, each 200 ms apart: well past the
        // time the end once gave the send thread.
        waitTimerSteps(steps, 3);
        QVERIFY(session.socket->enqueuePacket(after.constData(), after.size()));
        // The goodbye was the last media of the connection.
        QVERIFY(!session.socket->enqueuePacket(audio.constData(), audio.size()));
        session.socket->startThread(QThread::HighPriority);
    }
    if (!fromPeer)
        QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(GoodbyeText), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!session.socket->isConnected(), WaitMs);
    QCOMPARE(session.owner.disconnected.load(), 1);
    // Media is refused again until the next handshake.
    QVERIFY(!session.socket->enqueuePacket(audio.constData(), audio.size()));

    session.handshake();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(session.owner.connected.load(), 2);
    session.performerSentinel(QStringLiteral("nop"));
    const QVector<QByteArray> heard = session.studio->messages();
    const auto firstOf = [&heard](const std::function<bool(const QByteArray &)> &match) {
        const auto found = std::find_if(heard.begin(), heard.end(), match);
        return found == heard.end() ? -1 : int(found - heard.begin());
    };
    const auto text = [](const QString &wanted) {
        return [wanted](const QByteArray &m) {
            return packetType(m) == quint8(MediaPacketType::TextMessage)
                   && TextMessage::read(m.constData(), m.size()) == wanted;
        };
    };
    const auto status = [](quint32 value) {
        return [value](const QByteArray &m) {
            StatusReport report;
            return StatusReport::read(m.constData(), m.size(), &report) && report.value == value;
        };
    };
    QCOMPARE(firstOf(status(2)), -1);
    QCOMPARE(session.studio->texts().count(GoodbyeText), fromPeer ? 0 : 1);
    if (!fromPeer) {
        const int goodbye = firstOf(text(GoodbyeText));
        const int audioAt = firstOf(
            [](const QByteArray &m) { return packetType(m) == quint8(MediaPacketType::Audio); });
        QVERIFY(firstOf(status(1)) >= 0 && firstOf(status(1)) < goodbye);
        QVERIFY(audioAt >= 0 && audioAt < goodbye);
        QVERIFY(goodbye < firstOf(text(HelloOkText)));
    }
}

void tst_HxMediaSocket::queueRefusesMediaWhileNotConnected_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("accepted");
    QByteArray video(24, '\0');
    MediaPacketHeader head;
    head.type = quint8(MediaPacketType::Video);
    head.length = 24;
    head.write(video.data());
    QByteArray reserved(6, '\0');
    head.type = quint8(MediaPacketType::Reserved);
    head.length = 6;
    head.write(reserved.data());
    QByteArray empty = valuePacket();
    empty[2] = 0;
    empty[3] = 0;
    QTest::newRow("audio") << audioPacket(0) << false;
    QTest::newRow("video") << video << false;
    QTest::newRow("type3") << reserved << false;
    QTest::newRow("valueMessage") << valuePacket() << true;
    QTest::newRow("text") << textPacket(QStringLiteral("nop")) << true;
    QTest::newRow("zeroLength") << empty << false;
}

void tst_HxMediaSocket::queueRefusesMediaWhileNotConnected()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, accepted);
    RecordingOwner owner;
    HxMediaSocket socket(&owner);
    QCOMPARE(socket.enqueuePacket(packet.constData(), packet.size()), accepted);
}

void tst_HxMediaSocket::hostileInput()
{
    Session session;
    session.connect();
    if (QTest::currentTestFailed())
        return;
    FakeStudio stranger(QStringLiteral("127.0.0.3"), session.port);
    QVERIFY(stranger.isBound());
    stranger.setTarget(QStringLiteral("127.0.0.1"), session.port);

    int sent = 0;
    for (const char *corpus : {"fuzz_mediapacket", "fuzz_udpreassembly", "fuzz_mediareceive"}) {
        QDir dir(QStringLiteral(VO_CORPUS_DIR "/") + QLatin1String(corpus));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray bytes = file.readAll().left(0xFFFF);
            // That corpus leads each message with a byte that picks its sender.
            if (qstrcmp(corpus, "fuzz_mediareceive") == 0)
                bytes = bytes.mid(1);
            // Peer texts could legitimately end the session; everything else the peer sends
            // must leave it up.
            if (packetType(bytes) != quint8(MediaPacketType::TextMessage))
                session.studio->send(bytes);
            session.studio->sendRaw(bytes.left(512));
            stranger.send(bytes);
            stranger.sendRaw(bytes.left(512));
            ++sent;
        }
    }
    QVERIFY(sent > 0);
    session.studio->send(statusPacket(0xC0FFEE));
    const auto sentinelArrived = [&session] {
        const QVector<QByteArray> packets = session.owner.packets();
        StatusReport report;
        return !packets.isEmpty()
               && StatusReport::read(packets.last().constData(), packets.last().size(), &report)
               && report.value == 0xC0FFEE;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sentinelArrived(), WaitMs);
    QVERIFY(session.socket->isConnected());
    const QString studio = QStringLiteral("127.0.0.2:%1").arg(session.port);
    for (const QString &sender : session.owner.senders())
        QCOMPARE(sender, studio);
    QVERIFY(stranger.texts().isEmpty());
}

void tst_HxMediaSocket::destructionWhileReceiving()
{
    Session session;
    session.connect();
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < 200; ++i)
        session.studio->send(audioPacket(quint8(i)));
    session.socket.reset();
    QVERIFY(session.owner.packets().size() <= 200);
}

// The studio restarts its audio at 44.1 kHz, later at 48 kHz again, and the performer's audio
// system follows each time: processing stops, the driver runs at the new rate, the performer
// passes the format on, processing resumes. Every stream that reaches the studio names one
// rate throughout, and the performer's tone decoded at that rate has the pitch it was played
// at.
void tst_HxMediaSocket::uploadFollowsTheStudiosRate()
{
    // The transport runs on the driver's clock and so at its rate, as in the program.
    TransportRig rig;
    Session session;
    session.connect();
    if (QTest::currentTestFailed())
        return;
    session.socket->setAudioFormat(Block, 48000.0);
    constexpr double Tone = 441.0;
    constexpr int BlocksPerRate = 160;
    // Enough of a stream's sound decoded to measure its pitch.
    constexpr int SoundPackets = 20;
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    qint64 position = 0;
    const QVector<double> rates{48000.0, 44100.0, 48000.0};
    const QStringList expected{QStringLiteral("48000"), QStringLiteral("44100"),
                               QStringLiteral("48000")};
    for (int stream = 0; stream < rates.size(); ++stream) {
        if (stream > 0) {
            rig.driver.setRate(rates[stream]);
            session.socket->setAudioFormat(Block, rates[stream]);
        }
        const int soundBefore = session.studio->audioDataPackets();
        for (int block = 0; block < BlocksPerRate; ++block) {
            for (int i = 0; i < Block; ++i) {
                const double phase = 2.0 * M_PI * Tone * (block * Block + i) / rates[stream];
                left[std::size_t(i)] = right[std::size_t(i)] = 0.2f * float(std::sin(phase));
            }
            {
                const HxRealtime::PeriodScope period;
                session.socket->sendAudio(planes, Block, 2, position, 1);
            }
            position += Block;
            QTest::qWait(2);
        }
        QTRY_VERIFY_WITH_TIMEOUT(session.studio->audioDataPackets() >= soundBefore + SoundPackets,
                                 WaitMs);
    }

    const QVector<ReceivedStream> streams = receivedStreams(session.studio->messages());
    for (const ReceivedStream &stream : streams) {
        const QString fault = streamFault(stream);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const AudioSink decoded = decodedStream(stream);
        QVERIFY(decoded.errors.isEmpty());
        const double pitch = toneFrequency(decoded.samples, 4096, identifiedRate(stream.audio[0]));
        QVERIFY2(
            std::abs(pitch - Tone) < 0.02 * Tone,
            qPrintable(QStringLiteral("%1 Hz at %2 Hz").arg(pitch).arg(stream.info.sampleRate)));
    }
    QCOMPARE(streamRates(streams), expected);
}

void tst_HxMediaSocket::uploadStartsWhenTheTimerMeetsAConnect_data()
{
    QTest::addColumn<bool>("held");
    // The connection's timer takes its steps while the socket thread is held just before
    // the connection counts as up.
    QTest::newRow("timerStepsWhileComingUp") << true;
    // Nothing waits: the first block meets the connection the moment it is up, before the
    // GUI thread can take a step.
    QTest::newRow("audioAtTheFirstMoment") << false;
}

void tst_HxMediaSocket::uploadStartsWhenTheTimerMeetsAConnect()
{
    QFETCH(bool, held);
    Session session;
    session.open();
    if (QTest::currentTestFailed())
        return;
    TimerSteps steps(session.socket.get());
    TimerSteps transmitterSteps(session.socket->transmitter());
    std::vector<float> left(Block, 0.25f), right(Block, -0.25f);
    float *planes[2] = {left.data(), right.data()};
    qint64 position = 0;
    // The audio callback sends its first block as soon as it sees the connection: here on
    // the socket thread, the moment the connection is up.
    std::atomic<bool> firstBlockSent{false};
    QObject::connect(
        session.socket.get(), &HxMediaSocket::connectionEstablished, session.socket.get(),
        [&] {
            const HxRealtime::PeriodScope period;
            session.socket->sendAudio(planes, Block, 2, position, 1);
            firstBlockSent = true;
        },
        Qt::DirectConnection);
    for (int round = 0; round < 3; ++round) {
        session.studio->clear();
        firstBlockSent = false;
        session.hold.armed = held;
        session.studio->sendText(HelloText, true);
        QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(HelloOkText), WaitMs);
        session.studio->clear();
        session.studio->sendText(HelloOkOkText);
        if (held) {
            QVERIFY(session.hold.reached.tryAcquire(1, WaitMs));
            waitTimerSteps(steps, 2);
            QVERIFY(!session.socket->isConnected());
            session.hold.armed = false;
            session.hold.release.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(firstBlockSent.load(), WaitMs);
        QVERIFY(session.socket->isConnected());
        position += Block;

        // Then a block per period, until sound reaches the studio.
        const QDeadlineTimer deadline(WaitMs);
        while (session.studio->audioDataPackets() == 0 && !deadline.hasExpired()) {
            session.socket->sendAudio(planes, Block, 2, position, 1);
            position += Block;
            QTest::qWait(5);
        }
        QVERIFY(session.studio->audioDataPackets() > 0);
        // The stream info and the codec headers lead the sound.
        const QVector<QByteArray> messages = session.studio->messages();
        const auto firstMedia = std::find_if(messages.begin(), messages.end(), [](auto &m) {
            return packetType(m) == quint8(MediaPacketType::Audio)
                   || packetType(m) == quint8(MediaPacketType::AudioStreamInfo);
        });
        QCOMPARE(packetType(*firstMedia), quint8(MediaPacketType::AudioStreamInfo));
        QCOMPARE(session.studio->packetsOfType(MediaPacketType::Audio).size()
                     - session.studio->audioDataPackets(),
                 3);

        // What the transmitter noted has been passed on before the sentinel leaves.
        waitTimerSteps(transmitterSteps, 2);
        session.performerSentinel(QStringLiteral("nop"));
        QCOMPARE(
            session.studio->statusCount(TransmitStatus::Category, TransmitStatus::NotTransmitting),
            0);

        session.socket->disconnectPeer(true);
        QTRY_VERIFY_WITH_TIMEOUT(!session.socket->isConnected(), WaitMs);
    }
    QCOMPARE(session.owner.connected.load(), 3);
}

void tst_HxMediaSocket::repeatedHelloChangesNothing_data()
{
    QTest::addColumn<bool>("initiating");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<int>("answers");
    QTest::addColumn<QString>("connectedLine");
    // The peer missed our confirmation, or the network doubled its reply: it hears it again.
    QTest::newRow("helloOkRepeated") << true << HelloOkText << 2 << QStringLiteral("connected 1");
    QTest::newRow("helloOkOkRepeated")
        << false << HelloOkOkText << 0 << QStringLiteral("connected 2");
}

void tst_HxMediaSocket::repeatedHelloChangesNothing()
{
    QFETCH(bool, initiating);
    QFETCH(QString, repeat);
    QFETCH(int, answers);
    QFETCH(QString, connectedLine);
    Session session;
    session.open();
    if (QTest::currentTestFailed())
        return;
    session.socket->setLogEnabled(true);
    std::atomic<int> established{0};
    QObject::connect(
        session.socket.get(), &HxMediaSocket::connectionEstablished, session.socket.get(),
        [&established] { ++established; }, Qt::DirectConnection);
    if (initiating) {
        session.standIn->connecting = false;
        session.studio->answerHandshake = true;
        QVERIFY(session.socket->connectBlocking(WaitMs));
        session.studio->answerHandshake = false;
    } else {
        session.studio->sendText(HelloText, true);
        QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(HelloOkText), WaitMs);
        session.studio->sendText(HelloOkOkText);
    }
    QTRY_COMPARE_WITH_TIMEOUT(session.owner.connected.load(), 1, WaitMs);
    session.quietTransmitter();
    if (QTest::currentTestFailed())
        return;
    session.performerSentinel(QStringLiteral("nop"));
    session.studio->clear();

    session.studio->sendText(repeat);
    session.studio->sendText(repeat);
    session.studioSentinel(0xC0FFEE);
    // The answers, and a restarted transmitter's stream info, would be out before this.
    session.performerSentinel(QStringLiteral("nop"));
    QCOMPARE(session.studio->texts().count(HelloOkOkText), answers);
    QVERIFY(session.socket->isConnected());
    QCOMPARE(session.owner.connected.load(), 1);
    QCOMPARE(established.load(), 1);
    QVERIFY(!session.socket->transmitter()->isTransmitting());
    QVERIFY(session.studio->packetsOfType(MediaPacketType::AudioStreamInfo).isEmpty());
    QCOMPARE(logCount(*session.socket, connectedLine), 1);
    QCOMPARE(logCount(*session.socket, QStringLiteral("restarting media")), 1);
}

void tst_HxMediaSocket::handshakeLimit_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("stillHandshaking");
    QTest::newRow("atTheLimit") << qint64(MediaSocketLimits::HandshakeMs) << true;
    QTest::newRow("pastTheLimit") << qint64(MediaSocketLimits::HandshakeMs + 1) << false;
}

void tst_HxMediaSocket::handshakeLimit()
{
    QFETCH(qint64, elapsed);
    QFETCH(bool, stillHandshaking);
    Session session;
    session.open();
    if (QTest::currentTestFailed())
        return;
    TimerSteps steps(session.socket.get());
    session.studio->sendText(HelloText, true);
    QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(HelloOkText), WaitMs);
    QVERIFY(session.socket->isHandshaking());
    session.clock.advance(elapsed);
    waitTimerSteps(steps, 2);
    QCOMPARE(session.socket->isHandshaking(), stillHandshaking);

    // A late confirmation no longer connects; a new hello starts over.
    session.studio->clear();
    session.studio->sendText(HelloOkOkText);
    session.studioSentinel(1);
    QCOMPARE(session.socket->isConnected(), stillHandshaking);
    if (!stillHandshaking) {
        session.studio->sendText(HelloText, true);
        QTRY_VERIFY_WITH_TIMEOUT(session.studio->texts().contains(HelloOkText), WaitMs);
        QVERIFY(session.socket->isHandshaking());
    }
}

void tst_HxMediaSocket::restartRequests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("keyFrame");
    QTest::addColumn<bool>("audioRestarted");
    QTest::newRow("restartVideo") << QStringLiteral("restart video") << true << false;
    QTest::newRow("restartAudio") << QStringLiteral("restart audio") << false << true;
    QTest::newRow("otherText") << QStringLiteral("restart") << false << false;
}

void tst_HxMediaSocket::restartRequests()
{
    QFETCH(QString, text);
    QFETCH(bool, keyFrame);
    QFETCH(bool, audioRestarted);
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    TimerSteps steps(session.socket.get());
    // The connect's own video restart is behind us.
    waitTimerSteps(steps, 2);
    QImage picture(160, 120, QImage::Format_RGB888);
    // The first picture sets the size (a key frame), the next ones follow on from it.
    for (int i = 0; i < 3; ++i) {
        picture.fill(QColor(200, 40 * i, 30));
        session.socket->sendVideoFrame(&picture, -1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->packetsOfType(MediaPacketType::Video).size(), 3,
                              WaitMs);
    QVERIFY(!isKeyFrame(session.studio->packetsOfType(MediaPacketType::Video).last()));
    session.studio->clear();

    session.studio->sendText(text);
    session.studioSentinel(1);
    // The codecs are the GUI thread's: its timer carries the request out.
    waitTimerSteps(steps, 2);
    picture.fill(QColor(10, 200, 30));
    session.socket->sendVideoFrame(&picture, -1);
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->packetsOfType(MediaPacketType::Video).size(), 1,
                              WaitMs);
    QCOMPARE(isKeyFrame(session.studio->packetsOfType(MediaPacketType::Video).first()), keyFrame);
    session.performerSentinel(QStringLiteral("nop"));
    QCOMPARE(session.socket->transmitter()->isTransmitting(), audioRestarted);
    QCOMPARE(session.studio->packetsOfType(MediaPacketType::AudioStreamInfo).size(),
             audioRestarted ? 1 : 0);
}

void tst_HxMediaSocket::unusableRateIsToldOncePerSession_data()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("oneSession") << 1;
    QTest::newRow("twoSessions") << 2;
}

// The studio runs at a rate the audio encoder takes no stream at and asks for the audio
// again and again: the person is told once a connection, through the owner that shows it in
// the window. A later connection at that rate is silent again, and told again.
void tst_HxMediaSocket::unusableRateIsToldOncePerSession()
{
    QFETCH(int, sessions);
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    TimerSteps steps(session.socket.get());
    session.socket->setAudioFormat(Block, 96000.0);
    for (int round = 1; round <= sessions; ++round) {
        if (round > 1) {
            session.socket->disconnectPeer(true);
            QTRY_VERIFY_WITH_TIMEOUT(!session.socket->isConnected(), WaitMs);
            session.handshake();
            if (QTest::currentTestFailed())
                return;
        }
        for (quint32 request = 1; request <= 3; ++request) {
            session.studio->sendText(QStringLiteral("restart audio"));
            session.studioSentinel(quint32(round) << 8 | request);
            // The restart is the GUI thread's: its timer carries it out.
            waitTimerSteps(steps, 2);
            QVERIFY(!session.socket->transmitter()->isTransmitting());
        }
        QCOMPARE(session.owner.messageCount(), round);
    }
}

void tst_HxMediaSocket::pendingFlagsMarkTheNextPacket_data()
{
    QTest::addColumn<bool>("receiveError");
    QTest::addColumn<bool>("sendError");
    QTest::addColumn<int>("playoutErrors");
    QTest::addColumn<int>("flags");
    QTest::newRow("none") << false << false << 0 << 0;
    QTest::newRow("receiveError") << true << false << 0 << int(MediaPacketHeader::ReceiveErrorFlag);
    QTest::newRow("sendError") << false << true << 0 << int(MediaPacketHeader::SendErrorFlag);
    QTest::newRow("playoutErrors")
        << false << false << 3 << int(MediaPacketHeader::PlayoutErrorFlag);
    QTest::newRow("all") << true << true << 1
                         << int(MediaPacketHeader::ReceiveErrorFlag
                                | MediaPacketHeader::SendErrorFlag
                                | MediaPacketHeader::PlayoutErrorFlag);
}

void tst_HxMediaSocket::pendingFlagsMarkTheNextPacket()
{
    QFETCH(bool, receiveError);
    QFETCH(bool, sendError);
    QFETCH(int, playoutErrors);
    QFETCH(int, flags);
    Session session;
    session.connectQuietly();
    if (QTest::currentTestFailed())
        return;
    // Whatever was pending from the handshake leaves with this.
    session.performerSentinel(QStringLiteral("nop"));
    session.studio->clear();
    session.socket->takeReceiveErrors(true);
    session.socket->takeSendErrors(true);
    if (receiveError)
        session.socket->receiveError(2);
    if (sendError)
        session.socket->sendError(2048);
    for (int i = 0; i < playoutErrors; ++i)
        session.socket->addPlayoutError();
    constexpr int pendingFlags = MediaPacketHeader::ReceiveErrorFlag
                                 | MediaPacketHeader::SendErrorFlag
                                 | MediaPacketHeader::PlayoutErrorFlag;
    const QByteArray value = valuePacket();
    for (int i = 0; i < 2; ++i)
        QVERIFY(session.socket->enqueuePacket(value.constData(), value.size()));
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->packetsOfType(MediaPacketType::ValueMessage).size(),
                              2, WaitMs);
    const QVector<QByteArray> sent = session.studio->packetsOfType(MediaPacketType::ValueMessage);
    QCOMPARE(flagsOf(sent.at(0)) & pendingFlags, flags);
    QCOMPARE(flagsOf(sent.at(1)) & pendingFlags, 0);
    QCOMPARE(session.socket->takeReceiveErrors(false), receiveError ? 1 : 0);
    QCOMPARE(session.socket->takeSendErrors(false), sendError ? 1 : 0);
}

void tst_HxMediaSocket::cameraSizeChangeReconfiguresEncoder_data()
{
    QTest::addColumn<QVector<QSize>>("pictures");
    // Where the encoder starts afresh: the first picture and each change of size.
    QTest::addColumn<QVector<int>>("keyFrames");
    const QSize large(160, 120);
    const QSize small(96, 64);
    QTest::newRow("sameSizeKeepsTheStream")
        << QVector<QSize>{large, large, large} << QVector<int>{0};
    QTest::newRow("smallerCamera")
        << QVector<QSize>{large, large, small, small} << QVector<int>{0, 2};
    QTest::newRow("backAndForth") << QVector<QSize>{large, small, large} << QVector<int>{0, 1, 2};
}

void tst_HxMediaSocket::cameraSizeChangeReconfiguresEncoder()
{
    QFETCH(QVector<QSize>, pictures);
    QFETCH(QVector<int>, keyFrames);
    Session session;
    session.connect();
    if (QTest::currentTestFailed())
        return;
    for (const QSize &size : pictures) {
        QImage picture(size, QImage::Format_RGB888);
        picture.fill(QColor(90, 160, 30));
        session.socket->sendVideoFrame(&picture, 4800);
    }
    QTRY_COMPARE_WITH_TIMEOUT(session.studio->packetsOfType(MediaPacketType::Video).size(),
                              pictures.size(), WaitMs);
    const QVector<QByteArray> packets = session.studio->packetsOfType(MediaPacketType::Video);
    QVector<int> keys;
    for (int i = 0; i < packets.size(); ++i) {
        VideoPacket head;
        QVERIFY(VideoPacket::read(packets[i].constData(), packets[i].size(), &head));
        // Every packet says the size of the picture it carries, and its key frame agrees.
        QCOMPARE(QSize(head.width, head.height), pictures[i]);
        const char *frame = packets[i].constData() + VideoPacket::HeadSize;
        const int frameBytes = packets[i].size() - VideoPacket::HeadSize;
        int width = 0;
        int height = 0;
        const HxVpxDecoder::FrameHead kind
            = HxVpxDecoder::readFrameHead(frame, frameBytes, &width, &height);
        QVERIFY(kind != HxVpxDecoder::FrameHead::Malformed);
        if (kind == HxVpxDecoder::FrameHead::KeyFrame) {
            keys.append(i);
            QCOMPARE(QSize(width, height), pictures[i]);
        }
    }
    QCOMPARE(keys, keyFrames);
    QCOMPARE(
        QSize(session.socket->videoEncoder()->width(), session.socket->videoEncoder()->height()),
        pictures.last());
}

QTEST_MAIN(tst_HxMediaSocket)
#include "tst_hxmediasocket.moc"
