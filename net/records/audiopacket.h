#pragma once

#include "net/records/mediapacketheader.h"

#include <QtGlobal>

// Media type 1: a 32-byte head followed by one Vorbis packet record. The transport position
// of a decoded frame is referencePosition + (its granule position - referenceCounter).
struct AudioPacket
{
    static constexpr int HeadSize = 32;
    static constexpr quint16 VorbisCodec = 5;
    static constexpr quint16 StereoChannels = 2;
    // Transport flags the sender never passes on; RestartFlag marks a restarted stream.
    static constexpr quint16 RestartFlag = 0x40;
    static constexpr quint16 ClearedFlags = 0x40 | 0x80;

    MediaPacketHeader header; // type 1, length = 32 + record bytes
    quint32 referencePosition = 0;
    quint32 referenceCounter = 0;
    quint32 startGranule = 0;
    quint32 sampleRate = 48000;
    quint16 codec = VorbisCodec;
    quint16 channels = StereoChannels;
    quint16 headerNumber = 0; // 1..3 for the codec headers, 0 for audio
    quint16 transportFlags = 0;

    // The reference position field read as a signed position: values above 0xffff0000 are
    // small negative ones.
    static qint64 signedPosition(quint32 field);

    // Writes the 32-byte head into out; type is set here, the length field is taken from
    // header.length.
    void writeHead(char *out) const;
    // Reads the head of a packet whose length field (already checked against the received
    // bytes) is length; false below 32 bytes.
    static bool read(const char *data, qint64 length, AudioPacket *out);
};
