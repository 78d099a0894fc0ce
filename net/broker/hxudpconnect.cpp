#include "net/broker/hxudpconnect.h"

#include "core/hxtime.h"
#include "net/broker/brokerpacket.h"
#include "net/connection/hxmediasocket.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimerEvent>

using namespace UdpConnectLimits;

namespace {

constexpr int StatusMissing = -2;
constexpr int StatusWaiting = -3;
constexpr int StatusAlreadyUp = -4;
constexpr int StatusBusy = -5;
constexpr int StatusNoSocket = -6;
constexpr int StatusNoAddress = -7;
constexpr int StatusUnexpected = -8;
constexpr int StatusOk = int(BrokerPacketType::Ok);

int typeValue(BrokerPacketType type)
{
    return int(type);
}

// Addresses no studio can answer from: "this network", multicast, reserved and broadcast.
bool isPeerAddress(quint32 address)
{
    const quint32 firstOctet = address >> 24;
    return firstOctet != 0 && firstOctet < 224;
}

} // namespace

HxUdpConnect::HxUdpConnect(HxMediaSocket *socket, Clock clock)
    : m_socket(socket)
    , m_clock(std::move(clock))
{
    m_timerId = startTimer(TimerMs, Qt::CoarseTimer);
    log(QStringLiteral("ready."));
}

HxUdpConnect::~HxUdpConnect()
{
    if (m_timerId)
        killTimer(m_timerId);
    // Registered or not, an attempt may run: the peer and the relay must hear that it ends.
    unregisterUser();
}

std::int64_t HxUdpConnect::now() const
{
    return m_clock ? m_clock() : milliClock();
}

QString HxUdpConnect::packetTypeName(int type)
{
    return brokerPacketTypeName(type);
}

void HxUdpConnect::log(const QString &text)
{
    if (HxMediaSocket *socket = m_socket.data())
        socket->writeLog(QStringLiteral("HxUdpConnect: %1").arg(text));
}

template<typename MakeText> void HxUdpConnect::logLimited(ReplyLine line, MakeText makeText)
{
    m_replyLog.write(line, now(), makeText);
}

void HxUdpConnect::logSocketMessage(const QString &text)
{
    if (HxMediaSocket *socket = m_socket.data())
        socket->writeLog(text);
}

int HxUdpConnect::registerUser(const HxHostAddress &broker, const HxHostAddress &relay,
                               quint16 localPort, const QString &name, const QString &password)
{
    HxMediaSocket *socket = m_socket.data();
    if (!socket || !socket->udpServer())
        return StatusMissing;
    if (socket->isConnected())
        return StatusAlreadyUp;
    if (name.isEmpty())
        return StatusMissing;
    if (m_waiting)
        return StatusWaiting;
    // A new registration would restart the broker socket under the running attempt and
    // lose track of a relay registration the attempt made.
    if (isConnecting())
        return StatusBusy;
    HxUdpServer *server = socket->udpServer();
    m_relayAddress.assign(relay);
    m_relayPossible = !relay.host().isEmpty();
    m_userName = name;
    m_password = password;
    m_usePassword = !password.isEmpty();
    m_localPort = localPort;
    server->setRelayAddress(m_relayAddress);
    if (!server->openServerSocket(broker)) {
        m_status = StatusNoAddress;
        return StatusNoAddress;
    }
    if (server->brokerSocket()->hasError()) {
        // Not a port taken by another program: the socket refused to talk to itself.
        const bool ownAddress = server->brokerSocket()->targetsItself();
        server->brokerSocket()->stopSocket();
        if (ownAddress) {
            log(QStringLiteral("broker address is this computer's own"));
            m_status = UdpConnectStatus::BrokerIsOwnAddress;
        } else {
            m_status = typeValue(BrokerPacketType::SocketError);
        }
        return m_status;
    }
    int status = StatusWaiting;
    if (!request(typeValue(BrokerPacketType::Register), m_userName, m_password, &status))
        return StatusWaiting;
    m_registered = status == StatusOk;
    if (m_registered) {
        log(QStringLiteral("Registered successfully."));
        m_keepAliveTime = now();
    } else {
        log(QStringLiteral("Registration fails: %1").arg(status));
    }
    return status;
}

void HxUdpConnect::unregisterUser()
{
    disconnectPeer();
    if (m_registered.load()) {
        sendConnectionMessage(typeValue(BrokerPacketType::Unregister), m_userName, m_password);
        ::sleepMs(UnregisterPauseMs);
        m_registered = false;
        log(QStringLiteral("unregister"));
    }
    reset();
}

int HxUdpConnect::connectToStudio(const QString &studioKey)
{
    HxMediaSocket *socket = m_socket.data();
    if (!socket || !socket->udpServer())
        return StatusNoSocket;
    if (socket->isConnected())
        return StatusAlreadyUp;
    if (m_peerKnown.load() || m_attemptStart != 0)
        return StatusBusy;
    if (studioKey.isEmpty())
        return StatusMissing;
    if (m_waiting)
        return StatusWaiting;
    socket->udpServer()->resetStatistics();
    reset();
    // Nothing names the target in this program, so the line ends after "Connecting to".
    log(QStringLiteral("Connecting to %1").arg(m_targetName));
    m_startOutstanding = true;
    int status = StatusWaiting;
    if (!request(typeValue(BrokerPacketType::Start), m_userName, studioKey, &status))
        return StatusWaiting;
    if (status != StatusOk)
        m_startOutstanding = false;
    if (status < 0)
        log(QStringLiteral("connect to fails"));
    return status;
}

int HxUdpConnect::connectDirect(const HxHostAddress &peer)
{
    HxMediaSocket *socket = m_socket.data();
    if (!socket || !socket->udpServer())
        return 0;
    m_peerAddress.assign(peer);
    m_publicPort = peer.port();
    m_privatePort = peer.port();
    reset();
    socket->udpServer()->setPeerAddress(peer, {peer.port()});
    return socket->connectBlocking(DirectWithRelayMs) ? 1 : 0;
}

void HxUdpConnect::disconnectPeer()
{
    log(QStringLiteral("disconnect"));
    m_targetName.clear();
    m_peerKnown = false;
    m_startOutstanding = false;
    if (HxMediaSocket *socket = m_socket.data()) {
        socket->disconnectPeer(true);
        // Without a connection the candidates only serve an attempt; closed, a late
        // "hello ok" has nowhere to arrive.
        if (!socket->isConnected() && socket->udpServer())
            socket->udpServer()->closePeerSockets();
    }
    if (m_relayTried)
        sendRelayMessage(true);
    reset();
}

QString HxUdpConnect::registerReplyText() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_registerReplyText;
}

QString HxUdpConnect::errorReplyText() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_errorReplyText;
}

void HxUdpConnect::receiveConnectionPacket(const char *, int)
{
    log(QStringLiteral("receiveConnectionPacket called"));
}

bool HxUdpConnect::isConnecting() const
{
    return m_peerKnown.load() || m_attemptStart != 0;
}

bool HxUdpConnect::isPrivateAddress(const HxHostAddress &address) const
{
    return m_privateCheck ? m_privateCheck(address) : address.isPrivate();
}

QString HxUdpConnect::peerName() const
{
    HxMediaSocket *socket = m_socket.data();
    if (!socket || !socket->isConnected())
        return QString();
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_peerName;
}

void HxUdpConnect::reset()
{
    m_attemptStart = 0;
    m_lastHello = 0;
    m_relayTried = false;
    m_answeredType = 0;
    log(QStringLiteral("reset"));
}

bool HxUdpConnect::request(int type, const QString &name, const QString &text, int *status)
{
    m_status.store(StatusWaiting);
    // Published before the request leaves, so that its reply is recognised.
    m_awaitedType.store(type, std::memory_order_release);
    sendConnectionMessage(type, name, text);
    m_waiting = true;
    const QPointer<HxUdpConnect> self(this);
    QElapsedTimer elapsed;
    elapsed.start();
    // The reply is handled on the broker socket's thread; meanwhile the GUI keeps painting
    // but takes no input, so nothing the user does can start a second request here.
    // Acquire: the reply's fields were written before its status.
    while (m_status.load(std::memory_order_acquire) < 0 && !elapsed.hasExpired(ReplyWaitMs)) {
        ::sleepMs(ReplyPollMs);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return false;
    }
    m_waiting = false;
    m_awaitedType.store(0);
    *status = m_status.load(std::memory_order_acquire);
    return true;
}

bool HxUdpConnect::sendConnectionMessage(int type, const QString &name, const QString &text)
{
    log(QStringLiteral("sendConnectionMessage type: %1").arg(packetTypeName(type)));
    HxMediaSocket *socket = m_socket.data();
    HxUdpServer *server = socket ? socket->udpServer() : nullptr;
    if (!server) {
        log(QStringLiteral("no media socket"));
        return false;
    }
    BrokerPacket packet;
    packet.echo = server->echoValue();
    packet.hasPassword = m_usePassword;
    packet.type = quint8(type);
    packet.port = m_localPort;
    packet.name = name;
    packet.text = text;
    const QByteArray bytes = packet.toBytes();
    return server->sendConnectionMessage(bytes.constData(), unsigned(bytes.size()));
}

bool HxUdpConnect::sendRelayMessage(bool unregister)
{
    HxMediaSocket *socket = m_socket.data();
    HxUdpServer *server = socket ? socket->udpServer() : nullptr;
    if (!server || !server->brokerSocket())
        return false;
    BrokerPacket packet;
    packet.echo = server->echoValue();
    packet.hasPassword = m_usePassword;
    packet.type = quint8(unregister ? BrokerPacketType::RelayUnregister
                                    : BrokerPacketType::RelayRegistration);
    packet.port = m_localPort;
    // With a password the name field is not used, so the studio's address moves to the text.
    if (m_usePassword)
        packet.text = m_peerAddress.host();
    else
        packet.name = m_peerAddress.host();
    const QByteArray bytes = packet.toBytes();
    return server->brokerSocket()->sendUdpTo(bytes.constData(), bytes.size(), m_relayAddress);
}

bool HxUdpConnect::fromBroker(HxUdpBaseSocket *socket) const
{
    HxMediaSocket *media = m_socket.data();
    HxUdpServer *server = media ? media->udpServer() : nullptr;
    if (!socket || !server || socket != server->brokerSocket())
        return false;
    const HxHostAddress *sender = socket->lastSender();
    const HxHostAddress *broker = socket->target();
    return sender->host() == broker->host() && sender->port() == broker->port();
}

void HxUdpConnect::receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket)
{
    BrokerPacket packet;
    const BrokerPacket::Check check
        = BrokerPacket::read(datagram.constData(), datagram.size(), &packet);
    if (check != BrokerPacket::Check::Ok) {
        logLimited(ReplyLine::Unreadable, [check, socket] {
            QString text = BrokerPacket::checkText(check);
            if (check == BrokerPacket::Check::NotConnectionPacket && socket)
                text = text.arg(socket->lastSender()->host(),
                                QString::number(socket->lastSender()->port()));
            return text;
        });
        return;
    }
    // A reply that changes the session must come from the broker itself, port included.
    if (!fromBroker(socket)) {
        logLimited(ReplyLine::Stranger, [] {
            return QStringLiteral("Connection Error: reply from another address than the broker's");
        });
        return;
    }
    const int type = packet.type;
    const int answered = packet.answeredType;
    logLimited(ReplyLine::Received, [type] {
        return QStringLiteral("receive connection packet, type: %1").arg(packetTypeName(type));
    });
    m_answeredType = answered;
    // Acquire: pairs with the store made before the request left.
    const int awaited = m_awaitedType.load(std::memory_order_acquire);

    if (type == typeValue(BrokerPacketType::SessionId)) {
        handleSessionId(packet, awaited);
        return;
    }
    if (type == typeValue(BrokerPacketType::EndSession)) {
        logLimited(ReplyLine::EndSession, [] { return QStringLiteral("end session"); });
        // Sockets are closed and the media connection told on the GUI thread only: the next
        // step carries it out. A flag rather than a posted call, so the hand-over is one
        // atomic that every checker sees.
        m_endSessionPending.store(true);
        return;
    }
    if (awaited == 0) {
        logLimited(ReplyLine::Unexpected, [type, answered] {
            return QStringLiteral("Connection Error: unexpected server reply %1 reply to %2")
                .arg(QString::number(type), QString::number(answered));
        });
        m_status.store(StatusUnexpected, std::memory_order_release);
        return;
    }
    if (answered != awaited) {
        logLimited(ReplyLine::OtherRequest, [type, answered, awaited] {
            return QStringLiteral("Connection Error: reply %1 answers %2, not the request %3")
                .arg(QString::number(type), QString::number(answered), QString::number(awaited));
        });
        return;
    }
    if (type > StatusOk) {
        logLimited(ReplyLine::ErrorReply, [type, answered] {
            return QStringLiteral("Connection Error: %1 reply to %2")
                .arg(QString::number(type), QString::number(answered));
        });
        if (!packet.text.isEmpty()) {
            std::lock_guard<std::mutex> guard(m_textLock);
            m_errorReplyText = packet.text;
        }
        if (awaited == typeValue(BrokerPacketType::Start))
            m_startOutstanding = false;
        // Release: the error text is written before the status that reports it.
        m_status.store(type, std::memory_order_release);
        return;
    }
    if (type == StatusOk) {
        logLimited(ReplyLine::ReplyOk, [] { return QStringLiteral("reply ok"); });
        if (!packet.text.isEmpty() && answered == typeValue(BrokerPacketType::Register)) {
            std::lock_guard<std::mutex> guard(m_textLock);
            m_registerReplyText = packet.text;
        }
        // Release: the reply text is written before the status that reports it.
        m_status.store(StatusOk, std::memory_order_release);
        return;
    }
    logLimited(ReplyLine::Unknown, [type, answered] {
        return QStringLiteral("Connection Error: unknown server reply %1 reply to %2")
            .arg(QString::number(type), QString::number(answered));
    });
    m_status.store(StatusUnexpected, std::memory_order_release);
}

void HxUdpConnect::handleSessionId(const BrokerPacket &packet, int awaited)
{
    const bool waitedFor = awaited == typeValue(BrokerPacketType::Start);
    if (!m_startOutstanding.load() || packet.answeredType != typeValue(BrokerPacketType::Start)) {
        logLimited(ReplyLine::SessionWithoutStart, [] {
            return QStringLiteral("Connection Error: session ID without a start request");
        });
        return;
    }
    if (packet.ipv4 == 0) {
        logLimited(ReplyLine::NoAddress,
                   [] { return QStringLiteral("Connection Error: no IP address"); });
        if (waitedFor)
            m_status.store(StatusNoAddress, std::memory_order_release);
        return;
    }
    // A port of 0 only drops that candidate; the session needs one usable port.
    if (!isPeerAddress(packet.ipv4) || (packet.port == 0 && packet.publicPort == 0)) {
        logLimited(ReplyLine::NoUsablePeer, [] {
            return QStringLiteral("Connection Error: session ID names no usable peer");
        });
        if (waitedFor)
            m_status.store(StatusNoAddress, std::memory_order_release);
        return;
    }
    m_peerAddress.setHost(BrokerPacket::ipv4Text(packet.ipv4));
    m_peerAddress.setPort(packet.port != 0 ? packet.port : packet.publicPort);
    m_publicPort = packet.publicPort;
    m_privatePort = packet.port;
    {
        std::lock_guard<std::mutex> guard(m_textLock);
        m_peerName = packet.name;
    }
    m_startOutstanding = false;
    // Release: the peer's address, ports and name are written before the flag that hands
    // them to the timer.
    m_peerKnown.store(true, std::memory_order_release);
    m_status.store(StatusOk, std::memory_order_release);
    // One pass over the format: a "%1" in the studio's name stays as it is.
    logLimited(ReplyLine::SessionRequest, [&packet] {
        return QStringLiteral("Connection request, name: %1 ip: %2 pub: %3 priv: %4")
            .arg(packet.name, QString::number(packet.ipv4), QString::number(packet.publicPort),
                 QString::number(packet.port));
    });
}

void HxUdpConnect::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return;
    step();
    // A flood of replies that stops sends nothing more that would carry its count.
    m_replyLog.flush(now());
}

void HxUdpConnect::step()
{
    HxMediaSocket *socket = m_socket.data();
    HxUdpServer *server = socket ? socket->udpServer() : nullptr;
    if (!server)
        return;
    if (m_endSessionPending.exchange(false))
        disconnectPeer();
    const std::int64_t time = now();
    if (socket->isConnected()) {
        if (m_attemptStart != 0) {
            m_attemptStart = 0;
            m_lastHello = 0;
            setConnected(m_relayTried);
        }
    } else if (socket->isHandshaking()) {
        // The handshake decides; the attempt's clock waits for it.
    } else if (m_peerKnown.load(std::memory_order_acquire)) {
        // Acquire: pairs with the reply handler's release of the peer's fields.
        // The attempt runs from here, before its first hello leaves: a studio nearby answers
        // within a millisecond, and its answer counts only while an attempt runs. The flag
        // cannot be set again meanwhile: its start request was answered.
        m_attemptStart = time;
        m_lastHello = time;
        m_relayTried = false;
        m_peerKnown.store(false);
        const quint16 publicPort = m_publicPort.load();
        const quint16 privatePort = m_privatePort.load();
        QList<quint16> ports;
        if (privatePort != 0)
            ports.append(privatePort);
        if (publicPort != 0) {
            ports.append(publicPort);
            if (publicPort != 0xFFFF)
                ports.append(quint16(publicPort + 1));
        }
        server->setPeerAddress(m_peerAddress, ports);
        sayHello();
        log(QStringLiteral("timer: Attempt P2P connection ip: %1 peerPrivatePort: %2 "
                           "peerPublicPort: %3")
                .arg(m_peerAddress.host(), QString::number(privatePort),
                     QString::number(publicPort)));
    } else if (m_attemptStart != 0) {
        const std::int64_t elapsed = time - m_attemptStart;
        const std::int64_t direct = m_relayPossible ? DirectWithRelayMs : DirectAloneMs;
        if (elapsed < direct) {
            if (time - m_lastHello > HelloGapMs) {
                m_lastHello = time;
                log(QStringLiteral("timer: start connection (1)"));
                sayHello();
            }
        } else if (m_relayPossible && elapsed < RelayUntilMs) {
            if (!m_relayTried) {
                // The relay's sockets first: what it passes on once registered must find them.
                m_relayTried = true;
                server->setPeerAddress(m_relayAddress, {});
                sendRelayMessage(false);
                // Far in the past: the first relay hello goes out at once.
                m_lastHello = time - HelloGapMs - 1;
                log(QStringLiteral("timer: P2P failed, trying relay connection %1")
                        .arg(m_relayAddress.host()));
            }
            if (time - m_lastHello > HelloGapMs) {
                m_lastHello = time;
                log(QStringLiteral("timer: start connection (2)"));
                sayHello();
            }
        } else if (elapsed > GiveUpMs) {
            m_attemptStart = 0;
            log(QStringLiteral("timer: Connection failed (not even relay works)"));
            sendConnectionMessage(typeValue(BrokerPacketType::EndSession), m_userName, QString());
            disconnectPeer();
            emit connectionFailed();
        }
    }
    // The clock is read again here: the attempt's work above (sockets opened or closed,
    // slots of the signals) may have taken a while, and the broker counts the gap between
    // the keep-alives it receives.
    const std::int64_t keepAliveTime = now();
    if (m_registered.load() && keepAliveTime - m_keepAliveTime > KeepAliveMs) {
        log(QStringLiteral("timer: registration keepalive"));
        sendConnectionMessage(typeValue(BrokerPacketType::KeepAlive), m_userName, m_password);
        m_keepAliveTime = keepAliveTime;
    }
}

void HxUdpConnect::sayHello()
{
    if (HxMediaSocket *socket = m_socket.data())
        socket->sendHello();
}

void HxUdpConnect::setConnected(bool relay)
{
    if (m_peerAddress.isNull()) {
        log(QStringLiteral("set connected: no peer"));
        return;
    }
    if (isPrivateAddress(m_peerAddress)) {
        log(QStringLiteral("Local connection established."));
        relay = false;
    } else if (relay) {
        sendConnectionMessage(typeValue(BrokerPacketType::NoConnection), QString(), QString());
        log(QStringLiteral("Relay connection established."));
    } else {
        sendConnectionMessage(typeValue(BrokerPacketType::Established), QString(), QString());
        log(QStringLiteral("P2P connection established."));
    }
    emit connected(relay);
}
