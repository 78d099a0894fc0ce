#pragma once

#include "net/datagram/datagramheader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class HxHostAddress;
class HxUdpMessageSlot;
class IUdpDataReader;

// Rebuilds messages from fragments in a fixed pool of slots and delivers them in message-id
// order. Not locked: the owner serialises every call (the datagram server's receive lock).
class HxUdpReader
{
public:
    static constexpr int SlotCount = 257;
    static constexpr int DefaultTimeoutMs = 1000;

    struct Statistics
    {
        int delivered = 0;
        int expired = 0;
        int fragments = 0;
        int receiveErrors = 0;
        int sendErrors = 0;
    };

    explicit HxUdpReader(IUdpDataReader *reader);
    virtual ~HxUdpReader();
    HxUdpReader(const HxUdpReader &) = delete;
    HxUdpReader &operator=(const HxUdpReader &) = delete;

    virtual void setDataReader(IUdpDataReader *reader);
    // Count the code and pass it to the data reader.
    virtual void receiveError(int code);
    virtual void sendError(int code);
    // One checked datagram: its head and its payload bytes. A fragment that cannot be placed
    // is dropped alone with receive error 2; messages under reassembly are kept.
    virtual void receiveFragment(const DatagramHeader &header, const char *payload,
                                 const HxHostAddress &sender);

    // Every slot back to the pool, no message delivered yet, statistics cleared.
    void reset();
    // Any thread.
    void resetStatistics();
    Statistics statistics() const;
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // Serial-number order of 16-bit ids: true when a is after b.
    static bool isNewerId(quint16 a, quint16 b);
    // 0 when nothing was delivered, else the id after the last delivered one.
    quint16 nextExpectedId() const;
    int activeSlotCount() const;

protected:
    // The millisecond clock used for slot ages; tests replace it.
    virtual std::int64_t clockMs() const;
    HxUdpMessageSlot *allocateSlot(const HxHostAddress &sender, quint16 id, std::int64_t now);
    void releaseSlot(HxUdpMessageSlot *slot);
    void deliverInOrder();
    void deliverExpired(std::int64_t now);
    char *sendBuffer() { return m_sendBuffer.get(); }

private:
    bool isDeliverable(const HxUdpMessageSlot *slot) const;
    HxUdpMessageSlot *findActive(quint16 id) const;
    bool unlink(HxUdpMessageSlot *slot);
    void recycle(HxUdpMessageSlot *slot);
    void deliver(HxUdpMessageSlot *slot);

    // Read by the GUI thread while the receive chain counts.
    std::atomic<int> m_delivered{0};
    std::atomic<int> m_expired{0};
    std::atomic<int> m_fragments{0};
    std::atomic<int> m_receiveErrors{0};
    std::atomic<int> m_sendErrors{0};
    std::vector<std::unique_ptr<HxUdpMessageSlot>> m_pool;
    HxUdpMessageSlot *m_free = nullptr;
    HxUdpMessageSlot *m_active = nullptr; // in message-id order
    std::unique_ptr<char[]> m_sendBuffer;
    // Detached by the owner's thread while the send thread may report an error.
    std::atomic<IUdpDataReader *> m_reader{nullptr};
    int m_timeoutMs = DefaultTimeoutMs;
    std::int64_t m_lastDeliveryTime = 0;
    int m_lastDeliveredId = -1; // -1: any complete message may come next
};
