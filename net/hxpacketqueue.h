#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// One time-stamped item of an HxPacketQueue; its bytes lie in the queue's byte ring.
struct PacketQueueItem
{
    static constexpr int PlayAsSilence = 0x40;

    std::int64_t time = 0; // the owner's unit (stream samples)
    int readOffset = 0;    // units already consumed; the reader's field
    int flags = 0;
    int spare = 0; // owner's use (the transmitter keeps a frame count here)
    int channels = 0;
    char *data = nullptr;            // into the byte ring
    std::int64_t committedUnits = 0; // running committed units when published
    int length = 0;                  // units
    int bytes = 0;

private:
    friend class HxPacketQueue;
    std::int64_t byteStart = 0; // position in the never-wrapping byte count
};

// Bounded ring of preallocated items over one preallocated byte ring, for exactly one writer
// thread (allocate, commit) and one reader thread (oldest, releaseOldest). Nothing allocates
// after construction.
//
// reset() may come from any thread at any time. It empties the queue at once for the reader;
// an item the writer has allocated but not yet committed is then never published (its commit
// is a no-op), and the item the reader holds keeps its bytes and slot until the reader
// releases it or asks for the oldest again (that release changes nothing else).
class HxPacketQueue
{
public:
    HxPacketQueue(int itemCount, int byteCount);
    ~HxPacketQueue();
    Q_DISABLE_COPY_MOVE(HxPacketQueue)

    int itemCapacity() const { return m_itemCount; }
    int byteCapacity() const { return m_byteCount; }

    // Writer thread; no lock. An item of `bytes` bytes, cleared, not visible until commit.
    // Without room (bytes or items) the queue is reset and null returned.
    PacketQueueItem *allocate(int bytes);
    // Writer thread. Publishes the allocated item with `units` units. False, and nothing
    // published, when a reset came in since allocate (or there was no allocation).
    bool commit(int units);

    // Reader thread; no lock. The oldest unread item, or null when empty or (unless
    // ignorePrefill) while the prefill threshold has not been reached since the last reset.
    // The item stays the reader's until releaseOldest() or the next oldest().
    PacketQueueItem *oldest(bool ignorePrefill);
    // Reader thread. Releases the item last returned by oldest(). False, and nothing changed,
    // when a reset or drop has already discarded it.
    bool releaseOldest();

    // Reader thread (reads the reader's offsets). Sum of (length - readOffset) of unread items.
    int bufferedUnits() const;
    // Any thread. Time of the newest unread item, 0 when empty.
    double newestTime() const;
    // Owner's lock held against the reader (it rewrites unread items' times).
    void restamp(std::int64_t endTime, int span, int defaultLength);
    // Any thread. Skips all but the newest items that together hold `units` units; their bytes
    // are released.
    void dropOldestTo(int units);
    // Any thread.
    void setPrefill(int units);
    int prefill() const { return m_prefillThreshold.load(std::memory_order_relaxed); }
    // Any thread.
    void reset();

    // Any thread. Unread items, and the bytes they hold.
    int count() const;
    std::int64_t bytesInUse() const;

private:
    static constexpr std::int64_t NoPin = INT64_MAX;

    PacketQueueItem &slot(std::int64_t sequence) const
    {
        return m_items[std::size_t(sequence % m_itemCount)];
    }
    void resetLocked();
    void releaseRange(std::int64_t from, std::int64_t to);

    const int m_itemCount;
    const int m_byteCount;
    std::unique_ptr<PacketQueueItem[]> m_items;
    std::unique_ptr<char[]> m_bytes;

    // A std::mutex: the thread sanitizer sees through it, so the stress test checks the
    // protocol rather than reporting Qt's uninstrumented lock.
    mutable std::mutex m_mutex;
    // Sequence numbers never wrap: item s lives in slot s % itemCount. Written under the mutex
    // (the write sequence by the writer only), read without it by the other side.
    std::atomic<std::int64_t> m_writeSequence{0};
    std::atomic<std::int64_t> m_readSequence{0};
    // Item the reader is looking at (NoPin: none); kept out of reach of the writer.
    std::atomic<std::int64_t> m_pin{NoPin};
    // Raised by every reset; a commit from an older one is stale.
    std::atomic<std::uint32_t> m_epoch{0};
    std::atomic<int> m_prefillThreshold{0};
    std::atomic<std::int64_t> m_prefillCount{0};

    // Writer's own.
    std::int64_t m_writeBytePosition = 0;
    bool m_allocated = false;
    std::uint32_t m_allocatedEpoch = 0;
    // Reader's own.
    std::int64_t m_readerSequence = -1;

    // Under the mutex.
    std::int64_t m_committedBytes = 0;
    std::int64_t m_releasedBytes = 0;
    std::int64_t m_committedUnits = 0;
    std::int64_t m_releasedUnits = 0;
};
