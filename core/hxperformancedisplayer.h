#pragma once

#include "core/hxobject.h"
#include "core/hxsingleton.h"

#include <atomic>
#include <cstdint>

// Measures how much of each audio block the graph needs, averaged over 8 blocks.
class HxPerformanceDisplayer : public HxObject, public HxSingleton<HxPerformanceDisplayer>
{
public:
    explicit HxPerformanceDisplayer(HxObject *owner);

    // Audio thread only; wait-free.
    void startMeasure();
    // Audio thread only; wait-free. Every eighth call publishes a new load.
    void stopMeasure();
    // Any thread. Mean share of a block's duration, 0..1.
    double load() const { return m_load.load(std::memory_order_relaxed); }

    // Any thread, the audio thread included; wait-free. Periods the driver lost (it woke too
    // late, or a dropout), shown beside the load.
    void countSkippedPeriods(std::int64_t periods);
    // Any thread.
    std::int64_t skippedPeriods() const { return m_skipped.load(std::memory_order_relaxed); }

    // Audio thread only. The clock readings are passed in so the averaging can be checked
    // without waiting for real time.
    void addMeasurement(double startNs, double stopNs, int blockSize, double sampleRate);

private:
    double m_start = 0.0;
    double m_sum = 0.0;
    int m_count = 0;
    std::atomic<double> m_load{0.0};
    // Relaxed, both: lone figures for display.
    std::atomic<std::int64_t> m_skipped{0};
};
