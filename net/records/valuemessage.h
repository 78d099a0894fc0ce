#pragma once

#include <QByteArray>
#include <QString>

// Media type 9, both directions: one of the performer's values, its id, a class and its
// name. 72 bytes; the media connection fills marker, stream counter and flags.
struct ValueMessage
{
    static constexpr int Size = 72;
    // What a reader needs: the head, the value and the id.
    static constexpr int MinLength = 20;
    static constexpr int NameOffset = 24;
    static constexpr int NameBytes = 48;

    double value = 0.0;
    quint32 id = 0;
    quint16 valueClass = 0;
    QString name;

    // Any thread. The name as Latin-1 ("?" for characters above 255), cut to 47 characters
    // and NUL-terminated.
    QByteArray toBytes() const;
    // Any thread. False for another type or a length field below 20 or above length; the
    // class and the name are read only from a whole 72-byte message.
    static bool read(const char *data, qint64 length, ValueMessage *out);
};
