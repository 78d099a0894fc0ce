/*
 * Times the work done for audio blocks and publishes it as a share of a block's duration.
 * startMeasure() stores a clock reading that the next stopMeasure() uses, so the two must be
 * called in pairs on one thread. The running sum and count belong to that thread alone; the load
 * and the skipped-period total are atomic for other readers.
 */
#include "core/hxperformancedisplayer.h"

#include "core/hxbasemodules.h"
#include "core/hxtime.h"
#include "core/ihxaudiomodules.h"

#include <cmath>

namespace {
constexpr int CyclesPerAverage = 8;
constexpr int DefaultBlockSize = 1024;
constexpr double DefaultSampleRate = 48000.0;
} // namespace

HxPerformanceDisplayer::HxPerformanceDisplayer(HxObject *owner)
    : HxObject(owner)
    , HxSingleton<HxPerformanceDisplayer>(this)
{
    setClassName("HxPerformanceDisplayer");
}

void HxPerformanceDisplayer::countSkippedPeriods(std::int64_t periods)
{
    // Zero or negative counts are ignored, so they cannot lower the total.
    if (periods > 0)
        m_skipped.fetch_add(periods, std::memory_order_relaxed); // a figure for display
}

void HxPerformanceDisplayer::startMeasure()
{
    m_start = nanoClock();
}

void HxPerformanceDisplayer::stopMeasure()
{
    const IHxAudioModules *audio = HxBaseModules::audioModules();
    addMeasurement(m_start, nanoClock(), audio ? audio->blockSize() : DefaultBlockSize,
                   audio ? audio->sampleRate() : DefaultSampleRate);
}

void HxPerformanceDisplayer::addMeasurement(double startNs, double stopNs, int blockSize,
                                            double sampleRate)
{
    m_sum += stopNs - startNs;
    // Until the eighth call the previous load stays published.
    if (++m_count < CyclesPerAverage)
        return;
    const double average = m_sum / CyclesPerAverage;
    m_count = 0;
    m_sum = 0.0;
    // 1024 frames at 48000 Hz last about 21.33 ms, so an average of 5.33 ms gives a load of 0.25.
    const double blockNs = double(blockSize) / sampleRate * 1e9;
    // A block size or rate of 0 (no driver yet) must not publish NaN or infinity.
    double load = blockNs > 0.0 && std::isfinite(blockNs) ? average / blockNs : 0.0;
    if (!std::isfinite(load) || load < 0.0)
        load = 0.0;
    // Relaxed: a meter value the GUI polls on its own.
    m_load.store(load > 1.0 ? 1.0 : load, std::memory_order_relaxed);
}
