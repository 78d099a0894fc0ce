// The datagram server's sender filtering: candidate sockets for a peer, then an active one,
// and the relay heard on the broker socket. Each input runs three times: without a relay,
// with a relay known while the peer is tried directly, and while the relay is tried. The
// input is a run of datagrams, each preceded by a control byte (which socket it arrives on,
// which sender it seems to come from, how far the clock moves) and a 16-bit size. The
// sockets are never started: their receive handling is driven directly. Every fragment that
// reaches the reassembly, and every packet that reaches the connector, must have passed the
// filter as a model of it says: before a peer answers, a candidate hears the host it was
// opened for; once one has, only that socket and that exact address count; the broker socket
// hears the relay's exact address alone, and only while the relay is tried or in use.
#include "net/datagram/datagramheader.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"
#include "net/datagram/iudpdatareader.h"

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
// The relay runs on the broker's host beside it, on a port of its own.
constexpr quint16 RelayPort = 53000;
const QList<quint16> ExtraPorts{52001, 52002};

enum class Mode { NoRelay, RelayKnown, RelayTried };

bool sameAddress(const HxHostAddress &a, const HxHostAddress &b)
{
    return a.host() == b.host() && a.port() == b.port();
}

// A socket that is addressed but never bound: no thread, no descriptor.
class UnboundSocket : public HxUdpBaseSocket
{
public:
    bool startSocket() override { return true; }
    bool sendUdpTo(const char *, int, const HxHostAddress &) override { return true; }
};

// What the filter must let through, kept apart from the server's own state.
struct FilterModel
{
    HxUdpBaseSocket *broker = nullptr;
    HxHostAddress relay;
    bool relaySet = false;
    bool relayTried = false;
    // The socket whose datagram is being handled, and its sender.
    HxUdpBaseSocket *socket = nullptr;
    HxHostAddress sender;
    // Set when the media connection chose a peer.
    HxUdpBaseSocket *active = nullptr;
    HxHostAddress activeAddress;

    bool relayListened() const { return relaySet && (relayTried || active == broker); }

    void checkFragment(const HxHostAddress &from) const
    {
        if (!sameAddress(from, sender))
            std::abort();
        if (socket == broker) {
            if (!relayListened() || !sameAddress(from, relay))
                std::abort();
        } else if (active) {
            if (socket != active || !sameAddress(from, activeAddress))
                std::abort();
        } else if (from.host() != socket->target()->host()) {
            std::abort();
        }
    }
};

class TestServer : public HxUdpServer
{
public:
    using HxUdpServer::HxUdpServer;
    std::int64_t now = 0;
    FilterModel *model = nullptr;
    // The candidates in the order they were made; valid until the next setPeerAddress.
    std::vector<HxUdpBaseSocket *> made;

    void receiveFragment(const DatagramHeader &header, const char *payload,
                         const HxHostAddress &sender) override
    {
        model->checkFragment(sender);
        HxUdpServer::receiveFragment(header, payload, sender);
    }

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
    FilterModel *model = nullptr;
    void receiveMessage(const char *data, int length, const HxHostAddress &sender) override
    {
        if (length <= 0 || length > int(HxUdpServer::MaxMessage))
            std::abort();
        // Media only from the hosts the sockets were opened for: the peer, or the relay on
        // the broker's host; never from anyone else.
        if (sender.host() != PeerHost && sender.host() != BrokerHost)
            std::abort();
        // The media connection makes the socket of a first reply the active one.
        if (server->hasActivePeerSocket() || !(data[0] & 1))
            return;
        server->selectActivePeer();
        if (!server->hasActivePeerSocket())
            return;
        // The reply's socket, with the exact address it came from.
        model->active = model->socket;
        model->activeAddress.assign(model->sender);
        if (!sameAddress(*server->peerAddress(), model->sender))
            std::abort();
    }
    void receiveError(int) override {}
    void sendError(int) override {}
    // Broker packets only from the broker's exact address.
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
    FilterModel model;
    TestServer server{&sink, &sink};
    // Picked by control bits 0x0C, and 0x80 for the second four.
    std::array<HxHostAddress, 8> senders{
        HxHostAddress(PeerHost, PeerPort),      HxHostAddress(PeerHost, 40000),
        HxHostAddress(BrokerHost, BrokerPort),  HxHostAddress(StrangerHost, PeerPort),
        HxHostAddress(BrokerHost, RelayPort),   HxHostAddress(BrokerHost, 40000),
        HxHostAddress(StrangerHost, RelayPort), HxHostAddress(PeerHost, RelayPort)};
    Fixture()
    {
        sink.server = &server;
        sink.model = &model;
        server.model = &model;
        server.brokerSocket()->setTarget(HxHostAddress(BrokerHost, BrokerPort));
        model.broker = server.brokerSocket();
        model.relay.assign(HxHostAddress(BrokerHost, RelayPort));
    }
};

void runOnce(Fixture &fixture, Mode mode, const std::uint8_t *data, std::size_t size)
{
    TestServer &server = fixture.server;
    FilterModel &model = fixture.model;
    server.reset();
    server.now = 0;
    server.made.clear();
    model.relaySet = mode != Mode::NoRelay;
    model.relayTried = mode == Mode::RelayTried;
    model.active = nullptr;
    model.socket = nullptr;
    server.setRelayAddress(model.relaySet ? model.relay : HxHostAddress());
    // The broker client tries the relay with its address alone as the peer.
    const bool opened = model.relayTried
                            ? server.setPeerAddress(model.relay, {})
                            : server.setPeerAddress(HxHostAddress(PeerHost, PeerPort), ExtraPorts);
    const std::size_t candidates = model.relayTried ? 1 : 3;
    if (!opened || server.made.size() != candidates)
        std::abort();
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        // Control bits: 0x03 the socket (broker or a candidate), 0x0C and 0x80 the sender,
        // 0x70 how far the clock moves.
        HxUdpBaseSocket *socket = server.brokerSocket();
        if ((control & 0x03) != 0)
            socket = server.made[std::size_t((control & 0x03) - 1) % server.made.size()];
        const std::size_t sender = ((control >> 2) & 0x03) | ((control & 0x80) ? 4 : 0);
        socket->assignLastSender(fixture.senders[sender]);
        model.socket = socket;
        model.sender.assign(fixture.senders[sender]);
        server.now += ((control >> 4) & 0x07) * 200;
        const QByteArray datagram(reinterpret_cast<const char *>(data + at), int(take));
        server.receiveDatagram(datagram, socket);
        at += take;
    }
    server.closePeerSockets();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Fixture fixture;
    for (Mode mode : {Mode::NoRelay, Mode::RelayKnown, Mode::RelayTried})
        runOnce(fixture, mode, data, size);
    return 0;
}
