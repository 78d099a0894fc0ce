#pragma once

#include "core/hxeventthread.h"
#include "net/connection/hxconnectionlog.h"
#include "net/connection/hxdeferredreports.h"
#include "net/connection/hxmediaringbuffer.h"
#include "net/connection/ihxmediapacketsink.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/datagram/iudpdatareader.h"

#include <QMutex>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class HxAudioTransmit;
class HxLogger;
class HxNetConnect;
class HxUdpServer;
class HxVideoEncoder;
class HxVideoPacketBuilder;
class IHxMediaPacketReceiver;
class QImage;
class QWidget;
struct MediaPacketHeader;

namespace MediaSocketLimits {
inline constexpr int ProtocolVersion = 28;
inline constexpr int TimerMs = 200;
inline constexpr std::int64_t KeepAliveMs = 2500;
inline constexpr std::int64_t TimeoutMs = 10000;
inline constexpr std::int64_t HandshakeMs = 4000;
inline constexpr std::int64_t ReportPeriodMs = 1000;
inline constexpr std::int64_t NotConnectedLogMs = 1000;
inline constexpr int DefaultBlockingTimeoutMs = 5000;
// How long an end with notice waits for the send thread to say goodbye before the
// connection ends without: only a send thread that is stuck takes that long.
inline constexpr std::int64_t GoodbyeMs = 10000;
inline constexpr int VideoWidth = 640;
inline constexpr int VideoHeight = 480;
inline constexpr int VideoFrameRate = 18;
inline constexpr int DefaultBitrateKbit = 128;
// The video rates offered, in kbit/s; the connection takes no other.
inline constexpr int VideoBitratesKbit[] = {64, 96, 128, 192, 256, 384, 512, 768};
constexpr bool isOfferedVideoBitrate(int kbit)
{
    for (const int offered : VideoBitratesKbit) {
        if (offered == kbit)
            return true;
    }
    return false;
}
// Peer texts are cut to this many characters in the log.
inline constexpr int LoggedTextChars = 200;
} // namespace MediaSocketLimits

// The performer's end of the media connection with the studio: the hello handshake, the
// control texts, two rings of outgoing packets drained by its own high-priority send thread
// (audio first), the checks and dispatch of every received message, and the ends of the
// connection (request, the peer's "disconnect", silence).
//
// Threads: constructed, destroyed and timed on the GUI thread; the datagram server's socket
// threads deliver into receiveMessage() inside its receive lock; the send thread is the only
// caller of HxUdpServer::sendMessage. The audio transmitter of a new connection is started on
// the socket thread that completes the handshake, before the connection counts as up; every
// other codec change asked for by the peer is carried out on the GUI thread.
class HxMediaSocket : public HxEventThread, public IUdpDataReader, public IHxMediaPacketSink
{
    Q_OBJECT

public:
    // Makes the broker client for this connection; it is owned by the connection. When the
    // client is also an IBaseSocketReceiver it becomes the datagram server's connector.
    using NetConnectFactory = std::function<std::unique_ptr<HxNetConnect>(HxMediaSocket *)>;
    // Milliseconds; only differences count. Called from every thread of the connection.
    using Clock = std::function<std::int64_t()>;

    // GUI thread. receiver is not owned; an empty factory makes an HxUdpConnect, an empty
    // clock means milliClock.
    explicit HxMediaSocket(IHxMediaPacketReceiver *receiver,
                           const NetConnectFactory &makeConnect = NetConnectFactory(),
                           Clock clock = Clock());
    // GUI thread. Stops deliveries, then the send thread, then frees codecs and rings. No
    // "disconnect" is sent.
    ~HxMediaSocket() override;

    // GUI thread, while no socket delivers.
    void setPacketReceiver(IHxMediaPacketReceiver *receiver);
    void clearPacketReceiver();

    // Any thread. Copies a packet of length bytes (its length field counts) into the audio
    // ring (type 1) or the control ring and wakes the send thread. False for a packet without
    // length, and for types 1 to 3 while no connection is up or coming up, or once its end
    // with notice was queued.
    bool enqueuePacket(const char *packet, int length);
    // GUI thread. Encodes a camera picture for the peer while connected; position -1 takes
    // the transport's position when the frame is sent.
    void sendVideoFrame(const QImage *frame, qint64 position);
    // Audio thread. Hands one block to the transmitter while connected.
    void sendAudio(float **planes, int frames, int channels, qint64 position, int playing);

    // GUI thread.
    void setAudioFormat(int blockSize, double sampleRate);
    // GUI thread. kbit/s from AudioTransmitLimits::BitratesKbit or VideoBitratesKbit; any
    // other rate is refused (false) and the one in use stays.
    bool setAudioBitrate(int kbit);
    bool setVideoBitrate(int kbit);
    // GUI thread. The bit rates last set, in kbit/s.
    int audioBitrate() const { return m_audioBitrate; }
    int videoBitrate() const { return m_videoBitrate; }
    // Any thread.
    int takeReceiveErrors(bool clear);
    int takeSendErrors(bool clear);

    // GUI thread. On: the connection log "Veltra Orvo Performer log.txt" with its window.
    void setLogEnabled(bool on);
    // GUI thread.
    HxLogger *logger() const { return m_log.logger(); }
    // Any thread but the audio thread. A line "HxMediaSocket: " + text when logging.
    void log(const QString &text);
    // Any thread but the audio thread. A line unchanged when logging.
    void writeLog(const QString &text);

    // Any thread but the audio thread. Queues a control text; empty texts and texts over
    // 16,382 bytes are refused. toAllPorts frames this message alone in all-ports mode.
    bool sendMessage(const QString &text, bool toAllPorts);
    // GUI thread. "hello version 28" to every candidate port, unless handshaking.
    void sendHello();
    // GUI thread. Says hello until connected or timeoutMs passed on the connection's clock
    // (50 or less: 5000), keeping the GUI thread's events but not user input going. Whether
    // connected; false at once when called again while it waits.
    bool connectBlocking(int timeoutMs);
    // Any thread. While connected, asks the timer to end the connection. With notify the
    // timer queues "disconnect" behind what is queued already and stops taking media; the
    // connection ends at a later step, once the send thread has sent it (or after GoodbyeMs),
    // and nothing queued for it leaves after that text. The caller never waits.
    void disconnectPeer(bool notify);
    // Any thread, the audio thread included: neither blocks nor allocates there. Sends each
    // combination of category and code bits once per reporting period.
    void sendStatusReport(quint32 category, quint32 code, quint32 value, double extra);
    // Any thread; wait-free. Marks the next packet sent with the playout-error flag.
    void addPlayoutError() { m_pendingPlayoutErrors.fetch_add(1); }

    // GUI thread. The widget the time-out box opens over.
    void setBoxParent(QWidget *parent);
    // Any thread. A seam for tests: run on the socket thread once a new connection's streams
    // have been restarted, just before it counts as up.
    void setComingUpHook(std::function<void()> hook);

    // Any thread.
    bool isConnected() const { return m_connected.load(); }
    bool isHandshaking() const { return m_handshaking.load(); }
    double remoteDelay() const { return m_remoteDelay.load(); }
    // Status reports of audio periods lost because every waiting slot was taken.
    int droppedReports() const { return m_deferredReports.dropped(); }
    HxHostAddress *peerAddress() { return &m_peerAddress; }
    // Owned objects; GUI thread. udpServer is null once destruction began.
    HxUdpServer *udpServer() const { return m_server.get(); }
    HxNetConnect *netConnect() const { return m_connect.get(); }
    HxAudioTransmit *transmitter() const { return m_transmitter.get(); }
    HxVideoEncoder *videoEncoder() const { return m_encoder.get(); }

    // IUdpDataReader. Socket thread, inside the datagram server's receive lock.
    void receiveMessage(const char *data, int length, const HxHostAddress &sender) override;
    // Socket or send thread.
    void receiveError(int code) override;
    void sendError(int code) override;

    // IHxMediaPacketSink, for the transmitter and the video packet builder.
    void queuePacket(const char *packet, int length) override;
    void sendStatusReport(quint32 category, quint32 code, quint32 value) override;
    void logMessage(const QString &text) override;
    // Passed to the owner, which shows it in the window.
    void showMessage(const QString &text) override;

signals:
    void connectionEstablished();
    void connectionTerminated();
    void remoteDelayChanged(double seconds);

protected:
    void run() override;
    void timerEvent(QTimerEvent *event) override;

private:
    enum class Hello { Hello, Ok, OkOk };
    // Byte 4 of a queued text, read and cleared by the send thread (texts carry no stream
    // count): leave in all-ports mode; the connection's goodbye.
    enum class TextMark : quint8 { None = 0, AllPorts = 1, Goodbye = 2 };
    // The log lines a datagram can cause each time: a studio that repeats or skips its
    // packets (a stream-counter line per packet), hellos nobody asked for, and every
    // received text with what it asks for.
    enum class FloodLine {
        HelloRefused,
        AudioCounter,
        VideoCounter,
        TextReceived,
        WrongVersion,
        PeerDisconnect,
        RestartAudio,
        RestartVideo,
        HelloRepeated,
        Count
    };
    // Codec and transport work asked for on other threads, done by the GUI thread.
    enum MediaWork {
        StopVideo = 1,
        RestartVideo = 2,
        RestartAudio = 4,
        ApplyTempo = 8,
        ApplyTimeSignature = 16
    };

    std::int64_t now() const;
    void handleText(const QString &text, const HxHostAddress &sender);
    void handleHello(Hello kind, const HxHostAddress &sender);
    bool attemptRunning() const;
    void applyControlText(const QString &text);
    void doDisconnect();
    // GUI thread: queues the goodbye of a connection that is up. False when it was not queued.
    bool sayGoodbye();
    // enqueuePacket with the mark of a text; the public path queues texts unmarked.
    bool enqueue(const char *packet, int length, TextMark mark);
    void restartMedia();
    void reconfigureVideo();
    // At once on the GUI thread; from any other, by the next timer step.
    void askGuiThread(int work);
    void carryOutMediaWork(int work);
    // Send thread. One packet queued for session, unless that session has ended or said
    // goodbye.
    void sendOne(QByteArray packet, quint32 session);
    // sendMessage without its log line.
    bool queueText(const QString &text, TextMark mark);
    // A log line that a datagram can cause: a few of each kind pass per second of the
    // connection's clock, the rest are counted. The line is built only when it passes.
    template<typename MakeText> void logLimited(FloodLine kind, MakeText makeText);
    void queueStatusReport(quint32 category, quint32 code, quint32 value, double extra);
    void logNotConnected(quint8 type);
    void checkStreamCounter(quint8 type, quint8 counter);
    void showTimeoutBox();

    // Serialises the producers of the control ring.
    QMutex m_controlLock;
    HxHostAddress m_peerAddress;
    HxMediaRingbuffer m_audioRing;
    HxMediaRingbuffer m_controlRing;
    std::atomic<double> m_remoteDelay{0.0};
    QPointer<QWidget> m_boxParent;
    const Clock m_clock;

    std::unique_ptr<HxNetConnect> m_connect;
    std::unique_ptr<HxUdpServer> m_server;
    std::unique_ptr<HxAudioTransmit> m_transmitter;
    std::unique_ptr<HxVideoEncoder> m_encoder;
    std::unique_ptr<HxVideoPacketBuilder> m_videoBuilder;
    std::atomic<IHxMediaPacketReceiver *> m_receiver{nullptr};
    HxConnectionLog m_log;
    std::mutex m_hookLock;
    std::function<void()> m_comingUpHook;

    std::atomic<std::int64_t> m_lastReceive{0};
    std::atomic<std::int64_t> m_lastSend{0};
    std::atomic<std::int64_t> m_handshakeStart{0};
    // The person has been told of a peer with another version: once in this session.
    std::atomic<bool> m_wrongVersionNoticed{false};
    std::atomic<std::int64_t> m_lastNotConnectedLog{0};

    std::atomic<int> m_receiveErrors{0};
    std::atomic<int> m_sendErrors{0};
    std::atomic<int> m_pendingReceiveErrors{0};
    std::atomic<int> m_pendingSendErrors{0};
    std::atomic<int> m_pendingPlayoutErrors{0};

    // GUI thread.
    int m_videoWidth = MediaSocketLimits::VideoWidth;
    int m_videoHeight = MediaSocketLimits::VideoHeight;
    int m_videoFrameRate = MediaSocketLimits::VideoFrameRate;
    int m_videoBitrate = MediaSocketLimits::DefaultBitrateKbit;
    int m_audioBitrate = MediaSocketLimits::DefaultBitrateKbit;

    std::atomic<quint32> m_reportedCategories{0};
    std::atomic<quint32> m_reportedCodes{0};
    std::atomic<std::int64_t> m_periodStart{0}; // 0: no period open
    HxDeferredReports m_deferredReports;

    int m_timerId = 0;

    std::atomic<int> m_mediaWork{0};
    // The studio's tempo and time signature (numerator << 8 | denominator), written before
    // the work bit that hands them to the GUI thread.
    std::atomic<double> m_studioTempo{120.0};
    std::atomic<int> m_studioTimeSignature{0};
    std::atomic<bool> m_connected{false};
    // Media (types 1 to 3) may be queued: set before a new connection's streams restart, so
    // the codec headers go out ahead of the first audio; cleared when the connection ends.
    std::atomic<bool> m_mediaOpen{false};
    std::atomic<bool> m_disconnectRequested{false};
    std::atomic<bool> m_notifyPeer{false};
    std::atomic<bool> m_handshaking{false};
    std::atomic<bool> m_blockingAttempt{false};
    std::atomic<bool> m_audioLoss{false};
    std::atomic<bool> m_videoLoss{false};

    // The session that packets are queued for: every packet in the rings carries the number
    // it had when queued. Counted up as a connection ends (the rings are emptied first), so
    // that the send thread drops whatever of an ended session it still finds or holds.
    std::atomic<quint32> m_session{1};
    // The goodbye waiting for the send thread: the session it ends and when it was queued on
    // the connection's clock (0: none waits). Written by the GUI thread, cleared with the end.
    std::atomic<quint32> m_goodbyeSession{0};
    std::atomic<std::int64_t> m_goodbyeSince{0};
    // The newest session whose goodbye has left, written by the send thread after the send:
    // it sends nothing more of that session, and the timer then ends the connection.
    std::atomic<quint32> m_goodbyeSent{0};
    // Send thread only.
    quint8 m_audioSendCounter = 0;
    quint8 m_videoSendCounter = 0;
    // Receive chain only (serialised by the datagram server's receive lock); reset on
    // every connect.
    std::atomic<int> m_expectedAudio{-1};
    std::atomic<int> m_expectedVideo{-1};
    HxLogRateLimiter<FloodLine> m_floodLog{[this](const QString &line) {
        log(line);
    }};
};
