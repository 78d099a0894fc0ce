#pragma once

#include "net/broker/hxnetconnect.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/datagram/ibasesocketreceiver.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class HxMediaSocket;
class HxUdpBaseSocket;
struct BrokerPacket;

namespace UdpConnectLimits {
inline constexpr int TimerMs = 300;
inline constexpr int ReplyWaitMs = 3000;
inline constexpr int ReplyPollMs = 20;
inline constexpr std::int64_t HelloGapMs = 250;
// The direct attempt's length with a relay to fall back on, and without one.
inline constexpr std::int64_t DirectWithRelayMs = 3000;
inline constexpr std::int64_t DirectAloneMs = 4000;
inline constexpr std::int64_t RelayUntilMs = 6000;
inline constexpr std::int64_t GiveUpMs = 9000;
inline constexpr std::int64_t KeepAliveMs = 10000;
// Lets the unregister packet leave before the broker socket may be stopped.
inline constexpr int UnregisterPauseMs = 250;
} // namespace UdpConnectLimits

namespace UdpConnectStatus {
// registerUser: the broker's address is this computer's own. Bound to any address, the broker
// socket would hear its own requests; a local address of another host must be set.
inline constexpr int BrokerIsOwnAddress = -9;
} // namespace UdpConnectStatus

// The client of the connection broker: registers the user, keeps the registration alive,
// asks for a studio's session and then drives the attempt to reach it, first directly on
// the studio's private and public ports, then through the relay, giving up after 9 s.
// It uses the broker and candidate sockets of the media connection's datagram server.
//
// Threads: GUI thread, except receiveDatagram and logSocketMessage (the broker socket's
// thread). The reply handler writes a reply's fields first and publishes it through the
// status (release); the GUI thread reads the status (acquire) before the fields.
class HxUdpConnect : public QObject, public HxNetConnect, public IBaseSocketReceiver
{
    Q_OBJECT

public:
    // Milliseconds; only differences count.
    using Clock = std::function<std::int64_t()>;
    // Whether a peer address lies in the local network.
    using PrivateCheck = std::function<bool(const HxHostAddress &)>;

    // GUI thread. socket is the owning media connection; an empty clock means milliClock.
    explicit HxUdpConnect(HxMediaSocket *socket, Clock clock = Clock());
    // GUI thread. Ends a running attempt (the peer and the relay are told) and unregisters.
    ~HxUdpConnect() override;

    // GUI thread. Status 127 when the broker accepted; waits up to 3 s for its reply
    // without taking user input. -5 while an attempt runs: nothing is sent then.
    // UdpConnectStatus::BrokerIsOwnAddress, and nothing sent, when the broker's address is
    // one of the broker socket's own.
    int registerUser(const HxHostAddress &broker, const HxHostAddress &relay, quint16 localPort,
                     const QString &name, const QString &password) override;
    // GUI thread. Ends an attempt, then tells the broker when registered.
    void unregisterUser() override;
    // GUI thread. Asks the broker for the studio's session; the attempt starts on the next
    // step after the session-ID reply.
    int connectToStudio(const QString &studioKey) override;
    // GUI thread. Says hello to peer alone, for up to 3 s. Whether connected.
    int connectDirect(const HxHostAddress &peer) override;
    // GUI thread. Ends any attempt or connection and returns to idle.
    void disconnectPeer() override;
    // GUI thread.
    QString registerReplyText() const override;
    void receiveConnectionPacket(const char *data, int length) override;
    // Any thread.
    bool isRegistered() const override { return m_registered.load(); }
    bool isConnecting() const override;
    // GUI thread. The studio's name while the media connection is up.
    QString peerName() const override;
    // GUI thread.
    void setTargetName(const QString &name) override { m_targetName = name; }
    void setUsePassword(bool on) override { m_usePassword = on; }
    bool usePassword() const override { return m_usePassword; }
    void setUserName(const QString &name) override { m_userName = name; }
    QString userName() const override { return m_userName; }
    // GUI thread. The broker's error text of the last error reply.
    QString errorReplyText() const;

    // GUI thread. Replaces the private-range test of peer addresses (an empty check restores
    // HxHostAddress::isPrivate), so that a studio on loopback can stand for a local one.
    void setPrivateCheck(PrivateCheck check) { m_privateCheck = std::move(check); }
    // GUI thread. Whether address lies in the local network: such a studio is reached
    // without the broker's help, so the broker hears nothing of the connection.
    bool isPrivateAddress(const HxHostAddress &address) const;

    // Broker socket's thread. Checks one reply and acts on it.
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket) override;
    // Any thread.
    void logSocketMessage(const QString &text) override;

    // GUI thread. One step of the attempt, of the keep-alive and of an end of session the
    // broker sent, as the 300 ms timer runs it.
    void step();

    // Any thread. The log text of a broker packet type.
    static QString packetTypeName(int type);

signals:
    void connected(bool relay);
    void disconnected();
    void connectionFailed();

protected:
    void timerEvent(QTimerEvent *event) override;
    // GUI thread. Hands a hello for every candidate to the media connection's send thread.
    // Everything its answer is checked against is in place before the call: a test may hold
    // the step here until the answer has come.
    virtual void sayHello();

private:
    // The log lines a datagram on the broker socket can cause, each held to a few a second:
    // anybody can send to that port, as often as they like.
    enum class ReplyLine {
        Unreadable,
        Stranger,
        Received,
        EndSession,
        Unexpected,
        OtherRequest,
        ErrorReply,
        ReplyOk,
        Unknown,
        SessionWithoutStart,
        NoAddress,
        NoUsablePeer,
        SessionRequest,
        Count
    };

    std::int64_t now() const;
    void log(const QString &text);
    // Builds and writes the line only when its kind is not being held back.
    template<typename MakeText> void logLimited(ReplyLine line, MakeText makeText);
    bool sendConnectionMessage(int type, const QString &name, const QString &text);
    bool sendRelayMessage(bool unregister);
    void reset();
    void setConnected(bool relay);
    // Sends one request and waits up to 3 s for the reply that answers it, taking no user
    // input meanwhile; the status afterwards goes to status. False when this object was
    // deleted during the wait: the caller must then touch nothing of it.
    bool request(int type, const QString &name, const QString &text, int *status);
    void handleSessionId(const BrokerPacket &packet, int awaited);
    bool fromBroker(HxUdpBaseSocket *socket) const;

    QString m_userName;
    QString m_password;
    QString m_targetName;
    // The texts the reply handler writes; the GUI thread reads them.
    mutable std::mutex m_textLock;
    QString m_registerReplyText; // guarded by m_textLock
    QString m_peerName;          // guarded by m_textLock
    QString m_errorReplyText;    // guarded by m_textLock
    HxHostAddress m_relayAddress;
    HxHostAddress m_peerAddress;
    QPointer<HxMediaSocket> m_socket;
    const Clock m_clock;
    HxLogRateLimiter<ReplyLine> m_replyLog{[this](const QString &line) {
        log(line);
    }};
    PrivateCheck m_privateCheck;
    // 0: no attempt runs. Read by the socket threads through isConnecting().
    std::atomic<std::int64_t> m_attemptStart{0};
    std::int64_t m_lastHello = 0;
    std::int64_t m_keepAliveTime = 0;
    std::atomic<int> m_status{-1};
    std::atomic<int> m_answeredType{0};
    // The request type a reply must answer (byte 23); 0 while none is awaited.
    std::atomic<int> m_awaitedType{0};
    quint16 m_localPort = 0;
    std::atomic<quint16> m_publicPort{0};
    std::atomic<quint16> m_privatePort{0};
    bool m_relayPossible = false;
    bool m_relayTried = false;
    std::atomic<bool> m_peerKnown{false};
    // Set when a start request went out; only then may a session-ID reply be taken.
    std::atomic<bool> m_startOutstanding{false};
    std::atomic<bool> m_registered{false};
    // The broker ended the session; the GUI thread's next step acts on it.
    std::atomic<bool> m_endSessionPending{false};
    bool m_usePassword = false;
    // A reply wait runs on this stack; no second one may start inside it.
    bool m_waiting = false;
    int m_timerId = 0;
};
