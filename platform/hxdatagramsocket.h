#pragma once

#include <cstdint>

// One IPv4 UDP socket of our own, non-blocking, so that its owner can drain every waiting
// datagram with one call each and learn the sender in binary form. A readiness notifier on
// the descriptor is the owner's affair; nothing here re-arms or disarms one.
class HxDatagramSocket
{
public:
    HxDatagramSocket() = default;
    // Closes the descriptor.
    ~HxDatagramSocket();
    HxDatagramSocket(const HxDatagramSocket &) = delete;
    HxDatagramSocket &operator=(const HxDatagramSocket &) = delete;

    // Owner thread. Binds the IPv4 address (host byte order, 0 for any) and port, never
    // sharing them with another socket, and asks for receiveBufferBytes of receive buffer
    // (the kernel may grant less). False, and nothing left open, when the bind fails.
    bool bind(std::uint32_t ipv4, std::uint16_t port, int receiveBufferBytes);
    // Owner thread. Closes the descriptor; nothing happens when none is open.
    void close();
    // Any thread, while the owner keeps it open. -1 when closed.
    std::intptr_t descriptor() const { return m_fd; }
    // Owner thread. Reads the oldest waiting datagram into data (capacity bytes; a longer
    // one is cut) and its sender's IPv4 address (host byte order) and port. Returns its
    // length, 0 for an empty datagram, or -1 when none is waiting or the socket failed.
    std::int64_t receive(char *data, int capacity, std::uint32_t *ipv4, std::uint16_t *port);

private:
    int m_fd = -1;
};
