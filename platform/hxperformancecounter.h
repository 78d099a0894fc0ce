#pragma once

#include <cstdint>

// The high-resolution counter and sleep of the operating system. The counter shares its
// time base with the audio drivers' system-time stamps.
namespace HxPlatform {

// Any thread. False when the counter cannot be read.
bool readPerformanceCounter(std::int64_t *ticks);
// Any thread. Ticks per second; 0 when unknown.
std::int64_t performanceFrequency();
// Any thread. Sleeps the calling thread.
void sleepMilliseconds(int ms);

} // namespace HxPlatform
