/*
 * Sends one UDP datagram through a descriptor that belongs to someone else, keeping no state of
 * its own.
 */
#include "platform/hxdatagramsend.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace HxPlatform {

std::int64_t sendDatagram(std::intptr_t descriptor, const char *data, int length,
                          std::uint32_t ipv4, std::uint16_t port)
{
    // A length of 0 passes: an empty datagram is a valid one.
    if (descriptor < 0 || !data || length < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ipv4);
    for (;;) {
        const ssize_t sent = ::sendto(int(descriptor), data, size_t(length), 0,
                                      reinterpret_cast<const sockaddr *>(&to), sizeof(to));
        if (sent >= 0)
            return sent;
        // A signal interrupted the call before anything was sent, so the same datagram is tried
        // again.
        if (errno != EINTR)
            return -1;
    }
}

} // namespace HxPlatform
