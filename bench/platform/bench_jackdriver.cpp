// What a driver costs its own thread per buffer period, outside the host's callback: the
// JACK driver (with libjack's share of the cycle) beside the software-clock driver, at the
// same block size in the same run, and the allocations made on that thread meanwhile.
#include "bench/allocationcounter.h"
#include "bench/briefrun.h"

#include "platform/hxjackdriver.h"
#include "platform/hxsoftwareclockdriver.h"
#include "tests/audio/jackserverrig.h"

#include <QByteArray>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

const int Periods = BriefRun::length(1500, 10);
constexpr int Warmup = 20;

std::int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Filled on the audio thread; room made before the driver starts.
struct Record
{
    std::vector<std::int64_t> overhead;
    std::atomic<int> periods{0};
    std::int64_t leftCallback = 0;
    long allocationsAtWarmup = 0;
    long allocationsAtEnd = 0;
};
Record *g_record = nullptr;

void onPeriod()
{
    const std::int64_t entered = threadCpuNs();
    Record &r = *g_record;
    const int k = r.periods.load(std::memory_order_relaxed); // relaxed: this thread alone writes it
    if (k > Warmup && k - Warmup - 1 < Periods)
        r.overhead[size_t(k - Warmup - 1)] = entered - r.leftCallback;
    if (k == Warmup)
        r.allocationsAtWarmup = BenchAllocations::count();
    if (k == Warmup + Periods)
        r.allocationsAtEnd = BenchAllocations::count();
    // release: the records of this period are complete before the count shows them.
    r.periods.store(k + 1, std::memory_order_release);
    r.leftCallback = threadCpuNs();
}

HxDriverTimeInfo *onTimeInfo(HxDriverTimeInfo *info, std::int32_t, std::int32_t)
{
    onPeriod();
    return info;
}
void onBufferSwitch(std::int32_t, std::int32_t)
{
    onPeriod();
}
void onRateChange(double) {}
std::int32_t onMessage(std::int32_t selector, std::int32_t, void *, double *)
{
    return selector == HxDriverMessage::SupportsTimeInfo ? 1 : 0;
}

struct Figures
{
    double p50 = 0.0;
    double p99 = 0.0;
    double allocationsPerPeriod = 0.0;
    bool ok = false;
};

Figures measure(IHxAudioDriver &driver, int frames)
{
    Record record;
    record.overhead.assign(Periods, 0);
    g_record = &record;
    HxBufferInfo infos[4];
    for (int i = 0; i < 4; ++i) {
        infos[i].isInput = i < 2;
        infos[i].channel = i % 2;
    }
    const HxDriverCallbacks callbacks{&onBufferSwitch, &onRateChange, &onMessage, &onTimeInfo};
    Figures figures;
    if (!driver.init(nullptr) || driver.createBuffers(infos, 4, frames, &callbacks) != 0
        || driver.start() != 0)
        return figures;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // acquire: pairs with the callback's release of each period's records.
    while (record.periods.load(std::memory_order_acquire) <= Warmup + Periods
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    driver.stop();
    driver.disposeBuffers();
    g_record = nullptr;
    if (record.periods.load() <= Warmup + Periods)
        return figures;
    std::vector<std::int64_t> sorted = record.overhead;
    std::sort(sorted.begin(), sorted.end());
    figures.p50 = double(sorted[sorted.size() / 2]);
    figures.p99 = double(sorted[size_t(0.99 * double(sorted.size() - 1))]);
    figures.allocationsPerPeriod
        = double(record.allocationsAtEnd - record.allocationsAtWarmup) / Periods;
    figures.ok = true;
    return figures;
}

void BM_DriverThreadOverhead(benchmark::State &state)
{
    const int frames = int(state.range(0));
    JackServerRig server;
    if (!server.start(frames)) {
        state.SkipWithError(qPrintable(server.failure()));
        return;
    }
    for (auto _ : state) {
        HxSoftwareClockDriver::Config clockConfig;
        clockConfig.preferredBufferSize = frames;
        HxSoftwareClockDriver clock(clockConfig);
        const Figures clockFigures = measure(clock, frames);

        HxJackDriver::Config jackConfig;
        // A client's notice socket is named after the client alone: runs side by side need
        // names of their own.
        jackConfig.clientName = "bench-" + QByteArray::number(QCoreApplication::applicationPid());
        jackConfig.autoConnect = false;
        HxJackDriver jack(jackConfig);
        const Figures jackFigures = measure(jack, frames);
        if (!clockFigures.ok || !jackFigures.ok) {
            state.SkipWithError("a driver did not run its periods");
            return;
        }
        const double periodNs = 1e9 * frames / 48000.0;
        state.counters["clock_p50_ns"] = clockFigures.p50;
        state.counters["clock_p99_ns"] = clockFigures.p99;
        state.counters["jack_p50_ns"] = jackFigures.p50;
        state.counters["jack_p99_ns"] = jackFigures.p99;
        state.counters["jack_to_clock_p50"] = jackFigures.p50 / clockFigures.p50;
        state.counters["jack_p50_pct_of_period"] = 100.0 * jackFigures.p50 / periodNs;
        state.counters["clock_allocs_per_period"] = clockFigures.allocationsPerPeriod;
        state.counters["jack_allocs_per_period"] = jackFigures.allocationsPerPeriod;
    }
}
BENCHMARK(BM_DriverThreadOverhead)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
