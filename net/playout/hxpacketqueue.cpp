#include "net/playout/hxpacketqueue.h"

#include <algorithm>
#include <climits>

namespace {
// Epochs count resets and may wrap; an item is older when its epoch lies behind.
bool isBefore(std::uint32_t epoch, std::uint32_t other)
{
    return std::int32_t(epoch - other) < 0;
}
} // namespace

HxPacketQueue::HxPacketQueue(int itemCount, int byteCount)
    : m_itemCount(std::max(1, itemCount))
    , m_byteCount(std::max(1, byteCount))
    , m_items(new PacketQueueItem[std::size_t(m_itemCount)])
    // Left unfilled: every byte is written before an item that holds it is committed, and a
    // video ring of tens of megabytes then costs memory only as far as the stream has reached.
    , m_bytes(new char[std::size_t(m_byteCount)])
{}

HxPacketQueue::~HxPacketQueue() = default;

PacketQueueItem *HxPacketQueue::allocate(int bytes)
{
    // Relaxed: the epoch only tags the item; nothing is published with it.
    const std::uint32_t epoch = m_epoch.load(std::memory_order_relaxed);
    // Relaxed: this side alone writes it.
    const std::int64_t write = m_writeSequence.load(std::memory_order_relaxed);
    // Acquire: the reader's use of the slots it released happens before we fill them again.
    const std::int64_t read = m_readSequence.load(std::memory_order_acquire);

    std::int64_t start = m_writeBytePosition;
    const std::int64_t offset = start % m_byteCount;
    // Begin again at 0 when the request does not fit before the end, or (where asked for)
    // when nothing is unread: then the whole ring is free and no capacity is lost.
    if (offset > 0 && (offset + bytes > m_byteCount || (m_rewindWhenEmpty && read == write)))
        start += m_byteCount - offset;
    // The writer is the only one that fills slots, so the tail item's start is stable here.
    // With nothing unread the whole ring is free, skipped tail included.
    const std::int64_t tailByte = read < write ? slot(read).byteStart : start;
    if (bytes < 0 || bytes > m_byteCount || write - read >= m_itemCount
        || start + bytes - tailByte > m_byteCount) {
        reset();
        return nullptr;
    }

    const std::int64_t end = start % m_byteCount + bytes;
    // Relaxed: a figure, written by this side alone.
    if (end > m_footprint.load(std::memory_order_relaxed))
        m_footprint.store(end, std::memory_order_relaxed);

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
    item.epoch = epoch;
    m_allocated = true;
    return &item;
}

bool HxPacketQueue::commit(int units)
{
    if (!m_allocated)
        return false;
    m_allocated = false;
    // Relaxed: this side alone writes it.
    const std::int64_t write = m_writeSequence.load(std::memory_order_relaxed);
    PacketQueueItem &item = slot(write);
    // Relaxed: compares tags only. A reset that comes later still discards the item, since
    // the reader drops every item of an older epoch.
    if (item.epoch != m_epoch.load(std::memory_order_relaxed))
        return false; // emptied since allocate: this item belongs to the old contents
    if (item.epoch != m_unitsEpoch) {
        m_unitsEpoch = item.epoch;
        m_epochUnits = 0;
    }
    item.committedUnits = m_epochUnits;
    item.length = units;
    m_epochUnits += units;
    m_writeBytePosition = item.byteStart + item.bytes;
    // Relaxed: figures for other threads, read as a whole later or as an estimate.
    // Relaxed: written by one side only and read as a figure.
    m_committedBytes.store(m_committedBytes.load(std::memory_order_relaxed) + item.bytes,
                           std::memory_order_relaxed);
    m_newestTime.store(item.time, std::memory_order_relaxed);
    // Relaxed: written by one side only and read as a figure.
    m_newestEpoch.store(item.epoch, std::memory_order_relaxed);
    // Release: the item's fields are written before the reader can see it.
    m_writeSequence.store(write + 1, std::memory_order_release);
    return true;
}

void HxPacketQueue::releaseTail()
{
    // Relaxed: this side alone writes it.
    const std::int64_t read = m_readSequence.load(std::memory_order_relaxed);
    // Relaxed: a figure; the read sequence below publishes the freed space.
    // Relaxed: written by one side only and read as a figure.
    m_releasedBytes.store(m_releasedBytes.load(std::memory_order_relaxed) + slot(read).bytes,
                          std::memory_order_relaxed);
    // Release: our use of the item happens before the writer reuses its slot and bytes.
    m_readSequence.store(read + 1, std::memory_order_release);
}

std::int64_t HxPacketQueue::serveRequests()
{
    // Relaxed: a tag; the items it concerns are published by the write sequence.
    const std::uint32_t epoch = m_epoch.load(std::memory_order_relaxed);
    // Relaxed: this side alone writes it.
    std::uint32_t served = m_servedEpoch.load(std::memory_order_relaxed);
    if (epoch != served) {
        served = epoch;
        m_prefilled = false;
    }
    // Acquire: pairs with commit's release of each item.
    const std::int64_t write = m_writeSequence.load(std::memory_order_acquire);
    // Relaxed: a figure, or our own.
    for (std::int64_t read = m_readSequence.load(std::memory_order_relaxed); read < write; ++read) {
        const std::uint32_t itemEpoch = slot(read).epoch;
        if (!isBefore(itemEpoch, served)) {
            // Allocated after a reset that we had not seen yet: everything before it is gone.
            if (itemEpoch != served) {
                served = itemEpoch;
                m_prefilled = false;
            }
            break;
        }
        releaseTail();
    }
    // Relaxed: the value only tells the other threads whether a reset is still pending.
    m_servedEpoch.store(served, std::memory_order_relaxed);

    // Relaxed, both: the count is all the request carries. Looked at before it is taken,
    // so that a read without a request writes nothing to the requests' line.
    if (m_dropRequest.load(std::memory_order_relaxed) == NoDrop)
        return write;
    const int units = m_dropRequest.exchange(NoDrop, std::memory_order_relaxed);
    if (units == NoDrop)
        return write;
    // Relaxed: this side alone writes it.
    const std::int64_t read = m_readSequence.load(std::memory_order_relaxed);
    std::int64_t sum = 0;
    for (std::int64_t s = write - 1; s >= read; --s) {
        sum += slot(s).length;
        if (sum >= units) {
            // The skipped items count as released, so their bytes come back at once.
            for (std::int64_t skipped = read; skipped < s; ++skipped)
                releaseTail();
            break;
        }
    }
    return write;
}

PacketQueueItem *HxPacketQueue::oldest(bool ignorePrefill)
{
    m_readerSequence = -1;
    // Items published after this look wait for the next call.
    const std::int64_t write = serveRequests();
    // Relaxed: this side alone writes it.
    const std::int64_t read = m_readSequence.load(std::memory_order_relaxed);
    if (read == write)
        return nullptr;
    PacketQueueItem &item = slot(read);
    // Relaxed: this side alone writes it.
    const std::uint32_t served = m_servedEpoch.load(std::memory_order_relaxed);
    if (!ignorePrefill && !m_prefilled) {
        const PacketQueueItem &newest = slot(write - 1);
        // Relaxed: written by one side only and read as a figure.
        m_prefilled = newest.epoch == served
                      && newest.committedUnits + newest.length
                             >= m_prefillThreshold.load(std::memory_order_relaxed);
        if (!m_prefilled)
            return nullptr;
    }
    m_readerSequence = read;
    return &item;
}

bool HxPacketQueue::releaseOldest()
{
    const std::int64_t held = m_readerSequence;
    m_readerSequence = -1;
    if (held < 0)
        return false;
    serveRequests();
    // Relaxed: our own fields.
    // Relaxed: written by one side only and read as a figure.
    if (held != m_readSequence.load(std::memory_order_relaxed)
        || slot(held).epoch != m_servedEpoch.load(std::memory_order_relaxed))
        return false;
    releaseTail();
    return true;
}

int HxPacketQueue::bufferedUnits()
{
    const std::int64_t write = serveRequests();
    std::int64_t sum = 0;
    // Relaxed: a figure, or our own.
    for (std::int64_t s = m_readSequence.load(std::memory_order_relaxed); s < write; ++s)
        sum += slot(s).length - slot(s).readOffset;
    return int(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

double HxPacketQueue::newestTime() const
{
    // Relaxed: an estimate for other threads; a newest item from before a reset is gone.
    // Relaxed: written by one side only and read as a figure.
    if (m_epoch.load(std::memory_order_relaxed) != m_newestEpoch.load(std::memory_order_relaxed)
        || m_readSequence.load(std::memory_order_relaxed)
               == m_writeSequence.load(std::memory_order_relaxed))
        return 0.0;
    // Relaxed: written by one side only and read as a figure.
    return double(m_newestTime.load(std::memory_order_relaxed));
}

void HxPacketQueue::restamp(std::int64_t endTime, int span, int defaultLength)
{
    // Relaxed: the owner's lock keeps the reader out, and the write sequence is our own.
    const std::int64_t read = m_readSequence.load(std::memory_order_relaxed);
    // Relaxed: a figure, or our own.
    const std::int64_t write = m_writeSequence.load(std::memory_order_relaxed);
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
    // Relaxed: the count is all the request carries.
    m_dropRequest.store(std::max(0, units), std::memory_order_relaxed);
}

void HxPacketQueue::setPrefill(int units)
{
    // Relaxed: written by one side only and read as a figure.
    m_prefillThreshold.store(std::max(0, units), std::memory_order_relaxed);
    reset();
}

void HxPacketQueue::reset()
{
    // Relaxed: the epoch is a tag that the reader and the writer compare; nothing else is
    // published with it.
    m_epoch.fetch_add(1, std::memory_order_relaxed);
}

int HxPacketQueue::count()
{
    const std::int64_t write = serveRequests();
    // Relaxed: this side alone writes it.
    return int(write - m_readSequence.load(std::memory_order_relaxed));
}

std::int64_t HxPacketQueue::bytesInUse()
{
    serveRequests();
    // Relaxed: figures; this runs on the reader's side, which keeps the released count.
    // Relaxed: written by one side only and read as a figure.
    return m_committedBytes.load(std::memory_order_relaxed)
           - m_releasedBytes.load(std::memory_order_relaxed);
}
