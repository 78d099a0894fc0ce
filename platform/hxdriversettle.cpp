#include "platform/hxaudiodriver.h"
#include "platform/hxperformancecounter.h"

#include <atomic>

namespace {
std::atomic<int> g_settleMs{50};
}

namespace HxPlatform {

void driverSettlePause()
{
    sleepMilliseconds(g_settleMs.load(std::memory_order_relaxed));
}

int driverSettleMs()
{
    return g_settleMs.load(std::memory_order_relaxed);
}

int setDriverSettleMs(int ms)
{
    return g_settleMs.exchange(ms < 0 ? 0 : ms, std::memory_order_relaxed);
}

} // namespace HxPlatform
