#include "net/hxpacketqueue.h"

#include <algorithm>

HxPacketQueue::HxPacketQueue(int itemCount, int byteCount)
    : m_itemCount(std::max(1, itemCount))
    , m_byteCount(std::max(1, byteCount))
    , m_items(new PacketQueueItem[std::size_t(m_itemCount)])
    , m_bytes(new char[std::size_t(m_byteCount)]())
{
    reset();
}

HxPacketQueue::~HxPacketQueue() = default;

PacketQueueItem *HxPacketQueue::allocate(int bytes)
{
    // Read before anything else: a reset after this point makes the allocation stale.
    const std::uint32_t epoch = m_epoch.load(std::memory_order_acquire);
    const std::int64_t write = m_writeSequence.load(std::memory_order_relaxed); // our own
    // seq_cst against the reader's pin-then-recheck in oldest(): either we see its pin or it
    // sees the read sequence we saw.
    const std::int64_t read = m_readSequence.load(std::memory_order_seq_cst);
    const std::int64_t pin = m_pin.load(std::memory_order_seq_cst);
    const std::int64_t tail = std::min(read, pin);

    std::int64_t start = m_writeBytePosition;
    const std::int64_t offset = start % m_byteCount;
    if (offset + bytes > m_byteCount)
        start += m_byteCount - offset; // does not fit before the end: begin again at 0
    // The writer is the only one that fills slots, so the tail item's start is stable here.
    // With nothing live the whole ring is free, skipped tail included.
    const std::int64_t tailByte = tail < write ? slot(tail).byteStart : start;
    if (bytes < 0 || bytes > m_byteCount || write - tail >= m_itemCount
        || start + bytes - tailByte > m_byteCount) {
        reset();
        return nullptr;
    }

    PacketQueueItem &item = slot(write);
    item.time = 0;
    item.readOffset = 0;
    item.flags = 0;
    item.spare = 0;
    item.channels = 0;
    item.length = 0;
    item.bytes = bytes;
    item.byteStart = start;
    item.data = m_bytes.get() + start % m_byteCount;
    item.committedUnits = 0;
    m_allocated = true;
    m_allocatedEpoch = epoch;
    return &item;
}

bool HxPacketQueue::commit(int units)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_allocated)
        return false;
    m_allocated = false;
    if (m_allocatedEpoch != m_epoch.load(std::memory_order_relaxed))
        return false; // emptied since allocate: this item belongs to the old contents
    const std::int64_t write = m_writeSequence.load(std::memory_order_relaxed);
    PacketQueueItem &item = slot(write);
    item.committedUnits = m_committedUnits;
    item.length = units;
    m_committedUnits += units;
    m_committedBytes += item.bytes;
    m_writeBytePosition = item.byteStart + item.bytes;
    const int threshold = m_prefillThreshold.load(std::memory_order_relaxed);
    const std::int64_t prefilled = m_prefillCount.load(std::memory_order_relaxed);
    if (prefilled < threshold)
        m_prefillCount.store(prefilled + units, std::memory_order_relaxed);
    // Release: the item's fields are written before the reader can see it.
    m_writeSequence.store(write + 1, std::memory_order_release);
    return true;
}

PacketQueueItem *HxPacketQueue::oldest(bool ignorePrefill)
{
    for (;;) {
        const std::int64_t read = m_readSequence.load(std::memory_order_seq_cst);
        m_pin.store(read, std::memory_order_seq_cst);
        // A reset or drop between the load and the pin may already have let the writer reuse
        // that slot: only a pin on a still-current item counts.
        if (m_readSequence.load(std::memory_order_seq_cst) != read)
            continue;
        // Acquire: pairs with commit's release of the item.
        if (read == m_writeSequence.load(std::memory_order_acquire)
            || (!ignorePrefill
                && m_prefillCount.load(std::memory_order_relaxed)
                       < m_prefillThreshold.load(std::memory_order_relaxed))) {
            m_pin.store(NoPin, std::memory_order_release);
            m_readerSequence = -1;
            return nullptr;
        }
        m_readerSequence = read;
        return &slot(read);
    }
}

bool HxPacketQueue::releaseOldest()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::int64_t held = m_readerSequence;
    m_readerSequence = -1;
    bool released = false;
    if (held >= 0 && held == m_readSequence.load(std::memory_order_relaxed)) {
        releaseRange(held, held + 1);
        // Release: the reader's use of the item happens before the writer reuses it.
        m_readSequence.store(held + 1, std::memory_order_release);
        released = true;
    }
    m_pin.store(NoPin, std::memory_order_release);
    return released;
}

void HxPacketQueue::releaseRange(std::int64_t from, std::int64_t to)
{
    for (std::int64_t sequence = from; sequence < to; ++sequence) {
        const PacketQueueItem &item = slot(sequence);
        m_releasedUnits += item.length;
        m_releasedBytes += item.bytes;
    }
}

int HxPacketQueue::bufferedUnits() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::int64_t write = m_writeSequence.load(std::memory_order_acquire);
    std::int64_t sum = 0;
    for (std::int64_t s = m_readSequence.load(std::memory_order_relaxed); s < write; ++s)
        sum += slot(s).length - slot(s).readOffset;
    return int(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

double HxPacketQueue::newestTime() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::int64_t write = m_writeSequence.load(std::memory_order_acquire);
    if (m_readSequence.load(std::memory_order_relaxed) == write)
        return 0.0;
    return double(slot(write - 1).time);
}

void HxPacketQueue::restamp(std::int64_t endTime, int span, int defaultLength)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::int64_t read = m_readSequence.load(std::memory_order_relaxed);
    const std::int64_t write = m_writeSequence.load(std::memory_order_acquire);
    if (read == write)
        return;
    const std::int64_t floor = endTime - defaultLength - span;
    std::int64_t time = endTime - defaultLength;
    for (std::int64_t s = write - 1;; --s) {
        if (time <= 0 || time <= floor)
            break;
        // The oldest unread item keeps its time unless it is also the newest.
        if (s == read && s != write - 1)
            break;
        PacketQueueItem &item = slot(s);
        item.time = time;
        if (s == read)
            break;
        const int length = slot(s - 1).length;
        time -= length > 0 ? length : defaultLength;
    }
}

void HxPacketQueue::dropOldestTo(int units)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::int64_t read = m_readSequence.load(std::memory_order_relaxed);
    const std::int64_t write = m_writeSequence.load(std::memory_order_acquire);
    std::int64_t sum = 0;
    for (std::int64_t s = write - 1; s >= read; --s) {
        sum += slot(s).length;
        if (sum >= units) {
            // The skipped items count as released, so their bytes come back at once.
            releaseRange(read, s);
            m_readSequence.store(s, std::memory_order_release);
            return;
        }
    }
}

void HxPacketQueue::setPrefill(int units)
{
    m_prefillThreshold.store(std::max(0, units), std::memory_order_relaxed);
    reset();
}

void HxPacketQueue::reset()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    resetLocked();
}

void HxPacketQueue::resetLocked()
{
    // Epoch first: a reader or writer that sees the emptied queue also sees the new epoch.
    m_epoch.fetch_add(1, std::memory_order_acq_rel);
    m_readSequence.store(m_writeSequence.load(std::memory_order_relaxed),
                         std::memory_order_seq_cst);
    m_committedBytes = m_releasedBytes = 0;
    m_committedUnits = m_releasedUnits = 0;
    m_prefillCount.store(0, std::memory_order_relaxed);
}

int HxPacketQueue::count() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return int(m_writeSequence.load(std::memory_order_acquire)
               - m_readSequence.load(std::memory_order_relaxed));
}

std::int64_t HxPacketQueue::bytesInUse() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_committedBytes - m_releasedBytes;
}
