#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/ibasesocketreceiver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

// The socket's own addresses beyond the loopback network, under a bind to any address: an
// address an interface carries and one a local route delivers here without any interface
// carrying it. The test makes both in a network namespace of its own, where whatever is sent
// to them stays.
namespace {

const QString InterfaceAddress = QStringLiteral("192.0.2.1");
const QString LocalRouteAddress = QStringLiteral("198.51.100.7");
// Neither of the above nor routed anywhere in the namespace: nothing is ever sent to it.
const QString OtherHost = QStringLiteral("203.0.113.5");

// One request to the kernel's routing; its acknowledgement gives 0 or the error.
int routingRequest(nlmsghdr *request)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return errno;
    request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int result = EIO;
    if (::sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel),
                 sizeof(kernel))
        == ssize_t(request->nlmsg_len)) {
        alignas(nlmsghdr) char answer[1024];
        const ssize_t length = ::recv(fd, answer, sizeof(answer), 0);
        const auto *message = reinterpret_cast<const nlmsghdr *>(answer);
        if (length >= ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) && message->nlmsg_type == NLMSG_ERROR)
            result = -static_cast<const nlmsgerr *>(NLMSG_DATA(message))->error;
    }
    ::close(fd);
    return result;
}

// A request of type with a body of bodySize bytes (returned, zeroed) and room for attributes.
class RoutingRequest
{
public:
    RoutingRequest(int type, int flags, std::size_t bodySize)
    {
        header()->nlmsg_len = NLMSG_LENGTH(bodySize);
        header()->nlmsg_type = quint16(type);
        header()->nlmsg_flags = quint16(flags);
    }
    nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(m_bytes); }
    template<typename Body> Body *body() { return static_cast<Body *>(NLMSG_DATA(header())); }
    void add(int type, const void *data, int size)
    {
        auto *attribute = reinterpret_cast<rtattr *>(m_bytes + NLMSG_ALIGN(header()->nlmsg_len));
        attribute->rta_type = quint16(type);
        attribute->rta_len = quint16(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, std::size_t(size));
        header()->nlmsg_len = NLMSG_ALIGN(header()->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    }
    int send() { return routingRequest(header()); }

private:
    alignas(nlmsghdr) char m_bytes[256] = {};
};

quint32 networkOrder(const QString &address)
{
    return htonl(QHostAddress(address).toIPv4Address());
}

// Makes the namespace: loopback up, InterfaceAddress on it, and a local route for the
// network of LocalRouteAddress. Empty when all of it stands, otherwise what failed.
QString makeOwnNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("cannot make a network namespace: ")
               + QString::fromLocal8Bit(std::strerror(errno));
    const int loopback = int(::if_nametoindex("lo"));
    if (loopback == 0)
        return QStringLiteral("the new namespace has no loopback device");

    RoutingRequest up(RTM_NEWLINK, 0, sizeof(ifinfomsg));
    up.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
    up.body<ifinfomsg>()->ifi_index = loopback;
    up.body<ifinfomsg>()->ifi_flags = IFF_UP;
    up.body<ifinfomsg>()->ifi_change = IFF_UP;
    if (const int error = up.send())
        return QStringLiteral("loopback up: ") + QString::fromLocal8Bit(std::strerror(error));

    RoutingRequest address(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, sizeof(ifaddrmsg));
    address.body<ifaddrmsg>()->ifa_family = AF_INET;
    address.body<ifaddrmsg>()->ifa_prefixlen = 32;
    address.body<ifaddrmsg>()->ifa_index = quint32(loopback);
    const quint32 interfaceAddress = networkOrder(InterfaceAddress);
    address.add(IFA_LOCAL, &interfaceAddress, sizeof(interfaceAddress));
    address.add(IFA_ADDRESS, &interfaceAddress, sizeof(interfaceAddress));
    if (const int error = address.send())
        return QStringLiteral("interface address: ") + QString::fromLocal8Bit(std::strerror(error));

    RoutingRequest route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, sizeof(rtmsg));
    route.body<rtmsg>()->rtm_family = AF_INET;
    route.body<rtmsg>()->rtm_dst_len = 24;
    route.body<rtmsg>()->rtm_table = RT_TABLE_LOCAL;
    route.body<rtmsg>()->rtm_protocol = RTPROT_BOOT;
    route.body<rtmsg>()->rtm_scope = RT_SCOPE_HOST;
    route.body<rtmsg>()->rtm_type = RTN_LOCAL;
    const quint32 routed = networkOrder(LocalRouteAddress) & htonl(0xFFFFFF00u);
    route.add(RTA_DST, &routed, sizeof(routed));
    route.add(RTA_OIF, &loopback, sizeof(loopback));
    if (const int error = route.send())
        return QStringLiteral("local route: ") + QString::fromLocal8Bit(std::strerror(error));
    return QString();
}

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
    // scripts/test runs as root (CI does), where the namespace can always be made.
    if (qEnvironmentVariableIsSet("VO_SETUP_INSTALLED"))
        QFAIL(qPrintable(m_networkProblem));
    QSKIP(qPrintable(m_networkProblem + QStringLiteral(" (needs root)")));
}

void tst_HxUdpBaseSocketOwnAddress::ownAddressAsTargetIsRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");
    QTest::newRow("interfaceAddress") << InterfaceAddress << true;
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
    // First, while this is the only thread: every thread made later shares the namespace.
    const QString networkProblem = makeOwnNetwork();
    QCoreApplication application(argc, argv);
    tst_HxUdpBaseSocketOwnAddress test(networkProblem);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hxudpbasesocket_ownaddress.moc"
