#include "net/datagram/hxudpbasesocket.h"

#include "core/hxtime.h"
#include "net/datagram/ibasesocketreceiver.h"
#include "net/datagram/wirebytes.h"
#include "platform/hxdatagramsend.h"
#include "platform/hxlocaladdress.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cstring>

namespace {

// Larger than any UDP payload, so every datagram is read whole into the one buffer.
constexpr int ReadBufferBytes = 0x10000;

} // namespace

HxUdpBaseSocket::HxUdpBaseSocket(QObject *parent, QThread::Priority priority)
    : QThread(parent)
    , m_priority(priority)
{
    setObjectName(QStringLiteral("socket thread")); // Qt names the thread after it on start
}

HxUdpBaseSocket::~HxUdpBaseSocket()
{
    stopSocket();
    std::lock_guard<std::mutex> guard(m_captureLock);
    endCapture();
}

bool HxUdpBaseSocket::open(const HxHostAddress &target)
{
    if (!setTarget(target))
        return false;
    return startSocket();
}

bool HxUdpBaseSocket::setTarget(const HxHostAddress &target)
{
    if (isUp() && m_target.equals(target))
        return true;
    quint32 address = 0;
    if (!resolveIpv4(target.host(), &address))
        return false;
    stopSocket();
    m_target.setHost(QHostAddress(address).toString());
    m_target.setPort(target.port());
    return true;
}

HxHostAddress *HxUdpBaseSocket::target()
{
    return &m_target;
}

bool HxUdpBaseSocket::openAnyAddress(quint16 port)
{
    return open(HxHostAddress(QStringLiteral("0.0.0.0"), port));
}

bool HxUdpBaseSocket::sendUdpTo(const char *data, int length, const HxHostAddress &to)
{
    if (!data || length <= 0)
        return false;
    const QString host = to.host();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_socket.descriptor() < 0 || m_error.load())
            return false;
        if (host != m_sendHost) {
            QHostAddress parsed;
            bool isIpv4 = false;
            const quint32 address = parsed.setAddress(host) ? parsed.toIPv4Address(&isIpv4) : 0;
            if (!isIpv4)
                return false;
            m_sendHost = host;
            m_sendAddress = address;
        }
        if (HxPlatform::sendDatagram(m_socket.descriptor(), data, length, m_sendAddress, to.port())
            != length)
            return false;
    }
    // Outside the send lock: a write-out of the capture must not hold up other senders.
    capture(CaptureSent, data, length);
    return true;
}

void HxUdpBaseSocket::deliver(const QByteArray &datagram, const HxHostAddress &)
{
    if (IBaseSocketReceiver *receiver = m_receiver.load())
        receiver->receiveDatagram(datagram, this);
}

void HxUdpBaseSocket::setStartPriority(QThread::Priority priority)
{
    m_priority = priority;
}

bool HxUdpBaseSocket::startSocket()
{
    stopSocket();
    m_error = false;
    m_targetsItself = false;
    m_ready = false;
    start(m_priority);
    QThread::yieldCurrentThread();
    const std::int64_t begin = milliClock();
    while (!m_ready.load() && milliClock() - begin < StartTimeoutMs)
        sleepMs(1);
    // True even when the bind failed: callers learn that from hasError(), as they always have.
    return true;
}

void HxUdpBaseSocket::stopSocket()
{
    if (QThread::currentThread() == this) {
        // Waiting here would wait for ourselves.
        Q_ASSERT_X(false, "HxUdpBaseSocket::stopSocket", "called from the socket's own thread");
        qWarning("HxUdpBaseSocket::stopSocket called from the socket's own thread; ignored");
        return;
    }
    if (isRunning() || m_up.load())
        quit();
    wait();
    // The thread's last act was to release the lock, also when it ended early, unable to
    // bind: taking it orders everything the thread wrote before what the caller does next
    // (deleting this object, say), through a lock the race checker sees. Qt's own record
    // of the thread's end is invisible to it.
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
    }
    m_error = false;
}

void HxUdpBaseSocket::setReceiver(IBaseSocketReceiver *receiver)
{
    m_receiver.store(receiver);
}

void HxUdpBaseSocket::setCapture(bool on)
{
    std::lock_guard<std::mutex> guard(m_captureLock);
    if (on == m_capturing.load())
        return;
    if (!on) {
        endCapture();
        return;
    }
    m_captureFile.setFileName(QString::fromLatin1(CaptureFileName));
    if (m_captureFile.exists())
        m_captureFile.remove();
    if (!m_captureFile.open(QIODevice::WriteOnly)) {
        qWarning("HxUdpBaseSocket: cannot open the capture file %s: %s", CaptureFileName,
                 qPrintable(m_captureFile.errorString()));
        return;
    }
    m_captureData.reset(new char[CaptureBufferBytes]);
    WireBytes::putU32(m_captureData.get(), 0, quint32(milliClock()));
    m_captureFill = 4;
    m_capturing = true;
}

bool HxUdpBaseSocket::hasError() const
{
    return m_error.load();
}

HxHostAddress *HxUdpBaseSocket::lastSender()
{
    return &m_lastSender;
}

void HxUdpBaseSocket::assignLastSender(const HxHostAddress &sender)
{
    m_lastSender.assign(sender);
}

void HxUdpBaseSocket::setLocalAddress(const QHostAddress &address)
{
    m_localAddress = address;
}

void HxUdpBaseSocket::setLocalDeliveryCheck(LocalDeliveryCheck check, Clock clock)
{
    m_localDeliveryCheck = std::move(check);
    m_clock = std::move(clock);
}

void HxUdpBaseSocket::run()
{
    bool isIpv4 = false;
    const quint32 local = m_localAddress.toIPv4Address(&isIpv4);
    m_boundPort = m_target.port();
    m_boundToAny = isIpv4 && local == 0;
    m_boundAddress = local;
    // The routes may have changed while the socket was down.
    m_ownHostAnswerCount = 0;
    // The any-address as a target names no peer: such a socket only listens.
    const quint32 target = QHostAddress(m_target.host()).toIPv4Address();
    m_targetsItself = target != 0 && isOwnHost(target);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!isIpv4 || m_targetsItself.load()
            || !m_socket.bind(local, m_boundPort, ReceiveBufferBytes)) {
            // Left unbound, the socket would send from a random port on its first write, or
            // talk to itself: it is reported and never used.
            m_error = true;
            m_ready = true;
            return;
        }
    }
    // Allocated here, not on the first datagram; no receiver keeps a copy, so it stays.
    m_readBuffer.resize(ReadBufferBytes);
    {
        // Level-triggered: while a datagram waits, the loop comes back here.
        QSocketNotifier notifier(m_socket.descriptor(), QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, this,
                &HxUdpBaseSocket::readPendingDatagrams, Qt::DirectConnection);
        m_up = true;
        m_ready = true;
        exec();
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_up = false;
    m_socket.close();
}

void HxUdpBaseSocket::readPendingDatagrams()
{
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // Read until the socket has nothing left, one call per datagram and one more that finds
    // none: no peek first.
    while (m_socket.descriptor() >= 0) {
        m_readBuffer.resize(ReadBufferBytes);
        quint32 address = 0;
        quint16 port = 0;
        const qint64 size = m_socket.receive(m_readBuffer.data(), ReadBufferBytes, &address, &port);
        if (size < 0)
            break;
        m_readBuffer.resize(int(size));
        // An echo of this socket's own send is never a peer's datagram: taken, it would let
        // the performer answer, and connect to, itself.
        if (port == m_boundPort && isOwnHost(address))
            continue;
        // The text is rebuilt only when the sender changes: one peer sends almost everything.
        if (address != m_lastSenderAddress || m_lastSender.isNull()) {
            m_lastSenderAddress = address;
            m_lastSender.setHost(QHostAddress(address).toString());
        }
        m_lastSender.setPort(port);
        if (size == 0)
            continue;
        lock.unlock();
        capture(CaptureReceived, m_readBuffer.constData(), int(size));
        deliver(m_readBuffer, m_lastSender);
        lock.lock();
    }
}

bool HxUdpBaseSocket::resolveIpv4(const QString &host, quint32 *address)
{
    QHostAddress literal;
    bool isIpv4 = false;
    if (literal.setAddress(host)) {
        *address = literal.toIPv4Address(&isIpv4);
        return isIpv4;
    }
    // Sockets bind IPv4 only, so only an IPv4 result can be a target.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &candidate : info.addresses()) {
        *address = candidate.toIPv4Address(&isIpv4);
        if (isIpv4)
            return true;
    }
    return false;
}

bool HxUdpBaseSocket::isOwnHost(quint32 host)
{
    if (!m_boundToAny)
        return host == m_boundAddress;
    // Bound to any address, the socket hears every address the system delivers to itself:
    // the loopback network, and whatever else only the system can tell.
    if ((host >> 24) == 127)
        return true;
    // Asking costs a round trip to the kernel, more than the rest of a datagram's receipt,
    // and a session hears from few hosts, which may take turns on this port: the answers for
    // the last few are kept, the most recently checked first. A new host takes the place of
    // the one checked longest ago: however many hosts send, the list never grows and no
    // datagram costs more than one ask.
    const std::int64_t time = m_clock ? m_clock() : milliClock();
    int index = 0;
    while (index < m_ownHostAnswerCount && m_ownHostAnswers[index].host != host)
        ++index;
    const bool known = index < m_ownHostAnswerCount;
    if (!known) {
        index = std::min(m_ownHostAnswerCount, OwnHostAnswers - 1);
        m_ownHostAnswerCount = index + 1;
    }
    OwnHostAnswer answer = m_ownHostAnswers[index];
    const std::int64_t age = time - answer.askedAt;
    if (!known || age < 0 || age >= OwnHostAnswerMs) {
        answer.host = host;
        answer.isOwn = m_localDeliveryCheck ? m_localDeliveryCheck(host)
                                            : HxPlatform::isDeliveredLocally(host);
        answer.askedAt = time;
    }
    std::rotate(m_ownHostAnswers.begin(), m_ownHostAnswers.begin() + index,
                m_ownHostAnswers.begin() + index + 1);
    m_ownHostAnswers[0] = answer;
    return answer.isOwn;
}

void HxUdpBaseSocket::capture(quint32 direction, const char *data, int length)
{
    if (!m_capturing.load())
        return;
    std::lock_guard<std::mutex> guard(m_captureLock);
    if (!m_capturing.load())
        return;
    const quint32 clock = quint32(milliClock());
    // A UDP datagram is under 64 KB, so after a write-out every record fits the buffer.
    constexpr int RecordHead = 8;
    if (m_captureFill + length + RecordHead > CaptureBufferBytes && !writeCaptureBuffer())
        return;
    char *out = m_captureData.get() + m_captureFill;
    WireBytes::putU32(out, 0, clock);
    WireBytes::putU32(out, 4, direction);
    std::memcpy(out + RecordHead, data, size_t(length));
    m_captureFill += RecordHead + length;
}

bool HxUdpBaseSocket::writeCaptureBuffer()
{
    const qint64 written = m_captureFile.write(m_captureData.get(), m_captureFill);
    // Flushed, so the file on disk holds every record gathered so far.
    if (written != m_captureFill || !m_captureFile.flush()) {
        qWarning("HxUdpBaseSocket: writing the capture file failed; capture ends");
        m_captureFill = 0;
        endCapture();
        return false;
    }
    m_captureFill = 0;
    return true;
}

void HxUdpBaseSocket::endCapture()
{
    if (!m_capturing.load())
        return;
    m_capturing = false;
    if (m_captureFill > 0)
        m_captureFile.write(m_captureData.get(), m_captureFill);
    m_captureFile.close();
    m_captureData.reset();
    m_captureFill = 0;
}
