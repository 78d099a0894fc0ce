#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>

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
    std::int64_t committedUnits = 0; // committed units since the last reset when published
    int length = 0;                  // units
    int bytes = 0;

private:
    friend class HxPacketQueue;
    std::int64_t byteStart = 0; // position in the never-wrapping byte count
    std::uint32_t epoch = 0;    // the reset count when it was allocated
};

// Bounded ring of preallocated items over one preallocated byte ring, for exactly one writer
// thread (allocate, commit) and one reader thread (oldest, releaseOldest). Neither side takes
// a lock or waits for the other, and nothing allocates after construction.
//
// reset() and dropOldestTo() may come from any thread at any time; they are requests that
// the reader carries out when it next looks at the queue. An item allocated before a reset
// is never read: its commit is a no-op (false) when the reset came first, and the reader
// discards it otherwise. The item the reader holds keeps its bytes and slot until the reader
// releases it or asks for the oldest again (that release then changes nothing else).
class HxPacketQueue
{
public:
    HxPacketQueue(int itemCount, int byteCount);
    ~HxPacketQueue();
    Q_DISABLE_COPY_MOVE(HxPacketQueue)

    int itemCapacity() const { return m_itemCount; }
    int byteCapacity() const { return m_byteCount; }

    // Writer thread; wait-free. An item of `bytes` bytes, cleared, not visible until commit.
    // Without room (bytes or items) a reset is requested and null returned.
    PacketQueueItem *allocate(int bytes);
    // Writer thread; wait-free. Publishes the allocated item with `units` units. False, and
    // nothing published, when a reset came in since allocate (or there was no allocation).
    bool commit(int units);

    // Reader thread; wait-free. Carries out pending requests, then returns the oldest unread
    // item, or null when empty or (unless ignorePrefill) while the prefill threshold has not
    // been reached since the last reset. The item stays the reader's until releaseOldest()
    // or the next oldest().
    PacketQueueItem *oldest(bool ignorePrefill);
    // Reader thread; wait-free. Releases the item last returned by oldest(). False, and
    // nothing changed, when a reset or drop has discarded it meanwhile.
    bool releaseOldest();

    // Reader thread (or while no read runs). Sum of (length - readOffset) of unread items.
    int bufferedUnits();
    // Any thread. Time of the newest unread item; 0 when empty or when a reset came after it.
    double newestTime() const;
    // Writer thread, under the owner's lock against the reader (it rewrites unread items'
    // times).
    void restamp(std::int64_t endTime, int span, int defaultLength);
    // Any thread. Asks the reader to skip all but the newest items that together hold
    // `units` units; their bytes are released.
    void dropOldestTo(int units);
    // Any thread. Also requests a reset.
    void setPrefill(int units);
    // Writer's side, before use. On: an allocation while nothing is unread begins again at
    // the start of the ring, so that a stream the reader keeps up with stays within the
    // ring's first bytes instead of sweeping all of them (each byte written is memory made
    // resident). Only for owners whose reader never touches an item's bytes after releasing
    // it outside a lock that the writer also takes.
    void setRewindWhenEmpty(bool on) { m_rewindWhenEmpty = on; }
    // Relaxed: a lone setting.
    int prefill() const { return m_prefillThreshold.load(std::memory_order_relaxed); }
    // Any thread. How far into the byte ring items have reached since construction: the part
    // of the ring that writes have made resident.
    std::int64_t footprint() const { return m_footprint.load(std::memory_order_relaxed); }
    // Any thread.
    void reset();

    // Reader thread (or while no read runs). Unread items, and the bytes they hold.
    int count();
    std::int64_t bytesInUse();

private:
    static constexpr int NoDrop = -1;
    static constexpr std::size_t CacheLine = 64;

    PacketQueueItem &slot(std::int64_t sequence) const
    {
        return m_items[std::size_t(sequence % m_itemCount)];
    }
    // Reader's: carries out a pending reset or drop; returns the write sequence it saw.
    std::int64_t serveRequests();
    // Reader's: frees the oldest item and hands its space to the writer.
    void releaseTail();

    const int m_itemCount;
    const int m_byteCount;
    std::unique_ptr<PacketQueueItem[]> m_items;
    std::unique_ptr<char[]> m_bytes;

    // Each side's fields lie on cache lines of their own, so that a store of one side does
    // not take from the other the line it is working on.
    // Sequence numbers never wrap: item s lives in slot s % itemCount. The write sequence is
    // the writer's, the read sequence the reader's; each side only reads the other's.
    // The writer's: the write sequence, its running byte count and the newest committed
    // time (figures for the other threads), and its own state.
    alignas(CacheLine) std::atomic<std::int64_t> m_writeSequence{0};
    std::atomic<std::int64_t> m_committedBytes{0};
    std::atomic<std::int64_t> m_newestTime{0};
    std::atomic<std::uint32_t> m_newestEpoch{0};
    std::atomic<std::int64_t> m_footprint{0};
    std::int64_t m_writeBytePosition = 0;
    bool m_allocated = false;
    bool m_rewindWhenEmpty = false; // writer's side
    std::uint32_t m_unitsEpoch = 0;
    std::int64_t m_epochUnits = 0;

    // The reader's: the read sequence, its released byte count, the epoch it has served,
    // and its own state.
    alignas(CacheLine) std::atomic<std::int64_t> m_readSequence{0};
    std::atomic<std::int64_t> m_releasedBytes{0};
    std::atomic<std::uint32_t> m_servedEpoch{0};
    std::int64_t m_readerSequence = -1;
    bool m_prefilled = false;

    // Requests from any thread: every reset raises the epoch; a drop leaves its unit count.
    alignas(CacheLine) std::atomic<std::uint32_t> m_epoch{0};
    std::atomic<int> m_dropRequest{NoDrop};
    std::atomic<int> m_prefillThreshold{0};
};
