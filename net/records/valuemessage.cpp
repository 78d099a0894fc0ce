/*
 * Converts one named value to and from its message. Writing always produces the full 72 bytes,
 * while reading also takes shorter messages that stop after the id. How much is read depends on
 * the length field, not on the number of bytes delivered.
 */
#include "net/records/valuemessage.h"

#include "net/datagram/wirebytes.h"
#include "net/records/mediapacketheader.h"
#include "net/records/menumessage.h"

#include <algorithm>
#include <cstring>

using namespace WireBytes;

QByteArray ValueMessage::toBytes() const
{
    QByteArray out(Size, '\0');
    char *bytes = out.data();
    MediaPacketHeader head;
    head.type = quint8(MediaPacketType::ValueMessage);
    head.length = Size;
    head.write(bytes);
    putF64(bytes, 8, value);
    putU32(bytes, 16, id);
    putU16(bytes, 20, valueClass);
    const QByteArray latin = controlLatin1(name);
    // The last byte of the field stays 0: a longer name arrives cut, still terminated.
    const int copied = std::min(int(latin.size()), NameBytes - 1);
    std::memcpy(bytes + NameOffset, latin.constData(), size_t(copied));
    return out;
}

bool ValueMessage::read(const char *data, qint64 length, ValueMessage *out)
{
    if (!data || !out || length < MinLength)
        return false;
    const MediaPacketHeader head = MediaPacketHeader::read(data);
    if (head.type != quint8(MediaPacketType::ValueMessage) || head.length < MinLength
        || head.length > length)
        return false;
    out->value = getF64(data, 8);
    out->id = getU32(data, 16);
    // Reset first, so that a reused record does not keep the class or name of an earlier message
    // when this one is short.
    out->valueClass = 0;
    out->name.clear();
    if (head.length >= Size) {
        out->valueClass = getU16(data, 20);
        const char *name = data + NameOffset;
        // The name field ends at 24 + 48 = 72, the size just checked, so the search stays inside
        // the message even without a NUL.
        const int bytes = int(std::find(name, name + NameBytes, '\0') - name);
        out->name = QString::fromLatin1(name, bytes);
    }
    return true;
}
