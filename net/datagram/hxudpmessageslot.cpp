#include "net/datagram/hxudpmessageslot.h"

#include <cstring>

namespace {

// Room for a 64 KB message in 496-byte fragments, so ranges are not allocated per
// fragment.
constexpr size_t ReservedRanges = 160;

} // namespace

HxUdpMessageSlot::HxUdpMessageSlot()
    : m_buffer(new char[BufferSize])
    , m_sender(new HxHostAddress)
{
    m_ranges.reserve(ReservedRanges);
    clear();
}

HxUdpMessageSlot::~HxUdpMessageSlot() = default;

void HxUdpMessageSlot::clear()
{
    m_complete = false;
    m_delivered = false;
    m_lastSeen = false;
    m_id = 0xFFFF;
    m_length = 0;
    m_ranges.clear();
}

bool HxUdpMessageSlot::isPlaceable(const DatagramHeader &header)
{
    const int payload = header.payloadSize();
    if (payload <= 0 || payload > DatagramHeader::MaxPayload)
        return false;
    // Ends are 16-bit offsets: a fragment reaching past 65,535 bytes wraps and can never
    // be placed.
    return int(header.offset) + payload <= 0xFFFF;
}

bool HxUdpMessageSlot::addFragment(const DatagramHeader &header, const char *payload)
{
    if (!isPlaceable(header))
        return false;
    // A late repeat of a finished message changes nothing.
    if (m_complete || m_delivered)
        return true;
    const int size = header.payloadSize();
    const Range range{header.offset, quint16(header.offset + size),
                      bool(header.flags & DatagramHeader::LastFragment)};
    auto at = m_ranges.begin();
    while (at != m_ranges.end() && at->start < range.end)
        ++at;
    // An exact repeat adds nothing; keeping it out bounds the list under duplicate floods.
    for (const Range &held : m_ranges) {
        if (held.start == range.start && held.end == range.end && held.last == range.last)
            return true;
    }
    if (m_ranges.size() >= size_t(MaxRanges))
        return false;
    std::memcpy(m_buffer.get() + range.start, payload, size_t(size));
    if (range.last) {
        m_length = range.end;
        m_lastSeen = true;
    }
    m_ranges.insert(at, range);
    if (m_lastSeen)
        checkComplete();
    return true;
}

void HxUdpMessageSlot::checkComplete()
{
    int expected = 0;
    for (const Range &range : m_ranges) {
        if (range.start != expected)
            continue;
        if (range.last) {
            m_length = range.end;
            m_complete = true;
            return;
        }
        expected = range.end;
    }
}

const char *HxUdpMessageSlot::takeData(int *length)
{
    if (!m_complete)
        return nullptr;
    m_delivered = true;
    if (length)
        *length = m_length;
    return m_buffer.get();
}
