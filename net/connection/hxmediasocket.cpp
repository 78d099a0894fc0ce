#include "net/connection/hxmediasocket.h"

#include "audio/transport/hxtransport.h"
#include "core/hxtime.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "net/broker/hxnetconnect.h"
#include "net/broker/hxudpconnect.h"
#include "net/codecs/hxvpxencoder.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxvideopacketbuilder.h"
#include "net/connection/ihxmediapacketreceiver.h"
#include "net/datagram/hxneterrors.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"
#include "net/datagram/ibasesocketreceiver.h"
#include "net/records/mediapacketheader.h"
#include "net/records/statusreport.h"
#include "net/records/textmessage.h"
#include "platform/hxrealtime.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimerEvent>

#include <cmath>

using namespace MediaSocketLimits;

namespace {

QString helloText(const char *head)
{
    return QStringLiteral("%1 version %2").arg(QLatin1String(head)).arg(ProtocolVersion);
}

// Peer texts go into the log readable and harmless: control characters and anything
// outside printable Latin-1 become escapes, and long texts are cut.
QString escapedText(const QString &text)
{
    QString out;
    const int shown = std::min(int(text.size()), LoggedTextChars);
    out.reserve(shown + 8);
    for (int i = 0; i < shown; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    if (text.size() > shown)
        out += QStringLiteral("...");
    return out;
}

// A number as the studio writes it, whatever the user's locale; non-finite values refused.
bool parseNumber(const QString &text, double *out)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

bool isDecimalVersion(const QString &part)
{
    if (part.isEmpty())
        return false;
    for (QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    return part.toInt(&ok) == ProtocolVersion && ok;
}

QString typeName(quint8 type)
{
    switch (MediaPacketType(type)) {
    case MediaPacketType::Audio:
        return QStringLiteral("audio");
    case MediaPacketType::Video:
        return QStringLiteral("video");
    case MediaPacketType::AudioStreamInfo:
        return QStringLiteral("audio info");
    default:
        return QStringLiteral("other: %1").arg(type);
    }
}

} // namespace

template<typename MakeText> void HxMediaSocket::logLimited(FloodLine kind, MakeText makeText)
{
    m_floodLog.write(kind, now(), makeText);
}

HxMediaSocket::HxMediaSocket(IHxMediaPacketReceiver *receiver, const NetConnectFactory &makeConnect,
                             Clock clock)
    : m_clock(std::move(clock))
    , m_receiver(receiver)
{
    setObjectName(QStringLiteral("send thread")); // Qt names the thread after it on start
    if (makeConnect)
        m_connect = makeConnect(this);
    else
        m_connect = std::make_unique<HxUdpConnect>(this);
    m_server
        = std::make_unique<HxUdpServer>(this, dynamic_cast<IBaseSocketReceiver *>(m_connect.get()));
    m_transmitter = std::make_unique<HxAudioTransmit>(this);
    m_encoder = std::make_unique<HxVpxEncoder>();
    m_videoBuilder = std::make_unique<HxVideoPacketBuilder>(this);
    m_videoBuilder->setPicture(m_videoWidth, m_videoHeight, m_videoFrameRate);
    m_encoder->configure(m_videoBuilder.get(), m_videoWidth, m_videoHeight, m_videoFrameRate,
                         AudioTransmitLimits::bitsPerSecond(m_videoBitrate), false);
    m_timerId = startTimer(TimerMs, Qt::CoarseTimer);
    startThread(QThread::HighPriority);
}

HxMediaSocket::~HxMediaSocket()
{
    if (m_connect)
        m_connect->unregisterUser();
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
    // Deliveries end first: nothing may reach this object while it comes apart.
    m_server->detachReader();
    m_server->closePeerSockets();
    m_server->brokerSocket()->stopSocket();
    stopThread();
    m_handshaking = false;
    m_connected = false;
    m_disconnectRequested = false;
    m_encoder->close();
    m_transmitter->setActive(false);
    m_transmitter.reset();
    m_server.reset();
    m_encoder.reset();
    m_connect.reset();
    setLogEnabled(false);
}

std::int64_t HxMediaSocket::now() const
{
    return m_clock ? m_clock() : milliClock();
}

void HxMediaSocket::setPacketReceiver(IHxMediaPacketReceiver *receiver)
{
    m_receiver.store(receiver);
}

void HxMediaSocket::clearPacketReceiver()
{
    m_receiver.store(nullptr);
}

bool HxMediaSocket::enqueuePacket(const char *packet, int length)
{
    return enqueue(packet, length, TextMark::None);
}

bool HxMediaSocket::enqueue(const char *packet, int length, TextMark mark)
{
    if (!packet || length < MediaPacketHeader::Size)
        return false;
    MediaPacketHeader header = MediaPacketHeader::read(packet);
    if (header.length < MediaPacketHeader::Size || header.length > length)
        return false;
    const auto type = MediaPacketType(header.type);
    const bool media = type == MediaPacketType::Audio || type == MediaPacketType::Video
                       || type == MediaPacketType::Reserved;
    if (media && !m_mediaOpen.load())
        return false;
    header.marker = MediaPacketHeader::Marker;
    if (type == MediaPacketType::TextMessage)
        header.streamCounter = quint8(mark);
    if (m_pendingReceiveErrors.exchange(0) > 0)
        header.flags |= MediaPacketHeader::ReceiveErrorFlag;
    if (m_pendingSendErrors.exchange(0) > 0)
        header.flags |= MediaPacketHeader::SendErrorFlag;
    if (m_pendingPlayoutErrors.exchange(0) > 0)
        header.flags |= MediaPacketHeader::PlayoutErrorFlag;
    QByteArray copy(packet, header.length);
    header.write(copy.data());
    // Read once the packet is complete: a connection that ends meanwhile has counted on, and
    // the send thread then drops this packet with the rest of the old session.
    const quint32 session = m_session.load();
    if (type == MediaPacketType::Audio) {
        m_audioRing.put(copy.constData(), copy.size(), session);
    } else {
        QMutexLocker locker(&m_controlLock);
        m_controlRing.put(copy.constData(), copy.size(), session);
    }
    wakeUp();
    return true;
}

void HxMediaSocket::queuePacket(const char *packet, int length)
{
    enqueuePacket(packet, length);
}

void HxMediaSocket::sendVideoFrame(const QImage *frame, qint64 position)
{
    if (!frame || !m_connected.load() || !m_encoder)
        return;
    if (frame->width() != m_videoWidth || frame->height() != m_videoHeight) {
        m_videoWidth = frame->width();
        m_videoHeight = frame->height();
        reconfigureVideo();
    }
    m_videoBuilder->setFramePosition(position);
    m_encoder->encodeImage(frame, m_videoBuilder.get());
}

void HxMediaSocket::sendAudio(float **planes, int frames, int channels, qint64 position,
                              int playing)
{
    if (m_connected.load() && m_transmitter)
        m_transmitter->pushAudio(planes, channels, frames, position, playing);
}

void HxMediaSocket::setAudioFormat(int blockSize, double sampleRate)
{
    m_transmitter->setAudioFormat(blockSize, sampleRate);
}

bool HxMediaSocket::setAudioBitrate(int kbit)
{
    if (!m_transmitter->setBitrate(kbit))
        return false;
    m_audioBitrate = kbit;
    return true;
}

bool HxMediaSocket::setVideoBitrate(int kbit)
{
    if (!MediaSocketLimits::isOfferedVideoBitrate(kbit) || !m_encoder)
        return false;
    if (kbit != m_videoBitrate) {
        m_videoBitrate = kbit;
        reconfigureVideo();
    }
    return true;
}

void HxMediaSocket::reconfigureVideo()
{
    m_videoBuilder->setPicture(m_videoWidth, m_videoHeight, m_videoFrameRate);
    m_encoder->configure(m_videoBuilder.get(), m_videoWidth, m_videoHeight, m_videoFrameRate,
                         AudioTransmitLimits::bitsPerSecond(m_videoBitrate), false);
}

int HxMediaSocket::takeReceiveErrors(bool clear)
{
    return clear ? m_receiveErrors.exchange(0) : m_receiveErrors.load();
}

int HxMediaSocket::takeSendErrors(bool clear)
{
    return clear ? m_sendErrors.exchange(0) : m_sendErrors.load();
}

void HxMediaSocket::setLogEnabled(bool on)
{
    m_log.setEnabled(on);
}

void HxMediaSocket::log(const QString &text)
{
    writeLog(QStringLiteral("HxMediaSocket: ") + text);
}

void HxMediaSocket::writeLog(const QString &text)
{
    m_log.write(text);
}

void HxMediaSocket::logMessage(const QString &text)
{
    writeLog(text);
}

void HxMediaSocket::showMessage(const QString &text)
{
    if (IHxMediaPacketReceiver *receiver = m_receiver.load())
        receiver->showMessage(text);
}

bool HxMediaSocket::sendMessage(const QString &text, bool toAllPorts)
{
    log(QStringLiteral("sendMessage ") + text);
    return queueText(text, toAllPorts ? TextMark::AllPorts : TextMark::None);
}

bool HxMediaSocket::queueText(const QString &text, TextMark mark)
{
    const QByteArray packet = TextMessage::build(text);
    if (packet.isEmpty())
        return false;
    return enqueue(packet.constData(), packet.size(), mark);
}

void HxMediaSocket::sendHello()
{
    if (!m_handshaking.load())
        sendMessage(helloText("hello"), true);
}

bool HxMediaSocket::connectBlocking(int timeoutMs)
{
    if (timeoutMs <= 50)
        timeoutMs = DefaultBlockingTimeoutMs;
    // The wait below keeps events going: a timer or a closing window may call in again.
    if (m_blockingAttempt.exchange(true))
        return false;
    const QPointer<HxMediaSocket> self(this);
    const std::int64_t start = now();
    while (!m_connected.load() && now() - start < timeoutMs) {
        if (!m_handshaking.load())
            sendHello();
        // A random pause keeps two sides that start together from answering in lock-step.
        // Counted in sleeps, not read from the clock, which a test may hold still.
        const int pause = std::max(5, int(QRandomGenerator::global()->bounded(100)));
        for (int slept = 0; slept < pause && !m_connected.load(); ++slept) {
            // No user input: a click or a key must not start another login in here.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (!self)
                return false;
            QThread::yieldCurrentThread();
            ::sleepMs(1);
        }
    }
    m_blockingAttempt = false;
    return m_connected.load();
}

void HxMediaSocket::setComingUpHook(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> guard(m_hookLock);
    m_comingUpHook = std::move(hook);
}

void HxMediaSocket::disconnectPeer(bool notify)
{
    if (!m_connected.load())
        return;
    log(QStringLiteral("disconnect request"));
    m_notifyPeer = notify;
    m_disconnectRequested = true;
}

void HxMediaSocket::sendStatusReport(quint32 category, quint32 code, quint32 value)
{
    sendStatusReport(category, code, value, 0.0);
}

void HxMediaSocket::sendStatusReport(quint32 category, quint32 code, quint32 value, double extra)
{
    if ((m_reportedCategories.load() & category) && (m_reportedCodes.load() & code))
        return;
    m_reportedCodes.fetch_or(code);
    m_reportedCategories.fetch_or(category);
    std::int64_t none = 0;
    m_periodStart.compare_exchange_strong(none, std::max<std::int64_t>(now(), 1));
    if (!HxRealtime::isPeriodThread()) {
        queueStatusReport(category, code, value, extra);
        return;
    }
    // On an audio period the report waits in a fixed slot for the timer.
    m_deferredReports.put(category, code, value, extra);
}

void HxMediaSocket::queueStatusReport(quint32 category, quint32 code, quint32 value, double extra)
{
    StatusReport report;
    report.extra = extra;
    report.value = value;
    report.category = category;
    report.code = code;
    const QByteArray bytes = report.toBytes();
    enqueuePacket(bytes.constData(), bytes.size());
}

void HxMediaSocket::receiveError(int code)
{
    (void)code;
    m_receiveErrors.fetch_add(1);
    m_pendingReceiveErrors.fetch_add(1);
}

void HxMediaSocket::sendError(int code)
{
    (void)code;
    m_sendErrors.fetch_add(1);
    m_pendingSendErrors.fetch_add(1);
}

void HxMediaSocket::run()
{
    // The rings first: a thread started again finds what was queued while it was stopped.
    while (isActive()) {
        bool took = true;
        while (isActive() && took) {
            took = false;
            quint32 session = 0;
            // One audio packet before each control or video packet: audio never waits
            // behind a burst of video datagrams.
            if (m_audioRing.hasData()) {
                QByteArray packet = m_audioRing.take(&session);
                took = !packet.isEmpty();
                sendOne(std::move(packet), session);
            }
            if (m_controlRing.hasData()) {
                QByteArray packet = m_controlRing.take(&session);
                took = took || !packet.isEmpty();
                sendOne(std::move(packet), session);
            }
        }
        waitForWork(-1);
    }
    markFinished();
}

void HxMediaSocket::sendOne(QByteArray packet, quint32 session)
{
    HxUdpServer *server = m_server.get();
    if (!server || packet.size() < MediaPacketHeader::Size)
        return;
    // What an ended session left behind is dropped here, by the thread that holds it: the
    // GUI thread moves on to the next peer without waiting for this one. After a goodbye
    // nothing more of its session leaves, whenever this thread gets to run.
    if (session != m_session.load() || session == m_goodbyeSent.load())
        return;
    MediaPacketHeader header = MediaPacketHeader::read(packet.constData());
    if (m_audioLoss.exchange(false))
        header.flags |= MediaPacketHeader::AudioLossFlag;
    if (m_videoLoss.exchange(false))
        header.flags |= MediaPacketHeader::VideoLossFlag;
    auto mark = TextMark::None;
    switch (MediaPacketType(header.type)) {
    case MediaPacketType::Audio:
        header.streamCounter = m_audioSendCounter++;
        break;
    case MediaPacketType::Video:
        header.streamCounter = m_videoSendCounter++;
        break;
    case MediaPacketType::TextMessage:
        mark = TextMark(header.streamCounter);
        header.streamCounter = 0;
        break;
    default:
        break;
    }
    header.write(packet.data());
    const bool allPorts = mark == TextMark::AllPorts;
    if (allPorts)
        server->setSendToAllPorts(true);
    const unsigned sent = server->sendMessage(packet.constData(), unsigned(header.length));
    if (allPorts)
        server->setSendToAllPorts(false);
    // Also after a failed send: the connection ends all the same, and nothing of it may
    // follow its goodbye.
    if (mark == TextMark::Goodbye)
        m_goodbyeSent.store(session);
    if (sent < header.length) {
        sendError(HxNetError::SendFailed);
        return;
    }
    m_lastSend.store(now());
}

void HxMediaSocket::receiveMessage(const char *data, int length, const HxHostAddress &sender)
{
    MediaPacketHeader header;
    if (checkMediaPacket(data, length, &header) != 0) {
        receiveError(HxNetError::MalformedMedia);
        return;
    }
    m_lastReceive.store(now());
    if (header.type == quint8(MediaPacketType::TextMessage)) {
        const QString text = TextMessage::read(data, header.length);
        logLimited(FloodLine::TextReceived,
                   [&text] { return QStringLiteral("receive message: ") + escapedText(text); });
        m_peerAddress.assign(sender);
        handleText(text, sender);
        return;
    }
    if (header.flags & MediaPacketHeader::VideoLossFlag) {
        // Only an atomic request: the encoder itself stays with the GUI thread.
        m_encoder->requestKeyFrame();
    }
    if (!m_connected.load())
        logNotConnected(header.type);
    checkStreamCounter(header.type, header.streamCounter);
    m_peerAddress.assign(sender);
    if (IHxMediaPacketReceiver *receiver = m_receiver.load())
        receiver->receivePacket(header, data, m_peerAddress);
}

void HxMediaSocket::logNotConnected(quint8 type)
{
    const std::int64_t time = now();
    const std::int64_t last = m_lastNotConnectedLog.load();
    if (last != 0 && time - last <= NotConnectedLogMs)
        return;
    m_lastNotConnectedLog.store(time);
    log(QStringLiteral("receive when not connected, type: %1").arg(typeName(type)));
}

void HxMediaSocket::checkStreamCounter(quint8 type, quint8 counter)
{
    std::atomic<int> *expected = nullptr;
    std::atomic<bool> *loss = nullptr;
    const char *lossLine = nullptr;
    FloodLine kind = FloodLine::AudioCounter;
    if (type == quint8(MediaPacketType::Audio)) {
        expected = &m_expectedAudio;
        loss = &m_audioLoss;
        lossLine = "audio streamCount error, packets lost: ";
    } else if (type == quint8(MediaPacketType::Video)) {
        expected = &m_expectedVideo;
        loss = &m_videoLoss;
        lossLine = "video streamCount error, packets lost: ";
        kind = FloodLine::VideoCounter;
    } else {
        return;
    }
    const int wanted = expected->load();
    if (wanted >= 0 && counter != wanted) {
        const int lost = (int(counter) - wanted + 256) % 256;
        logLimited(kind,
                   [lossLine, lost] { return QLatin1String(lossLine) + QString::number(lost); });
        loss->store(true);
    }
    expected->store((counter + 1) & 0xFF);
}

void HxMediaSocket::handleText(const QString &text, const HxHostAddress &sender)
{
    QString command = text;
    if (text.startsWith(QLatin1String("hello"))) {
        const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        const int versionAt = text.indexOf(QLatin1String(" version"));
        if (versionAt < 0 || parts.size() < 3 || !isDecimalVersion(parts.last())) {
            logLimited(FloodLine::WrongVersion,
                       [] { return QStringLiteral("message wrong version"); });
            // Told once: a studio that keeps trying would otherwise ask the person again
            // and again, and what they can do about it does not change.
            IHxMediaPacketReceiver *receiver = m_receiver.load();
            if (receiver && !m_wrongVersionNoticed.exchange(true))
                receiver->showMessage(
                    tr("Somebody tries to connect to you, but uses an incompatible version."));
            return;
        }
        command = text.left(versionAt);
    }
    if (command == QLatin1String("hello")) {
        handleHello(Hello::Hello, sender);
    } else if (command == QLatin1String("hello ok")) {
        handleHello(Hello::Ok, sender);
    } else if (command == QLatin1String("hello ok ok")) {
        handleHello(Hello::OkOk, sender);
    } else if (command == QLatin1String("disconnect")) {
        logLimited(FloodLine::PeerDisconnect,
                   [] { return QStringLiteral("peer disconnect Message"); });
        disconnectPeer(false);
    } else {
        applyControlText(command);
    }
}

bool HxMediaSocket::attemptRunning() const
{
    return m_blockingAttempt.load() || (m_connect && m_connect->isConnecting());
}

void HxMediaSocket::handleHello(Hello kind, const HxHostAddress &sender)
{
    HxUdpServer *server = m_server.get();
    const bool connected = m_connected.load();
    const bool handshaking = m_handshaking.load();
    // Only the studio being reached (or the relay towards it) may start or confirm a
    // connection; anybody else's hello is dropped.
    bool allowed = false;
    switch (kind) {
    case Hello::Hello:
        allowed = !connected && !handshaking && attemptRunning() && server->isPeerHost(sender);
        break;
    case Hello::Ok:
        allowed = (attemptRunning() || connected) && server->isPeerHost(sender);
        break;
    case Hello::OkOk:
        allowed = (handshaking || connected) && server->isPeerHost(sender);
        break;
    }
    if (!allowed) {
        // Anybody who can send to our port can trigger this line.
        logLimited(FloodLine::HelloRefused, [&sender] {
            return QStringLiteral("hello refused from %1 port %2")
                .arg(sender.host(), QString::number(sender.port()));
        });
        return;
    }
    if (kind == Hello::Hello) {
        log(QStringLiteral("new connection, disconnect"));
        doDisconnect();
        IHxMediaPacketReceiver *receiver = m_receiver.load();
        if (!receiver || !receiver->acceptPeer(sender))
            return;
    }
    if (!server->hasActivePeerSocket()) {
        // One pass: the host text must not be read as the port's placeholder.
        log(QStringLiteral("active peer: %1 port %2")
                .arg(server->peerAddress()->host(),
                     QString::number(server->peerAddress()->port())));
        server->selectActivePeer();
    }
    if (kind == Hello::Hello) {
        log(QStringLiteral("connecting"));
        m_handshakeStart.store(now());
        m_handshaking = true;
        sendMessage(helloText("hello ok"), false);
        return;
    }
    if (connected) {
        // A repeat (a network may duplicate datagrams, or the peer missed our "hello ok ok"):
        // the peer hears the answer again; the running streams and counters stay as they are.
        if (kind == Hello::Ok) {
            const QString answer = helloText("hello ok ok");
            logLimited(FloodLine::HelloRepeated,
                       [&answer] { return QStringLiteral("sendMessage ") + answer; });
            queueText(answer, TextMark::None);
        }
        return;
    }
    server->resetStatistics();
    m_handshakeStart.store(now());
    m_handshaking = true;
    m_expectedAudio.store(-1);
    m_expectedVideo.store(-1);
    m_audioLoss = false;
    m_videoLoss = false;
    // The transmitter runs before the connection counts as up: the audio callback pushes as
    // soon as it sees the connection, and the stream info and codec headers lead the audio.
    m_mediaOpen = true;
    restartMedia();
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> guard(m_hookLock);
        hook = m_comingUpHook;
    }
    if (hook)
        hook();
    m_connected = true;
    m_handshaking = false;
    emit connectionEstablished();
    if (IHxMediaPacketReceiver *receiver = m_receiver.load())
        receiver->peerConnected();
    if (kind == Hello::Ok) {
        sendMessage(helloText("hello ok ok"), false);
        log(QStringLiteral("connected 1"));
    } else {
        log(QStringLiteral("connected 2"));
    }
}

void HxMediaSocket::applyControlText(const QString &text)
{
    double number = 0.0;
    // The transport and its values change on the GUI thread only: the texts arrive on a
    // socket thread, so what they ask for is handed over.
    if (text.startsWith(QLatin1String("tempo:"))) {
        if (parseNumber(text.mid(6), &number) && number >= 3.0 && number <= 1000.0) {
            m_studioTempo.store(number);
            askGuiThread(ApplyTempo);
        }
    } else if (text.startsWith(QLatin1String("timesig:"))) {
        const QStringList parts = text.mid(8).split(QLatin1Char('/'));
        bool numeratorOk = false;
        bool denominatorOk = false;
        const int numerator = parts.size() == 2 ? parts[0].trimmed().toInt(&numeratorOk) : 0;
        const int denominator = parts.size() == 2 ? parts[1].trimmed().toInt(&denominatorOk) : 0;
        const bool powerOfTwo
            = denominator >= 2 && denominator <= 64 && (denominator & (denominator - 1)) == 0;
        if (numeratorOk && denominatorOk && numerator >= 1 && numerator <= 64 && powerOfTwo) {
            m_studioTimeSignature.store(numerator << 8 | denominator);
            askGuiThread(ApplyTimeSignature);
        }
    } else if (text.startsWith(QLatin1String("remoteDelay:"))) {
        if (parseNumber(text.mid(12), &number) && number >= 0.0 && number <= 30.0) {
            m_remoteDelay.store(number);
            emit remoteDelayChanged(number);
        }
    } else if (text.startsWith(QLatin1String("restart audio"))) {
        logLimited(FloodLine::RestartAudio, [] { return QStringLiteral("restart audio request"); });
        askGuiThread(RestartAudio);
    } else if (text.startsWith(QLatin1String("restart video"))) {
        logLimited(FloodLine::RestartVideo, [] { return QStringLiteral("restart video request"); });
        askGuiThread(RestartVideo);
    }
}

void HxMediaSocket::askGuiThread(int work)
{
    // Other threads leave the codecs to the GUI thread: its timer picks the request up.
    if (QThread::currentThread() == thread())
        carryOutMediaWork(work);
    else
        m_mediaWork.fetch_or(work);
}

void HxMediaSocket::carryOutMediaWork(int work)
{
    if (work & (StopVideo | RestartVideo)) {
        // Whatever was asked last, the connection's state now decides. A connection that is
        // coming up counts: its restart may meet this step before it is marked up.
        if (!m_mediaOpen.load())
            m_encoder->close();
        else if (work & RestartVideo)
            reconfigureVideo();
    }
    // After the connection ended a restart would leave a transmitter running for nobody.
    if ((work & RestartAudio) && m_mediaOpen.load()) {
        m_transmitter->setActive(false);
        m_transmitter->setActive(true);
    }
    HxTransport *transport = HxTransport::instance();
    if ((work & ApplyTempo) && transport)
        transport->value(TransportValue::Tempo)->setValue(m_studioTempo.load());
    if ((work & ApplyTimeSignature) && transport) {
        const int signature = m_studioTimeSignature.load();
        transport->setTimeSignature(signature >> 8, signature & 0xFF);
    }
}

void HxMediaSocket::restartMedia()
{
    log(QStringLiteral("restarting media"));
    // Started here, whichever thread this is: a request left for the timer could meet the
    // connection before it is up and be lost, or leave the first audio blocks untransmitted.
    m_transmitter->startSession();
    // The encoder stays with the GUI thread, which encodes the camera pictures.
    askGuiThread(RestartVideo);
}

void HxMediaSocket::doDisconnect()
{
    log(QStringLiteral("doDisconnect"));
    m_handshaking = false;
    if (m_connected.exchange(false)) {
        m_mediaOpen = false;
        m_transmitter->setActive(false);
        askGuiThread(StopVideo);
        emit connectionTerminated();
        if (IHxMediaPacketReceiver *receiver = m_receiver.load())
            receiver->peerDisconnected();
    }
    m_lastReceive.store(0);
    m_lastSend.store(0);
    m_audioRing.clear();
    {
        QMutexLocker locker(&m_controlLock);
        m_controlRing.clear();
    }
    // After the emptying: a packet queued meanwhile still carries the old number, and the send
    // thread drops it, as it drops one it took before the emptying and has not sent yet.
    m_session.fetch_add(1);
    m_goodbyeSince.store(0);
    if (m_server)
        m_server->resetStatistics();
}

bool HxMediaSocket::sayGoodbye()
{
    // The session's media ends here: the goodbye is the last of it the peer hears.
    m_mediaOpen = false;
    // Before the text is queued: the send thread may send it at once.
    m_goodbyeSession.store(m_session.load());
    m_goodbyeSince.store(std::max<std::int64_t>(now(), 1));
    log(QStringLiteral("sendMessage disconnect"));
    if (queueText(QStringLiteral("disconnect"), TextMark::Goodbye))
        return true;
    m_goodbyeSince.store(0);
    return false;
}

void HxMediaSocket::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || !m_server)
        return;
    if (const int work = m_mediaWork.exchange(0))
        carryOutMediaWork(work);
    m_deferredReports.flush([this](quint32 category, quint32 code, quint32 value, double extra) {
        queueStatusReport(category, code, value, extra);
    });
    const std::int64_t time = now();
    // A flood that stopped sends nothing more that would carry its count to the log.
    m_floodLog.flush(time);
    m_server->flushLog();
    if (m_disconnectRequested.exchange(false)) {
        const bool notify = m_notifyPeer.exchange(false);
        // A goodbye already on its way ends the connection by itself.
        if (m_goodbyeSince.load() == 0 && !(notify && m_connected.load() && sayGoodbye()))
            doDisconnect();
    }
    // The connection ends once its goodbye has left. The send thread decides that, however
    // late it runs: it sends nothing of the session after the goodbye, and until the end the
    // peer sockets and address stay as they are. A stuck send thread is given up on.
    if (const std::int64_t since = m_goodbyeSince.load()) {
        if (m_goodbyeSent.load() == m_goodbyeSession.load()) {
            doDisconnect();
        } else if (time - since > GoodbyeMs) {
            log(QStringLiteral("disconnect not sent in time"));
            doDisconnect();
        }
    }
    if (m_connected.load() && m_goodbyeSince.load() == 0) {
        const std::int64_t lastSend = m_lastSend.load();
        const std::int64_t lastReceive = m_lastReceive.load();
        // A queued keep-alive counts as sent: a send thread that is slow to take it must not
        // find one more queued at every tick.
        if (lastSend != 0 && time - lastSend > KeepAliveMs
            && sendMessage(QStringLiteral("nop"), false))
            m_lastSend.store(time);
        if (lastReceive != 0 && time - lastReceive > TimeoutMs) {
            log(QStringLiteral("connection timeout"));
            doDisconnect();
            showTimeoutBox();
        } else {
            const std::int64_t period = m_periodStart.load();
            if (period != 0 && time - period > ReportPeriodMs) {
                m_reportedCategories.store(0);
                m_reportedCodes.store(0);
                m_periodStart.store(0);
            }
        }
    }
    if (m_handshaking.load() && time - m_handshakeStart.load() > HandshakeMs) {
        log(QStringLiteral("timer: timeout, reset connecting"));
        m_handshaking = false;
    }
}

void HxMediaSocket::setBoxParent(QWidget *parent)
{
    m_boxParent = parent;
}

void HxMediaSocket::showTimeoutBox()
{
    // Opened after the timer step returns, so the box's own event loop never runs inside it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            warningBox(m_boxParent.data(), tr("Connection terminated"),
                       tr("Connection timeout, disconnected."), QMessageBox::Ok);
        },
        Qt::QueuedConnection);
}
