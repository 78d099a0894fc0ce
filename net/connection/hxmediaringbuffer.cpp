/*
 * Queues packet copies with their tags and keeps a byte count beside them. The count changes only
 * under the lock, together with the queue, but hasData() and fillRatio() read it without, so their
 * answers may already be outdated.
 */
#include "net/connection/hxmediaringbuffer.h"

#include "net/datagram/wirebytes.h"

HxMediaRingbuffer::HxMediaRingbuffer() = default;

HxMediaRingbuffer::~HxMediaRingbuffer()
{
    clear();
}

void HxMediaRingbuffer::put(const char *packet, qint64 size, quint32 tag)
{
    if (!packet || size < 4)
        return;
    const int length = WireBytes::getU16(packet, 2);
    if (length == 0 || length > size)
        return;
    // The copy is made before taking the lock so the send thread never waits on it.
    QByteArray copy(packet, length);
    std::lock_guard<std::mutex> guard(m_lock);
    // With 4999000 bytes held and a capacity of 5000000, a 1200-byte packet empties the ring and
    // leaves a count of 1200. A packet larger than the whole capacity is still stored, alone.
    if (m_byteCount.load() + length > m_capacity.load()) {
        m_packets.clear();
        m_byteCount.store(0);
    }
    m_packets.push_back({std::move(copy), tag});
    m_byteCount.fetch_add(length);
}

bool HxMediaRingbuffer::hasData() const
{
    return m_byteCount.load() > 0;
}

QByteArray HxMediaRingbuffer::take(quint32 *tag)
{
    QByteArray packet;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_packets.empty())
        return packet;
    packet = std::move(m_packets.front().packet);
    if (tag)
        *tag = m_packets.front().tag;
    m_packets.pop_front();
    m_byteCount.fetch_sub(packet.size());
    return packet;
}

void HxMediaRingbuffer::clear()
{
    // Declared outside the locked block, so the packets are freed after the lock is released.
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dropped.swap(m_packets);
        m_byteCount.store(0);
    }
}

double HxMediaRingbuffer::fillRatio() const
{
    const qint64 capacity = m_capacity.load();
    return capacity > 0 ? double(m_byteCount.load()) / double(capacity) : 0.0;
}

void HxMediaRingbuffer::setCapacity(qint64 bytes)
{
    // A smaller capacity drops nothing by itself; the next put() applies it.
    m_capacity.store(bytes);
}
