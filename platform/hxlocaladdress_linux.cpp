#include "platform/hxlocaladdress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The kernel answers a route request at once; this only bounds a system that does not.
constexpr int AnswerTimeoutMs = 1000;

// Closes the descriptor on every way out.
class NetlinkSocket
{
public:
    NetlinkSocket()
        : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

namespace HxPlatform {

bool isDeliveredLocally(std::uint32_t ipv4)
{
    // The route the kernel would take for a datagram to the address, as "ip route get" asks
    // for it: its type says whether it is delivered here. Unlike a trial bind, the answer
    // does not change when the system lets sockets bind addresses that are not its own.
    struct
    {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(sizeof(std::uint32_t))];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(sizeof(std::uint32_t));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    auto *destination = reinterpret_cast<rtattr *>(request.attributes);
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    const std::uint32_t networkOrder = htonl(ipv4);
    std::memcpy(RTA_DATA(destination), &networkOrder, sizeof(networkOrder));

    const NetlinkSocket socket;
    if (socket.fd() < 0)
        return false;
    timeval timeout{};
    timeout.tv_sec = AnswerTimeoutMs / 1000;
    timeout.tv_usec = (AnswerTimeoutMs % 1000) * 1000;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr *>(&kernel), sizeof(kernel))
        != ssize_t(request.header.nlmsg_len))
        return false;

    alignas(nlmsghdr) char answer[4096];
    ssize_t length = -1;
    do {
        length = ::recv(socket.fd(), answer, sizeof(answer), 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0)
        return false;
    // The one answer: the route, or an error (no route to the address, above all), which
    // means the address is not delivered here.
    const auto *message = reinterpret_cast<const nlmsghdr *>(answer);
    if (size_t(length) < NLMSG_LENGTH(sizeof(rtmsg)) || message->nlmsg_type != RTM_NEWROUTE
        || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) || message->nlmsg_len > size_t(length))
        return false;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
    // A broadcast comes back to every socket here that listens on its port.
    return route->rtm_type == RTN_LOCAL || route->rtm_type == RTN_BROADCAST;
}

} // namespace HxPlatform
