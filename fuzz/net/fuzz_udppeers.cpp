// The datagram server's sender filtering: candidate sockets for a peer, then an active one.
// The input is a run of datagrams, each preceded by a control byte (which socket it arrives
// on, which sender it seems to come from, how far the clock moves) and a 16-bit size. The
// sockets are never started: their receive handling is driven directly. Whatever reaches the
// media reader or the connector must have passed the filter.
#include "net/hxhostaddress.h"
#include "net/hxudpbasesocket.h"
#include "net/hxudpserver.h"
#include "net/iudpdatareader.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const QString PeerHost = QStringLiteral("127.0.0.2");
const QString BrokerHost = QStringLiteral("127.0.0.3");
const QString StrangerHost = QStringLiteral("127.0.0.9");
constexpr quint16 BrokerPort = 51111;
constexpr quint16 PeerPort = 52000;
const QList<quint16> ExtraPorts{52001, 52002};
constexpr int Candidates = 3;

// A socket that is addressed but never bound: no thread, no descriptor.
class UnboundSocket : public HxUdpBaseSocket
{
public:
    bool startSocket() override { return true; }
    bool sendUdpTo(const char *, int, const HxHostAddress &) override { return true; }
};

class TestServer : public HxUdpServer
{
public:
    using HxUdpServer::HxUdpServer;
    std::int64_t now = 0;
    // The candidates in the order they were made; valid until the next setPeerAddress.
    std::vector<HxUdpBaseSocket *> made;

protected:
    std::int64_t clockMs() const override { return now; }
    HxUdpBaseSocket *createPeerSocket() override
    {
        made.push_back(new UnboundSocket);
        return made.back();
    }
};

class Sink : public IUdpDataReader, public IBaseSocketReceiver
{
public:
    TestServer *server = nullptr;
    void receiveMessage(const char *data, int length, const HxHostAddress &sender) override
    {
        if (length <= 0 || length > int(HxUdpServer::MaxMessage))
            std::abort();
        // Media only from the hosts the sockets were opened for: the peer, or the broker
        // relaying on its own socket; never from anyone else.
        if (sender.host() != PeerHost && sender.host() != BrokerHost)
            std::abort();
        // The media connection makes the socket of a first reply the active one.
        if (!server->hasActivePeerSocket() && (data[0] & 1))
            server->selectActivePeer();
    }
    void receiveError(int) override {}
    void sendError(int) override {}
    void receiveDatagram(const QByteArray &, HxUdpBaseSocket *socket) override
    {
        const HxHostAddress *sender = socket->lastSender();
        if (sender->host() != BrokerHost || sender->port() != BrokerPort)
            std::abort();
    }
    void logSocketMessage(const QString &) override {}
};

struct Fixture
{
    Sink sink;
    TestServer server{&sink, &sink};
    std::array<HxHostAddress, 4> senders{
        HxHostAddress(PeerHost, PeerPort), HxHostAddress(PeerHost, 40000),
        HxHostAddress(BrokerHost, BrokerPort), HxHostAddress(StrangerHost, PeerPort)};
    Fixture()
    {
        sink.server = &server;
        server.brokerSocket()->setTarget(HxHostAddress(BrokerHost, BrokerPort));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Fixture fixture;
    TestServer &server = fixture.server;
    server.reset();
    server.now = 0;
    server.made.clear();
    if (!server.setPeerAddress(HxHostAddress(PeerHost, PeerPort), ExtraPorts)
        || server.made.size() != std::size_t(Candidates))
        std::abort();
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        // Control bits: 0x03 the socket (broker or a candidate), 0x0C the sender, 0x70 how
        // far the clock moves.
        HxUdpBaseSocket *socket = server.brokerSocket();
        if ((control & 0x03) != 0)
            socket = server.made[std::size_t((control & 0x03) - 1)];
        socket->assignLastSender(fixture.senders[(control >> 2) & 0x03]);
        server.now += ((control >> 4) & 0x07) * 200;
        const QByteArray datagram(reinterpret_cast<const char *>(data + at), int(take));
        server.receiveDatagram(datagram, socket);
        at += take;
    }
    server.closePeerSockets();
    return 0;
}
