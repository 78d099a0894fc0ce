// Datagram reception and reassembly: the input is a run of datagrams, each preceded by one
// control byte (which socket address it seems to come from, how far the clock moves) and a
// 16-bit size, fed through the server's checks into the reassembly. Every delivered message
// is run through the media checks as the media connection would.
#include "net/broker/brokerpacket.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"
#include "net/datagram/iudpdatareader.h"
#include "net/records/mediapacketheader.h"
#include "net/records/textmessage.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

class Sink : public IUdpDataReader, public IBaseSocketReceiver
{
public:
    void receiveMessage(const char *data, int length, const HxHostAddress &) override
    {
        if (length <= 0 || length > 0xFFFF)
            std::abort();
        MediaPacketHeader header;
        if (checkMediaPacket(data, length, &header) == 0
            && header.type == quint8(MediaPacketType::TextMessage))
            TextMessage::read(data, length);
    }
    void receiveError(int) override {}
    void sendError(int) override {}
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *) override
    {
        if (datagram.size() != BrokerPacket::Size)
            std::abort();
    }
    void logSocketMessage(const QString &) override {}
};

class ClockedServer : public HxUdpServer
{
public:
    using HxUdpServer::HxUdpServer;
    std::int64_t now = 0;

protected:
    std::int64_t clockMs() const override { return now; }
};

struct Fixture
{
    Sink sink;
    ClockedServer server{&sink, &sink};
    HxHostAddress broker{QStringLiteral("127.0.0.3"), 51111};
    HxHostAddress stranger{QStringLiteral("127.0.0.9"), 4000};
    Fixture() { server.brokerSocket()->setTarget(broker); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Fixture fixture;
    ClockedServer &server = fixture.server;
    HxUdpBaseSocket *socket = server.brokerSocket();
    server.reset();
    server.now = 0;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        socket->assignLastSender((control & 0x80) ? fixture.stranger : fixture.broker);
        server.now += (control & 0x7F) * 20;
        const QByteArray datagram(reinterpret_cast<const char *>(data + at), int(take));
        server.receiveDatagram(datagram, socket);
        at += take;
    }
    return 0;
}
