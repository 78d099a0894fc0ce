#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/ibasesocketreceiver.h"
#include "tests/shared/ownnetwork.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The socket's own addresses beyond the loopback network, under a bind to any address: an
// address an interface carries, the broadcast address of its network and one a local route
// delivers here without any interface carrying it. The test makes them in a network namespace
// of its own, where whatever is sent to them stays.
namespace {

using OwnNetwork::BroadcastAddress;
using OwnNetwork::InterfaceAddress;
using OwnNetwork::LocalRouteAddress;
using OwnNetwork::OtherHost;
using OwnNetwork::routedHost;

class RecordingReceiver : public IBaseSocketReceiver
{
public:
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.push_back(datagram);
    }
    void logSocketMessage(const QString &) override {}
    // A fresh copy: a shared Qt container would be read outside the lock while the socket
    // thread appends to it.
    QVector<QByteArray> received()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return QVector<QByteArray>(m_received.begin(), m_received.end());
    }

private:
    std::mutex m_lock;
    std::vector<QByteArray> m_received;
};

// A port that was free a moment ago, released for a socket that binds it on any address.
quint16 releasedFreePort()
{
    QUdpSocket holder;
    return holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0) ? holder.localPort() : 0;
}

// A socket bound to any address at a free port, aimed at OtherHost, whose own-address check
// is counted and what it delivers recorded. The check stands in for the system: it answers
// that no host is the socket's own, so that what comes back from the routed hosts at the
// socket's port is delivered, as from peers elsewhere that send from the same port number,
// and the test can wait for it. Its clock stands still until the test moves it.
class CountedSocket
{
public:
    CountedSocket()
    {
        socket.setLocalDeliveryCheck(
            [this](quint32) {
                ++m_asks;
                return false;
            },
            [this] { return m_time.load(); });
        socket.setReceiver(&receiver);
    }
    // Whether it is up.
    bool open()
    {
        port = releasedFreePort();
        return port != 0 && socket.open(HxHostAddress(OtherHost, port)) && socket.isUp();
    }
    bool sendFrom(const QString &host) { return socket.sendUdpTo("turn", 4, {host, port}); }
    int asks() const { return m_asks.load(); }
    void setTime(std::int64_t ms) { m_time.store(ms); }

    quint16 port = 0;
    RecordingReceiver receiver;
    HxUdpBaseSocket socket; // after all it calls, so that it stops first

private:
    std::atomic<int> m_asks{0};
    std::atomic<std::int64_t> m_time{0};
};

} // namespace

class tst_HxUdpBaseSocketOwnAddress : public QObject
{
    Q_OBJECT

public:
    explicit tst_HxUdpBaseSocketOwnAddress(const QString &networkProblem)
        : m_networkProblem(networkProblem)
    {}

private slots:
    void initTestCase();
    void ownAddressAsTargetIsRefused_data();
    void ownAddressAsTargetIsRefused();
    void ownDatagramsAreNotDelivered_data();
    void ownDatagramsAreNotDelivered();
    void ownPortSendersAreAskedAboutOnce_data();
    void ownPortSendersAreAskedAboutOnce();
    void expiredAnswerIsAskedAgain();

private:
    const QString m_networkProblem;
};

void tst_HxUdpBaseSocketOwnAddress::initTestCase()
{
    if (m_networkProblem.isEmpty())
        return;
    // The machines scripts/test runs on let it be made: by root, and by a plain user through
    // a user namespace.
    if (qEnvironmentVariableIsSet("VO_SETUP_INSTALLED"))
        QFAIL(qPrintable(m_networkProblem));
    QSKIP(qPrintable(m_networkProblem + QStringLiteral(" (needs user namespaces, or root)")));
}

void tst_HxUdpBaseSocketOwnAddress::ownAddressAsTargetIsRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");
    QTest::newRow("interfaceAddress") << InterfaceAddress << true;
    // What is sent there comes back to every socket here that listens on its port.
    QTest::newRow("broadcast") << BroadcastAddress << true;
    QTest::newRow("localRoute") << LocalRouteAddress << true;
    QTest::newRow("otherHost") << OtherHost << false;
}

// A socket binds the port it sends to: bound to any address, a target the system delivers to
// itself would be the socket itself.
void tst_HxUdpBaseSocketOwnAddress::ownAddressAsTargetIsRefused()
{
    QFETCH(QString, target);
    QFETCH(bool, refused);
    const quint16 port = releasedFreePort();
    QVERIFY(port != 0);
    HxUdpBaseSocket socket;
    QVERIFY(socket.open(HxHostAddress(target, port)));
    QCOMPARE(socket.targetsItself(), refused);
    QCOMPARE(socket.hasError(), refused);
    QCOMPARE(socket.isUp(), !refused);
}

void tst_HxUdpBaseSocketOwnAddress::ownDatagramsAreNotDelivered_data()
{
    QTest::addColumn<QString>("own");
    QTest::newRow("interfaceAddress") << InterfaceAddress;
    QTest::newRow("localRoute") << LocalRouteAddress;
}

// What the socket sends to one of its own addresses at its own port comes back to it from
// there: that echo is never delivered, while a datagram from another port of that address is.
void tst_HxUdpBaseSocketOwnAddress::ownDatagramsAreNotDelivered()
{
    QFETCH(QString, own);
    const quint16 port = releasedFreePort();
    QVERIFY(port != 0);
    RecordingReceiver receiver;
    HxUdpBaseSocket socket;
    socket.setReceiver(&receiver);
    QVERIFY(socket.open(HxHostAddress(OtherHost, port)));
    QVERIFY(socket.isUp());
    QVERIFY(socket.sendUdpTo("own", 3, HxHostAddress(own, port)));
    // Sent after the echo, so read after it.
    QUdpSocket otherPort;
    QVERIFY(otherPort.bind(QHostAddress(own), 0));
    QCOMPARE(otherPort.writeDatagram(QByteArray("other port"), QHostAddress(own), port), 10);
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.received().isEmpty(), 10000);
    QCOMPARE(receiver.received(), QVector<QByteArray>{"other port"});
    socket.setReceiver(nullptr);
}

void tst_HxUdpBaseSocketOwnAddress::ownPortSendersAreAskedAboutOnce_data()
{
    QTest::addColumn<int>("hosts");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("asks");
    constexpr int Kept = HxUdpBaseSocket::OwnHostAnswers;
    QTest::newRow("oneSender") << 1 << 8 << 1;
    QTest::newRow("twoTakingTurns") << 2 << 8 << 2;
    QTest::newRow("asManyAsKept") << Kept << 8 << Kept;
    // The list does not grow: each turn pushes out the host that comes next, which is asked
    // about again, once per datagram and never more.
    QTest::newRow("moreThanKept") << Kept + 1 << 4 << (Kept + 1) * 4;
}

// Senders that take turns from the socket's own port number: the system is asked about each
// once, not once per datagram, as long as there are no more of them than answers are kept.
void tst_HxUdpBaseSocketOwnAddress::ownPortSendersAreAskedAboutOnce()
{
    QFETCH(int, hosts);
    QFETCH(int, rounds);
    QFETCH(int, asks);
    CountedSocket counted;
    QVERIFY(counted.open());
    // The start asked about the target.
    QCOMPARE(counted.asks(), 1);
    for (int round = 0; round < rounds; ++round) {
        for (int host = 0; host < hosts; ++host)
            QVERIFY(counted.sendFrom(routedHost(host)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(counted.receiver.received().size(), hosts * rounds, 10000);
    QCOMPARE(counted.asks() - 1, asks);
}

// An answer holds for a while, then the host is asked about again: the routes may change.
void tst_HxUdpBaseSocketOwnAddress::expiredAnswerIsAskedAgain()
{
    CountedSocket counted;
    QVERIFY(counted.open());
    QVERIFY(counted.sendFrom(routedHost(0)));
    QTRY_COMPARE_WITH_TIMEOUT(counted.receiver.received().size(), 1, 10000);
    QCOMPARE(counted.asks(), 2);
    counted.setTime(HxUdpBaseSocket::OwnHostAnswerMs - 1);
    QVERIFY(counted.sendFrom(routedHost(0)));
    QTRY_COMPARE_WITH_TIMEOUT(counted.receiver.received().size(), 2, 10000);
    QCOMPARE(counted.asks(), 2);
    counted.setTime(HxUdpBaseSocket::OwnHostAnswerMs);
    QVERIFY(counted.sendFrom(routedHost(0)));
    QTRY_COMPARE_WITH_TIMEOUT(counted.receiver.received().size(), 3, 10000);
    QCOMPARE(counted.asks(), 3);
}

int main(int argc, char **argv)
{
    // First, while this is the only thread: a user namespace is refused to a process with
    // more, and every thread made later shares the network namespace.
    const QString networkProblem = OwnNetwork::make();
    QCoreApplication application(argc, argv);
    tst_HxUdpBaseSocketOwnAddress test(networkProblem);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hxudpbasesocket_ownaddress.moc"
