/*
 * Converts the stream announcement to and from its fixed 32-byte record, with toBytes forcing the
 * type and length whatever header holds.
 */
#include "net/records/audiostreaminfo.h"

#include "net/datagram/wirebytes.h"

using namespace WireBytes;

QByteArray AudioStreamInfo::toBytes() const
{
    // Zeroing matters because bytes 6, 7 and 25 to 31 are not written below, yet they are part of
    // the returned record.
    char out[Size] = {};
    MediaPacketHeader head = header;
    head.type = quint8(MediaPacketType::AudioStreamInfo);
    head.length = Size;
    head.write(out);
    putF64(out, 8, sampleRate);
    putU32(out, 16, bitrate);
    putU16(out, 20, channels);
    putU16(out, 22, codec);
    putU8(out, 24, flags);
    return QByteArray(out, Size);
}

bool AudioStreamInfo::read(const char *data, qint64 length, AudioStreamInfo *out)
{
    if (!data || length < Size)
        return false;
    out->header = MediaPacketHeader::read(data);
    out->sampleRate = getF64(data, 8);
    out->bitrate = getU32(data, 16);
    out->channels = getU16(data, 20);
    out->codec = getU16(data, 22);
    out->flags = getU8(data, 24);
    return true;
}
