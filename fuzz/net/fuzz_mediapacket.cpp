// Media-message parsing: a reassembled message through the media checks and the reader of
// its type, and into a packet ring.
#include "net/hxmediaringbuffer.h"
#include "net/mediapacketheader.h"
#include "net/statusreport.h"
#include "net/textmessage.h"
#include "net/videopacket.h"

#include <cstdint>
#include <cstdlib>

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
