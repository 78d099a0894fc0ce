#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A value of plain data published by one writer and read whole by any number of readers
// without a lock: the writer never waits, a reader retries while a write is in flight.
// The value is kept in atomic words, so a reader that overlaps a write reads no torn memory,
// only a copy that it then throws away.
template<typename T> class HxSeqLock
{
    static_assert(std::is_trivially_copyable_v<T>, "published by copying its bytes");

public:
    HxSeqLock() { store(T{}); }
    explicit HxSeqLock(const T &value) { store(value); }
    HxSeqLock(const HxSeqLock &) = delete;
    HxSeqLock &operator=(const HxSeqLock &) = delete;

    // The one writer thread (or writers that take turns under their own lock); wait-free.
    void store(const T &value) noexcept
    {
        Words words{};
        std::memcpy(words.data, &value, sizeof(T));
        const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed); // our own
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        // Release per word rather than a fence (which the thread sanitizer cannot see, and
        // which costs the same on x86): a reader that acquires any new word also sees the odd
        // count stored before it.
        for (std::size_t i = 0; i < WordCount; ++i)
            m_words[i].store(words.data[i], std::memory_order_release);
        // Release: the words are visible before the even count that vouches for them.
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    // Any thread; never waits. False, and *value untouched, when every attempt overlapped
    // a write.
    bool tryLoad(T *value, int attempts = 4) const noexcept
    {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // Acquire: pairs with the writer's release of the even count.
            const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            Words words;
            // Acquire: pairs with the word's release, and keeps the second look at the count
            // after every word load.
            for (std::size_t i = 0; i < WordCount; ++i)
                words.data[i] = m_words[i].load(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == before) { // ordered by the loads
                std::memcpy(value, words.data, sizeof(T));
                return true;
            }
        }
        return false;
    }

    // Any thread but a real-time one (it retries until a write is over).
    T load() const noexcept
    {
        T value{};
        while (!tryLoad(&value, 64))
            std::atomic_signal_fence(std::memory_order_seq_cst); // a compiler barrier only
        return value;
    }

private:
    static constexpr std::size_t WordCount = (sizeof(T) + 7) / 8;
    struct Words
    {
        std::uint64_t data[WordCount];
    };

    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<std::uint64_t> m_words[WordCount]{};
};
