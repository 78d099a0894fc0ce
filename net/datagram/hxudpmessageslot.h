#pragma once

#include "net/datagram/datagramheader.h"
#include "net/datagram/hxhostaddress.h"

#include <cstdint>
#include <memory>
#include <vector>

// One message under reassembly: its fragments' bytes in a buffer allocated once, and the
// byte ranges received so far.
class HxUdpMessageSlot
{
public:
    // Offsets are 16 bits, so nothing past 64 KB is ever written; the buffer keeps the
    // size the sending side may frame.
    static constexpr int BufferSize = 0x20000;
    // More ranges than any well-formed message needs; further fragments are dropped.
    static constexpr int MaxRanges = 1024;

    struct Range
    {
        quint16 start = 0;
        quint16 end = 0;
        bool last = false;
    };

    HxUdpMessageSlot();
    ~HxUdpMessageSlot();
    HxUdpMessageSlot(const HxUdpMessageSlot &) = delete;
    HxUdpMessageSlot &operator=(const HxUdpMessageSlot &) = delete;

    // Back to empty; buffer and sender object stay allocated.
    void clear();
    // A fragment that can be placed: payload present and ending within 16-bit offsets.
    static bool isPlaceable(const DatagramHeader &header);
    // Copies the payload and records its range. False (and nothing changes) for a fragment
    // that cannot be placed or would pass the range limit.
    bool addFragment(const DatagramHeader &header, const char *payload);
    bool hasId(quint16 id) const { return m_id == id; }
    // Null unless complete; then marks the slot delivered and gives buffer and length.
    const char *takeData(int *length);
    void setSender(const HxHostAddress &sender) { m_sender->assign(sender); }
    const HxHostAddress &sender() const { return *m_sender; }

    std::int64_t receiveTime = 0;
    HxUdpMessageSlot *next = nullptr;
    quint16 id() const { return m_id; }
    void setId(quint16 id) { m_id = id; }
    quint16 length() const { return m_length; }
    bool isComplete() const { return m_complete; }
    bool isDelivered() const { return m_delivered; }
    bool isEmpty() const { return m_ranges.empty(); }

private:
    void checkComplete();

    std::vector<Range> m_ranges; // sorted by start
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<HxHostAddress> m_sender;
    quint16 m_id = 0xFFFF;
    quint16 m_length = 0;
    bool m_complete = false;
    bool m_delivered = false;
    bool m_lastSeen = false;
};
