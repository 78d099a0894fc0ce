/*
 * Moves the audio packet head between its fields and fixed byte offsets; writeHead and read use
 * the same offsets, so a layout change must be made in both.
 */
#include "net/records/audiopacket.h"

#include "net/datagram/wirebytes.h"

using namespace WireBytes;

qint64 AudioPacket::signedPosition(quint32 field)
{
    // The cast to qint32 wraps the top of the range: 0xFFFFFFFF becomes -1, while 0xFFFF0000
    // itself stays 4294901760.
    return field > 0xffff0000u ? qint64(qint32(field)) : qint64(field);
}

void AudioPacket::writeHead(char *out) const
{
    MediaPacketHeader head = header;
    head.type = quint8(MediaPacketType::Audio);
    head.write(out);
    // The shared head ends at byte 5, so these two bytes would otherwise keep whatever the
    // caller's buffer held.
    putU16(out, 6, 0);
    putU32(out, 8, referencePosition);
    putU32(out, 12, referenceCounter);
    putU32(out, 16, startGranule);
    putU32(out, 20, sampleRate);
    putU16(out, 24, codec);
    putU16(out, 26, channels);
    putU16(out, 28, headerNumber);
    putU16(out, 30, transportFlags);
}

bool AudioPacket::read(const char *data, qint64 length, AudioPacket *out)
{
    if (!data || length < HeadSize)
        return false;
    out->header = MediaPacketHeader::read(data);
    out->referencePosition = getU32(data, 8);
    out->referenceCounter = getU32(data, 12);
    out->startGranule = getU32(data, 16);
    out->sampleRate = getU32(data, 20);
    out->codec = getU16(data, 24);
    out->channels = getU16(data, 26);
    out->headerNumber = getU16(data, 28);
    out->transportFlags = getU16(data, 30);
    return true;
}
