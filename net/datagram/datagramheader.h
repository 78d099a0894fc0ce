#pragma once

#include <QtGlobal>

// The 16-byte head of every datagram of the media and broker traffic, followed by at most
// 496 payload bytes.
struct DatagramHeader
{
    enum Flag : quint8 {
        LastFragment = 0x01,
        // The receiver resets its reassembly before handling the datagram.
        AllPorts = 0x02,
        ConnectionMessage = 0x08,
    };

    enum class Check {
        Ok,
        BadSize, // under 16 or over 512 bytes
        BadHead, // wrong marker, or a length field that differs from the size
    };

    static constexpr int Size = 16;
    static constexpr int MaxDatagram = 512;
    static constexpr int MaxPayload = MaxDatagram - Size;
    static constexpr quint8 Marker = 0xB7;

    quint8 marker = Marker;
    quint8 flags = 0;
    quint16 length = 0; // whole datagram, head included
    quint16 id = 0;
    quint16 offset = 0; // of this fragment's payload within the message
    quint32 clock = 0;  // sender's millisecond clock when framed
    quint32 echo = 0;   // last clock value received from the peer

    // Writes the 16 head bytes to out.
    void write(char *out) const;
    // Reads the head of a datagram of size bytes and checks size, marker and length.
    static Check read(const char *data, qint64 size, DatagramHeader *out);

    int payloadSize() const { return int(length) - Size; }
};

// Frames the next fragment of a message into out (at least 512 bytes): head from base (id,
// flags for all-ports mode, clock, echo) with the given offset, length and last flag, then
// the payload. remaining is the number of message bytes from data on. Returns the datagram
// length.
int frameFragment(char *out, const DatagramHeader &base, quint16 offset, const char *data,
                  quint32 remaining);
