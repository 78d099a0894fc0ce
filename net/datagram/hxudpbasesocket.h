#pragma once

#include "net/datagram/hxhostaddress.h"
#include "platform/hxdatagramsocket.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QThread>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IBaseSocketReceiver;

// One UDP endpoint on a thread of its own. The socket is bound, read and closed on that
// thread only; every received datagram is handed to the receiver there.
// Other threads send through the bound descriptor under the socket's lock. The local port
// is always the target's port, so a peer socket sends from the port it sends to.
class HxUdpBaseSocket : public QThread
{
    Q_OBJECT

public:
    // The capture file, in the working folder: the uint32 millisecond clock when capture
    // was switched on, then per datagram the uint32 clock, the uint32 direction and the
    // datagram's bytes (its own header's length field tells how many). Little-endian.
    static constexpr const char *CaptureFileName = "udprecord.bin";
    // Records gather here and reach the file only when the next one would not fit.
    static constexpr int CaptureBufferBytes = 0x40000;
    static constexpr quint32 CaptureReceived = 1;
    static constexpr quint32 CaptureSent = 2;
    // How long startSocket waits for the thread to bind.
    static constexpr int StartTimeoutMs = 2500;
    // Asked of the kernel for bursts of video datagrams; it may grant less.
    static constexpr int ReceiveBufferBytes = 0x400000;
    // The own-address check keeps the system's answers for this many hosts, each for this
    // long: the routes may change while the program runs.
    static constexpr int OwnHostAnswers = 4;
    static constexpr std::int64_t OwnHostAnswerMs = 2000;

    // Whether the system delivers what is sent to an IPv4 address (host byte order) to
    // itself.
    using LocalDeliveryCheck = std::function<bool(quint32)>;
    // Milliseconds, monotonic; only differences count.
    using Clock = std::function<std::int64_t()>;

    explicit HxUdpBaseSocket(QObject *parent = nullptr,
                             QThread::Priority priority = QThread::NormalPriority);
    // Stops the thread and waits until it has ended; a running capture is written out.
    ~HxUdpBaseSocket() override;

    // GUI thread. setTarget, then startSocket; false when the host does not resolve.
    virtual bool open(const HxHostAddress &target);
    // GUI thread. True and nothing changes when up with an equal target. Otherwise resolves
    // the host to its first IPv4 address (false, nothing changed, when there is none), stops
    // the socket and stores the address text and port; the socket is not restarted.
    virtual bool setTarget(const HxHostAddress &target);
    // Any thread.
    virtual HxHostAddress *target();
    // GUI thread. open with "0.0.0.0" and port.
    virtual bool openAnyAddress(quint16 port);
    // Any thread but the GUI thread while it stops this socket. One datagram to the literal
    // IPv4 host of to; true only when all of it was written. False while the socket is not
    // up or its bind failed: such a socket never sends.
    virtual bool sendUdpTo(const char *data, int length, const HxHostAddress &to);
    // Socket thread. Hands a datagram to the receiver; the sender is in lastSender().
    virtual void deliver(const QByteArray &datagram, const HxHostAddress &sender);
    // GUI thread. The priority of the next start; a running thread keeps its own.
    virtual void setStartPriority(QThread::Priority priority);
    // GUI thread, never the socket's own. Restarts the thread and waits up to 2500 ms for
    // it to bind. Always true: a failed bind shows in hasError(). A target that is this
    // socket's own address is refused like a failed bind (see targetsItself()).
    virtual bool startSocket();
    // GUI thread, never the socket's own. Quits the thread's loop and waits until the
    // thread has ended. Clears the error flag.
    virtual void stopSocket();
    // Any thread; null detaches.
    virtual void setReceiver(IBaseSocketReceiver *receiver);
    // GUI thread. On: starts the capture file afresh (an old one is removed) and records
    // every datagram sent whole or received non-empty, before anything checks it. Off:
    // writes what is gathered and closes the file. Repeating the current state does nothing.
    // A file that cannot be written leaves (or puts) capture off, with a warning.
    virtual void setCapture(bool on);
    // Any thread. The bind of the last start failed.
    virtual bool hasError() const;
    // Any thread. The last start refused the target as this socket's own address: its host
    // was the bound address or, with a bind to any address, one the system delivers to
    // itself (the loopback network, an interface's address, a local route's), and the port
    // is always the bound one. Such a socket would only hear itself, so it was never bound.
    bool targetsItself() const { return m_targetsItself.load(); }
    // Any thread. Host text and port of the most recent datagram received.
    virtual HxHostAddress *lastSender();
    virtual void assignLastSender(const HxHostAddress &sender);

    // GUI thread, before open. The local IPv4 address to bind (any IPv4 address by default),
    // so fakes on other loopback addresses can use the same ports. Another kind of address
    // fails the bind.
    void setLocalAddress(const QHostAddress &address);
    // GUI thread, while the socket is stopped. What the own-address check asks
    // (HxPlatform::isDeliveredLocally) and the clock its answers age by (milliClock); an
    // empty function keeps the default. For tests, which count the asks and move time.
    void setLocalDeliveryCheck(LocalDeliveryCheck check, Clock clock = Clock());
    // Any thread. Bound and reading.
    bool isUp() const { return m_up.load(); }

public slots:
    // Socket thread (connected directly to the read notifier of the socket). Reads every
    // waiting datagram, until none is left.
    void readPendingDatagrams();

protected:
    void run() override;

private:
    bool resolveIpv4(const QString &host, quint32 *address);
    // Socket thread. Whether host is this socket's own address (see targetsItself()); with a
    // bind to any address the system is asked about a host it has not answered for lately.
    bool isOwnHost(quint32 host);
    void capture(quint32 direction, const char *data, int length);
    // Under m_captureLock.
    bool writeCaptureBuffer();
    void endCapture();

    HxHostAddress m_target;
    HxHostAddress m_lastSender;
    HxDatagramSocket m_socket; // bound and closed by the socket thread under m_lock
    std::recursive_mutex m_lock;
    std::atomic<IBaseSocketReceiver *> m_receiver{nullptr};
    QThread::Priority m_priority = QThread::NormalPriority;
    QHostAddress m_localAddress{QHostAddress::AnyIPv4};
    QByteArray m_readBuffer;   // socket thread only; reallocated only while a receiver keeps a copy
    QString m_sendHost;        // last destination text parsed, guarded by m_lock
    quint32 m_sendAddress = 0; // guarded by m_lock
    quint32 m_lastSenderAddress = 0; // socket thread only
    // What this socket's own address is, taken when its thread binds; socket thread only.
    quint16 m_boundPort = 0;
    bool m_boundToAny = false;
    quint32 m_boundAddress = 0;
    // The system's answers about the hosts last checked, the most recently checked first;
    // the first m_ownHostAnswerCount hold one. Socket thread only.
    struct OwnHostAnswer
    {
        quint32 host = 0;
        bool isOwn = false;
        std::int64_t askedAt = 0;
    };
    std::array<OwnHostAnswer, OwnHostAnswers> m_ownHostAnswers{};
    int m_ownHostAnswerCount = 0;
    // Set while the socket is stopped; called on the socket thread.
    LocalDeliveryCheck m_localDeliveryCheck;
    Clock m_clock;
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_error{false};
    std::atomic<bool> m_targetsItself{false};

    // Sends on several threads and the socket thread's reads all record into one buffer.
    std::mutex m_captureLock;
    QFile m_captureFile;                   // guarded by m_captureLock
    std::unique_ptr<char[]> m_captureData; // guarded by m_captureLock
    int m_captureFill = 0;                 // guarded by m_captureLock
    // Read unlocked on every datagram so that a socket not capturing pays one load.
    std::atomic<bool> m_capturing{false};
};
