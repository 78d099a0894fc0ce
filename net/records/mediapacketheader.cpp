/*
 * Reads and writes the six bytes that start each media packet, and decides whether a received
 * message may go on to a reader. The check first bounds the delivered size, then decodes the head,
 * then compares its length field with both the delivered size and the minimum for its type.
 */
#include "net/records/mediapacketheader.h"

#include "net/datagram/hxneterrors.h"
#include "net/datagram/wirebytes.h"

using namespace WireBytes;

namespace {

// Audio: the packet head and the Vorbis record head; the others: their fixed records, and
// for a value message the value and id its reader takes.
constexpr int AudioMinimum = 64;
constexpr int VideoMinimum = 24;
constexpr int StatusMinimum = 32;
constexpr int StreamInfoMinimum = 32;
constexpr int ValueMinimum = 20;

} // namespace

void MediaPacketHeader::write(char *out) const
{
    putU8(out, 0, marker);
    putU8(out, 1, type);
    putU16(out, 2, length);
    putU8(out, 4, streamCounter);
    putU8(out, 5, flags);
}

// Has no length to check against, so the caller must have made sure of six readable bytes.
MediaPacketHeader MediaPacketHeader::read(const char *in)
{
    MediaPacketHeader head;
    head.marker = getU8(in, 0);
    head.type = getU8(in, 1);
    head.length = getU16(in, 2);
    head.streamCounter = getU8(in, 4);
    head.flags = getU8(in, 5);
    return head;
}

int minimumMediaPacketLength(quint8 type)
{
    switch (MediaPacketType(type)) {
    case MediaPacketType::Audio:
        return AudioMinimum;
    case MediaPacketType::Video:
        return VideoMinimum;
    case MediaPacketType::StatusReport:
        return StatusMinimum;
    case MediaPacketType::AudioStreamInfo:
        return StreamInfoMinimum;
    case MediaPacketType::ValueMessage:
        return ValueMinimum;
    default:
        return MediaPacketHeader::Size;
    }
}

int checkMediaPacket(const char *data, qint64 size, MediaPacketHeader *header)
{
    // Must come before the head is decoded, since that reads six bytes unconditionally.
    if (!data || size < MediaPacketHeader::Size || size > MediaPacketHeader::MaxDelivered)
        return HxNetError::MalformedMedia;
    const MediaPacketHeader head = MediaPacketHeader::read(data);
    // The length field may be smaller than size: a status report stating 32 in a 40-byte message
    // passes, one stating 30 does not.
    if (head.marker != MediaPacketHeader::Marker || head.length > size
        || head.length < minimumMediaPacketLength(head.type))
        return HxNetError::MalformedMedia;
    if (header)
        *header = head;
    return 0;
}
