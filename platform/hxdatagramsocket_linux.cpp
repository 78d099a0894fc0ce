#include "platform/hxdatagramsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

HxDatagramSocket::~HxDatagramSocket()
{
    close();
}

bool HxDatagramSocket::bind(std::uint32_t ipv4, std::uint16_t port, int receiveBufferBytes)
{
    close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // No SO_REUSEADDR: a port another socket holds must fail to bind. Broadcast stays
    // allowed, as on the sockets this one replaces.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(ipv4);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0) {
        close();
        return false;
    }
    // A smaller grant is no failure: the kernel caps the request at its own maximum.
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    return true;
}

void HxDatagramSocket::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

std::int64_t HxDatagramSocket::receive(char *data, int capacity, std::uint32_t *ipv4,
                                       std::uint16_t *port)
{
    if (m_fd < 0 || !data || capacity < 0)
        return -1;
    for (;;) {
        sockaddr_in from{};
        iovec part{data, size_t(capacity)};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // recvmsg rather than recvfrom: the kernel orders a datagram's receipt after its
        // send, and the thread sanitizer sees that order through recvmsg only.
        const ssize_t size = ::recvmsg(m_fd, &message, 0);
        if (size >= 0) {
            *ipv4 = ntohl(from.sin_addr.s_addr);
            *port = ntohs(from.sin_port);
            return size;
        }
        // Any other error (EAGAIN above all) ends this round of reading; a pending socket
        // error is consumed by the failed call, so the next readiness is a real one.
        if (errno != EINTR)
            return -1;
    }
}
