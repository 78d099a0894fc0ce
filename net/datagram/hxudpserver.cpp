/*
 * Moves media messages and broker packets between the program and a set of UDP sockets. Outgoing
 * messages are cut into datagrams that go to every candidate socket until one peer is made active,
 * then to that peer alone. Incoming datagrams pass socket, header and sender checks under the
 * receive lock, then go to the connector or to the inherited reassembly, whose reader may call
 * selectActivePeer while its message is being delivered. The broker socket lives as long as the
 * server and doubles as the relay's media path, while candidate sockets are replaced as a group by
 * setPeerAddress.
 */
#include "net/datagram/hxudpserver.h"

#include "core/hxtime.h"
#include "net/broker/brokerpacket.h"
#include "net/datagram/datagramheader.h"
#include "net/datagram/hxneterrors.h"
#include "net/datagram/hxudpbasesocket.h"

#include <algorithm>

namespace {

// The wire's clock field keeps the low 32 bits of the millisecond clock.
quint32 wireClock()
{
    // Wraps about every 49.7 days: a clock of 4294967301 ms gives 5.
    return quint32(quint64(milliClock()));
}

} // namespace

template<typename MakeText> void HxUdpServer::logLimited(LogKind kind, MakeText makeText)
{
    // With no connector there is nowhere to write, so the text is not even built.
    if (m_connector)
        m_logLimiter.write(kind, milliClock(), makeText);
}

HxUdpServer::HxUdpServer(IUdpDataReader *reader, IBaseSocketReceiver *connector)
    : HxUdpReader(reader)
    , m_brokerSocket(new HxUdpBaseSocket(nullptr, QThread::NormalPriority))
    , m_connector(connector)
{
    m_brokerSocket->setStartPriority(QThread::NormalPriority);
    m_brokerSocket->setReceiver(this);
    reset();
    resetStatistics();
    setTimeout(DefaultTimeoutMs);
}

HxUdpServer::~HxUdpServer()
{
    // Done in the destructor body, while the locks and the reassembly still exist for a socket
    // thread that is finishing a datagram. Closing the peers also clears the active socket, which
    // may be the broker socket, before that one is destroyed.
    m_brokerSocket->setReceiver(nullptr);
    closePeerSockets();
    m_brokerSocket->stopSocket();
    m_brokerSocket.reset();
}

void HxUdpServer::setLocalAddress(const QHostAddress &address)
{
    // Kept for the candidates that setPeerAddress creates later; those already open keep the
    // address they were opened with.
    m_localAddress = address;
    m_brokerSocket->setLocalAddress(address);
}

bool HxUdpServer::openServerSocket(const HxHostAddress &broker)
{
    return m_brokerSocket->open(broker);
}

bool HxUdpServer::setPeerAddress(const HxHostAddress &peer, QList<quint16> ports)
{
    closePeerSockets();
    log(QStringLiteral("setPeerAddress: %1").arg(peer.host()));
    // The peer's own port is tried last. With ports 4000, 4001 and 4000, peer port 4002 and broker
    // port 4001, sockets are opened for 4000 and 4002.
    ports.append(peer.port());
    const quint16 brokerPort = m_brokerSocket->target()->port();
    std::vector<HxUdpBaseSocket *> opened;
    bool anyBound = false;
    for (quint16 port : qAsConst(ports)) {
        const bool known = std::any_of(opened.begin(), opened.end(), [port](HxUdpBaseSocket *s) {
            return s->target()->port() == port;
        });
        if (port == brokerPort || known)
            continue;
        HxUdpBaseSocket *socket = createPeerSocket();
        socket->setStartPriority(QThread::HighPriority);
        socket->setLocalAddress(m_localAddress);
        socket->setReceiver(this);
        const bool opens = socket->open(HxHostAddress(peer.host(), port));
        log(QStringLiteral("add peer port: %1").arg(port));
        if (!opens || socket->hasError()) {
            // A socket that did not bind would send from a random port, and one whose peer
            // is this program's own address would take its own hellos for the studio's
            // answer: neither is used.
            log((socket->targetsItself() ? QStringLiteral("own address refused, port: %1")
                                         : QStringLiteral("bind failed, port: %1"))
                    .arg(port));
            socket->setReceiver(nullptr);
            delete socket;
            continue;
        }
        anyBound = true;
        opened.push_back(socket);
    }
    // The send thread may be walking the list: it is replaced under both locks.
    std::lock_guard<std::mutex> receiveGuard(m_receiveLock);
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    // The old list was emptied by closePeerSockets above, so the swap leaves no socket behind in
    // opened. Until this point the new sockets are unknown to receiveDatagram, which drops
    // whatever they hear.
    m_candidates.swap(opened);
    m_peerTarget.assign(peer);
    // Any peer other than the relay's exact address ends the relay attempt.
    m_relayAttempt.store(!m_relayAddress.host().isEmpty() && peer.equals(m_relayAddress));
    return anyBound;
}

HxUdpBaseSocket *HxUdpServer::createPeerSocket()
{
    return new HxUdpBaseSocket(nullptr, QThread::NormalPriority);
}

void HxUdpServer::detachReader()
{
    // Waits for a datagram in progress to finish. The mutex is not recursive, so this must not be
    // called from inside a receiveMessage call.
    std::lock_guard<std::mutex> receiveGuard(m_receiveLock);
    setDataReader(nullptr);
}

void HxUdpServer::setRelayAddress(const HxHostAddress &relay)
{
    std::lock_guard<std::mutex> receiveGuard(m_receiveLock);
    m_relayAddress.assign(relay);
    // Clears the attempt even for an unchanged address, so the relay must be set before
    // setPeerAddress is called with it; in the other order the broker socket would not take the
    // relay's media.
    m_relayAttempt.store(false);
}

bool HxUdpServer::isPeerHost(const HxHostAddress &sender) const
{
    const QString host = sender.host();
    // Refused first, because an empty host could otherwise match a peer target that has been
    // cleared.
    if (host.isEmpty())
        return false;
    if (host == m_peerTarget.host())
        return true;
    return relayListened() && host == m_relayAddress.host();
}

bool HxUdpServer::relayListened() const
{
    // The attempt flag covers the time before the relay answers; an active broker socket means
    // that it has answered and been chosen.
    return !m_relayAddress.host().isEmpty()
           && (m_relayAttempt.load() || m_activeSocket.load() == m_brokerSocket.get());
}

void HxUdpServer::selectActivePeer()
{
    // Set by receiveDatagram only while a fragment is being handled, so a call at any other time
    // finds null and changes nothing.
    HxUdpBaseSocket *pending = m_pendingSocket;
    if (!pending || m_closing.load())
        return;
    {
        // The receive lock is already held by the caller's chain, so taking the send lock here
        // keeps the order of receive lock first. It also stops sendDatagram from pairing the new
        // socket with the old address.
        std::lock_guard<std::mutex> sendGuard(m_sendLock);
        if (pending != m_activeSocket.load()) {
            HxUdpBaseSocket *chosen = isKnownSocket(pending) ? pending : nullptr;
            // The address first: a thread that sees the new active socket finds its peer.
            if (chosen)
                m_peerAddress.assign(*chosen->lastSender());
            m_activeSocket.store(chosen);
            if (chosen) {
                log(QStringLiteral("New active Peer"));
            } else {
                log(QStringLiteral("No active Peer socket!"));
            }
        }
    }
    m_pendingSocket = nullptr;
}

void HxUdpServer::closePeerSockets()
{
    // Raised before waiting for the locks, so socket threads queued on the receive lock drop their
    // datagrams as soon as they get it.
    m_closing = true;
    std::vector<HxUdpBaseSocket *> detached;
    {
        std::lock_guard<std::mutex> receiveGuard(m_receiveLock);
        std::lock_guard<std::mutex> sendGuard(m_sendLock);
        // Logged before the active socket is cleared, so the line still names the peer being left.
        log(QStringLiteral("Disconnect"));
        m_activeSocket.store(nullptr);
        m_pendingSocket = nullptr;
        m_relayAttempt.store(false);
        m_peerTarget.assign(HxHostAddress());
        detached.swap(m_candidates);
    }
    // Outside the locks: a socket thread may be waiting for the receive lock right now and
    // must be able to finish its datagram before its thread can end.
    for (HxUdpBaseSocket *socket : detached) {
        // Detached first, then stopped, then deleted, so the socket has no receiver to call while
        // it shuts down.
        socket->setReceiver(nullptr);
        socket->stopSocket();
        delete socket;
    }
    m_closing = false;
}

quint32 HxUdpServer::echoValue() const
{
    return m_echoValue.load();
}

void HxUdpServer::setEchoValue(quint32 value)
{
    m_echoValue.store(value);
}

unsigned HxUdpServer::sendMessage(const char *data, unsigned length)
{
    // The offsets and the media length field have 16 bits: a longer message would be sent
    // and never reassembled.
    if (length > MaxMessage) {
        sendError(HxNetError::MessageTooLong);
        return 0;
    }
    // Read once, so a switch from another thread cannot change the mode in the middle of a
    // message.
    const bool allPorts = m_allPorts.load();
    DatagramHeader base;
    base.id = m_nextId;
    // Ids wrap from 65535 to 0, which the receiver's serial-number order allows for. In all-ports
    // mode the next id is 1 every time.
    m_nextId = allPorts ? 1 : quint16(base.id + 1);
    if (length == 0 || !data)
        return 0;
    base.flags = allPorts ? DatagramHeader::AllPorts : 0;
    char *buffer = sendBuffer();
    quint32 offset = 0;
    while (offset < length) {
        // Clock and echo are refreshed for each datagram; id and flags stay the same for the whole
        // message. The offset stays below 65535 because of the length check above, so its cast
        // loses nothing.
        base.clock = wireClock();
        base.echo = m_echoValue.load();
        const int datagram
            = frameFragment(buffer, base, quint16(offset), data + offset, length - offset);
        // A failure gives up the rest of the message. Fragments already sent are not recalled, and
        // the next message gets its own id.
        if (!sendDatagram(buffer, datagram))
            return 0;
        // The returned size includes the header, so only the payload part moves the offset: a
        // 512-byte datagram advances it by 512 minus Size.
        offset += quint32(datagram - DatagramHeader::Size);
    }
    return length;
}

bool HxUdpServer::sendDatagram(const char *datagram, int length)
{
    // Taken for each datagram and not for the whole message, so a peer may be selected between two
    // fragments, and the later ones then go to that peer alone.
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    if (HxUdpBaseSocket *active = m_activeSocket.load()) {
        if (active->sendUdpTo(datagram, length, m_peerAddress))
            return true;
        // Logged under the lock: the log reads the active socket, which only a holder of
        // the lock may trust to be alive.
        logLimited(LogKind::ActiveSendFails,
                   [] { return QStringLiteral("activePeerSocket->sendUdpTo fails"); });
        return false;
    }
    if (m_candidates.empty())
        return false;
    // No peer has answered yet, so each candidate gets a copy. Single failures are ignored: the
    // result is true as long as there is a candidate at all.
    for (HxUdpBaseSocket *socket : m_candidates) {
        HxHostAddress *to = socket->target();
        socket->sendUdpTo(datagram, length, *to);
        logLimited(LogKind::SendTo, [to] {
            return QStringLiteral("Send to %1 port %2")
                .arg(to->host(), QString::number(to->port()));
        });
    }
    return true;
}

bool HxUdpServer::sendConnectionMessage(const char *packet, unsigned length)
{
    // The packet goes out as one datagram without framing, so the limit is the datagram size and
    // not MaxMessage.
    if (length > unsigned(DatagramHeader::MaxDatagram)) {
        sendError(HxNetError::MessageTooLong);
        return false;
    }
    if (!packet || length == 0)
        return false;
    log(QStringLiteral("write connection message"));
    return m_brokerSocket->sendUdpTo(packet, int(length), *m_brokerSocket->target());
}

void HxUdpServer::setSendToAllPorts(bool on)
{
    m_allPorts.store(on);
}

void HxUdpServer::receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket)
{
    std::lock_guard<std::mutex> receiveGuard(m_receiveLock);
    // A socket that is being set up or torn down is not listened to.
    if (m_closing.load() || !socket || !isKnownSocket(socket))
        return;
    HxUdpBaseSocket *active = m_activeSocket.load();
    // Once a peer is active the other candidates are ignored without an error. The broker socket
    // stays exempt, as broker packets must still get through.
    if (active && socket != active && socket != m_brokerSocket.get()) {
        logLimited(LogKind::IgnoreForeign, [socket] {
            return QStringLiteral("ignore receive foreign, rcv: %1 port %2, trm: %3 port %4")
                .arg(socket->lastSender()->host(), QString::number(socket->lastSender()->port()),
                     socket->target()->host(), QString::number(socket->target()->port()));
        });
        return;
    }
    DatagramHeader header;
    switch (DatagramHeader::read(datagram.constData(), datagram.size(), &header)) {
    case DatagramHeader::Check::BadSize:
        logLimited(LogKind::DataError, [] { return QStringLiteral("data error"); });
        receiveError(HxNetError::BadDatagram);
        return;
    case DatagramHeader::Check::BadHead:
        logLimited(LogKind::DataError2, [] { return QStringLiteral("data error 2"); });
        receiveError(HxNetError::BadDatagram);
        return;
    case DatagramHeader::Check::Ok:
        break;
    }
    // Handled before the media check, which would refuse the broker's packets on the broker
    // socket.
    if (header.flags & DatagramHeader::ConnectionMessage) {
        if (header.length != BrokerPacket::Size) {
            logLimited(LogKind::ConnectionSizeError,
                       [] { return QStringLiteral("connection message size error"); });
            receiveError(HxNetError::BadDatagram);
            return;
        }
        if (!m_connector) {
            logLimited(LogKind::NoConnector, [] { return QStringLiteral("NO CONNECTOR"); });
            return;
        }
        // Only the broker's own host and port may speak for it.
        HxHostAddress *broker = m_brokerSocket->target();
        HxHostAddress *sender = socket->lastSender();
        if (sender->port() == broker->port() && sender->host() == broker->host()) {
            logLimited(LogKind::ConnectionMessage,
                       [] { return QStringLiteral("connection message"); });
            // Runs with the receive lock held, so the connector must not open or close peers from
            // inside this call: those methods take the same lock and would block on it.
            m_connector->receiveDatagram(datagram, socket);
        } else {
            logLimited(LogKind::ConnectionError,
                       [] { return QStringLiteral("connection message error"); });
        }
        return;
    }
    if (!acceptsMedia(socket)) {
        logLimited(LogKind::IgnoreMedia, [socket] {
            return QStringLiteral("ignore media, rcv: %1 port %2")
                .arg(socket->lastSender()->host(), QString::number(socket->lastSender()->port()));
        });
        return;
    }
    m_echoValue.store(header.echo);
    // Names the socket for selectActivePeer during the fragment's delivery. It is cleared
    // afterwards so that a later call cannot pick a socket that has since been deleted.
    m_pendingSocket = socket;
    receiveFragment(header, datagram.constData() + DatagramHeader::Size, *socket->lastSender());
    m_pendingSocket = nullptr;
}

// Decides by socket and sender whether media may enter the reassembly. The broker socket is tested
// first, so even as the active socket it is held to the relay's address and not to m_peerAddress.
// Called under the receive lock, which keeps the active socket and peer address from changing
// between the tests.
bool HxUdpServer::acceptsMedia(HxUdpBaseSocket *socket)
{
    HxHostAddress *sender = socket->lastSender();
    // The broker's host may run other programs on other ports: the broker socket hears the
    // relay's exact address alone, and only while the relay is being tried or in use.
    if (socket == m_brokerSocket.get())
        return relayListened() && sender->equals(m_relayAddress);
    // Once a peer answered, only its socket and its exact address count; before that, any
    // candidate's datagrams from the host it was opened for.
    if (socket == m_activeSocket.load())
        return sender->port() == m_peerAddress.port() && sender->host() == m_peerAddress.host();
    return sender->host() == socket->target()->host();
}

void HxUdpServer::logSocketMessage(const QString &) {}

void HxUdpServer::flushLog()
{
    m_logLimiter.flush(milliClock());
}

// Compares pointers without following them, so it can be asked about a socket that no longer
// exists. Callers hold one of the two locks, since the candidate list is walked.
bool HxUdpServer::isKnownSocket(const HxUdpBaseSocket *socket) const
{
    return socket == m_brokerSocket.get()
           || std::find(m_candidates.begin(), m_candidates.end(), socket) != m_candidates.end();
}

// Takes neither lock itself: callers such as closePeerSockets already hold both, and locking again
// would block for good.
void HxUdpServer::log(const QString &text)
{
    if (!m_connector)
        return;
    QString peer = QStringLiteral("no active socket");
    if (HxUdpBaseSocket *active = m_activeSocket.load()) {
        peer = QStringLiteral("active peer rcv %1 port %2 trm %3 port %4")
                   .arg(active->lastSender()->host(), QString::number(active->lastSender()->port()),
                        active->target()->host(), QString::number(active->target()->port()));
    }
    m_connector->logSocketMessage(QStringLiteral("HxUdpServer: ") + text + QStringLiteral(", ")
                                  + peer);
}
