#pragma once

#include <cstdint>

// Whether the system keeps what is sent to an address for itself. The interface list is not
// enough: an address can be delivered locally without any interface carrying it (a prefix
// routed to the loopback device, any-IP ranges, some VPN and container set-ups), and a socket
// bound to any address then hears whatever is sent there.
namespace HxPlatform {

// Any thread; one round trip to the kernel's routing. True when a datagram sent to the IPv4
// address (host byte order) is delivered to this machine: one of its own addresses, an address
// of a local route, or a broadcast address. False when the route leads elsewhere, when there
// is none, and when the system cannot be asked.
bool isDeliveredLocally(std::uint32_t ipv4);

} // namespace HxPlatform
