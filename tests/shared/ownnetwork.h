#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

// A network of the process's own, for tests and benchmarks that need addresses of this machine
// beyond the loopback network: a network namespace whose loopback device carries them, where
// whatever is sent to them stays. A plain user makes it inside a user namespace of their own,
// as "unshare -rn" does, and is root there over that network alone.
namespace OwnNetwork {

// Carried by the loopback device as a /24 with its broadcast address.
const QString InterfaceAddress = QStringLiteral("192.0.2.1");
const QString BroadcastAddress = QStringLiteral("192.0.2.255");
// In a prefix that a local route delivers here, though no device carries it.
const QString LocalRouteAddress = QStringLiteral("198.51.100.7");
// Neither of the above nor routed anywhere in the namespace: nothing is ever sent to it.
const QString OtherHost = QStringLiteral("203.0.113.5");

// The index-th of a few hosts of the local route's network, each a sender of its own: what
// a socket sends to one comes back from there.
inline QString routedHost(int index)
{
    const quint32 network = QHostAddress(LocalRouteAddress).toIPv4Address() & 0xFFFFFF00u;
    return QHostAddress(network | quint32(11 + index)).toString();
}

inline QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One request to the kernel's routing; its acknowledgement gives 0 or the error.
inline int routingRequest(nlmsghdr *request)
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

inline quint32 networkOrder(const QString &address)
{
    return htonl(QHostAddress(address).toIPv4Address());
}

// Writes text to a file of the process's own in /proc; 0 or the error.
inline int writeProcessFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const ssize_t written = ::write(fd, text.constData(), std::size_t(text.size()));
    const int error = written == ssize_t(text.size()) ? 0 : (written < 0 ? errno : EIO);
    ::close(fd);
    return error;
}

// Moves the process into a new network namespace. Empty on success, otherwise why not.
// Only while the process has a single thread: a user namespace is refused to any other.
inline QString enterNetworkNamespace()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        // The user becomes root of the new namespace, root included (it maps to itself):
        // unmapped, its files would read as nobody's and new ones could not be made.
        // Groups are dropped first, without which a plain user may not map a group.
        const int groups = writeProcessFile("/proc/self/setgroups", "deny");
        if (groups != 0 && groups != ENOENT)
            return QStringLiteral("user namespace, setgroups: ") + errorText(groups);
        if (const int error
            = writeProcessFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1"))
            return QStringLiteral("user namespace, uid map: ") + errorText(error);
        if (const int error
            = writeProcessFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return QStringLiteral("user namespace, gid map: ") + errorText(error);
        return QString();
    }
    const int userError = errno;
    // Where user namespaces are switched off, root may still make the network namespace.
    if (::unshare(CLONE_NEWNET) == 0)
        return QString();
    return QStringLiteral("cannot make a network namespace: %1 with a user namespace, %2 without")
        .arg(errorText(userError), errorText(errno));
}

// Makes the network: a namespace of its own (see enterNetworkNamespace), loopback up,
// InterfaceAddress/24 with BroadcastAddress on it, and a local route for the /24 of
// LocalRouteAddress. Empty when all of it stands, otherwise what failed.
inline QString make()
{
    const QString entered = enterNetworkNamespace();
    if (!entered.isEmpty())
        return entered;
    const int loopback = int(::if_nametoindex("lo"));
    if (loopback == 0)
        return QStringLiteral("the new namespace has no loopback device");

    RoutingRequest up(RTM_NEWLINK, 0, sizeof(ifinfomsg));
    up.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
    up.body<ifinfomsg>()->ifi_index = loopback;
    up.body<ifinfomsg>()->ifi_flags = IFF_UP;
    up.body<ifinfomsg>()->ifi_change = IFF_UP;
    if (const int error = up.send())
        return QStringLiteral("loopback up: ") + errorText(error);

    RoutingRequest address(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, sizeof(ifaddrmsg));
    address.body<ifaddrmsg>()->ifa_family = AF_INET;
    address.body<ifaddrmsg>()->ifa_prefixlen = 24;
    address.body<ifaddrmsg>()->ifa_index = quint32(loopback);
    const quint32 interfaceAddress = networkOrder(InterfaceAddress);
    const quint32 broadcast = networkOrder(BroadcastAddress);
    address.add(IFA_LOCAL, &interfaceAddress, sizeof(interfaceAddress));
    address.add(IFA_ADDRESS, &interfaceAddress, sizeof(interfaceAddress));
    address.add(IFA_BROADCAST, &broadcast, sizeof(broadcast));
    if (const int error = address.send())
        return QStringLiteral("interface address: ") + errorText(error);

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
        return QStringLiteral("local route: ") + errorText(error);
    return QString();
}

} // namespace OwnNetwork
