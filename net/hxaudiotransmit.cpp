/*
 * Audio blocks enter through pushAudio on the audio thread, wait in a bounded queue and leave as
 * encoded packets from a second thread. There run() has takeBlock copy each block out, feeds it to
 * the encoder, and receiveEncodedAudio puts a head before each record for the sink. m_mutex guards
 * the queue pointer, the frame counter and the reference pair that ties a transport position to
 * that counter. Starting empties the queue, opens the encoder and only then sets m_transmitting;
 * stopping clears that flag first and ends the thread before the encoder is deleted.
 */
#include "net/hxaudiotransmit.h"

#include "audio/hxsaturate.h"
#include "audio/hxtransport.h"
#include "audio/transporttimeinfo.h"
#include "core/hxhelpers.h"
#include "net/audiostreaminfo.h"
#include "net/hxpacketqueue.h"
#include "net/hxvorbisencoder.h"
#include "net/ihxmediapacketsink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace AudioTransmitLimits;

HxAudioTransmit::HxAudioTransmit(IHxMediaPacketSink *sink, QObject *parent)
    : HxEventThread(parent)
    , m_sink(sink)
{
    setClassName("HxAudioTransmit");
    setObjectName(QStringLiteral("HxAudioTransmit"));
    // The packet head's constants; the rest is filled per packet.
    AudioPacket head;
    head.header.length = AudioPacket::HeadSize;
    head.writeHead(m_packetBuffer.data());
    setAudioFormat(DefaultBlockSize, DefaultSampleRate);
}

HxAudioTransmit::~HxAudioTransmit()
{
    // stopTransmitting returns early when nothing is being sent, so the thread is stopped
    // separately too: run() uses this class's members and must end before they are destroyed.
    stopTransmitting();
    stopThread();
}

void HxAudioTransmit::setAudioFormat(int blockSize, double sampleRate)
{
    // The negated comparison also catches NaN. A bad rate is replaced by the default, while a
    // block size out of range leaves the present format and queue untouched.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = DefaultSampleRate;
    if (blockSize < 1 || blockSize > MaxBlockSize)
        return;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        if (m_queue && blockSize == m_blockSize.load() && sampleRate == m_sampleRate.load())
            return;
    }
    // Built outside the mutex so that the audio thread never waits for an allocation.
    const int items = std::max(MinQueueItems, int(sampleRate * QueueSeconds / blockSize));
    // A frame takes 8 bytes, two channels of 4-byte floats: a 512-frame block needs 4096 bytes,
    // and the byte ring has room for a full block in every item.
    auto fresh = std::make_unique<HxPacketQueue>(items, items * blockSize * 8);
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_queue.swap(fresh);
        m_blockSize.store(blockSize);
        m_sampleRate.store(sampleRate);
    }
    // The old queue goes here, after the swap: nobody can be reading it any more.
}

int HxAudioTransmit::queueItems() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_queue ? m_queue->itemCapacity() : 0;
}

void HxAudioTransmit::setActive(bool on)
{
    if (!on) {
        stopTransmitting();
        return;
    }
    if (m_transmitting.load())
        return;
    // A pending larger block size goes first because it replaces the queue; the reset then drops
    // blocks left over from an earlier run.
    applyRequestedFormat();
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        if (m_queue)
            m_queue->reset();
    }
    startEncoder();
    // startEncoder signals failure by leaving m_encoder null. Until this flag is set, pushAudio
    // refuses blocks and run() takes none.
    m_transmitting.store(m_encoder != nullptr);
    if (m_transmitting.load())
        wakeUp();
}

void HxAudioTransmit::stopTransmitting()
{
    // The exchange lets one caller through to the teardown. With the flag down before stopThread,
    // pushAudio queues nothing more and run() leaves its inner loop after the block in hand.
    if (!m_transmitting.exchange(false))
        return;
    stopThread();
    // The thread has ended, so nothing else uses the encoder now; deleting it under the
    // audio thread's mutex would only make that thread wait.
    if (m_encoder)
        m_encoder->close();
    m_encoder.reset();
}

void HxAudioTransmit::setBitrate(int kbit)
{
    m_codec = AudioPacket::VorbisCodec;
    if (kbit == m_bitrate)
        return;
    // The encoder learns its bitrate only in open(), so a running stream is ended and started
    // anew, with new stream info and counters. When idle, the value waits for the next start.
    const bool wasTransmitting = m_transmitting.load();
    stopTransmitting();
    m_bitrate = kbit;
    if (wasTransmitting)
        setActive(true);
}

void HxAudioTransmit::startEncoder()
{
    const double rate = m_sampleRate.load();
    AudioStreamInfo info;
    info.sampleRate = rate;
    info.bitrate = quint32(std::max(0, m_bitrate) * 1000);
    info.channels = AudioPacket::StereoChannels;
    info.codec = quint16(m_codec);
    info.flags = 1;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_runningFrames = 0;
        m_lastPlaying = false;
        m_reference = Reference();
    }
    m_packetReference = Reference();
    m_headerCounter = 0;

    if (!m_encoder) {
        if (m_codec != AudioPacket::VorbisCodec)
            return;
        m_encoder = std::make_unique<HxVorbisEncoder>();
    }
    startThread(HighPriority);
    // Queued before the encoder is opened, so the stream info precedes every record the encoder
    // delivers for this stream.
    if (m_sink) {
        const QByteArray bytes = info.toBytes();
        m_sink->queuePacket(bytes.constData(), bytes.size());
    }
    sleepMs(StartPauseMs);
    if (!m_encoder->open(this, AudioPacket::StereoChannels, rate, m_bitrate * 1000, true)) {
        const auto *vorbis = dynamic_cast<const HxVorbisEncoder *>(m_encoder.get());
        if (m_sink) {
            m_sink->sendStatusReport(TransmitStatus::Category, TransmitStatus::EncoderOpenFailed,
                                     quint32(m_codec));
            m_sink->logMessage(
                QStringLiteral("HxAudioTransmit: the audio encoder takes no %1 kbit/s stream at "
                               "%2 Hz (codec error %3); no audio is sent")
                    .arg(m_bitrate)
                    .arg(rate)
                    .arg(vorbis ? vorbis->lastError() : 0));
        }
        // run() reads m_encoder, so the thread has to end before the encoder is deleted.
        stopThread();
        m_encoder.reset();
        return;
    }
    sleepMs(StartPauseMs);
}

void HxAudioTransmit::applyRequestedFormat()
{
    // The exchange takes a request once. The queue only grows this way: with blocks of 512, a
    // request for 1024 rebuilds it and one for 256 is ignored. Blocks still in the old queue are
    // lost.
    const int requested = m_requestedBlockSize.exchange(0);
    if (requested > m_blockSize.load())
        setAudioFormat(requested, m_sampleRate.load());
}

// Returns how many input channels were used, 1 or 2, or 0 when the block was not queued. A
// negative position or playing value means that the transport is asked instead.
int HxAudioTransmit::pushAudio(float **planes, int channels, int frames, std::int64_t position,
                               int playing)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_queue)
        return 0;
    if (!m_transmitting.load()) {
        if (m_sink)
            m_sink->sendStatusReport(TransmitStatus::Category, TransmitStatus::NotTransmitting, 0);
        return 0;
    }
    if (frames > m_blockSize.load()) {
        if (m_sink)
            m_sink->sendStatusReport(TransmitStatus::Category, TransmitStatus::BlockTooLarge, 0);
        // The rebuild allocates, so the transmit thread makes it; this block is lost.
        m_requestedBlockSize.store(frames);
        wakeUp();
        return 0;
    }
    if (frames <= 0 || !planes || channels <= 0)
        return 0;

    HxTransport *transport = HxTransport::instance();
    if (position < 0)
        position = transport ? transport->samplePosition() : 0;
    const bool isPlaying = playing < 0 ? transport && transport->isPlaying() : playing > 0;
    if (isPlaying && !m_lastPlaying)
        m_reference = {position, m_runningFrames};
    m_lastPlaying = isPlaying;
    if (isPlaying) {
        // While playing, the position should advance by the frames queued since the reference:
        // from {48000, 1000}, a count of 1512 gives 48512. A deviation beyond the slack, either
        // way, counts as a jump and sets a new reference.
        const std::int64_t expected
            = m_reference.position + (m_runningFrames - m_reference.counter);
        const std::int64_t slack = wholeSamples(m_sampleRate.load() * JumpSeconds);
        if (expected - position > slack || position - expected > slack) {
            m_pendingJumps.fetch_add(1);
            m_reference = {position, m_runningFrames};
        }
    } else {
        // While stopped only the position follows; the next start of playback sets both halves of
        // the pair again.
        m_reference.position = position;
    }

    // On failure the queue has also reset itself, so the waiting blocks are lost along with this
    // one.
    PacketQueueItem *item = m_queue->allocate(frames * 8);
    if (!item) {
        if (m_sink)
            m_sink->sendStatusReport(TransmitStatus::Category, TransmitStatus::QueueFull, 0);
        return 0;
    }
    const int copied = std::min(channels, 2);
    const std::size_t planeBytes = sizeof(float) * std::size_t(frames);
    for (int c = 0; c < 2; ++c) {
        // A mono block is sent on both channels.
        const float *source = planes[std::min(c, copied - 1)];
        // The planes lie one after the other, each exactly `frames` long: with 256 frames the
        // second starts at byte 1024. run() splits the block the same way.
        char *target = item->data + std::size_t(c) * planeBytes;
        if (source)
            std::memcpy(target, source, planeBytes);
        else
            std::memset(target, 0, planeBytes);
    }
    item->time = m_runningFrames;
    // takeBlock reads the frame count back from here; the queue's own unit count stays 0. Holding
    // m_mutex throughout keeps setActive's reset from falling between allocate and commit, which
    // would discard the block.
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
        // Worked out afresh on each pass, since the queue may have been reset or replaced while
        // the mutex was free for the resize.
        std::size_t needed = 0;
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            if (!m_queue)
                return false;
            PacketQueueItem *item = m_queue->oldest(true);
            if (!item)
                return false;
            const int count = std::clamp(item->spare, 0, item->bytes / 8);
            needed = 2 * std::size_t(count);
            if (scratch.size() >= needed) {
                std::memcpy(scratch.data(), item->data, sizeof(float) * needed);
                // Copied under the mutex so that receiveEncodedAudio can use the pair without
                // locking.
                m_packetReference = m_reference;
                m_queue->releaseOldest();
                *frames = count;
                return true;
            }
        }
        // Grown on this thread and outside the mutex; the block stays queued meanwhile.
        scratch.resize(needed);
    }
}

void HxAudioTransmit::logJumps()
{
    // pushAudio only counts jumps, which keeps logging off the audio thread. One that arrives
    // during this loop stays counted for the next wake.
    for (int jumps = m_pendingJumps.exchange(0); jumps > 0; --jumps) {
        if (m_sink)
            m_sink->logMessage(QStringLiteral("atm: jump"));
    }
}

void HxAudioTransmit::run()
{
    std::vector<float> scratch(2 * std::size_t(m_blockSize.load()));
    while (isActive()) {
        waitForWork(-1);
        if (!isActive())
            break;
        applyRequestedFormat();
        logJumps();
        int frames = 0;
        // One wake empties the whole queue, so several blocks may share it.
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
    info.sampleRate = m_sampleRate.load();
    if (HxTransport *transport = HxTransport::instance())
        info = transport->fillTimeInfo();

    AudioPacket head;
    const int delay = m_encoder ? m_encoder->encoderDelay() : 0;
    head.header.length = quint16(AudioPacket::HeadSize + length);
    // The encoder's delay moves the reference back: position 48000 with a delay of 1024 is sent as
    // 46976. The casts keep the low 32 bits, so a negative result wraps, -1 becoming 4294967295.
    head.referencePosition = quint32(quint64(m_packetReference.position - delay));
    head.referenceCounter = quint32(quint64(m_packetReference.counter));
    head.startGranule = quint32(quint64(startGranule));
    head.sampleRate = quint32(quint64(std::max<std::int64_t>(0, wholeSamples(info.sampleRate))));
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
