/*
 * Turns a stream of datagram fragments into whole messages for an IUdpDataReader. Slots move
 * between two linked lists, free and active: a fragment finds or takes a slot by message id, a
 * complete slot is delivered, and then it goes back to the free list. The id last delivered
 * decides which active message may go next, and it is forgotten whenever the active list runs
 * empty. When a message grows too old or the slots run out, the whole reassembly is reset instead
 * of one slot being given up.
 */
#include "net/datagram/hxudpreader.h"

#include "core/hxtime.h"
#include "net/datagram/hxneterrors.h"
#include "net/datagram/hxudpmessageslot.h"
#include "net/datagram/iudpdatareader.h"

HxUdpReader::HxUdpReader(IUdpDataReader *reader)
    : m_sendBuffer(new char[DatagramHeader::MaxDatagram])
    , m_reader(reader)
{
    m_pool.reserve(SlotCount);
    // m_pool owns the slots for the reader's whole life. The free and active lists only link them
    // through next, so a slot may be in one list at a time.
    for (int i = 0; i < SlotCount; ++i) {
        m_pool.push_back(std::make_unique<HxUdpMessageSlot>());
        m_pool.back()->next = m_free;
        m_free = m_pool.back().get();
    }
}

// Defined here because the slot type is incomplete in the header, and destroying the pool needs
// the full type.
HxUdpReader::~HxUdpReader() = default;

void HxUdpReader::setDataReader(IUdpDataReader *reader)
{
    m_reader = reader;
}

void HxUdpReader::receiveError(int code)
{
    ++m_receiveErrors;
    // Loaded once, so a detach on another thread between the test and the call cannot turn the
    // pointer null.
    if (IUdpDataReader *reader = m_reader.load())
        reader->receiveError(code);
}

void HxUdpReader::sendError(int code)
{
    ++m_sendErrors;
    if (IUdpDataReader *reader = m_reader.load())
        reader->sendError(code);
}

void HxUdpReader::receiveFragment(const DatagramHeader &header, const char *payload,
                                  const HxHostAddress &sender)
{
    ++m_fragments;
    // Checked before anything changes, so a bad fragment costs nothing but itself.
    if (!HxUdpMessageSlot::isPlaceable(header)) {
        receiveError(HxNetError::BadDatagram);
        return;
    }
    if (!m_active)
        m_lastDeliveredId = -1;
    // The sender repeats id 1 in all-ports mode, so the order left by earlier messages must not
    // decide whether this one is delivered.
    if (header.flags & DatagramHeader::AllPorts)
        reset();
    if (HxUdpMessageSlot *slot = findActive(header.id)) {
        if (!slot->addFragment(header, payload))
            receiveError(HxNetError::BadDatagram);
        deliverInOrder();
        return;
    }
    const std::int64_t now = clockMs();
    // Age is checked when a new id arrives, not by a timer. It comes before the slot is taken,
    // since an expiry resets everything and would drop the new message too.
    deliverExpired(now);
    HxUdpMessageSlot *slot = allocateSlot(sender, header.id, now);
    if (!slot) {
        receiveError(HxNetError::NoFreeSlot);
        return;
    }
    slot->addFragment(header, payload);
    deliverInOrder();
}

void HxUdpReader::reset()
{
    while (HxUdpMessageSlot *slot = m_active) {
        m_active = slot->next;
        recycle(slot);
    }
    m_lastDeliveredId = -1;
    resetStatistics();
}

void HxUdpReader::resetStatistics()
{
    m_delivered = 0;
    m_expired = 0;
    m_fragments = 0;
    m_receiveErrors = 0;
    m_sendErrors = 0;
}

HxUdpReader::Statistics HxUdpReader::statistics() const
{
    return {m_delivered.load(), m_expired.load(), m_fragments.load(), m_receiveErrors.load(),
            m_sendErrors.load()};
}

bool HxUdpReader::isNewerId(quint16 a, quint16 b)
{
    // Id 2 is newer than 65535, since 65535 - 2 = 65533 exceeds 32767. Ids that are equal or
    // exactly 32767 apart are newer in neither direction.
    return (a > b && a - b < 0x7FFF) || (a < b && b - a > 0x7FFF);
}

quint16 HxUdpReader::nextExpectedId() const
{
    return m_lastDeliveredId < 0 ? 0 : quint16(m_lastDeliveredId + 1);
}

int HxUdpReader::activeSlotCount() const
{
    int count = 0;
    for (const HxUdpMessageSlot *slot = m_active; slot; slot = slot->next)
        ++count;
    return count;
}

std::int64_t HxUdpReader::clockMs() const
{
    return milliClock();
}

HxUdpMessageSlot *HxUdpReader::allocateSlot(const HxHostAddress &sender, quint16 id,
                                            std::int64_t now)
{
    if (!m_free) {
        reset();
        // Reported after the reset, which zeroes the counters and would wipe this error.
        receiveError(HxNetError::NoFreeSlot);
    }
    HxUdpMessageSlot *slot = m_free;
    if (!slot)
        return nullptr;
    m_free = slot->next;
    slot->clear();
    slot->setId(id);
    slot->receiveTime = now;
    // Stops at the first slot the new id is not newer than: with 65534 and 1 active, id 0 goes
    // between them.
    HxUdpMessageSlot **link = &m_active;
    while (*link && isNewerId(id, (*link)->id()))
        link = &(*link)->next;
    slot->next = *link;
    *link = slot;
    slot->setSender(sender);
    return slot;
}

void HxUdpReader::releaseSlot(HxUdpMessageSlot *slot)
{
    // A slot outside the active list is not recycled: pushing one that is already free would tie
    // the free list into a loop.
    if (!unlink(slot)) {
        receiveError(HxNetError::NoFreeSlot);
        return;
    }
    recycle(slot);
}

bool HxUdpReader::isDeliverable(const HxUdpMessageSlot *slot) const
{
    // After id 7, a complete 7 or 8 may go, while 9 waits.
    return slot->isComplete() && !slot->isDelivered()
           && (m_lastDeliveredId < 0 || m_lastDeliveredId == slot->id()
               || slot->id() == nextExpectedId());
}

HxUdpMessageSlot *HxUdpReader::findActive(quint16 id) const
{
    for (HxUdpMessageSlot *slot = m_active; slot; slot = slot->next) {
        if (slot->hasId(id))
            return slot;
    }
    return nullptr;
}

bool HxUdpReader::unlink(HxUdpMessageSlot *slot)
{
    for (HxUdpMessageSlot **link = &m_active; *link; link = &(*link)->next) {
        if (*link == slot) {
            *link = slot->next;
            slot->next = nullptr;
            if (!m_active)
                m_lastDeliveredId = -1;
            return true;
        }
    }
    return false;
}

void HxUdpReader::recycle(HxUdpMessageSlot *slot)
{
    slot->clear();
    slot->next = m_free;
    m_free = slot;
}

void HxUdpReader::deliver(HxUdpMessageSlot *slot)
{
    int length = 0;
    const char *data = slot->takeData(&length);
    // Set before unlink, which puts -1 back when this was the last active slot.
    m_lastDeliveredId = slot->id();
    // Out of the active list before the call and back in the pool only after it: the
    // receiver reads the buffer during the call and may reset the reassembly meanwhile.
    unlink(slot);
    ++m_delivered;
    m_lastDeliveryTime = clockMs();
    IUdpDataReader *reader = m_reader.load();
    if (reader && data)
        reader->receiveMessage(data, length, slot->sender());
    recycle(slot);
}

void HxUdpReader::deliverInOrder()
{
    bool found = true;
    while (found) {
        found = false;
        for (HxUdpMessageSlot *slot = m_active; slot; slot = slot->next) {
            if (isDeliverable(slot)) {
                // Delivery moves the slot to the free list, so its next no longer leads through
                // the active list and the search must restart at the head.
                deliver(slot);
                found = true;
                break;
            }
        }
    }
}

void HxUdpReader::deliverExpired(std::int64_t now)
{
    bool restart = true;
    while (restart) {
        restart = false;
        for (HxUdpMessageSlot *slot = m_active; slot; slot = slot->next) {
            if (slot->isDelivered())
                continue;
            // With a timeout of 1000, a slot begun at 5000 is kept at 6000 and expires at 6001.
            // The expiry is counted after the reset, which clears that counter.
            if (slot->receiveTime + m_timeoutMs < now) {
                reset();
                ++m_expired;
                return;
            }
            if (isDeliverable(slot)) {
                deliver(slot);
                restart = true;
                break;
            }
        }
    }
}
