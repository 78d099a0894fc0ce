/*
 * Writes and parses the fixed datagram head, and cuts a message into datagrams one fragment per
 * call; the caller advances data, offset and remaining between calls.
 */
#include "net/datagram/datagramheader.h"

#include "net/datagram/wirebytes.h"

#include <algorithm>
#include <cstring>

using namespace WireBytes;

void DatagramHeader::write(char *out) const
{
    putU8(out, 0, marker);
    putU8(out, 1, flags);
    putU16(out, 2, length);
    putU16(out, 4, id);
    putU16(out, 6, offset);
    putU32(out, 8, clock);
    putU32(out, 12, echo);
}

DatagramHeader::Check DatagramHeader::read(const char *data, qint64 size, DatagramHeader *out)
{
    if (!data || size < Size || size > MaxDatagram)
        return Check::BadSize;
    DatagramHeader head;
    head.marker = getU8(data, 0);
    head.flags = getU8(data, 1);
    head.length = getU16(data, 2);
    head.id = getU16(data, 4);
    head.offset = getU16(data, 6);
    head.clock = getU32(data, 8);
    head.echo = getU32(data, 12);
    // A cut or padded datagram fails here because its length field no longer matches its size; out
    // stays untouched on failure.
    if (head.marker != Marker || head.length != size)
        return Check::BadHead;
    if (out)
        *out = head;
    return Check::Ok;
}

int frameFragment(char *out, const DatagramHeader &base, quint16 offset, const char *data,
                  quint32 remaining)
{
    // With 1000 bytes remaining, successive calls carry 496, 496 and 8 payload bytes, the last in
    // a 24-byte datagram.
    const int length
        = int(std::min<quint32>(remaining + DatagramHeader::Size, DatagramHeader::MaxDatagram));
    const int payload = length - DatagramHeader::Size;
    DatagramHeader head = base;
    head.marker = DatagramHeader::Marker;
    head.length = quint16(length);
    head.offset = offset;
    // Other base flags are dropped, so LastFragment is set only when this payload ends the
    // message.
    head.flags = base.flags & DatagramHeader::AllPorts;
    if (quint32(payload) == remaining)
        head.flags |= DatagramHeader::LastFragment;
    head.write(out);
    if (payload > 0)
        std::memcpy(out + DatagramHeader::Size, data, size_t(payload));
    return length;
}
