#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Media type 10, performer to studio: one choice list with its title, its items and the
// current item. A 64-byte head, then the items as NUL-terminated Latin-1 texts.
struct MenuMessage
{
    static constexpr int HeadSize = 64;
    static constexpr int TitleOffset = 16;
    static constexpr int TitleBytes = 48;
    // The length field has 16 bits, and so has the item count.
    static constexpr int MaxPacket = 0xFFFF;
    static constexpr int MaxItems = 0xFFFF;

    quint32 id = 0;
    quint16 current = 0;
    QString title;
    QStringList items;

    // Any thread. The whole message, or empty when it would exceed 65,535 bytes. A title
    // that needs 48 bytes or more with its NUL leaves the title field empty.
    QByteArray toBytes() const;
    // Any thread. False for another type, a length field below 64 or above length, or items
    // that do not fill the message exactly with the given count of NUL-terminated texts.
    static bool read(const char *data, qint64 length, MenuMessage *out);
};

// Any thread. Text as the control messages carry it: one byte per character, "?" for a
// character above 255 and for an embedded NUL, which would end the text on the wire.
QByteArray controlLatin1(const QString &text);
