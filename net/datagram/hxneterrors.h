#pragma once

// Numeric codes that the datagram layer and the media connection pass to their receivers.
namespace HxNetError {

// A datagram failed the size, marker, length or fragment checks.
inline constexpr int BadDatagram = 2;
// No free reassembly slot, or a slot to be released was not under reassembly.
inline constexpr int NoFreeSlot = 3;
// A message too long to be framed and reassembled.
inline constexpr int MessageTooLong = 2048;
// A media message too short for its type, or with a wrong marker or length.
inline constexpr int MalformedMedia = 4096;
inline constexpr int SendFailed = 4098;

} // namespace HxNetError
