#pragma once

#include <cstdint>

// Sending on a bound UDP descriptor without touching the socket object that owns it, so
// threads other than the socket's own can send while the owner keeps reading.
namespace HxPlatform {

// Any thread; the caller keeps the descriptor open for the call. Sends one datagram to the
// IPv4 address (host byte order) and port. Returns the bytes sent, or -1 on failure.
std::int64_t sendDatagram(std::intptr_t descriptor, const char *data, int length,
                          std::uint32_t ipv4, std::uint16_t port);

} // namespace HxPlatform
