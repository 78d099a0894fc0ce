// The broker client acting on broker replies: whatever arrives while it is idle, and whatever
// answers its start request while it waits (session ID, end of session, error codes, replies
// to other requests, strangers' datagrams). The input is a run of datagrams, each preceded by
// a control byte (0x01 sent by the broker rather than a stranger, 0x02 arrives during the
// start request's wait) and a 16-bit size. Nothing leaves the process: the broker socket is
// addressed but never started, and the client's timer is held back, so an accepted session
// never opens candidate sockets towards the address it names.
#include "net/broker/brokerpacket.h"
#include "net/broker/hxudpconnect.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/ihxmediapacketreceiver.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const HxHostAddress Broker(QStringLiteral("127.0.0.2"), 51111);
const HxHostAddress Stranger(QStringLiteral("127.0.0.9"), 51111);

// Keeps the client's 300 ms step from running on its own: the target runs the steps that
// cannot reach outside.
class TimerBlock : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Timer; }
};

struct Rig
{
    Rig()
    {
        static int argc = 1;
        static char name[] = "fuzz_brokerclient";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        media = new HxMediaSocket(&owner);
        client = dynamic_cast<HxUdpConnect *>(media->netConnect());
        if (!client)
            std::abort();
        client->installEventFilter(&block);
        media->installEventFilter(&block);
        if (!media->udpServer()->brokerSocket()->setTarget(Broker))
            std::abort();
    }

    class Owner : public IHxMediaPacketReceiver
    {
    public:
        void receivePacket(const MediaPacketHeader &, const char *, const HxHostAddress &) override
        {}
    } owner;
    TimerBlock block;
    QCoreApplication *app = nullptr;
    HxMediaSocket *media = nullptr;
    HxUdpConnect *client = nullptr;
};

Rig *rig = nullptr;

void tearDown()
{
    delete rig->media;
    delete rig->app;
}

void feed(const QByteArray &datagram, bool fromBroker)
{
    HxUdpBaseSocket *socket = rig->media->udpServer()->brokerSocket();
    socket->assignLastSender(fromBroker ? Broker : Stranger);
    rig->client->receiveDatagram(datagram, socket);
}

// The client's own step, but only while it has no peer to say hello to.
void safeStep()
{
    if (!rig->client->isConnecting())
        rig->client->step();
}

// The broker's "studio not logged in" answer to the start request.
QByteArray notLoggedIn()
{
    BrokerPacket packet;
    packet.type = 128;
    packet.answeredType = 2;
    return packet.toBytes();
}

bool knownStatus(int status)
{
    return (status >= -8 && status <= -2) || (status >= 127 && status <= 255);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!rig) {
        rig = new Rig;
        std::atexit(tearDown);
    }
    struct Record
    {
        QByteArray bytes;
        bool fromBroker;
    };
    std::vector<Record> duringStart;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | (std::size_t(data[at + 2]) << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        Record record{QByteArray(reinterpret_cast<const char *>(data + at), int(take)),
                      (control & 0x01) != 0};
        at += take;
        if (control & 0x02) {
            duringStart.push_back(record);
        } else {
            feed(record.bytes, record.fromBroker);
            safeStep();
        }
    }
    if (!duringStart.empty()) {
        // The replies arrive while the start request waits, then one that ends the wait for
        // sure: the studio is not logged in.
        for (const Record &record : duringStart) {
            QMetaObject::invokeMethod(
                rig->app, [record] { feed(record.bytes, record.fromBroker); },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            rig->app, [] { feed(notLoggedIn(), true); }, Qt::QueuedConnection);
        const int status = rig->client->connectToStudio(QStringLiteral("123 456"));
        if (!knownStatus(status))
            std::abort();
        QCoreApplication::processEvents();
    }
    // An end of session or a local disconnect leaves the client idle whatever came before.
    rig->client->disconnectPeer();
    rig->client->step();
    if (rig->client->isConnecting())
        std::abort();
    return 0;
}
