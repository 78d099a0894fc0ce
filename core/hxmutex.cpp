#include "core/hxmutex.h"

#include "platform/hxrealtime.h"

namespace {
// Counts, ordering nothing: read after the threads that made them have been joined.
std::atomic<long> s_blockingInPeriods{0};
} // namespace

void HxMutex::lock()
{
    if (HxRealtime::isPeriodThread())
        s_blockingInPeriods.fetch_add(1, std::memory_order_relaxed); // a count
    m_mutex.lock();
}

long HxMutex::blockingLocksInPeriods()
{
    return s_blockingInPeriods.load(std::memory_order_relaxed); // a count
}
