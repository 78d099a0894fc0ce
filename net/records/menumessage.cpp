/*
 * Builds and parses the choice list message, and supplies the Latin-1 conversion for its texts.
 * Writing converts the items first to learn the total size, then fills one buffer of exactly that
 * size. Reading walks the same layout and accepts it only if the counted texts end exactly where
 * the length field says.
 */
#include "net/records/menumessage.h"

#include "net/datagram/wirebytes.h"
#include "net/records/mediapacketheader.h"

#include <QVector>

#include <algorithm>
#include <cstring>

using namespace WireBytes;

QByteArray controlLatin1(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Going through UCS-4 turns a surrogate pair into one code point, so such a character gives
    // one "?" and not two.
    for (const uint code : text.toUcs4())
        bytes.append(code == 0 || code > 0xFF ? '?' : char(code));
    return bytes;
}

QByteArray MenuMessage::toBytes() const
{
    if (items.size() > MaxItems)
        return QByteArray();
    QVector<QByteArray> texts;
    texts.reserve(items.size());
    qint64 total = HeadSize;
    for (const QString &item : items) {
        texts.append(controlLatin1(item));
        total += texts.last().size() + 1;
        // Checked after each item, so an oversized list stops early and the narrowing of total to
        // 16 bits below loses nothing.
        if (total > MaxPacket)
            return QByteArray();
    }
    // The zero fill supplies the items' NULs, which the copy loop only steps over: "A" and "BC"
    // start at 64 and 66, and the total is 69.
    QByteArray out(int(total), '\0');
    char *bytes = out.data();
    MediaPacketHeader head;
    head.type = quint8(MediaPacketType::MenuMessage);
    head.length = quint16(total);
    head.write(bytes);
    putU32(bytes, 8, id);
    putU16(bytes, 12, quint16(items.size()));
    putU16(bytes, 14, current);
    const QByteArray titleText = controlLatin1(title);
    // With its NUL the title must fit before the field's last byte, which stays 0.
    if (titleText.size() + 1 < TitleBytes)
        std::memcpy(bytes + TitleOffset, titleText.constData(), size_t(titleText.size()));
    int offset = HeadSize;
    for (const QByteArray &text : qAsConst(texts)) {
        std::memcpy(bytes + offset, text.constData(), size_t(text.size()));
        offset += text.size() + 1;
    }
    return out;
}

bool MenuMessage::read(const char *data, qint64 length, MenuMessage *out)
{
    if (!data || !out || length < HeadSize)
        return false;
    const MediaPacketHeader head = MediaPacketHeader::read(data);
    if (head.type != quint8(MediaPacketType::MenuMessage) || head.length < HeadSize
        || head.length > length)
        return false;
    const int count = getU16(data, 12);
    const char *titleField = data + TitleOffset;
    // The field spans bytes 16 to 63, inside the head already checked; without a NUL all 48 bytes
    // are the title.
    const char *titleEnd = std::find(titleField, titleField + TitleBytes, '\0');
    QStringList items;
    const char *at = data + HeadSize;
    const char *end = data + head.length;
    for (int i = 0; i < count; ++i) {
        const char *stop = std::find(at, end, '\0');
        if (stop == end)
            return false;
        items.append(QString::fromLatin1(at, int(stop - at)));
        at = stop + 1;
    }
    if (at != end)
        return false;
    // The caller's record is first touched here, so a refused message leaves it unchanged.
    out->id = getU32(data, 8);
    out->current = getU16(data, 14);
    out->title = QString::fromLatin1(titleField, int(titleEnd - titleField));
    out->items = items;
    return true;
}
