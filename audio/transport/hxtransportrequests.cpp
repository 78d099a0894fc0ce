#include "audio/transport/hxtransportrequests.h"

HxTransportRequests::HxTransportRequests()
{
    for (int i = 0; i < Capacity; ++i)
        m_slots[i].sequence.store(std::uint64_t(i), std::memory_order_relaxed);
}

bool HxTransportRequests::post(Kind kind, double seconds)
{
    // Relaxed: the position only picks a slot; the slot's sequence orders the data.
    std::uint64_t position = m_postPosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot &slot = m_slots[position % Capacity];
        // Acquire: pairs with the consumer's release that handed the slot back.
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lap = static_cast<std::int64_t>(sequence - position);
        if (lap == 0) {
            // Relaxed: winning the position is all this decides; the slot is still private.
            if (m_postPosition.compare_exchange_weak(position, position + 1,
                                                     std::memory_order_relaxed)) {
                slot.kind = kind;
                slot.seconds = seconds;
                if (kind == Kind::Start)
                    m_pendingStarts.fetch_add(1);
                // Release: the request's fields are visible to the consumer with it.
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lap < 0) {
            // A whole lap behind: the ring is full.
            m_dropped.fetch_add(1);
            return false;
        } else {
            // Another poster took this position meanwhile.
            position = m_postPosition.load(std::memory_order_relaxed);
        }
    }
}

bool HxTransportRequests::take(Request *request)
{
    Slot &slot = m_slots[m_takePosition % Capacity];
    // Acquire: pairs with the post's release, so its fields are complete.
    if (slot.sequence.load(std::memory_order_acquire) != m_takePosition + 1)
        return false;
    request->kind = slot.kind;
    request->seconds = slot.seconds;
    if (request->kind == Kind::Start)
        m_pendingStarts.fetch_sub(1);
    // Release: the fields were read before the slot goes back to the posters.
    slot.sequence.store(m_takePosition + Capacity, std::memory_order_release);
    ++m_takePosition;
    return true;
}

bool HxTransportRequests::isStartPending() const
{
    return m_pendingStarts.load() > 0;
}

int HxTransportRequests::droppedCount() const
{
    return m_dropped.load();
}
