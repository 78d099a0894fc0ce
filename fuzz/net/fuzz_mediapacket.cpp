// Media-message parsing: a reassembled message through the media checks and the reader of
// its type, and into a packet ring.
#include "net/connection/hxmediaringbuffer.h"
#include "net/records/mediapacketheader.h"
#include "net/records/menumessage.h"
#include "net/records/statusreport.h"
#include "net/records/textmessage.h"
#include "net/records/valuemessage.h"
#include "net/records/videopacket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a value message says survives being written again, whatever else it held.
void checkValue(const char *bytes, int length)
{
    ValueMessage value;
    if (!ValueMessage::read(bytes, length, &value))
        return;
    if (value.name.size() > ValueMessage::NameBytes)
        std::abort();
    const QByteArray again = value.toBytes();
    ValueMessage reread;
    if (again.size() != ValueMessage::Size
        || !ValueMessage::read(again.constData(), again.size(), &reread) || reread.id != value.id
        || !sameBits(reread.value, value.value) || reread.valueClass != value.valueClass)
        std::abort();
}

// A menu that reads has items that fill it exactly, so writing it again gives a message of
// the same length with the same items.
void checkMenu(const char *bytes, int length)
{
    MenuMessage menu;
    if (!MenuMessage::read(bytes, length, &menu))
        return;
    const QByteArray again = menu.toBytes();
    MenuMessage reread;
    if (again.size() != MediaPacketHeader::read(bytes).length
        || !MenuMessage::read(again.constData(), again.size(), &reread)
        || reread.items != menu.items || reread.id != menu.id || reread.current != menu.current)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const QString text = TextMessage::read(bytes, qint64(size));
    if (text.size() > TextMessage::MaxPacket)
        std::abort();
    MediaPacketHeader header;
    if (checkMediaPacket(bytes, qint64(size), &header) != 0)
        return 0;
    if (header.length > size || header.length < MediaPacketHeader::Size)
        std::abort();
    switch (MediaPacketType(header.type)) {
    case MediaPacketType::Video: {
        VideoPacket video;
        if (!VideoPacket::read(bytes, header.length, &video))
            std::abort();
        break;
    }
    case MediaPacketType::StatusReport: {
        StatusReport report;
        if (!StatusReport::read(bytes, header.length, &report))
            std::abort();
        break;
    }
    case MediaPacketType::ValueMessage: {
        ValueMessage value;
        // The media checks guarantee the head, the value and the id.
        if (!ValueMessage::read(bytes, header.length, &value))
            std::abort();
        checkValue(bytes, header.length);
        break;
    }
    case MediaPacketType::MenuMessage:
        checkMenu(bytes, header.length);
        break;
    default:
        break;
    }
    static HxMediaRingbuffer ring;
    ring.setCapacity(100000);
    ring.put(bytes, qint64(size));
    if (ring.byteCount() > 100000)
        std::abort();
    while (ring.hasData()) {
        const QByteArray packet = ring.take();
        if (packet.isEmpty())
            std::abort();
    }
    return 0;
}
