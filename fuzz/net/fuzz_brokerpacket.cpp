// Broker-packet parsing: any datagram through the client's checks; a packet that passes
// must survive a write and read back unchanged.
#include "net/broker/brokerpacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    BrokerPacket packet;
    const auto check
        = BrokerPacket::read(reinterpret_cast<const char *>(data), qint64(size), &packet);
    if (check != BrokerPacket::Check::Ok)
        return 0;
    if (size != std::size_t(BrokerPacket::Size))
        std::abort();
    if (packet.name.size() > BrokerPacket::TextSize || packet.text.size() > BrokerPacket::TextSize)
        std::abort();
    // A field without its NUL reads as 64 characters, which the writer shortens.
    if (packet.name.size() == BrokerPacket::TextSize
        || packet.text.size() == BrokerPacket::TextSize)
        return 0;
    const QByteArray again = packet.toBytes();
    BrokerPacket reread;
    if (BrokerPacket::read(again.constData(), again.size(), &reread) != BrokerPacket::Check::Ok)
        std::abort();
    if (reread.type != packet.type || reread.ipv4 != packet.ipv4 || reread.port != packet.port
        || reread.publicPort != packet.publicPort || reread.name != packet.name
        || reread.text != packet.text)
        std::abort();
    BrokerPacket::ipv4Text(packet.ipv4);
    brokerPacketTypeName(packet.type);
    return 0;
}
