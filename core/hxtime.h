#pragma once

#include <cstdint>

// Clock and sleep helpers. Kept apart from anything that draws, so the audio thread's files
// can read the clock without seeing a widget.

// Any thread. Nanoseconds of the high-resolution counter; 0 when it cannot be read.
double nanoClock();
// Any thread. Milliseconds of the same counter, kept in 64 bits so it never wraps; only
// differences of two readings are meaningful. 0 when the counter cannot be read.
std::int64_t milliClock();
// Any thread but the audio thread: it blocks for the given time.
void sleepMs(int ms);
