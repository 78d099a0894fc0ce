#pragma once

#include <QtGlobal>

// Byte 1 of every media packet.
enum class MediaPacketType : quint8 {
    Audio = 1,
    Video = 2,
    Reserved = 3, // no record; refused while not connected like audio and video
    StatusReport = 7,
    AudioStreamInfo = 8,
    ValueMessage = 9,
    MenuMessage = 10,
    TextMessage = 11,
};

// The six-byte head of every media packet.
struct MediaPacketHeader
{
    enum Flag : quint8 {
        ReceiveErrorFlag = 0x02, // a datagram-layer receive error since the last packet
        SendErrorFlag = 0x04,    // a send error since the last packet
        PlayoutErrorFlag = 0x08, // a playout or decoding error since the last packet
        VideoLossFlag = 0x20,    // a video packet from the peer went missing
        AudioLossFlag = 0x40,    // an audio packet from the peer went missing
    };

    static constexpr int Size = 6;
    static constexpr quint8 Marker = 0xA9;
    // The length field has 16 bits.
    static constexpr int MaxPacket = 0xFFFF;
    // The largest message the receiving side accepts from the datagram layer.
    static constexpr int MaxDelivered = 0x20006;

    quint8 marker = 0; // set when the packet is queued; builders leave 0
    quint8 type = 0;
    quint16 length = 0; // whole packet, head included
    quint8 streamCounter = 0;
    quint8 flags = 0;

    void write(char *out) const;
    // out must hold at least Size bytes.
    static MediaPacketHeader read(const char *in);
};

// Smallest length field that each received type needs for every field its reader uses;
// 6 for types whose reader needs only the head.
int minimumMediaPacketLength(quint8 type);

// Checks a received media message before any reader looks at it: a message, marker 0xA9,
// a length field from 6 to the delivered size, at most 0x20006 delivered bytes, and the
// minimum length of its type. Returns 0 and fills header when it passes, else 4096
// (HxNetError::MalformedMedia). A text message of a wrong length is not refused here: it
// reads as an empty text.
int checkMediaPacket(const char *data, qint64 size, MediaPacketHeader *header = nullptr);
