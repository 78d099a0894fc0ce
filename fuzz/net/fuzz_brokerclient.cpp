// The broker client acting on what reaches its broker socket: datagrams while it is idle,
// replies racing the end of its register and start requests, and the steps of the attempt
// that follows a session. The input is a run of records, each a control byte and a datagram,
// either raw (a 16-bit size, then its bytes) or written from a few fields (0x10):
//   0x01  the broker sends it; otherwise a stranger on another host, or with 0x08 one on the
//         broker's host but another port
//   0x02  it answers a request: the records in a row that carry it are the replies to one
//         request, a registration when the first of them has 0x04, else a start
//   0x10  the fields: type, answered type, IPv4 (4 bytes), public and private port (2 each),
//         a text length and the text (used as name and as text)
//   0x20  outside a request: the client takes a step after it, its clock moved on first by
//         300 ms, or by 1 s with 0x40, by 4 s with 0x80, by 5 s with both
// Each request is answered by the broker first (a refused registration, an accepted start),
// so its wait ends at once; the input's replies follow while the request still counts as
// awaited.
//
// What is judged, after every datagram and step: a stranger's datagram changes nothing the
// client shows (the attempt, the registration, the broker's texts); a session is taken only
// from the broker's reply to an outstanding start that names a usable studio; a request ends
// with a status that the broker gave; the registration holds only on the broker's "ok"; a step
// hands the datagram layer only the studio of the session taken (or the relay), and no socket
// for a studio at the client's own address; an attempt ends only on the broker's end of
// session or when it gives up.
//
// Nothing leaves the process: broker and relay have port 0, to which nothing can be sent, and
// the candidate sockets bind an IPv6 address, which they refuse, so whatever studio a reply
// names is never written to; for a studio at the client's own loopback address they bind
// that address, where each must refuse to open, as it would only talk to itself. Each input leaves
// the client idle and unregistered, as it found it.
#include "fuzz/net/connectionstandins.h"
#include "net/broker/brokerpacket.h"
#include "net/broker/hxudpconnect.h"
#include "net/connection/hxmediasocket.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

const HxHostAddress Broker(QStringLiteral("127.0.0.2"), 0);
const HxHostAddress Relay(QStringLiteral("127.0.0.3"), 0);
const HxHostAddress OtherHost(QStringLiteral("127.0.0.9"), 0);
const HxHostAddress OtherPort(QStringLiteral("127.0.0.2"), 51111);
// Where the client's own sockets bind.
const QString OwnHost = QStringLiteral("127.0.0.1");
constexpr quint16 LocalPort = 51113;
// More requests in one input add time, not cases: each registration restarts the broker
// socket's thread.
constexpr int MaxRequests = 4;
constexpr int StatusNoAddress = -7;
constexpr int StatusUnexpected = -8;
constexpr int Register = int(BrokerPacketType::Register);
constexpr int Start = int(BrokerPacketType::Start);
constexpr int SessionId = int(BrokerPacketType::SessionId);
constexpr int EndSession = int(BrokerPacketType::EndSession);
constexpr int Ok = int(BrokerPacketType::Ok);

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_brokerclient: %s\n", what);
    std::abort();
}

std::atomic<std::int64_t> clockMs{1000000};

// The client with two seams: its 300 ms timer does nothing (the target runs the steps), and
// the datagram layer's first line on the GUI thread after a request was asked for, which is
// the request being written, lets the replies arrive before the wait first looks for one.
class ProbedClient : public HxUdpConnect
{
public:
    explicit ProbedClient(HxMediaSocket *socket)
        : HxUdpConnect(socket, [] { return clockMs.load(); })
    {}

    void logSocketMessage(const QString &text) override
    {
        HxUdpConnect::logSocketMessage(text);
        if (QThread::currentThread() == thread())
            answerRequest();
    }

    // GUI thread. Runs what was set for the request in flight, once; false when nothing was.
    bool answerRequest()
    {
        const std::function<void()> run = std::exchange(requestSent, nullptr);
        if (run)
            run();
        return bool(run);
    }

    std::function<void()> requestSent;

protected:
    void timerEvent(QTimerEvent *) override {}
};

struct Record
{
    QByteArray bytes;
    const HxHostAddress *sender;
    std::uint8_t control;
};

// What the client shows.
struct Shown
{
    bool connecting;
    bool registered;
    QString errorText;
    QString registerText;

    bool operator!=(const Shown &o) const
    {
        return connecting != o.connecting || registered != o.registered || errorText != o.errorText
               || registerText != o.registerText;
    }
};

// What the broker's replies of this input have allowed so far.
struct Earned
{
    bool startOutstanding = false;
    QString sessionHost; // the studio of the session taken, while its attempt lasts
    bool handedOn = false;
    std::int64_t attemptStart = 0;
    bool endSessionPending = false;
};

struct Rig
{
    Rig()
    {
        static int argc = 1;
        static char name[] = "fuzz_brokerclient";
        static char *argv[] = {name, nullptr};
        // Qt's own event dispatcher rather than glib's: the slices glib keeps for the event
        // loops of the socket threads an input starts outlive them, and the leak check that
        // follows an input with more allocations than frees scans the whole heap.
        qputenv("QT_NO_GLIB", "1");
        app = new QCoreApplication(argc, argv);
        media = new HxMediaSocket(&owner, [this](HxMediaSocket *socket) {
            auto made = std::make_unique<ProbedClient>(socket);
            client = made.get();
            return std::unique_ptr<HxNetConnect>(std::move(made));
        });
        media->installEventFilter(&block);
        server = media->udpServer();
    }

    SilentOwner owner;
    // Keeps the media connection's own timer from running: nothing here connects.
    TimerBlock block;
    QCoreApplication *app = nullptr;
    HxMediaSocket *media = nullptr;
    HxUdpServer *server = nullptr;
    ProbedClient *client = nullptr;
    Earned earned;
};

Rig *rig = nullptr;

void tearDown()
{
    delete rig->media;
    delete rig->app;
}

Shown shown()
{
    return {rig->client->isConnecting(), rig->client->isRegistered(), rig->client->errorReplyText(),
            rig->client->registerReplyText()};
}

bool namesUsableStudio(const BrokerPacket &packet)
{
    const quint32 firstOctet = packet.ipv4 >> 24;
    return firstOctet != 0 && firstOctet < 224 && (packet.port != 0 || packet.publicPort != 0);
}

QByteArray reply(int type, int answered)
{
    BrokerPacket packet;
    packet.type = quint8(type);
    packet.answeredType = quint8(answered);
    return packet.toBytes();
}

// The address the candidate sockets for the studio at studioHost bind: the client's own when
// the studio names it, else one they cannot bind. The broker socket binds the client's own.
void bindCandidatesFor(const QString &studioHost)
{
    static const QHostAddress own(OwnHost);
    static const QHostAddress unbindable(QHostAddress::LocalHostIPv6);
    rig->server->setLocalAddress(studioHost == OwnHost ? own : unbindable);
    rig->server->brokerSocket()->setLocalAddress(own);
}

// A request in flight: the type awaited, and the statuses the broker's replies set.
struct Wait
{
    int awaited = 0;
    int last = 0;
    QSet<int> statuses;
};

// One datagram on the broker socket, as its thread hands it over; wait is the request in
// flight, if any.
void deliver(const Record &record, Wait *wait)
{
    const Shown before = shown();
    HxUdpBaseSocket *socket = rig->server->brokerSocket();
    socket->assignLastSender(*record.sender);
    rig->client->receiveDatagram(record.bytes, socket);
    const Shown after = shown();

    BrokerPacket packet;
    const bool readable = BrokerPacket::read(record.bytes.constData(), record.bytes.size(), &packet)
                          == BrokerPacket::Check::Ok;
    if (record.sender != &Broker || !readable) {
        if (after != before)
            fail(readable ? "a stranger's reply changed the client"
                          : "an unreadable datagram changed the client");
        return;
    }
    if (after.registered != before.registered)
        fail("a reply changed the registration by itself");
    if (before.connecting && !after.connecting)
        fail("a reply ended the attempt before the client's step");
    Earned &earned = rig->earned;
    const bool taken = !before.connecting && after.connecting;
    const bool outstanding = earned.startOutstanding;
    if (taken) {
        if (packet.type != SessionId || packet.answeredType != Start || !outstanding
            || !namesUsableStudio(packet))
            fail("a session was taken from a reply that gives none");
        earned.startOutstanding = false;
        earned.sessionHost = BrokerPacket::ipv4Text(packet.ipv4);
        earned.handedOn = false;
    }
    if (packet.type == EndSession)
        earned.endSessionPending = true;
    if (!wait)
        return;
    // The status the reply leaves, as the broker client's rules give it.
    int status = 0;
    if (packet.type == SessionId) {
        if (taken)
            status = Ok;
        else if (wait->awaited == Start && packet.answeredType == Start && outstanding)
            status = StatusNoAddress;
        else
            return;
    } else if (packet.type == EndSession || packet.answeredType != wait->awaited) {
        return;
    } else if (packet.type > Ok) {
        status = packet.type;
        if (wait->awaited == Start)
            earned.startOutstanding = false;
    } else {
        status = packet.type == Ok ? Ok : StatusUnexpected;
    }
    wait->last = status;
    wait->statuses.insert(status);
}

// One request with the replies that race the end of its wait.
void request(int type, const std::vector<Record> &replies)
{
    // The broker answers first, so that the wait has its answer whatever follows: a refused
    // registration, an accepted start. Should a later reply leave the client waiting again,
    // the broker answers once more.
    const int answerStatus = type == Register ? int(BrokerPacketType::UnexpectedReply) : Ok;
    const Record answer{reply(answerStatus, type), &Broker, 0};
    Wait wait;
    wait.awaited = type;
    bool sent = false;
    rig->client->requestSent = [&] {
        sent = true;
        if (type == Start)
            rig->earned.startOutstanding = true;
        deliver(answer, &wait);
        for (const Record &record : replies)
            deliver(record, &wait);
        if (wait.last < 0)
            deliver(answer, &wait);
    };
    // Should the client wait on, whatever the cause, its event processing brings the answer
    // again (or the replies, had they not come yet): the wait ends after one poll, not three
    // seconds.
    QMetaObject::invokeMethod(
        rig->app,
        [&] {
            if (!rig->client->answerRequest())
                deliver(answer, &wait);
        },
        Qt::QueuedConnection);
    const int status = type == Register ? rig->client->registerUser(Broker, Relay, LocalPort,
                                                                    QStringLiteral("performer"),
                                                                    QStringLiteral("secret"))
                                        : rig->client->connectToStudio(QStringLiteral("123 456"));
    rig->client->requestSent = nullptr;
    QCoreApplication::removePostedEvents(rig->app, QEvent::MetaCall);
    if (!sent) {
        // Refused before anything was sent (an attempt runs): the replies arrive all the same.
        for (const Record &record : replies)
            deliver(record, nullptr);
        return;
    }
    if (!wait.statuses.contains(status))
        fail("a request ended with a status that no reply of the broker gave");
    if (type == Register && rig->client->isRegistered() != (status == Ok))
        fail("the registration does not follow the broker's answer");
    if (type == Start && status != Ok)
        rig->earned.startOutstanding = false;
}

// The attempt is over: the session's studio may no longer be handed on.
void endAttempt()
{
    rig->earned = Earned();
}

void step(std::int64_t moveMs)
{
    clockMs += moveMs;
    Earned &earned = rig->earned;
    const Shown before = shown();
    const bool endSession = earned.endSessionPending;
    if (!earned.handedOn)
        bindCandidatesFor(earned.sessionHost);
    rig->client->step();
    const Shown after = shown();
    if (after.registered != before.registered)
        fail("a step changed the registration");
    if (endSession) {
        endAttempt();
        if (after.connecting)
            fail("the broker's end of session left the attempt running");
        return;
    }
    if (before.connecting && !after.connecting) {
        if (!earned.handedOn || clockMs - earned.attemptStart <= UdpConnectLimits::GiveUpMs)
            fail("an attempt ended before it gave up, with no end of session");
        endAttempt();
        return;
    }
    if (earned.sessionHost.isEmpty() || !after.connecting)
        return;
    if (!earned.handedOn) {
        earned.handedOn = true;
        earned.attemptStart = clockMs;
        if (earned.sessionHost == OwnHost && rig->server->candidateCount() != 0)
            fail("a socket was opened for a studio at the client's own address");
    }
    if (!rig->server->isPeerHost(HxHostAddress(earned.sessionHost, 0))
        && !rig->server->isPeerHost(Relay))
        fail("the datagram layer was handed another studio than the session's");
}

// Back to an idle, unregistered client that has heard of nothing.
void reset()
{
    rig->client->disconnectPeer();
    // Refused by the broker, a registration drops the old one without the pause of an
    // unregister.
    if (rig->client->isRegistered())
        request(Register, {});
    // Takes an end of session still waiting.
    rig->client->step();
    // The datagram layer forgets the studio it was last handed.
    rig->server->setPeerAddress(HxHostAddress(), {});
    // A registration started the broker socket's thread; ended here, what it took is given
    // back within the input that took it (the next registration starts it afresh anyway).
    rig->server->brokerSocket()->stopSocket();
    endAttempt();
}

// What reset() put back is back, so that no input depends on those before it. The broker's
// last texts stay: the client only ever replaces them with others, and shows them only.
void checkReset()
{
    const Shown now = shown();
    if (now.connecting || now.registered)
        fail("the client was not left idle and unregistered");
    if (rig->server->candidateCount() != 0 || rig->server->hasActivePeerSocket())
        fail("a socket for a studio was left open");
}

std::int64_t stepMoveMs(std::uint8_t control)
{
    std::int64_t ms = 300;
    if (control & 0x40)
        ms = 1000;
    if (control & 0x80)
        ms = (control & 0x40) ? 5000 : 4000;
    return ms;
}

// Reads one record at *at; false when the input ends first.
bool readRecord(const std::uint8_t *data, std::size_t size, std::size_t *at, Record *out)
{
    if (*at >= size)
        return false;
    const std::uint8_t control = data[(*at)++];
    out->control = control;
    out->sender = (control & 0x01) ? &Broker : (control & 0x08) ? &OtherPort : &OtherHost;
    if (control & 0x10) {
        if (size - *at < 11)
            return false;
        const std::uint8_t *f = data + *at;
        BrokerPacket packet;
        packet.type = f[0];
        packet.answeredType = f[1];
        packet.ipv4 = quint32(f[2]) << 24 | quint32(f[3]) << 16 | quint32(f[4]) << 8 | f[5];
        packet.publicPort = quint16(f[6] | f[7] << 8);
        packet.port = quint16(f[8] | f[9] << 8);
        const std::size_t length = std::min<std::size_t>(f[10], size - *at - 11);
        packet.text = QString::fromLatin1(reinterpret_cast<const char *>(f + 11), int(length));
        packet.name = packet.text;
        out->bytes = packet.toBytes();
        *at += 11 + length;
        return true;
    }
    if (size - *at < 2)
        return false;
    const std::size_t length = std::size_t(data[*at]) | (std::size_t(data[*at + 1]) << 8);
    *at += 2;
    const std::size_t take = std::min(length, size - *at);
    out->bytes = QByteArray(reinterpret_cast<const char *>(data + *at), int(take));
    *at += take;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!rig) {
        rig = new Rig;
        std::atexit(tearDown);
        bindCandidatesFor(QString());
        // A first registration, refused, sets the user and the relay every input starts with.
        request(Register, {});
    }
    std::vector<Record> replies;
    int requestType = 0;
    int requests = 0;
    const auto runRequest = [&] {
        if (requests < MaxRequests) {
            ++requests;
            request(requestType, replies);
        } else {
            for (const Record &record : replies)
                deliver(record, nullptr);
        }
        replies.clear();
        requestType = 0;
    };
    std::size_t at = 0;
    Record record;
    while (readRecord(data, size, &at, &record)) {
        if (record.control & 0x02) {
            if (requestType == 0)
                requestType = (record.control & 0x04) ? Register : Start;
            replies.push_back(record);
            continue;
        }
        if (requestType != 0)
            runRequest();
        deliver(record, nullptr);
        if (record.control & 0x20)
            step(stepMoveMs(record.control));
    }
    if (requestType != 0)
        runRequest();
    // Put back here rather than before the next input, so that what the putting back runs
    // counts for this input alone.
    reset();
    checkReset();
    return 0;
}
