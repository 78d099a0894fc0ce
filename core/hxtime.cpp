/*
 * Turns performance counter ticks into nanoseconds and milliseconds through one cached factor, and
 * hands sleeps to the platform.
 */
#include "core/hxtime.h"

#include "platform/hxperformancecounter.h"

namespace {

// Computed once, thread-safely, on the first call of either clock.
double clockFactor()
{
    static const double factor = [] {
        // At 10 MHz a tick is 100 ns; a frequency of 0 makes both clocks return 0.
        const std::int64_t frequency = HxPlatform::performanceFrequency();
        return frequency > 0 ? 1e9 / double(frequency) : 0.0;
    }();
    return factor;
}

} // namespace

double nanoClock()
{
    std::int64_t ticks = 0;
    if (!HxPlatform::readPerformanceCounter(&ticks))
        return 0.0;
    return double(ticks) * clockFactor();
}

std::int64_t milliClock()
{
    std::int64_t ticks = 0;
    if (!HxPlatform::readPerformanceCounter(&ticks))
        return 0;
    return std::int64_t(double(ticks) * clockFactor() * 1e-6);
}

void sleepMs(int ms)
{
    HxPlatform::sleepMilliseconds(ms);
}
