#pragma once

// Linked into every test executable: counts what a thread under the audio period mark must
// never do (allocate or free memory, take a blocking lock, emit a Qt signal). The process
// fails at exit when any of it happened; a test may also compare the counts around a run.
namespace RealtimeCheck {

struct Counts
{
    long allocations = 0;
    long frees = 0;
    long blockingLocks = 0;
    long engineLocks = 0; // of blockingLocks, through HxMutex
    long signalEmissions = 0;

    long total() const { return allocations + frees + blockingLocks + signalEmissions; }
};

// Any thread. What audio threads did since the process started.
Counts counts();

} // namespace RealtimeCheck
