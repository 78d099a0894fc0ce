#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/ibasesocketreceiver.h"
#include "tests/shared/ownnetwork.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

#include <mutex>

// The socket's own addresses beyond the loopback network, under a bind to any address: an
// address an interface carries, the broadcast address of its network and one a local route
// delivers here without any interface carrying it. The test makes them in a network namespace
// of its own, where whatever is sent to them stays.
namespace {

using OwnNetwork::BroadcastAddress;
using OwnNetwork::InterfaceAddress;
using OwnNetwork::LocalRouteAddress;
using OwnNetwork::OtherHost;

class RecordingReceiver : public IBaseSocketReceiver
{
public:
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.append(datagram);
    }
    void logSocketMessage(const QString &) override {}
    QVector<QByteArray> received()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }

private:
    std::mutex m_lock;
    QVector<QByteArray> m_received;
};

// A port that was free a moment ago, released for a socket that binds it on any address.
quint16 releasedFreePort()
{
    QUdpSocket holder;
    return holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0) ? holder.localPort() : 0;
}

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
