#pragma once

#include <atomic>
#include <cstdint>

// The transport's start and stop requests from other threads, kept in the order they were
// posted until the transport's timer applies them: several threads post (the studio's
// texts on a socket thread, the receive side on the audio thread), and a later request
// must not erase an earlier one. A bounded multi-producer, single-consumer ring: a post
// never waits, never allocates and, when the ring is full, drops the request and counts it.
class HxTransportRequests
{
public:
    enum class Kind : int { Start, Stop };
    struct Request
    {
        Kind kind = Kind::Stop;
        double seconds = -1.0; // where a start begins; below 0 for where the transport is
    };
    static constexpr int Capacity = 16;

    HxTransportRequests();
    HxTransportRequests(const HxTransportRequests &) = delete;
    HxTransportRequests &operator=(const HxTransportRequests &) = delete;

    // Any thread, the audio thread included; lock-free, never waits. False when full.
    bool post(Kind kind, double seconds = -1.0);
    // The one consumer thread. The oldest request whose post has completed; false when
    // there is none.
    bool take(Request *request);
    // Any thread. Whether a start was posted and has not been taken yet.
    bool isStartPending() const;
    // Any thread. Requests dropped because the ring was full.
    int droppedCount() const;

private:
    struct Slot
    {
        // Equal to the position a post may fill, one more once filled, and a whole lap
        // more once taken: it hands the slot back and forth without a lock.
        std::atomic<std::uint64_t> sequence{0};
        Kind kind = Kind::Stop;
        double seconds = -1.0;
    };

    Slot m_slots[Capacity];
    std::atomic<std::uint64_t> m_postPosition{0};
    std::uint64_t m_takePosition = 0; // consumer only
    std::atomic<int> m_pendingStarts{0};
    std::atomic<int> m_dropped{0};
};
