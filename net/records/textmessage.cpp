/*
 * Packs a control text behind the shared head and unpacks it again, with an empty result standing
 * for failure in both directions.
 */
#include "net/records/textmessage.h"

#include "net/datagram/wirebytes.h"
#include "net/records/mediapacketheader.h"

#include <cstring>

namespace TextMessage {

QByteArray build(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || bytes.size() > MaxTextBytes)
        return QByteArray();
    // The extra zero byte is the terminator; the largest packet is 6 + 16382 + 1 = 16389 bytes,
    // which fits the 16-bit length.
    QByteArray packet(HeadSize + bytes.size() + 1, '\0');
    MediaPacketHeader head;
    head.type = quint8(MediaPacketType::TextMessage);
    head.length = quint16(packet.size());
    head.write(packet.data());
    std::memcpy(packet.data() + HeadSize, bytes.constData(), size_t(bytes.size()));
    return packet;
}

QString read(const char *data, qint64 size)
{
    if (!data || size < MinPacket)
        return QString();
    const int length = WireBytes::getU16(data, 2);
    if (length < MinPacket || length > MaxPacket || length > size || data[length - 1] != '\0')
        return QString();
    // The NUL required at length - 1 keeps strlen inside the packet.
    return QString::fromUtf8(data + HeadSize, int(std::strlen(data + HeadSize)));
}

} // namespace TextMessage
