#pragma once

#include <atomic>

// One process-wide instance pointer per module class T. T passes `this` from its
// constructor's initialiser list, so the instance is published before T's own members
// are built and code running inside T's constructor can already reach it. (Casting the
// base to T there would be a downcast to a type not yet alive.) The pointer is read from
// the audio and socket threads while the modules live, hence atomic.
template<typename T> class HxSingleton
{
public:
    // Any thread. Null before the first construction and after destruction.
    static T *instance() { return s_instance.load(std::memory_order_acquire); }

protected:
    explicit HxSingleton(T *self)
        : m_self(self)
    {
        // Release: the instance is constructed before another thread can find it.
        s_instance.store(self, std::memory_order_release);
    }
    ~HxSingleton()
    {
        // A newer instance may have replaced this one; destroying the older one must
        // leave the newer pointer in place. Acq_rel: the clear follows all this instance did,
        // and a failed exchange sees the newer instance as fully built.
        T *expected = m_self;
        s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

    HxSingleton(const HxSingleton &) = delete;
    HxSingleton &operator=(const HxSingleton &) = delete;

private:
    T *const m_self;
    static inline std::atomic<T *> s_instance{nullptr};
};
