#pragma once

#include <QByteArray>

#include <atomic>
#include <deque>
#include <mutex>

// A FIFO of copied media packets bounded in bytes, between the threads that produce packets
// and the send thread. A packet that would not fit empties the ring first: overflow costs
// the older packets, all at once, never the newest.
class HxMediaRingbuffer
{
public:
    static constexpr qint64 DefaultCapacity = 5000000;

    HxMediaRingbuffer();
    virtual ~HxMediaRingbuffer();
    HxMediaRingbuffer(const HxMediaRingbuffer &) = delete;
    HxMediaRingbuffer &operator=(const HxMediaRingbuffer &) = delete;

    // Any thread. Copies the packet's length-field bytes; nothing when that field is 0 or
    // claims more than the size bytes available. The tag travels with the packet: the ring
    // only hands it back.
    virtual void put(const char *packet, qint64 size, quint32 tag = 0);
    // Any thread; a lock-free hint.
    virtual bool hasData() const;
    // Any thread. The oldest packet and, when tag is given, its tag; an empty array when there
    // is none.
    virtual QByteArray take(quint32 *tag = nullptr);
    // Any thread.
    virtual void clear();
    virtual double fillRatio() const;
    virtual void setCapacity(qint64 bytes);
    qint64 byteCount() const { return m_byteCount.load(); }

private:
    struct Entry
    {
        QByteArray packet;
        quint32 tag = 0;
    };

    std::deque<Entry> m_packets; // guarded by m_lock
    mutable std::mutex m_lock;
    std::atomic<qint64> m_byteCount{0};
    std::atomic<qint64> m_capacity{DefaultCapacity};
};
