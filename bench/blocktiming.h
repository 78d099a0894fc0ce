#pragma once

#include <chrono>

// Timing of audio blocks in the benchmarks that state a cost as a share of the block period.
namespace BlockTiming {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The share of one block's period at the given rate that the seconds take, in percent.
inline double percentOfPeriod(double seconds, int frames, double rate)
{
    return 100.0 * seconds * rate / frames;
}

} // namespace BlockTiming
