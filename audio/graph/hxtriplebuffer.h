#pragma once

#include <atomic>

// Hands whole parameter sets from one writer thread (the GUI) to one reader thread (the audio
// callback) without locks: the reader sees either the previous set or the new one, never a
// mix. Three slots so that neither side ever waits: the writer owns one, the reader owns one,
// and the third is swapped between them with one atomic exchange. Newer sets replace older
// ones that were not taken yet.
template<typename T> class HxTripleBuffer
{
public:
    explicit HxTripleBuffer(const T &initial = T())
        : m_slots{initial, initial, initial}
    {}
    HxTripleBuffer(const HxTripleBuffer &) = delete;
    HxTripleBuffer &operator=(const HxTripleBuffer &) = delete;

    // Writer thread only; wait-free.
    void publish(const T &set)
    {
        m_slots[m_back] = set;
        // acq_rel: release publishes the slot just written; acquire makes the reader's last
        // reads of the slot we get back happen before we overwrite it.
        m_back = m_middle.exchange(m_back | FreshBit, std::memory_order_acq_rel) & IndexMask;
    }

    // Reader thread only; wait-free. True when a newer set was taken; current() then holds it.
    bool take()
    {
        // relaxed: only a hint; the exchange below orders the data.
        if (!(m_middle.load(std::memory_order_relaxed) & FreshBit))
            return false;
        // acq_rel: acquire sees the writer's slot contents; release hands our old slot back.
        m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & IndexMask;
        return true;
    }

    // Reader thread only. The set taken last (the initial one before any take).
    const T &current() const { return m_slots[m_front]; }

private:
    static constexpr int IndexMask = 3;
    static constexpr int FreshBit = 4;

    T m_slots[3];
    int m_back = 0;               // writer's own
    std::atomic<int> m_middle{1}; // shared: index plus FreshBit
    int m_front = 2;              // reader's own
};
