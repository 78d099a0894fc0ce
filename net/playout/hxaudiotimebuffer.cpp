#include "net/playout/hxaudiotimebuffer.h"

#include "audio/hxsaturate.h"
#include "audio/transport/hxtransport.h"
#include "audio/transport/transporttimeinfo.h"
#include "core/hxtime.h"
#include "core/qguivalue.h"
#include "net/playout/iaudiotimebuffermessagereceiver.h"
#include "net/records/audiopacket.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using namespace AudioTimeBufferLimits;

namespace {

// Truncation toward zero that stays defined for values no sample count can hold.
// Adding and taking 0.05 steps leaves rounding dust; compare with room for it.
constexpr double FillEpsilon = 1e-9;

} // namespace

HxAudioTimeBuffer::HxAudioTimeBuffer(double sampleRate, IAudioTimeBufferMessageReceiver *receiver)
    : m_receiver(receiver)
    , m_queue(std::make_unique<HxPacketQueue>(Items, Bytes))
{
    StreamState initial;
    if (sampleRate > 0.0 && std::isfinite(sampleRate))
        initial.sampleRate = sampleRate;
    publishStream(initial);
    m_lastStream = initial;
    m_queue->setPrefill(int(wholeSamples(initial.sampleRate * DefaultPrefillSeconds)));
    m_recordNotifier = new QSocketNotifier(m_recordWake.descriptor(), QSocketNotifier::Read, this);
    connect(m_recordNotifier, &QSocketNotifier::activated, this,
            &HxAudioTimeBuffer::takeRecordWake);
    m_recordWake.takeSignal();
}

HxAudioTimeBuffer::~HxAudioTimeBuffer()
{
    // Before the event it watches closes its descriptor.
    delete m_recordNotifier;
    // Relaxed: a mode read on its own; it carries no data with it.
    if (m_master.load(std::memory_order_relaxed)) {
        if (HxTransport *transport = HxTransport::instance())
            transport->stop();
    }
}

std::int64_t HxAudioTimeBuffer::milliseconds() const
{
    return milliClock();
}

void HxAudioTimeBuffer::publishStream(const StreamState &state)
{
    m_writerStream = state;
    // Relaxed: the count is only compared; a reset raised meanwhile clears the flags anyway.
    m_writerStream.generation = m_flagsCleared.load(std::memory_order_relaxed);
    m_stream.store(m_writerStream);
}

bool HxAudioTimeBuffer::tryStreamState(StreamState *state, int attempts) const
{
    StreamState read;
    if (!m_stream.tryLoad(&read, attempts))
        return false;
    // Acquire: pairs with clearState's release, so a reader that sees the raised count also
    // sees the emptied queue.
    if (read.generation != m_flagsCleared.load(std::memory_order_acquire))
        read.flags = 0;
    *state = read;
    return true;
}

HxAudioTimeBuffer::StreamState HxAudioTimeBuffer::streamState() const
{
    StreamState state = m_stream.load();
    // Acquire: as in tryStreamState.
    if (state.generation != m_flagsCleared.load(std::memory_order_acquire))
        state.flags = 0;
    return state;
}

double HxAudioTimeBuffer::streamSampleRate() const
{
    return streamState().sampleRate;
}

bool HxAudioTimeBuffer::write(float **planes, int channels, int frames, std::uint32_t position)
{
    if (frames <= 0 || channels <= 0 || !planes)
        return false;
    const double rate = m_writerStream.sampleRate;
    if (m_restartPending) {
        if (!m_restartWindowOpen) {
            m_restartWindowOpen = true;
            m_restartWindowEnd = std::int64_t(position) + wholeSamples(rate * RestartWindowSeconds);
        } else if (std::int64_t(position) > m_restartWindowEnd) {
            m_restartPending = false;
            m_restartWindowOpen = false;
            m_restartWindowEnd = 0;
        }
    }
    channels = std::min(channels, 2);
    if (frames > INT_MAX / (int(sizeof(float)) * channels))
        return false;
    PacketQueueItem *item = m_queue->allocate(frames * int(sizeof(float)) * channels);
    if (!item)
        return false;
    item->time = position;
    item->readOffset = 0;
    item->flags = m_restartPending ? PacketQueueItem::PlayAsSilence : 0;
    item->channels = channels;
    const std::size_t planeBytes = sizeof(float) * std::size_t(frames);
    for (int c = 0; c < channels; ++c) {
        char *target = item->data + std::size_t(c) * planeBytes;
        if (planes[c])
            std::memcpy(target, planes[c], planeBytes);
        else
            std::memset(target, 0, planeBytes);
    }
    return m_queue->commit(frames);
}

void HxAudioTimeBuffer::takeStreamHeader(const AudioPacket &header)
{
    StreamState state;
    state.referenceCounter = header.referenceCounter;
    state.referencePosition = AudioPacket::signedPosition(header.referencePosition);
    // A rate of 0 from the peer would divide by zero further on; the last one stays.
    state.sampleRate
        = header.sampleRate > 0 ? double(header.sampleRate) : m_writerStream.sampleRate;
    state.flags = header.transportFlags;
    publishStream(state);
    if ((state.flags & StudioRestart) && !m_restartPending) {
        m_restartPending = true;
        m_restartWindowOpen = false;
    }
}

double HxAudioTimeBuffer::newestPosition() const
{
    const StreamState state = streamState();
    return m_queue->newestTime() - double(state.referenceCounter) + double(state.referencePosition);
}

void HxAudioTimeBuffer::setPrefill(double seconds)
{
    m_queue->setPrefill(int(wholeSamples(streamSampleRate() * seconds)));
}

void HxAudioTimeBuffer::clearState()
{
    // Relaxed: a mode read on its own; it carries no data with it.
    m_cycleLength.store(0.0, std::memory_order_relaxed);
    m_cycleWrap.store(0.0, std::memory_order_relaxed);
    m_queue->reset();
    // Relaxed: a mode read on its own; it carries no data with it.
    m_following.store(false, std::memory_order_relaxed);
    // Release: a reader that sees the raised count also sees the emptied queue.
    m_flagsCleared.fetch_add(1, std::memory_order_release);
}

void HxAudioTimeBuffer::reset()
{
    clearState();
}

void HxAudioTimeBuffer::setSyncMode(bool synced, bool master)
{
    // Relaxed: a mode read on its own; it carries no data with it.
    m_synced.store(synced, std::memory_order_relaxed);
    m_master.store(master, std::memory_order_relaxed);
    clearState();
}

void HxAudioTimeBuffer::silence(Output &out, int frames)
{
    frames = std::clamp(frames, 0, out.remaining);
    for (int c = 0; c < out.channels; ++c) {
        if (out.planes[c])
            std::memset(out.planes[c] + out.offset, 0, sizeof(float) * std::size_t(frames));
    }
    out.offset += frames;
    out.remaining -= frames;
    out.filled += frames;
}

void HxAudioTimeBuffer::copyOut(PacketQueueItem &item, Output &out)
{
    const int unread = item.length - item.readOffset;
    if (item.readOffset < 0 || unread < 0) {
        silence(out, out.remaining);
        return;
    }
    const int n = std::min(out.remaining, unread);
    const bool silent = (item.flags & PacketQueueItem::PlayAsSilence) || item.channels <= 0;
    for (int c = 0; c < out.channels; ++c) {
        float *target = out.planes[c];
        if (!target)
            continue;
        target += out.offset;
        if (silent) {
            std::memset(target, 0, sizeof(float) * std::size_t(n));
            continue;
        }
        const std::size_t plane = std::size_t(c % item.channels);
        const char *source
            = item.data
              + sizeof(float) * (plane * std::size_t(item.length) + std::size_t(item.readOffset));
        std::memcpy(target, source, sizeof(float) * std::size_t(n));
    }
    item.readOffset += n;
    if (item.readOffset >= item.length)
        m_queue->releaseOldest();
    out.offset += n;
    out.remaining -= n;
    out.filled += n;
}

void HxAudioTimeBuffer::followRecord(std::uint32_t studioFlags)
{
    // Relaxed: a mode read on its own; it carries no data with it.
    if (!m_recordFollow.load(std::memory_order_relaxed))
        return;
    // Setting the value queues a notice to the GUI thread, which a period must not do: the
    // owner's timer passes the wish on. Relaxed: a lone value; the wake-up orders it.
    const int wish = (studioFlags & StudioRecording) ? 1 : 0;
    // While the timer polls, the wake event stays signalled and this costs no system call.
    if (m_recordWish.exchange(wish, std::memory_order_relaxed) == NoRecordWish)
        m_recordWake.signal();
}

void HxAudioTimeBuffer::takeRecordWake()
{
    // The event stays signalled while the timer polls, so the reader's reports are free.
    m_recordNotifier->setEnabled(false);
    if (m_recordTimerId == 0)
        m_recordTimerId = startTimer(RecordFollowPollMs);
    passOnRecordFollow();
}

void HxAudioTimeBuffer::timerEvent(QTimerEvent *)
{
    if (passOnRecordFollow())
        return;
    m_recordWake.takeSignal();
    // A report left since the look above did not signal (the event was still signalled):
    // keep polling for it. One left from here on signals the event anew.
    if (m_recordWish.load(std::memory_order_relaxed) != NoRecordWish) // a lone value
        return;
    killTimer(m_recordTimerId);
    m_recordTimerId = 0;
    m_recordNotifier->setEnabled(true);
}

bool HxAudioTimeBuffer::passOnRecordFollow()
{
    // Relaxed: a lone value.
    const int wish = m_recordWish.exchange(NoRecordWish, std::memory_order_relaxed);
    if (wish == NoRecordWish)
        return false;
    // Relaxed: a lone mode value.
    if (!m_recordFollow.load(std::memory_order_relaxed))
        return true;
    HxTransport *transport = HxTransport::instance();
    QGuiValue *record = transport ? transport->value(TransportValue::Record) : nullptr;
    const double wanted = wish;
    if (record && record->value() != wanted)
        record->setValue(wanted);
    return true;
}

bool HxAudioTimeBuffer::controlTransport(const TransportTimeInfo &info, PacketQueueItem &item,
                                         StreamState &stream)
{
    HxTransport *transport = HxTransport::instance();
    // Relaxed: a lone mode value.
    if (!m_synced.load(std::memory_order_relaxed) || !m_master.load(std::memory_order_relaxed)
        || !transport)
        return true;
    const bool following = transport->isPlaying() || transport->isStartPending();
    // Relaxed: a mode read on its own; it carries no data with it.
    m_following.store(following, std::memory_order_relaxed);
    const bool studioPlaying = stream.flags & StudioPlaying;
    const double rate = stream.sampleRate;
    // Relaxed: a mode read on its own; it carries no data with it.
    const double latency = m_latency.load(std::memory_order_relaxed);

    if (following && !studioPlaying) {
        clearState();
        stream.flags = 0;
        transport->requestStop();
        return false; // the item went with the emptied queue
    }
    if (!following && studioPlaying) {
        const std::uint32_t studioFlags = stream.flags;
        const std::int64_t start = stream.referencePosition + item.time - stream.referenceCounter;
        bool emptied = false;
        if (start >= 0) {
            clearState();
            stream.flags = 0;
            emptied = true;
            // Relaxed: a mode read on its own; it carries no data with it.
            m_following.store(true, std::memory_order_relaxed);
            if (!(info.flags & TransportFlags::Playing))
                transport->requestStartAt(double(start - wholeSamples(latency * rate)) / rate);
        }
        if ((studioFlags & StudioCycle) && (info.flags & TransportFlags::Cycle)
            && info.cycleEndQuarters > info.cycleStartQuarters && info.tempo > 0.0) {
            const double quarter = 60.0 / info.tempo * info.sampleRate;
            m_cycleStartSample = wholeSamples(info.cycleStartQuarters * quarter);
            m_cycleEndSample = wholeSamples(info.cycleEndQuarters * quarter);
            // Relaxed: a mode read on its own; it carries no data with it.
            if (stream.referencePosition < m_cycleEndSample)
                m_cycleLength.store(quarter * (info.cycleEndQuarters - info.cycleStartQuarters),
                                    std::memory_order_relaxed);
        }
        return !emptied;
    }
    std::int64_t target = stream.referencePosition;
    if (studioPlaying)
        target += item.time - stream.referenceCounter;
    const std::int64_t position = transport->samplePosition();
    const double window = latency + ((info.flags & TransportFlags::Playing) ? 0.25 : 0.125);
    const std::int64_t slack = wholeSamples(rate * window);
    if (target < position - slack || target > position + slack)
        transport->requestLocate(double(target) / rate);
    return true;
}

bool HxAudioTimeBuffer::playSynced(const TransportTimeInfo &info, PacketQueueItem &item,
                                   const StreamState &stream, Output &out)
{
    if (!(info.flags & TransportFlags::Playing)) {
        silence(out, out.remaining);
        return false;
    }
    // Relaxed: a mode read on its own; it carries no data with it.
    const double wrap = m_cycleWrap.load(std::memory_order_relaxed);
    const std::int64_t relative = item.time - stream.referenceCounter - wholeSamples(wrap);
    std::int64_t local = wholeSamples(info.samplePosition) + out.filled;
    const std::int64_t unread = item.length - item.readOffset;
    std::int64_t start = item.readOffset + stream.referencePosition + relative;
    std::int64_t end = start + unread;
    // Relaxed: a mode read on its own; it carries no data with it.
    const double cycleLength = m_cycleLength.load(std::memory_order_relaxed);
    const std::int64_t cycle = wholeSamples(cycleLength);
    if (cycle != 0) {
        if (local >= m_cycleEndSample)
            local -= cycle;
        if (start >= m_cycleEndSample) {
            // Relaxed: a lone mode value.
            m_cycleWrap.store(wrap + cycleLength + 1.0, std::memory_order_relaxed);
            start -= cycle;
            end = std::min(start + unread, m_cycleEndSample);
        }
    }
    if (end <= local) {
        m_queue->releaseOldest(); // entirely late
        return true;
    }
    if (start >= local + out.remaining) {
        silence(out, out.remaining); // starts after this block
        return false;
    }
    if (start > local) {
        silence(out, int(std::min<std::int64_t>(start - local, out.remaining)));
        return true;
    }
    if (start < local)
        item.readOffset += int(local - start); // its late part is skipped
    copyOut(item, out);
    return true;
}

bool HxAudioTimeBuffer::overflowed(Output &out)
{
    if (m_receiver)
        m_receiver->timeBufferMessage(IAudioTimeBufferMessageReceiver::Overflow);
    clearState();
    silence(out, out.remaining);
    const std::int64_t now = milliseconds();
    const bool soon = m_overflowMs == 0 || now - m_overflowMs <= GrowWithinMs;
    if (soon && m_maxFill < MaxMaxFill - FillEpsilon)
        m_maxFill = std::min(MaxMaxFill, m_maxFill + MaxFillStep);
    m_overflowMs = now;
    return true;
}

int HxAudioTimeBuffer::read(const TransportTimeInfo *info, float **planes, int *channels,
                            int frames)
{
    if (!planes || frames <= 0)
        return 0;
    Output out{planes, channels ? std::max(0, *channels) : 0, 0, frames, 0};
    if (!info) {
        silence(out, frames);
        return 0;
    }
    StreamState stream = m_lastStream;
    if (tryStreamState(&stream, 16))
        m_lastStream = stream;
    if (info->sampleRate != stream.sampleRate) {
        if (m_receiver) {
            m_receiver->timeBufferMessage(IAudioTimeBufferMessageReceiver::SampleRateMismatch);
            m_receiver->sampleRateMismatch(info->sampleRate, stream.sampleRate);
        }
        silence(out, frames);
        return 0;
    }
    out.channels = std::min(out.channels, 2);
    if (channels)
        *channels = out.channels;

    while (out.remaining > 0) {
        PacketQueueItem *item = m_queue->oldest(false);
        if (!item) {
            if (m_receiver)
                m_receiver->timeBufferMessage(IAudioTimeBufferMessageReceiver::Underrun);
            silence(out, out.remaining);
            break;
        }
        followRecord(stream.flags);
        if (!controlTransport(*info, *item, stream)) {
            silence(out, out.remaining);
            break;
        }
        // Relaxed: a mode read on its own; it carries no data with it.
        const bool following = m_following.load(std::memory_order_relaxed);
        const bool studioPlaying = stream.flags & StudioPlaying;
        // Relaxed: a lone mode value.
        if (following || (!m_master.load(std::memory_order_relaxed) && studioPlaying)) {
            if (!playSynced(*info, *item, stream, out))
                break;
            continue;
        }
        // Free-running: keep the fill below the adaptive bound.
        if (m_queue->bufferedUnits() > int(wholeSamples(stream.sampleRate * m_maxFill))) {
            overflowed(out);
            return 0;
        }
        const std::int64_t now = milliseconds();
        if (m_overflowMs != 0 && now - m_overflowMs > ShrinkAfterMs
            && m_maxFill > MinMaxFill + FillEpsilon) {
            m_maxFill = std::max(MinMaxFill, m_maxFill - MaxFillStep);
            m_overflowMs = now;
        }
        copyOut(*item, out);
    }
    return out.filled;
}
