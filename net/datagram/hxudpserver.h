#pragma once

#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/datagram/hxudpreader.h"
#include "net/datagram/ibasesocketreceiver.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class HxUdpBaseSocket;
class IUdpDataReader;

// The datagram layer of the media connection. Frames outgoing messages into datagrams of at
// most 512 bytes and sends them through the active peer socket, or before one is chosen
// through every candidate socket; checks every received datagram, passes broker packets to
// the connector and media fragments to the reassembly.
//
// Locks: the receive lock serialises the whole receive chain of all sockets; the send lock
// guards each hand-over of a datagram to a socket. Whoever takes both takes the receive lock
// first. Sockets are opened, stopped and deleted only on the GUI thread, never under a lock.
class HxUdpServer : public QObject, public HxUdpReader, public IBaseSocketReceiver
{
    Q_OBJECT

public:
    // Messages longer than this cannot be reassembled (16-bit offsets and length fields).
    static constexpr unsigned MaxMessage = 0xFFFF;

    // GUI thread. connector receives broker packets and this layer's log lines.
    HxUdpServer(IUdpDataReader *reader, IBaseSocketReceiver *connector);
    // GUI thread. Detaches and stops every socket before the reassembly goes.
    ~HxUdpServer() override;

    // GUI thread. The local IPv4 address every socket binds (any by default).
    void setLocalAddress(const QHostAddress &address);
    // GUI thread. Opens the broker socket on the broker's address; it binds the broker's
    // port locally.
    virtual bool openServerSocket(const HxHostAddress &broker);
    // GUI thread. Replaces the candidate sockets with one per port (and the peer's own
    // port), skipping the broker's port and repeats. A port whose socket cannot bind, or at
    // which the peer's host is this program's own address, gets none. True when at least
    // one bound.
    virtual bool setPeerAddress(const HxHostAddress &peer, QList<quint16> ports);
    // GUI thread. No message is delivered after this returns: the reader is detached under
    // the receive lock.
    void detachReader();
    // GUI thread. The relay's exact address. The broker socket takes media from this address
    // alone, and only while a relay attempt runs (the peer address set to the relay) or the
    // relay is the active peer; without a relay it takes none.
    virtual void setRelayAddress(const HxHostAddress &relay);
    // Receive chain only. True when sender's host is the host of the peer last set, or the
    // relay's while the broker socket listens to it.
    virtual bool isPeerHost(const HxHostAddress &sender) const;
    // Receive chain only (a socket thread inside the receive lock): the socket whose
    // datagram is being handled becomes the active one, and its sender the peer address.
    virtual void selectActivePeer();
    // GUI thread, never from the receive chain. Detaches the candidates under both locks,
    // then stops and deletes them outside the locks.
    virtual void closePeerSockets();
    // Any thread.
    virtual quint32 echoValue() const;
    virtual void setEchoValue(quint32 value);
    // Send thread only. Frames and sends one message. Returns its length when every
    // datagram went out; 0 when it is empty, too long (send error 2048), a send on the
    // active socket failed, or there was no socket to send through.
    virtual unsigned sendMessage(const char *data, unsigned length);
    // GUI thread. One broker packet, unchanged, through the broker socket to the broker.
    virtual bool sendConnectionMessage(const char *packet, unsigned length);
    // Any thread. Frames every following message in all-ports mode while on.
    virtual void setSendToAllPorts(bool on);

    // Socket thread. Checks and routes one datagram.
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket) override;
    // Log lines of the sockets are not forwarded.
    void logSocketMessage(const QString &text) override;
    // Any thread. Writes the counts of lines held back in windows that have ended: the
    // owner's timer calls it, so that a flood that stops still reaches the log.
    void flushLog();

    // Receive chain or either lock held.
    HxHostAddress *peerAddress() { return &m_peerAddress; }
    bool hasActivePeerSocket() const { return m_activeSocket.load() != nullptr; }
    HxUdpBaseSocket *brokerSocket() const { return m_brokerSocket.get(); }
    // GUI thread.
    int candidateCount() const { return int(m_candidates.size()); }

protected:
    // GUI thread. A new candidate socket, not yet opened; a test may hand out its own.
    virtual HxUdpBaseSocket *createPeerSocket();

private:
    // The log lines a datagram or a send can cause, each held to a few a second.
    enum class LogKind {
        DataError,
        DataError2,
        IgnoreForeign,
        ConnectionSizeError,
        NoConnector,
        ConnectionMessage,
        ConnectionError,
        SendTo,
        ActiveSendFails,
        IgnoreMedia,
        Count
    };

    void log(const QString &text);
    // Builds and writes the line only when its kind is not being held back.
    template<typename MakeText> void logLimited(LogKind kind, MakeText makeText);
    bool isKnownSocket(const HxUdpBaseSocket *socket) const;
    bool acceptsMedia(HxUdpBaseSocket *socket);
    bool relayListened() const;
    bool sendDatagram(const char *datagram, int length);

    std::mutex m_sendLock;
    std::mutex m_receiveLock;
    // Changed only under both locks; walked under either.
    std::vector<HxUdpBaseSocket *> m_candidates;
    HxHostAddress m_peerAddress;
    HxHostAddress m_peerTarget; // the peer last set; its own lock
    HxHostAddress m_relayAddress;
    // Set with the candidates, under both locks; cleared when they close.
    std::atomic<bool> m_relayAttempt{false};
    std::unique_ptr<HxUdpBaseSocket> m_brokerSocket;
    HxUdpBaseSocket *m_pendingSocket = nullptr; // receive chain only
    // Changed only under both locks; read under either, or by the log.
    std::atomic<HxUdpBaseSocket *> m_activeSocket{nullptr};
    IBaseSocketReceiver *m_connector = nullptr;
    QHostAddress m_localAddress{QHostAddress::AnyIPv4};
    HxLogRateLimiter<LogKind> m_logLimiter{[this](const QString &line) {
        log(line);
    }};
    std::atomic<quint32> m_echoValue{0};
    quint16 m_nextId = 1; // send thread only
    std::atomic<bool> m_allPorts{false};
    std::atomic<bool> m_closing{false};
};
