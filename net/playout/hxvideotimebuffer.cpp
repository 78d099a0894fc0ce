#include "net/playout/hxvideotimebuffer.h"

#include "audio/hxsaturate.h"
#include "audio/transport/transporttimeinfo.h"
#include "net/records/audiopacket.h"
#include "net/records/videopacket.h"

#include <cmath>
#include <cstring>

using namespace VideoTimeBufferLimits;

HxVideoTimeBuffer::HxVideoTimeBuffer()
    : m_queue(std::make_unique<HxPacketQueue>(Items, Bytes))
    , m_taken(new char[MediaPacketHeader::MaxPacket])
{
    // Every use of the queue is under our mutex, and takeDue copies a released item out
    // before put can run: a ring of megabytes then stays at its first bytes while the
    // decode thread keeps up, rather than making them all resident over a session.
    m_queue->setRewindWhenEmpty(true);
}

HxVideoTimeBuffer::~HxVideoTimeBuffer() = default;

int HxVideoTimeBuffer::frameUnits(int frameRate) const
{
    if (frameRate <= 0)
        frameRate = FallbackFrameRate;
    return int(wholeSamples(m_sampleRate / frameRate));
}

bool HxVideoTimeBuffer::put(const char *packet, int length)
{
    VideoPacket head;
    if (!packet || length > MediaPacketHeader::MaxPacket
        || !VideoPacket::read(packet, length, &head) || head.header.length != length)
        return false;
    const std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 position = AudioPacket::signedPosition(head.position);
    const int units = frameUnits(head.frameRate);
    if (m_synced && !m_localPlaying) {
        const bool studioPlaying = head.transportFlags & TransportFlags::Playing;
        if (studioPlaying && !m_studioPlayingSeen) {
            // The studio starts while we stand: give what we hold times that lead up to
            // this packet, so that playout starts with them.
            m_queue->restamp(position, int(wholeSamples(m_sampleRate)), units);
            m_studioPlayingSeen = true;
        } else if (!studioPlaying && m_studioPlayingSeen) {
            m_queue->dropOldestTo(int(wholeSamples(m_sampleRate)));
            m_studioPlayingSeen = false;
        }
    }
    PacketQueueItem *item = m_queue->allocate(length);
    if (!item)
        return false;
    item->time = position;
    item->flags = int(head.transportFlags);
    std::memcpy(item->data, packet, std::size_t(length));
    return m_queue->commit(units);
}

const char *HxVideoTimeBuffer::takeDue(const TransportTimeInfo *info, int window, int *length)
{
    if (length)
        *length = 0;
    if (!info)
        return nullptr;
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_localPlaying = info->flags & TransportFlags::Playing;
    const std::int64_t now = wholeSamples(info->samplePosition);
    const PacketQueueItem *chosen = nullptr;
    if (m_synced && m_studioPlayingSeen) {
        // The writer waits on our mutex, so a released item's bytes stay put until we
        // return: the last late one can still be copied after it was released.
        const PacketQueueItem *late = nullptr;
        for (;;) {
            PacketQueueItem *item = m_queue->oldest(true);
            if (!item)
                break;
            if (!m_localPlaying)
                return nullptr;
            if (item->time >= now + window)
                break; // not yet due
            m_queue->releaseOldest();
            if (item->time + window >= now) {
                late = item;
                break; // due
            }
            late = item; // late: skipped unless nothing better follows
        }
        chosen = late;
    } else {
        PacketQueueItem *item = m_queue->oldest(true);
        if (item) {
            m_queue->releaseOldest();
            chosen = item;
        }
    }
    if (!chosen || chosen->bytes <= VideoPacket::HeadSize)
        return nullptr;
    const int frameBytes = chosen->bytes - VideoPacket::HeadSize;
    std::memcpy(m_taken.get(), chosen->data + VideoPacket::HeadSize, std::size_t(frameBytes));
    if (length)
        *length = frameBytes;
    return m_taken.get();
}

void HxVideoTimeBuffer::setSyncMode(bool synced)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_synced = synced;
    m_studioPlayingSeen = false;
    m_localPlaying = false;
    m_queue->reset();
}

void HxVideoTimeBuffer::setSampleRate(double rate)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (rate > 0.0 && std::isfinite(rate))
        m_sampleRate = rate;
}

double HxVideoTimeBuffer::sampleRate() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_sampleRate;
}

void HxVideoTimeBuffer::setDelay(double seconds)
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_delay = seconds;
}

double HxVideoTimeBuffer::delay() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_delay;
}

void HxVideoTimeBuffer::reset()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_queue->reset();
    m_studioPlayingSeen = false;
    m_localPlaying = false;
}
