// Clock cost, and how soon an event thread runs after a wake-up, beside one audio block
// (64 frames at 48 kHz = 1.333 ms).
#include "bench/briefrun.h"

#include "core/hxeventthread.h"
#include "core/hxtime.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// Times nanoClock() alone, then the delay from wakeUp() to a stamp the woken thread stores in an
// atomic. The benchmark thread clears the stamp, wakes, spins until it is non-zero and keeps the
// difference, sorted at the end for percentiles.
constexpr double BlockNs = 64.0 / 48000.0 * 1e9;

void nanoClockCost(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nanoClock());
}
BENCHMARK(nanoClockCost);

// Records, for each wake-up, the time from wakeUp() to the loop running.
class EchoThread : public HxEventThread
{
public:
    // Stops the thread while ranAt, which run() writes, still exists.
    ~EchoThread() override { stopThread(); }
    std::atomic<double> wokenAt{0.0};
    std::atomic<double> ranAt{0.0};

protected:
    void run() override
    {
        while (isActive()) {
            waitForWork(-1);
            // A stop can also end the wait; leaving here keeps it from being stamped as a wake-up.
            if (!isActive())
                break;
            ranAt.store(nanoClock());
        }
        markFinished();
    }
};

void eventThreadWakeLatency(benchmark::State &state)
{
    EchoThread thread;
    thread.startThread(QThread::HighPriority);
    std::vector<double> latencies;
    latencies.reserve(100000);
    for (auto _ : state) {
        // Must precede wakeUp(): a stamp left from the last pass would end the spin at once.
        thread.ranAt.store(0.0);
        const double woken = nanoClock();
        thread.wakeUp();
        while (thread.ranAt.load() == 0.0) {
        }
        latencies.push_back(thread.ranAt.load() - woken);
        // Gives the thread time to return to waitForWork() before the next wake-up.
        sleepMs(1);
    }
    thread.stopThread();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        // Rounds down: with 2000 samples, 0.99 * 1999 = 1979.01 picks index 1979.
        return latencies[size_t(q * double(latencies.size() - 1))];
    };
    state.counters["p50_us"] = at(0.5) / 1e3;
    state.counters["p99_us"] = at(0.99) / 1e3;
    state.counters["p99_share_of_64_frame_block"] = at(0.99) / BlockNs;
}
BENCHMARK(eventThreadWakeLatency)->Iterations(BriefRun::length(2000, 10))->UseRealTime();

} // namespace

BENCHMARK_MAIN();
