#include "net/connection/hxaudiotransmit.h"

#include "audio/hxsaturate.h"
#include "audio/transport/hxtransport.h"
#include "audio/transport/transporttimeinfo.h"
#include "core/hxtime.h"
#include "net/codecs/hxvorbisencoder.h"
#include "net/connection/ihxmediapacketsink.h"
#include "net/playout/hxpacketqueue.h"
#include "net/records/audiostreaminfo.h"

#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

using namespace AudioTransmitLimits;

HxAudioTransmit::HxAudioTransmit(IHxMediaPacketSink *sink, QObject *parent)
    : HxEventThread(parent)
    , m_sink(sink)
    , m_reportLog([sink](const QString &line) {
        if (sink)
            sink->logMessage(line);
    })
{
    setClassName("HxAudioTransmit");
    setObjectName(QStringLiteral("transmit thread")); // Qt names the thread after it on start
    // The packet head's constants; the rest is filled per packet.
    AudioPacket head;
    head.header.length = AudioPacket::HeadSize;
    head.writeHead(m_packetBuffer.data());
    setAudioFormat(DefaultBlockSize, DefaultSampleRate);
}

HxAudioTransmit::~HxAudioTransmit()
{
    const std::lock_guard<std::mutex> control(m_controlLock);
    stopTransmitting();
    stopThread();
}

void HxAudioTransmit::setAudioFormat(int blockSize, double sampleRate)
{
    const std::lock_guard<std::mutex> control(m_controlLock);
    const double previous = m_sampleRate.load();
    rebuildQueue(blockSize, sampleRate);
    // The encoder, the stream info and the codec headers are made for one rate, by which the
    // studio decodes: a transmission starts again at a new one, also one that the encoder
    // could not take at the old.
    if (m_active && m_sampleRate.load() != previous) {
        stopTransmitting();
        startTransmitting();
    }
}

void HxAudioTransmit::rebuildQueue(int blockSize, double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = DefaultSampleRate;
    if (blockSize < 1 || blockSize > MaxBlockSize)
        return;
    // Relaxed: a lone figure.
    if (m_queueItems.load(std::memory_order_relaxed) > 0 && blockSize == m_blockSize.load()
        && sampleRate == m_sampleRate.load())
        return;
    // Built outside the locks; the audio thread drops the blocks that meet the swap.
    const int items = std::max(MinQueueItems, int(sampleRate * QueueSeconds / blockSize));
    auto fresh
        = std::make_unique<HxPacketQueue>(items, items * (blockSize * BytesPerFrame + StampBytes));
    {
        const std::lock_guard<HxMutex> reader(m_readerMutex);
        const std::lock_guard<HxMutex> writer(m_writerMutex);
        m_queue.swap(fresh);
        m_blockSize.store(blockSize);
        m_sampleRate.store(sampleRate);
    }
    m_queueItems.store(items, std::memory_order_relaxed); // a figure for the GUI
    // The old queue goes here, after the swap: nobody can be using it any more.
}

void HxAudioTransmit::setActive(bool on)
{
    const std::lock_guard<std::mutex> control(m_controlLock);
    m_active = on;
    if (on) {
        // Before the start: a connection whose encoder fails still hears that nothing is sent.
        wantReports(true);
        startTransmitting();
    } else {
        stopTransmitting();
        wantReports(false);
    }
}

void HxAudioTransmit::startSession()
{
    const std::lock_guard<std::mutex> control(m_controlLock);
    stopTransmitting();
    m_refusalTold = false;
    m_active = true;
    wantReports(true);
    startTransmitting();
}

void HxAudioTransmit::startTransmitting()
{
    if (m_transmitting.load())
        return;
    applyRequestedFormat();
    {
        const std::lock_guard<HxMutex> reader(m_readerMutex);
        if (m_queue)
            m_queue->reset();
    }
    startEncoder();
    m_transmitting.store(m_encoder != nullptr);
    if (m_transmitting.load())
        wakeUp();
}

void HxAudioTransmit::stopTransmitting()
{
    if (!m_transmitting.exchange(false))
        return;
    stopThread();
    // The thread has ended, so nothing else uses the encoder now.
    if (m_encoder)
        m_encoder->close();
    m_encoder.reset();
}

bool HxAudioTransmit::setBitrate(int kbit)
{
    if (!AudioTransmitLimits::isOfferedBitrate(kbit))
        return false;
    const std::lock_guard<std::mutex> control(m_controlLock);
    m_codec = AudioPacket::VorbisCodec;
    if (kbit == m_bitrate)
        return true;
    const bool wasTransmitting = m_transmitting.load();
    stopTransmitting();
    m_bitrate = kbit;
    if (wasTransmitting)
        startTransmitting();
    return true;
}

void HxAudioTransmit::startEncoder()
{
    const double rate = m_sampleRate.load();
    AudioStreamInfo info;
    info.sampleRate = rate;
    info.bitrate = quint32(AudioTransmitLimits::bitsPerSecond(m_bitrate));
    info.channels = AudioPacket::StereoChannels;
    info.codec = quint16(m_codec);
    info.flags = 1;
    // The audio thread starts its count and reference afresh with its next block.
    m_restartStream.store(true);
    m_packetReference = Reference();
    m_headerCounter = 0;
    m_streamRate.store(rate);

    if (!m_encoder) {
        if (m_codec != AudioPacket::VorbisCodec)
            return;
        m_encoder = std::make_unique<HxVorbisEncoder>();
    }
    startThread(HighPriority);
    if (m_sink) {
        const QByteArray bytes = info.toBytes();
        m_sink->queuePacket(bytes.constData(), bytes.size());
    }
    sleepMs(StartPauseMs);
    if (!m_encoder->open(this, AudioPacket::StereoChannels, rate,
                         AudioTransmitLimits::bitsPerSecond(m_bitrate), true)) {
        reportEncoderRefusal(rate);
        stopThread();
        m_encoder.reset();
        return;
    }
    sleepMs(StartPauseMs);
}

void HxAudioTransmit::reportEncoderRefusal(double rate)
{
    if (!m_sink)
        return;
    // The studio hears of every start that fails: it may follow the rate it runs at.
    m_sink->sendStatusReport(TransmitStatus::Category, TransmitStatus::EncoderOpenFailed,
                             quint32(m_codec));
    if (m_refusalTold)
        return;
    m_refusalTold = true;
    const auto *vorbis = dynamic_cast<const HxVorbisEncoder *>(m_encoder.get());
    m_sink->logMessage(QStringLiteral("HxAudioTransmit: the audio encoder takes no %1 kbit/s "
                                      "stream at %2 Hz (codec error %3); no audio is sent")
                           .arg(m_bitrate)
                           .arg(rate)
                           .arg(vorbis ? vorbis->lastError() : 0));
    m_sink->showMessage(tr("Your audio cannot be encoded at %1 kbit/s and %2 Hz, the studio's "
                           "sample rate, so the studio does not hear you while this lasts. At "
                           "44100 or 48000 Hz every audio bit rate works.")
                            .arg(m_bitrate)
                            .arg(rate));
}

void HxAudioTransmit::applyRequestedFormat()
{
    const int requested = m_requestedBlockSize.exchange(0);
    if (requested > m_blockSize.load())
        rebuildQueue(requested, m_sampleRate.load());
}

void HxAudioTransmit::raiseStatus(quint32 code)
{
    // Relaxed: a set of bits, passed on later; nothing else is published with them.
    m_pendingStatus.fetch_or(code, std::memory_order_relaxed);
}

void HxAudioTransmit::followPosition(std::int64_t position, bool isPlaying)
{
    if (isPlaying && !m_lastPlaying)
        m_reference = {position, m_runningFrames};
    m_lastPlaying = isPlaying;
    if (!isPlaying) {
        m_reference.position = position;
        return;
    }
    const std::int64_t expected = m_reference.position + (m_runningFrames - m_reference.counter);
    if (position == expected)
        return;
    // Anything but the continuation re-anchors at once: after a dropout the studio must place
    // the following audio where the transport had it, not where the count would put it.
    const std::int64_t slack = wholeSamples(m_sampleRate.load() * JumpSeconds);
    const std::int64_t moved = position - expected;
    if (moved > slack || moved < -slack)
        m_pendingJumps.fetch_add(1, std::memory_order_relaxed); // a count for the log
    else if (moved > 0)
        m_skippedFrames.fetch_add(moved, std::memory_order_relaxed); // a count for the user
    m_reference = {position, m_runningFrames};
}

int HxAudioTransmit::pushAudio(float **planes, int channels, int frames, std::int64_t position,
                               int playing)
{
    if (!m_transmitting.load()) {
        raiseStatus(TransmitStatus::NotTransmitting);
        return 0;
    }
    if (frames > m_blockSize.load()) {
        raiseStatus(TransmitStatus::BlockTooLarge);
        // The rebuild allocates, so the transmit thread makes it; this block is lost.
        m_requestedBlockSize.store(frames);
        wakeUp();
        return 0;
    }
    if (frames <= 0 || !planes || channels <= 0)
        return 0;
    const std::unique_lock<HxMutex> locker(m_writerMutex, std::try_to_lock);
    if (!locker.owns_lock() || !m_queue) {
        m_droppedBlocks.fetch_add(1, std::memory_order_relaxed); // a count
        return 0;
    }
    // Relaxed: a lone flag, looked at first so that an ordinary period does not take the
    // word with a locked exchange.
    if (m_restartStream.load(std::memory_order_relaxed) && m_restartStream.exchange(false)) {
        m_runningFrames = 0;
        m_lastPlaying = false;
        m_reference = Reference();
    }

    HxTransport *transport = HxTransport::instance();
    if (position < 0)
        position = transport ? transport->samplePosition() : 0;
    followPosition(position, playing < 0 ? transport && transport->isPlaying() : playing > 0);

    PacketQueueItem *item = m_queue->allocate(StampBytes + frames * BytesPerFrame);
    if (!item) {
        raiseStatus(TransmitStatus::QueueFull);
        return 0;
    }
    std::memcpy(item->data, &m_reference, sizeof(Reference));
    const int copied = std::min(channels, 2);
    const std::size_t planeBytes = sizeof(float) * std::size_t(frames);
    for (int c = 0; c < 2; ++c) {
        // A mono block is sent on both channels.
        const float *source = planes[std::min(c, copied - 1)];
        char *target = item->data + StampBytes + std::size_t(c) * planeBytes;
        if (source)
            std::memcpy(target, source, planeBytes);
        else
            std::memset(target, 0, planeBytes);
    }
    item->time = m_runningFrames;
    item->spare = frames;
    item->channels = 2;
    m_queue->commit(0);
    m_runningFrames += frames;
    wakeUp();
    return copied;
}

bool HxAudioTransmit::takeBlock(std::vector<float> &scratch, int *frames)
{
    for (;;) {
        std::size_t needed = 0;
        {
            const std::lock_guard<HxMutex> locker(m_readerMutex);
            if (!m_queue)
                return false;
            PacketQueueItem *item = m_queue->oldest(true);
            if (!item)
                return false;
            const int count
                = std::clamp(item->spare, 0, std::max(0, item->bytes - StampBytes) / BytesPerFrame);
            needed = 2 * std::size_t(count);
            if (scratch.size() >= needed) {
                std::memcpy(&m_packetReference, item->data, sizeof(Reference));
                std::memcpy(scratch.data(), item->data + StampBytes, sizeof(float) * needed);
                m_queue->releaseOldest();
                *frames = count;
                return true;
            }
        }
        // Grown outside the lock; the block stays queued meanwhile.
        scratch.resize(needed);
    }
}

void HxAudioTransmit::wantReports(bool on)
{
    m_reportsWanted.store(on);
    // A stop needs nothing here: the timer ends itself once it has passed everything on.
    if (!on)
        return;
    if (QThread::currentThread() == thread())
        followReports();
    else
        QMetaObject::invokeMethod(
            this, [this] { followReports(); }, Qt::QueuedConnection);
}

void HxAudioTransmit::followReports()
{
    if (m_reportsWanted.load() && m_reportTimer == 0)
        m_reportTimer = startTimer(ReportIntervalMs);
}

void HxAudioTransmit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_reportTimer)
        return;
    const bool holding = passOnReports();
    // One tick after the stop passes on what the last blocks noted; lines the log still holds
    // back keep the timer until their count is written.
    if (!m_reportsWanted.load() && !holding) {
        killTimer(m_reportTimer);
        m_reportTimer = 0;
    }
}

bool HxAudioTransmit::passOnReports()
{
    // Relaxed: counts and bits; nothing else is published with them.
    const quint32 status = m_pendingStatus.exchange(0, std::memory_order_relaxed);
    const int jumps = m_pendingJumps.exchange(0, std::memory_order_relaxed); // a lone figure
    const std::int64_t skipped = m_skippedFrames.load(std::memory_order_relaxed);
    if (!m_sink)
        return false;
    for (quint32 code = 1; code != 0 && code <= status; code <<= 1) {
        if (status & code)
            m_sink->sendStatusReport(TransmitStatus::Category, code, 0);
    }
    const std::int64_t time = milliClock();
    for (int i = 0; i < jumps; ++i)
        m_reportLog.write(ReportLine::Jump, time, [] { return QStringLiteral("atm: jump"); });
    if (skipped != m_reportedSkippedFrames) {
        const std::int64_t frames = skipped - m_reportedSkippedFrames;
        m_reportedSkippedFrames = skipped;
        // The total rides along: it stays right in the log when lines between were held back.
        m_reportLog.write(ReportLine::SkippedFrames, time, [frames, skipped] {
            return QStringLiteral("HxAudioTransmit: %1 frames skipped by the audio driver (%2 "
                                  "in all); the stream re-anchored")
                .arg(frames)
                .arg(skipped);
        });
    }
    return m_reportLog.flush(time);
}

void HxAudioTransmit::run()
{
    std::vector<float> scratch(2 * std::size_t(m_blockSize.load()));
    while (isActive()) {
        waitForWork(-1);
        if (!isActive())
            break;
        applyRequestedFormat();
        int frames = 0;
        while (isActive() && m_transmitting.load() && takeBlock(scratch, &frames)) {
            float *planes[2] = {scratch.data(), scratch.data() + frames};
            if (frames > 0 && m_encoder)
                m_encoder->encode(planes, frames, this);
        }
    }
    markFinished();
}

void HxAudioTransmit::receiveEncodedAudio(const unsigned char *record, int length,
                                          std::int64_t startGranule, int samples, int kind,
                                          bool restart)
{
    (void)samples;
    if (kind != IAudioEncoderPacketReceiver::Audio
        && kind != IAudioEncoderPacketReceiver::CodecHeader)
        return;
    // The length field has 16 bits: a longer packet cannot be described, so it is dropped.
    if (!record || length < 1 || length > MaxRecordBytes
        || AudioPacket::HeadSize + length > MediaPacketHeader::MaxPacket) {
        m_droppedRecords.fetch_add(1);
        return;
    }
    TransportTimeInfo info;
    if (HxTransport *transport = HxTransport::instance())
        info = transport->fillTimeInfo();

    AudioPacket head;
    const int delay = m_encoder ? m_encoder->encoderDelay() : 0;
    head.header.length = quint16(AudioPacket::HeadSize + length);
    head.referencePosition = quint32(quint64(m_packetReference.position - delay));
    head.referenceCounter = quint32(quint64(m_packetReference.counter));
    head.startGranule = quint32(quint64(startGranule));
    // The stream's rate, not the transport's: the driver may run at a new rate already while
    // the last blocks of the old stream are encoded, and the studio reads each packet with
    // the stream's headers.
    head.sampleRate = quint32(wholeSamples(m_streamRate.load()));
    head.codec = quint16(m_codec);
    head.channels = AudioPacket::StereoChannels;
    head.transportFlags = quint16((info.flags & 0xFFFFu) & ~quint32(AudioPacket::ClearedFlags));
    if (restart)
        head.transportFlags |= AudioPacket::RestartFlag;
    if (kind == IAudioEncoderPacketReceiver::CodecHeader)
        head.headerNumber = quint16(++m_headerCounter);
    head.writeHead(m_packetBuffer.data());
    std::memcpy(m_packetBuffer.data() + AudioPacket::HeadSize, record, std::size_t(length));
    if (m_sink)
        m_sink->queuePacket(m_packetBuffer.data(), AudioPacket::HeadSize + length);
}
