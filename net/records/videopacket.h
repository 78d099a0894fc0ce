#pragma once

#include "net/records/mediapacketheader.h"

#include <QByteArray>

// Media type 2: a 24-byte head and one encoded frame.
struct VideoPacket
{
    static constexpr int HeadSize = 24;
    static constexpr quint8 Vp8Codec = 2;
    static constexpr quint8 DefaultFrameRate = 18;

    MediaPacketHeader header; // type 2, length = frame bytes + 24
    quint32 position = 0;
    quint32 transportFlags = 0;
    quint8 codec = Vp8Codec;
    quint8 frameRate = DefaultFrameRate;
    quint16 codecHeader = 0; // 1 for a codec header packet; VP8 frames carry 0
    quint16 width = 0;
    quint16 height = 0;

    // The position field: the camera frame's position when it is 0 or more, else the
    // transport's sample position truncated toward zero, low 32 bits.
    static quint32 positionField(qint64 framePosition, double transportSamplePosition);

    // The whole packet with frame appended; empty when frame is empty or the packet would
    // pass 65,535 bytes. Type and length are set here.
    QByteArray build(const char *frame, int frameSize) const;
    // Reads the head of a packet whose length field (already checked against the received
    // bytes) is length; false below 24 bytes.
    static bool read(const char *data, qint64 length, VideoPacket *out);
};
