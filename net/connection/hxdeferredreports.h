#pragma once

#include <QtGlobal>

#include <array>
#include <atomic>
#include <functional>

// Status reports made on an audio period: each waits in a fixed slot until the media
// connection's timer queues it, so the period neither allocates nor takes the control ring's
// lock. A report that finds every slot taken is dropped and counted.
//
// Threads: put() on any thread, an audio period included; flush() on the GUI thread. A
// slot's state says who owns its fields: free, being written by the thread that took it, or
// ready for the GUI thread.
class HxDeferredReports
{
public:
    // Status reports made on an audio period wait here for the timer to queue them.
    static constexpr int Slots = 16;
    // Called with category, code, value and extra.
    using Queue = std::function<void(quint32, quint32, quint32, double)>;

    HxDeferredReports() = default;
    Q_DISABLE_COPY_MOVE(HxDeferredReports)

    // Any thread, an audio period included: neither blocks nor allocates. False, and
    // counted, when every slot is taken.
    bool put(quint32 category, quint32 code, quint32 value, double extra);
    // GUI thread. Hands each ready report to queue, in slot order, and frees its slot.
    void flush(const Queue &queue);
    // Any thread. Reports lost because every slot was taken.
    int dropped() const { return m_dropped.load(); }

private:
    struct Slot
    {
        // 0 free, 1 being written, 2 ready.
        std::atomic<int> state{0};
        std::atomic<quint32> category{0};
        std::atomic<quint32> code{0};
        std::atomic<quint32> value{0};
        std::atomic<double> extra{0.0};
    };

    std::array<Slot, Slots> m_slots;
    std::atomic<int> m_dropped{0};
};
