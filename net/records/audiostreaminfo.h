#pragma once

#include "net/records/mediapacketheader.h"

#include <QByteArray>

// Media type 8, 32 bytes: what the sender's audio stream will be, sent before its first
// audio packet so that a receiver can build the codec headers itself.
struct AudioStreamInfo
{
    static constexpr int Size = 32;

    MediaPacketHeader header; // type 8, length 32
    double sampleRate = 48000.0;
    quint32 bitrate = 0; // bit/s as configured, before the encoder's rounding
    quint16 channels = 2;
    quint16 codec = 5;
    quint8 flags = 1; // bit 0 goes to the receiver's makeHeaders

    QByteArray toBytes() const;
    // False below 32 bytes.
    static bool read(const char *data, qint64 length, AudioStreamInfo *out);
};
