#pragma once

#include "net/records/mediapacketheader.h"

#include <QByteArray>

// Media type 7: a 32-byte report about a failure or state of one of the performer's
// streams.
struct StatusReport
{
    enum Category : quint32 {
        Transmitter = 1,
        AudioReceive = 2,
        VideoReceive = 8,
    };

    static constexpr int Size = 32;

    MediaPacketHeader header; // type 7, length 32
    double extra = 0.0;
    quint32 value = 0; // a codec id, an error code or a count
    quint32 category = 0;
    quint32 code = 0;

    QByteArray toBytes() const;
    // False below 32 bytes.
    static bool read(const char *data, qint64 length, StatusReport *out);
};
