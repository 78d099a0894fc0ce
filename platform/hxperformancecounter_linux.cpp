/*
 * Reads CLOCK_MONOTONIC as a count of nanoseconds, which makes the frequency a constant
 * 1000000000, and sleeps with nanosleep.
 */
#include "platform/hxperformancecounter.h"

#include <cerrno>
#include <ctime>

namespace HxPlatform {

bool readPerformanceCounter(std::int64_t *ticks)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    *ticks = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

std::int64_t performanceFrequency()
{
    return 1000000000;
}

void sleepMilliseconds(int ms)
{
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, long(ms % 1000) * 1000000};
    // An interrupted sleep leaves the remaining time in ts, so the retry sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace HxPlatform
