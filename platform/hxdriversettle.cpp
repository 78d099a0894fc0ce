#include "platform/hxaudiodriver.h"
#include "platform/hxperformancecounter.h"

#include <atomic>

namespace {
std::atomic<int> g_settleMs{50};
}

namespace HxPlatform {

void driverSettlePause()
{
    // Relaxed: a lone setting.
    sleepMilliseconds(g_settleMs.load(std::memory_order_relaxed));
}

int driverSettleMs()
{
    // Relaxed: a lone setting.
    return g_settleMs.load(std::memory_order_relaxed);
}

int setDriverSettleMs(int ms)
{
    // Relaxed: a lone setting.
    return g_settleMs.exchange(ms < 0 ? 0 : ms, std::memory_order_relaxed);
}

} // namespace HxPlatform
