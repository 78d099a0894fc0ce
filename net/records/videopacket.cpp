/*
 * Turns one encoded video frame into a packet and reads a packet's head back, both with the same
 * fixed byte offsets, so a changed offset has to change in build and read together.
 */
#include "net/records/videopacket.h"

#include "net/datagram/wirebytes.h"

#include <cmath>
#include <cstring>

using namespace WireBytes;

quint32 VideoPacket::positionField(qint64 framePosition, double transportSamplePosition)
{
    // The cast keeps the low 32 bits: 4294967297 becomes 1.
    if (framePosition >= 0)
        return quint32(quint64(framePosition));
    const double whole = std::trunc(transportSamplePosition);
    // Out-of-range doubles have no integer value; keep them from undefined conversions.
    if (!std::isfinite(whole) || whole >= 9.2e18 || whole <= -9.2e18)
        return 0;
    // Going through qint64 lets a negative position wrap: -1.5 truncates to -1 and gives
    // 4294967295, where a direct cast to unsigned would be undefined.
    return quint32(quint64(qint64(whole)));
}

QByteArray VideoPacket::build(const char *frame, int frameSize) const
{
    // The upper limit also keeps the 16-bit length field below from wrapping.
    if (!frame || frameSize <= 0 || frameSize > MediaPacketHeader::MaxPacket - HeadSize)
        return QByteArray();
    QByteArray bytes(HeadSize + frameSize, '\0');
    char *out = bytes.data();
    MediaPacketHeader head = header;
    head.type = quint8(MediaPacketType::Video);
    head.length = quint16(bytes.size());
    head.write(out);
    putU32(out, 8, position);
    putU32(out, 12, transportFlags);
    putU8(out, 16, codec);
    putU8(out, 17, frameRate);
    putU16(out, 18, codecHeader);
    putU16(out, 20, width);
    putU16(out, 22, height);
    std::memcpy(out + HeadSize, frame, size_t(frameSize));
    return bytes;
}

bool VideoPacket::read(const char *data, qint64 length, VideoPacket *out)
{
    if (!data || length < HeadSize)
        return false;
    // The caller's out is left as it was when the check above fails.
    out->header = MediaPacketHeader::read(data);
    out->position = getU32(data, 8);
    out->transportFlags = getU32(data, 12);
    out->codec = getU8(data, 16);
    out->frameRate = getU8(data, 17);
    out->codecHeader = getU16(data, 18);
    out->width = getU16(data, 20);
    out->height = getU16(data, 22);
    return true;
}
