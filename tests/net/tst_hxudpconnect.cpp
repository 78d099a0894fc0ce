#include "net/broker/hxudpconnect.h"
#include "net/connection/hxmediasocket.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"
#include "tests/shared/brokerfakes.h"
#include "tests/shared/mediasocketfakes.h"

#include "core/hxlogger.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString Local = QStringLiteral("127.0.0.1");
const QString BrokerHost = QStringLiteral("127.0.0.2");
const QString StudioHost = QStringLiteral("127.0.0.3");
const QString RelayHost = QStringLiteral("127.0.0.4");
constexpr quint32 StudioIpv4 = 0x7F000003;
constexpr quint16 LocalPort = 51113;

// A request as the broker must see it, written out byte by byte.
QByteArray expectedRequest(quint8 type, bool password, const QByteArray &name,
                           const QByteArray &text, quint32 echo)
{
    QByteArray bytes(192, '\0');
    bytes[0] = char(0xB7);
    bytes[1] = char(0x09);
    bytes[2] = char(192);
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = char((echo >> (8 * i)) & 0xFF);
    bytes[20] = char(password ? 1 : 0);
    bytes[21] = 1;
    bytes[22] = char(type);
    bytes[26] = char(LocalPort & 0xFF);
    bytes[27] = char(LocalPort >> 8);
    bytes.replace(64, name.size(), name);
    bytes.replace(128, text.size(), text);
    return bytes;
}

// Answers every request with "ok" to it, and a start with the studio's session ID.
QByteArray okBroker(const QByteArray &request, quint16 studioPort)
{
    const int type = brokerType(request);
    if (type == 2)
        return sessionIdPacket(StudioIpv4, studioPort, studioPort, QStringLiteral("Studio A"));
    if (type == 1 || type == 7 || type == 8)
        return brokerReply(127, type);
    return QByteArray();
}

// A broker client that runs a hook right after each hello went to the send thread, while
// the step that said it has not returned yet. Only the test steps it: its own timer would
// also step inside a request's reply wait, which runs the event loop, and on a loaded machine
// say the first hello there, before the test has set the hook.
class HeldClient : public HxUdpConnect
{
public:
    using HxUdpConnect::HxUdpConnect;
    std::function<void()> afterHello;

protected:
    void timerEvent(QTimerEvent *) override {}
    void sayHello() override
    {
        HxUdpConnect::sayHello();
        if (afterHello)
            afterHello();
    }
};

// A studio on the same network: it answers each hello on a thread of its own the moment it
// arrives, so the answer can be back before the step that said hello has returned.
class PromptStudio
{
public:
    explicit PromptStudio(const QString &host)
        : m_thread([this, host] { run(host); })
    {
        while (!m_ready.load())
            std::this_thread::yield();
    }
    ~PromptStudio()
    {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const { return m_port.load(); }
    int hellosAnswered() const { return m_answered.load(); }
    bool confirmed() const { return m_confirmed.load(); }

private:
    void run(const QString &host)
    {
        QUdpSocket socket;
        if (socket.bind(QHostAddress(host), 0))
            m_port = socket.localPort();
        m_ready = true;
        quint16 id = 1;
        while (m_port.load() != 0 && !m_stop.load()) {
            if (!socket.waitForReadyRead(20))
                continue;
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                const QByteArray bytes = datagram.data();
                DatagramHeader header;
                if (DatagramHeader::read(bytes.constData(), bytes.size(), &header)
                    != DatagramHeader::Check::Ok)
                    continue;
                const QByteArray message = bytes.mid(DatagramHeader::Size);
                if (packetType(message) != quint8(MediaPacketType::TextMessage))
                    continue;
                const QString text = TextMessage::read(message.constData(), message.size());
                if (text == QLatin1String("hello version 28")) {
                    for (const QByteArray &answer :
                         frameMessage(textPacket(QStringLiteral("hello ok version 28")), id++))
                        socket.writeDatagram(answer, datagram.senderAddress(),
                                             quint16(datagram.senderPort()));
                    ++m_answered;
                } else if (text == QLatin1String("hello ok ok version 28")) {
                    m_confirmed = true;
                }
            }
        }
    }

    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<bool> m_confirmed{false};
    std::thread m_thread; // last: starts once the fields above are set
};

// A media connection with its broker client on a test clock, bound to 127.0.0.1.
struct Rig
{
    using MakeClient
        = std::function<std::unique_ptr<HxUdpConnect>(HxMediaSocket *, HxUdpConnect::Clock)>;

    explicit Rig(const MakeClient &makeClient = MakeClient())
    {
        socket = std::make_unique<HxMediaSocket>(
            &owner,
            [this, makeClient](HxMediaSocket *media) {
                return makeClient ? makeClient(media, clock.clock())
                                  : std::make_unique<HxUdpConnect>(media, clock.clock());
            },
            clock.clock());
        socket->udpServer()->setLocalAddress(QHostAddress(Local));
        client = static_cast<HxUdpConnect *>(socket->netConnect());
    }
    ~Rig()
    {
        // The destructor's unregister would still reach the broker; the tests are done.
        socket.reset();
    }

    int registerUser(const QString &relayHost = QString(), quint16 relayPort = 0,
                     const QString &password = QStringLiteral("pass"))
    {
        return client->registerUser(HxHostAddress(BrokerHost, broker.port()),
                                    HxHostAddress(relayHost, relayPort), LocalPort,
                                    QStringLiteral("anna"), password);
    }
    void advanceAndStep(std::int64_t ms)
    {
        clock.advance(ms);
        client->step();
    }

    FakeClock clock;
    RecordingOwner owner;
    FakeBroker broker{BrokerHost};
    std::unique_ptr<HxMediaSocket> socket;
    HxUdpConnect *client = nullptr;
};

} // namespace

class tst_HxUdpConnect : public QObject
{
    Q_OBJECT

private slots:
    void requestsAreByteExact_data();
    void requestsAreByteExact();
    void registrationResults_data();
    void registrationResults();
    void refusedCalls();
    void sessionIdReply_data();
    void sessionIdReply();
    void zeroPortDropsOneCandidate_data();
    void zeroPortDropsOneCandidate();
    void sessionIdOnlyFromBrokersPort();
    void sessionIdOnlyAfterStart();
    void replyFloodIsLoggedAtALimitedRate_data();
    void replyFloodIsLoggedAtALimitedRate();
    void helloCadence_data();
    void helloCadence();
    void directConnectionEstablished_data();
    void directConnectionEstablished();
    void studioAnsweringWithinTheStepIsTaken();
    void relayFallback();
    void sessionNamingThisPerformerFails();
    void endSessionFromBroker();
    void keepAliveOnlyWhileRegistered();
    void keepAliveGapCountsOnTheClock();
    void registerRefusedWhileAttemptRuns();
    void brokerAtOwnAddressIsNamed();
    void destructorEndsAttemptWhenUnregistered();
};

void tst_HxUdpConnect::requestsAreByteExact_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("withPassword") << QStringLiteral("abcd");
    QTest::newRow("withoutPassword") << QString();
}

void tst_HxUdpConnect::requestsAreByteExact()
{
    QFETCH(QString, password);
    Rig rig;
    QVERIFY(rig.broker.isBound());
    rig.broker.answer = [](const QByteArray &request) {
        return okBroker(request, 40000);
    };
    QCOMPARE(rig.registerUser(QString(), 0, password), 127);
    QVERIFY(rig.client->isRegistered());
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.advanceAndStep(10001);
    QTRY_VERIFY(!rig.broker.packetsOfType(7).isEmpty());
    rig.client->unregisterUser();
    QTRY_VERIFY(!rig.broker.packetsOfType(8).isEmpty());

    const bool hasPassword = !password.isEmpty();
    const QByteArray pass = password.toLatin1();
    const quint32 echo = rig.socket->udpServer()->echoValue();
    const QVector<QByteArray> packets = rig.broker.packets();
    QCOMPARE(packets.value(0), expectedRequest(1, hasPassword, "anna", pass, echo));
    QCOMPARE(packets.value(1), expectedRequest(2, hasPassword, "anna", "123 456", echo));
    QCOMPARE(rig.broker.packetsOfType(7).value(0),
             expectedRequest(7, hasPassword, "anna", pass, echo));
    QCOMPARE(rig.broker.packetsOfType(8).value(0),
             expectedRequest(8, hasPassword, "anna", pass, echo));
    QVERIFY(!rig.client->isRegistered());
}

void tst_HxUdpConnect::registrationResults_data()
{
    QTest::addColumn<int>("replyType");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << 127 << 1 << 127;
    for (int code = 128; code <= 137; ++code)
        QTest::newRow(qPrintable(QStringLiteral("error%1").arg(code))) << code << 1 << code;
    QTest::newRow("unknownType") << 50 << 1 << -8;
    QTest::newRow("answersAnotherRequest") << 127 << 2 << -3;
}

void tst_HxUdpConnect::registrationResults()
{
    QFETCH(int, replyType);
    QFETCH(int, answered);
    QFETCH(int, result);
    Rig rig;
    rig.broker.answer = [&](const QByteArray &request) {
        return brokerType(request) == 1
                   ? brokerReply(replyType, answered, QStringLiteral("reply text"))
                   : QByteArray();
    };
    QCOMPARE(rig.registerUser(), result);
    QCOMPARE(rig.client->isRegistered(), result == 127);
    if (result == 127)
        QCOMPARE(rig.client->registerReplyText(), QStringLiteral("reply text"));
    else if (result > 127)
        QCOMPARE(rig.client->errorReplyText(), QStringLiteral("reply text"));
}

void tst_HxUdpConnect::refusedCalls()
{
    Rig rig;
    QCOMPARE(rig.client->registerUser(HxHostAddress(BrokerHost, rig.broker.port()), HxHostAddress(),
                                      LocalPort, QString(), QString()),
             -2);
    QVERIFY(rig.broker.packets().isEmpty());
    rig.broker.answer = [](const QByteArray &request) {
        return okBroker(request, 40000);
    };
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QString()), -2);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    QVERIFY(rig.client->isConnecting());
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), -5);
}

void tst_HxUdpConnect::sessionIdReply_data()
{
    QTest::addColumn<quint32>("ipv4");
    QTest::addColumn<int>("publicPort");
    QTest::addColumn<int>("privatePort");
    QTest::addColumn<int>("result");
    QTest::newRow("loopbackStudio") << StudioIpv4 << 40001 << 40000 << 127;
    QTest::newRow("noAddress") << 0u << 40001 << 40000 << -7;
    // One port of 0 only drops that candidate; with none left the session is refused.
    QTest::newRow("privatePortZero") << StudioIpv4 << 40001 << 0 << 127;
    QTest::newRow("publicPortZero") << StudioIpv4 << 0 << 40000 << 127;
    QTest::newRow("bothPortsZero") << StudioIpv4 << 0 << 0 << -7;
    QTest::newRow("thisNetwork") << 0x00010203u << 40001 << 40000 << -7;
    QTest::newRow("multicast") << 0xE0000001u << 40001 << 40000 << -7;
    QTest::newRow("broadcast") << 0xFFFFFFFFu << 40001 << 40000 << -7;
}

void tst_HxUdpConnect::sessionIdReply()
{
    QFETCH(quint32, ipv4);
    QFETCH(int, publicPort);
    QFETCH(int, privatePort);
    QFETCH(int, result);
    Rig rig;
    rig.broker.answer = [&](const QByteArray &request) {
        if (brokerType(request) == 2)
            return sessionIdPacket(ipv4, quint16(publicPort), quint16(privatePort),
                                   QStringLiteral("Studio A"));
        return okBroker(request, 0);
    };
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), result);
    QCOMPARE(rig.client->isConnecting(), result == 127);
}

void tst_HxUdpConnect::zeroPortDropsOneCandidate_data()
{
    QTest::addColumn<bool>("privateZero");
    QTest::addColumn<int>("candidates");
    // The public port brings its neighbour along; the private port stands alone.
    QTest::newRow("privatePortZero") << true << 2;
    QTest::newRow("publicPortZero") << false << 1;
}

void tst_HxUdpConnect::zeroPortDropsOneCandidate()
{
    QFETCH(bool, privateZero);
    QFETCH(int, candidates);
    Rig rig;
    FakeStudio studio(StudioHost, 0);
    QVERIFY(studio.isBound());
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        if (brokerType(request) == 2)
            return sessionIdPacket(StudioIpv4, privateZero ? studioPort : 0,
                                   privateZero ? 0 : studioPort, QStringLiteral("Studio A"));
        return okBroker(request, 0);
    };
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    QCOMPARE(rig.socket->udpServer()->candidateCount(), candidates);
    // The port that is left carries the hellos.
    QTRY_VERIFY(studio.allPortsDatagrams() >= 1);
    QVERIFY(rig.client->isConnecting());
}

void tst_HxUdpConnect::sessionIdOnlyFromBrokersPort()
{
    Rig rig;
    rig.broker.answer = [&](const QByteArray &request) {
        if (brokerType(request) == 2) {
            // Same host, another port: the reply must not count.
            QUdpSocket sender;
            sender.bind(QHostAddress(BrokerHost), 0);
            sender.writeDatagram(sessionIdPacket(StudioIpv4, 40000, 40000, QStringLiteral("X")),
                                 QHostAddress(Local), rig.broker.port());
            return QByteArray();
        }
        return okBroker(request, 0);
    };
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), -3);
    QVERIFY(!rig.client->isConnecting());
}

void tst_HxUdpConnect::sessionIdOnlyAfterStart()
{
    Rig rig;
    rig.broker.answer = [](const QByteArray &request) {
        return okBroker(request, 0);
    };
    QCOMPARE(rig.registerUser(), 127);
    rig.broker.send(sessionIdPacket(StudioIpv4, 40000, 40000, QStringLiteral("X")));
    // A registration round trip after it: the unasked reply was handled by then.
    QCOMPARE(rig.registerUser(), 127);
    QVERIFY(!rig.client->isConnecting());
}

void tst_HxUdpConnect::replyFloodIsLoggedAtALimitedRate_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("fromStranger");
    QTest::addColumn<QString>("line");
    QByteArray unreadable = brokerReply(127, 1);
    unreadable[0] = 'X';
    QTest::newRow("unreadable") << unreadable << false << "HxUdpConnect: ";
    QTest::newRow("stranger") << brokerReply(127, 1) << true << "connection message error";
    QTest::newRow("unasked") << brokerReply(127, 1) << false << "unexpected server reply";
    QTest::newRow("sessionWithoutStart")
        << sessionIdPacket(StudioIpv4, 40000, 40000, QStringLiteral("X")) << false
        << "session ID without a start request";
}

// Anybody can send to the broker socket, as often as they like: each kind of line a datagram
// there causes passes a few times a second, and the client goes on answering its broker.
void tst_HxUdpConnect::replyFloodIsLoggedAtALimitedRate()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, fromStranger);
    QFETCH(QString, line);
    Rig rig;
    rig.broker.answer = [](const QByteArray &request) {
        return okBroker(request, 0);
    };
    rig.socket->setLogEnabled(true);
    HxLogger *logger = rig.socket->logger();
    QVERIFY(logger);
    QCOMPARE(rig.registerUser(), 127);
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(BrokerHost), 0));
    constexpr int Flood = 300;
    for (int i = 0; i < Flood; ++i) {
        if (fromStranger)
            stranger.writeDatagram(datagram, QHostAddress(Local), rig.broker.port());
        else
            rig.broker.send(datagram);
    }
    // The flood was sent before this request; the reply to it comes after the flood.
    QCOMPARE(rig.registerUser(), 127);

    logger->flush();
    QFile file(logger->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    const int lines = log.count(line);
    QVERIFY2(lines >= 1 && lines < Flood / 10, qPrintable(QString::number(lines)));
    QVERIFY2(log.count(QLatin1Char('\n')) < Flood / 10,
             qPrintable(QString::number(log.count(QLatin1Char('\n')))));
}

void tst_HxUdpConnect::helloCadence_data()
{
    QTest::addColumn<bool>("withRelay");
    QTest::addColumn<QString>("password");
    QTest::newRow("relayWithPassword") << true << QStringLiteral("abcd");
    QTest::newRow("relayWithoutPassword") << true << QString();
    QTest::newRow("noRelay") << false << QStringLiteral("abcd");
}

void tst_HxUdpConnect::helloCadence()
{
    QFETCH(bool, withRelay);
    QFETCH(QString, password);
    Rig rig;
    FakeStudio studio(StudioHost, 0);
    FakeBroker relay(RelayHost);
    QVERIFY(studio.isBound() && relay.isBound());
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QSignalSpy failed(rig.client, &HxUdpConnect::connectionFailed);
    QCOMPARE(rig.registerUser(withRelay ? RelayHost : QString(), relay.port(), password), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);

    // Direct hellos every 300 ms step, up to 3000 ms with a relay and 4000 ms without.
    rig.client->step();
    QTRY_COMPARE(studio.allPortsDatagrams(), 1);
    const int directSteps = withRelay ? 9 : 13;
    for (int i = 1; i <= directSteps; ++i) {
        rig.advanceAndStep(300);
        QTRY_COMPARE(studio.allPortsDatagrams(), 1 + i);
    }
    // Relay hellos every step from 3000 to 5700 ms, then silence until 9000 ms.
    const int relaySteps = withRelay ? 10 : 0;
    for (int i = 1; i <= relaySteps; ++i) {
        rig.advanceAndStep(300);
        QTRY_COMPARE(relay.mediaDatagrams(), i);
    }
    for (int i = directSteps + relaySteps; i < 30; ++i)
        rig.advanceAndStep(300);
    QCOMPARE(failed.count(), 0);
    rig.advanceAndStep(300);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(rig.socket->udpServer()->candidateCount(), 0);
    QVERIFY(!rig.client->isConnecting());
    QTRY_COMPARE(rig.broker.packetsOfType(6).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(6)[0],
             expectedRequest(6, !password.isEmpty(), "anna", QByteArray(),
                             rig.socket->udpServer()->echoValue()));
    QCOMPARE(studio.allPortsDatagrams(), 1 + directSteps);

    if (!withRelay) {
        QCOMPARE(relay.packets().size(), 0);
        QCOMPARE(relay.mediaDatagrams(), 0);
        return;
    }
    QCOMPARE(relay.mediaDatagrams(), 10);
    QTRY_COMPARE(relay.packets().size(), 2);
    const bool hasPassword = !password.isEmpty();
    const QByteArray studioText = StudioHost.toLatin1();
    const quint32 echo = rig.socket->udpServer()->echoValue();
    QCOMPARE(relay.packets()[0],
             expectedRequest(11, hasPassword, hasPassword ? QByteArray() : studioText,
                             hasPassword ? studioText : QByteArray(), echo));
    QCOMPARE(relay.packets()[1],
             expectedRequest(12, hasPassword, hasPassword ? QByteArray() : studioText,
                             hasPassword ? studioText : QByteArray(), echo));
}

void tst_HxUdpConnect::directConnectionEstablished_data()
{
    QTest::addColumn<bool>("localPeer");
    QTest::newRow("publicPeer") << false;
    // A studio in the local network is reached without the broker: it hears nothing of it.
    QTest::newRow("localPeer") << true;
}

void tst_HxUdpConnect::directConnectionEstablished()
{
    QFETCH(bool, localPeer);
    Rig rig;
    if (localPeer) {
        rig.client->setPrivateCheck(
            [](const HxHostAddress &address) { return address.host() == StudioHost; });
    }
    FakeStudio studio(StudioHost, 0);
    studio.answerHandshake = true;
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QSignalSpy connected(rig.client, &HxUdpConnect::connected);
    QCOMPARE(rig.registerUser(RelayHost, 40000), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    QTRY_VERIFY(rig.socket->isConnected());
    rig.client->step();
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected[0][0].toBool(), false);
    QCOMPARE(rig.client->peerName(), QStringLiteral("Studio A"));
    QCOMPARE(rig.client->isPrivateAddress(HxHostAddress(StudioHost, studioPort)), localPeer);
    // The unregister comes after whatever the connection told the broker.
    rig.client->unregisterUser();
    QTRY_COMPARE(rig.broker.packetsOfType(8).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(4).size(), localPeer ? 0 : 1);
    QCOMPARE(rig.broker.packetsOfType(5).size(), 0);
}

// The attempt must count as running before its first hello leaves: a studio nearby answers
// within a millisecond, and an answer that comes while no attempt runs is refused.
void tst_HxUdpConnect::studioAnsweringWithinTheStepIsTaken()
{
    PromptStudio studio(StudioHost);
    QVERIFY(studio.port() != 0);
    HeldClient *held = nullptr;
    Rig rig([&held](HxMediaSocket *media, HxUdpConnect::Clock clock) {
        auto made = std::make_unique<HeldClient>(media, std::move(clock));
        held = made.get();
        return made;
    });
    QVERIFY(held);
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);

    // The step waits, right after its first hello, until the studio's answer was handled.
    bool upWithinStep = false;
    bool waited = false;
    held->afterHello = [&] {
        if (waited)
            return;
        waited = true;
        const QDeadlineTimer deadline(10000);
        while (!rig.socket->isConnected() && !deadline.hasExpired())
            QThread::msleep(1);
        upWithinStep = rig.socket->isConnected();
    };
    QSignalSpy connected(rig.client, &HxUdpConnect::connected);
    rig.client->step();
    QVERIFY(waited);
    QVERIFY(upWithinStep);
    QCOMPARE(studio.hellosAnswered(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(studio.confirmed(), 30000);
    rig.client->step();
    QCOMPARE(connected.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.broker.packetsOfType(4).size(), 1, 30000);
}

void tst_HxUdpConnect::relayFallback()
{
    Rig rig;
    FakeStudio studio(StudioHost, 0);
    FakeStudio relay(RelayHost, 0);
    relay.answerHandshake = true;
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QSignalSpy connected(rig.client, &HxUdpConnect::connected);
    QCOMPARE(rig.registerUser(RelayHost, relay.port()), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    rig.advanceAndStep(3000);
    QTRY_VERIFY(rig.socket->isConnected());
    rig.client->step();
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected[0][0].toBool(), true);
    QTRY_COMPARE(rig.broker.packetsOfType(5).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(4).size(), 0);
}

// A broker that names the performer's own address and port as the studio's: the hellos
// would come back to the socket that sent them and pass for the studio's answer. The attempt
// must end as one whose studio never answers.
void tst_HxUdpConnect::sessionNamingThisPerformerFails()
{
    Rig rig;
    quint16 ownPort = 0;
    {
        // Free a moment ago: without the refusal the performer would bind and reach it.
        const auto holder = bindFreePort(Local);
        QVERIFY(holder);
        ownPort = holder->localPort();
    }
    constexpr quint32 LocalIpv4 = 0x7F000001;
    rig.broker.answer = [&](const QByteArray &request) {
        if (brokerType(request) == 2)
            return sessionIdPacket(LocalIpv4, ownPort, ownPort, QStringLiteral("Myself"));
        return okBroker(request, 0);
    };
    QSignalSpy connected(rig.client, &HxUdpConnect::connected);
    QSignalSpy failed(rig.client, &HxUdpConnect::connectionFailed);
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    QVERIFY(rig.client->isConnecting());
    QCOMPARE(rig.socket->udpServer()->candidateCount(), 0);
    // Each step gets real time: a performer that heard itself would answer its own hellos on
    // its socket threads and count as connected meanwhile.
    for (int elapsed = 0; elapsed <= 9000; elapsed += 300) {
        rig.advanceAndStep(300);
        QTest::qWait(50);
    }
    QCOMPARE(failed.count(), 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!rig.socket->isConnected());
    QCOMPARE(rig.owner.connected.load(), 0);
    QVERIFY(!rig.client->isConnecting());
    QTRY_COMPARE(rig.broker.packetsOfType(6).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(4).size(), 0);
    QCOMPARE(rig.broker.packetsOfType(5).size(), 0);
}

void tst_HxUdpConnect::endSessionFromBroker()
{
    Rig rig;
    FakeStudio studio(StudioHost, 0);
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    QVERIFY(rig.client->isConnecting());
    QVERIFY(rig.socket->udpServer()->candidateCount() > 0);
    rig.broker.send(brokerReply(6, 0));
    QTRY_VERIFY(!rig.client->isConnecting());
    QCOMPARE(rig.socket->udpServer()->candidateCount(), 0);
    QVERIFY(rig.client->isRegistered());
}

void tst_HxUdpConnect::keepAliveOnlyWhileRegistered()
{
    Rig rig;
    rig.broker.answer = [](const QByteArray &request) {
        return okBroker(request, 0);
    };
    QCOMPARE(rig.registerUser(), 127);
    rig.advanceAndStep(10000);
    rig.advanceAndStep(1);
    rig.advanceAndStep(5000);
    QTRY_COMPARE(rig.broker.packetsOfType(7).size(), 1);
    rig.client->unregisterUser();
    QTRY_COMPARE(rig.broker.packetsOfType(8).size(), 1);
    rig.advanceAndStep(20000);
    rig.advanceAndStep(20000);
    // A registration afterwards shows what the broker got before it.
    rig.broker.answer = [](const QByteArray &request) {
        return brokerType(request) == 1 ? brokerReply(128, 1) : QByteArray();
    };
    QCOMPARE(rig.registerUser(), 128);
    QCOMPARE(rig.broker.packetsOfType(7).size(), 1);
}

// The broker counts the time between the keep-alives it receives: a step whose work takes a
// while (here the slot of the failure signal) must not shorten the next gap.
void tst_HxUdpConnect::keepAliveGapCountsOnTheClock()
{
    Rig rig;
    FakeStudio studio(StudioHost, 0);
    QVERIFY(studio.isBound());
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QCOMPARE(rig.registerUser(), 127);
    rig.clock.advance(5000);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    int failures = 0;
    QObject::connect(rig.client, &HxUdpConnect::connectionFailed, [&] {
        ++failures;
        rig.clock.advance(400);
    });
    // 9001 ms into the attempt it gives up; the keep-alive follows 400 ms later.
    rig.advanceAndStep(9001);
    QCOMPARE(failures, 1);
    QTRY_COMPARE(rig.broker.packetsOfType(7).size(), 1);
    // 9800 ms after that keep-alive went out (10200 after the step began): none yet. A start
    // request's round trip shows what the broker had before it.
    rig.advanceAndStep(9800);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    QCOMPARE(rig.broker.packetsOfType(7).size(), 1);
    rig.advanceAndStep(201);
    rig.client->unregisterUser();
    QTRY_COMPARE(rig.broker.packetsOfType(8).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(7).size(), 2);
}

void tst_HxUdpConnect::registerRefusedWhileAttemptRuns()
{
    Rig rig;
    FakeStudio studio(StudioHost, 0);
    FakeBroker relay(RelayHost);
    QVERIFY(studio.isBound() && relay.isBound());
    const quint16 studioPort = studio.port();
    rig.broker.answer = [&](const QByteArray &request) {
        return okBroker(request, studioPort);
    };
    QCOMPARE(rig.registerUser(RelayHost, relay.port()), 127);
    QCOMPARE(rig.client->connectToStudio(QStringLiteral("123 456")), 127);
    rig.client->step();
    rig.advanceAndStep(3000);
    QTRY_COMPARE(relay.packetsOfType(11).size(), 1);
    // A second login while the relay attempt runs: refused, nothing sent, nothing restarted.
    QCOMPARE(rig.registerUser(RelayHost, relay.port()), -5);
    QVERIFY(rig.client->isConnecting());
    QVERIFY(rig.client->isRegistered());
    // The attempt still knows of its relay registration and ends it.
    rig.client->unregisterUser();
    QTRY_COMPARE(relay.packetsOfType(12).size(), 1);
    QTRY_COMPARE(rig.broker.packetsOfType(8).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(1).size(), 1);
}

// With the sockets bound to any address, a broker at one of this computer's own addresses
// would be the broker socket itself: the login says so, and nothing is sent.
void tst_HxUdpConnect::brokerAtOwnAddressIsNamed()
{
    Rig rig;
    rig.broker.answer = [](const QByteArray &request) {
        return okBroker(request, 0);
    };
    rig.socket->udpServer()->setLocalAddress(QHostAddress(QHostAddress::AnyIPv4));
    QCOMPARE(rig.registerUser(), UdpConnectStatus::BrokerIsOwnAddress);
    QVERIFY(!rig.client->isRegistered());
    QVERIFY(!rig.socket->udpServer()->brokerSocket()->isUp());
    // Bound to one address, the same broker is another host's.
    rig.socket->udpServer()->setLocalAddress(QHostAddress(Local));
    QCOMPARE(rig.registerUser(), 127);
    QCOMPARE(rig.broker.packets().size(), 1);
}

namespace {

// Stands in the media connection for the broker client and passes the broker socket's
// datagrams on to one the test owns, so that the client can go while the connection stays.
class ForwardingConnect : public HxNetConnect, public IBaseSocketReceiver
{
public:
    int registerUser(const HxHostAddress &, const HxHostAddress &, quint16, const QString &,
                     const QString &) override
    {
        return -2;
    }
    void unregisterUser() override {}
    int connectToStudio(const QString &) override { return -6; }
    int connectDirect(const HxHostAddress &) override { return 0; }
    void disconnectPeer() override {}
    QString registerReplyText() const override { return QString(); }
    void receiveConnectionPacket(const char *, int) override {}
    bool isRegistered() const override { return false; }
    bool isConnecting() const override
    {
        const HxUdpConnect *client = target.load();
        return client && client->isConnecting();
    }
    QString peerName() const override { return QString(); }
    void setUsePassword(bool) override {}
    bool usePassword() const override { return false; }
    void setUserName(const QString &) override {}
    QString userName() const override { return QString(); }
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket) override
    {
        if (HxUdpConnect *client = target.load())
            client->receiveDatagram(datagram, socket);
    }
    void logSocketMessage(const QString &) override {}

    std::atomic<HxUdpConnect *> target{nullptr};
};

} // namespace

// A refused registration leaves the client unregistered, yet its attempt may run and reach
// the relay: the client's end must still end both.
void tst_HxUdpConnect::destructorEndsAttemptWhenUnregistered()
{
    FakeClock clock;
    RecordingOwner owner;
    FakeBroker broker(BrokerHost);
    FakeStudio studio(StudioHost, 0);
    FakeBroker relay(RelayHost);
    QVERIFY(broker.isBound() && studio.isBound() && relay.isBound());
    const quint16 studioPort = studio.port();
    broker.answer = [&](const QByteArray &request) {
        return brokerType(request) == 1 ? brokerReply(128, 1) : okBroker(request, studioPort);
    };
    ForwardingConnect *forwarder = nullptr;
    HxMediaSocket socket(
        &owner,
        [&](HxMediaSocket *) {
            auto made = std::make_unique<ForwardingConnect>();
            forwarder = made.get();
            return made;
        },
        clock.clock());
    socket.udpServer()->setLocalAddress(QHostAddress(Local));
    auto client = std::make_unique<HxUdpConnect>(&socket, clock.clock());
    forwarder->target = client.get();
    QCOMPARE(client->registerUser(HxHostAddress(BrokerHost, broker.port()),
                                  HxHostAddress(RelayHost, relay.port()), LocalPort,
                                  QStringLiteral("anna"), QStringLiteral("pass")),
             128);
    QVERIFY(!client->isRegistered());
    QCOMPARE(client->connectToStudio(QStringLiteral("123 456")), 127);
    client->step();
    clock.advance(3000);
    client->step();
    QTRY_COMPARE(relay.packetsOfType(11).size(), 1);

    forwarder->target = nullptr;
    client.reset();
    QTRY_COMPARE(relay.packetsOfType(12).size(), 1);
    QCOMPARE(socket.udpServer()->candidateCount(), 0);
    QCOMPARE(broker.packetsOfType(8).size(), 0);
}

// An application with widgets: the connection's log keeps a window beside its file.
QTEST_MAIN(tst_HxUdpConnect)
#include "tst_hxudpconnect.moc"
