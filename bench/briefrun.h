#pragma once

#include <cstdlib>

// The length a benchmark that chooses its own (a min time, a count of iterations, a loop over
// seconds of audio or of periods) runs for. CI runs every benchmark once as a test in a
// sanitizer build, where the figures mean nothing and a full run would cost minutes; there
// vo_add_bench sets VO_BENCH_BRIEF, and each such benchmark takes a brief length that still
// runs what it measures, its baseline, its allocation count and its checks at least once, so
// that a benchmark that no longer runs still fails. Without the variable every benchmark runs
// at its full length.
namespace BriefRun {

// Any thread, static initialisation included.
inline bool isBrief()
{
    static const bool brief = std::getenv("VO_BENCH_BRIEF") != nullptr;
    return brief;
}

// The full length, or the brief one in a brief run.
template<typename T> T length(T full, T brief)
{
    return isBrief() ? brief : full;
}

// A benchmark's own min time in seconds, or in a brief run the one the tests give every
// benchmark on its command line.
inline double minTime(double full)
{
    return length(full, 0.001);
}

} // namespace BriefRun
