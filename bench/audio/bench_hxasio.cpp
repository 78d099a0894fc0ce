// Audio thread punctuality, the cost of one buffer period in the driver object, and the
// allocations made on the audio thread.
#include "bench/allocationcounter.h"
#include "bench/briefrun.h"

#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxasio.h"
#include "audio/driver/ihxdeviceprocessor.h"
#include "platform/hxclassfactory.h"
#include "platform/hxperformancecounter.h"
#include "platform/hxregistry.h"
#include "platform/hxscripteddriver.h"
#include "platform/hxsoftwareclockdriver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace {

// Each benchmark here runs 64-frame periods at 48 kHz, about 1.333 ms each, and reports through
// counters rather than through the library's own timings. Wake-up lateness is recorded by two
// threads at once, a bare sleeping loop and the software clock driver, and compared by percentile.
// Overhead and allocations per period come from a scripted driver stepped on the calling thread,
// with a device that does nothing. The last benchmark counts allocations again while a software
// clock driver runs in real time.
constexpr int Frames = 64;
constexpr double Rate = 48000.0;
constexpr double PeriodNs = 1e9 * Frames / Rate;
// Sizes both recordings and the driver's running time: 1500 periods last 2 s.
const int LatenessPeriods = BriefRun::length(1500, 50);

std::int64_t now()
{
    std::int64_t t = 0;
    HxPlatform::readPerformanceCounter(&t);
    return t;
}

// Takes the vector by value because sorting must not disturb the caller's samples. The rank is
// rounded down without interpolation: with 1500 values, p = 0.99 gives 1484.01 and so index 1484.
// At least one value is required. Input is in nanoseconds, the result in microseconds.
double percentile(std::vector<std::int64_t> values, double p)
{
    std::sort(values.begin(), values.end());
    return double(values[size_t(p * double(values.size() - 1))]) / 1000.0;
}

// The baseline: the same absolute schedule, the same thread settings, nothing else.
std::atomic<bool> g_fifoGranted{false};

// The thread writes through the reference, so the vector must outlive it and may be read only
// after the join. Reserving up front keeps push_back from allocating inside the timed loop.
std::thread startBareLoop(std::vector<std::int64_t> &lateness)
{
    lateness.reserve(LatenessPeriods);
    return std::thread([&lateness] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param param{};
        param.sched_priority = std::min(70, sched_get_priority_max(SCHED_FIFO));
        // A refusal, usual without real-time privileges, is only recorded; the loop then runs on
        // under normal scheduling, which is why the result is reported as fifo_granted.
        g_fifoGranted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        const std::int64_t start = now() + std::int64_t(PeriodNs);
        for (int k = 0; k < LatenessPeriods; ++k) {
            // Deadlines count from the start, not from the last wake-up, so one late wake-up does
            // not shift the later ones. Multiplying before truncating keeps the third of a
            // nanosecond in the period: k = 3 gives 4000000, not 3999999.
            const std::int64_t deadline = start + std::int64_t(k * PeriodNs);
            timespec ts{time_t(deadline / 1000000000), long(deadline % 1000000000)};
            // A signal can end the sleep early; as the deadline is absolute, the same call simply
            // resumes the wait.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
            }
            lateness.push_back(now() - deadline);
        }
    });
}

// The callbacks carry no user pointer, so the recording vector is reached through this global,
// which must be set before the driver starts.
std::vector<std::int64_t> *g_driverLateness = nullptr;

HxDriverTimeInfo *onTimeInfo(HxDriverTimeInfo *info, std::int32_t, std::int32_t)
{
    // Samples beyond the reserved capacity are dropped, so recording never allocates on the thread
    // being measured.
    if (g_driverLateness->size() < g_driverLateness->capacity())
        g_driverLateness->push_back(now() - std::int64_t(hxWideValue(info->systemTime)));
    return info;
}
void onBufferSwitch(std::int32_t, std::int32_t) {}
void onRateChange(double) {}
std::int32_t onMessage(std::int32_t selector, std::int32_t, void *, double *)
{
    // Only time info is claimed as supported; lateness is recorded in onTimeInfo alone, and
    // onBufferSwitch does nothing.
    return selector == HxDriverMessage::SupportsTimeInfo ? 1 : 0;
}

std::vector<std::int64_t> driverLateness()
{
    std::vector<std::int64_t> lateness;
    lateness.reserve(LatenessPeriods);
    g_driverLateness = &lateness;
    HxSoftwareClockDriver::Config config;
    config.preferredBufferSize = Frames;
    HxSoftwareClockDriver driver(config);
    HxBufferInfo infos[4];
    for (int i = 0; i < 4; ++i) {
        // Gives inputs 0 and 1, then outputs 0 and 1.
        infos[i].isInput = i < 2;
        infos[i].channel = i % 2;
    }
    const HxDriverCallbacks callbacks{&onBufferSwitch, &onRateChange, &onMessage, &onTimeInfo};
    driver.init(nullptr);
    driver.createBuffers(infos, 4, Frames, &callbacks);
    driver.start();
    // The 20 extra periods, about 27 ms, leave room for start-up before the recording is full.
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::int64_t(PeriodNs * (LatenessPeriods + 20))));
    driver.stop();
    return lateness;
}

void BM_WakeupLateness(benchmark::State &state)
{
    for (auto _ : state) {
        // Both at once, so that both meet the same load on the machine.
        std::vector<std::int64_t> bare;
        // driverLateness() blocks this thread while the bare loop runs on its own; bare is read
        // only after the join.
        std::thread bareThread = startBareLoop(bare);
        const std::vector<std::int64_t> driver = driverLateness();
        bareThread.join();
        state.counters["fifo_granted"] = g_fifoGranted.load() ? 1 : 0;
        state.counters["bare_p50_us"] = percentile(bare, 0.5);
        state.counters["bare_p99_us"] = percentile(bare, 0.99);
        state.counters["driver_p50_us"] = percentile(driver, 0.5);
        state.counters["driver_p99_us"] = percentile(driver, 0.99);
        state.counters["p50_ratio"] = percentile(driver, 0.5) / percentile(bare, 0.5);
        state.counters["p99_ratio"] = percentile(driver, 0.99) / percentile(bare, 0.99);
    }
}
BENCHMARK(BM_WakeupLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct EmptyDevice : IHxDeviceProcessor
{
    void processBuffer() override {}
};

// The driver object over one scripted driver, run period by period on this thread.
struct ScriptedHost
{
    explicit ScriptedHost(bool timeInfo)
    {
        HxPlatform::setDriverSettleMs(0);
        script->preferredBufferSize = Frames;
        script->logPeriods = false;
        script->useTimeInfo = timeInfo;
        script->outputReadyResult = 0;
        // One id links the driver's list entry, its class key and the factory registration, so all
        // three must use the same value.
        const QUuid id = QUuid::createUuid();
        registry.setValue(HxRegistry::Root::LocalMachine, "software\\asio\\Bench", "clsid",
                          id.toString());
        registry.setValue(HxRegistry::Root::ClassesRoot,
                          "clsid\\" + id.toString() + "\\InprocServer32", QString(),
                          QStringLiteral("/proc/self/exe"));
        // The lambda holds its own share of the script, the same object through which the
        // benchmarks reach the live driver.
        auto s = script;
        factory.registerClass(id, [s](std::unique_ptr<IHxAudioDriver> *driver) {
            *driver = std::make_unique<HxScriptedDriver>(s);
            return 0;
        });
        asio = std::make_unique<HxAsio>(nullptr, nullptr,
                                        std::make_unique<AsioDriverList>(registry, factory));
        asio->setDeviceFactory([](HxAbstractAudio *) { return std::make_unique<EmptyDevice>(); });
        asio->setDriverIndex(0);
        asio->setInputChannelActive(0, true);
    }

    std::shared_ptr<HxDriverScript> script = std::make_shared<HxDriverScript>();
    HxMemoryRegistry registry;
    HxClassFactory factory;
    // Declared last and so destroyed first, while the registry and factory it was built from still
    // exist.
    std::unique_ptr<HxAsio> asio;
};

void BM_CallbackOverhead(benchmark::State &state)
{
    ScriptedHost host(state.range(0) != 0);
    HxScriptedDriver *driver = host.script->live;
    const std::int64_t start = now();
    std::int64_t periods = 0;
    for (auto _ : state) {
        driver->runPeriod();
        ++periods;
    }
    // Averages over the whole loop, including the benchmark's own bookkeeping; 13333 ns per period
    // would be 1 % of the period.
    const double perPeriod = double(now() - start) / double(periods);
    state.counters["share_of_64_frame_period_pct"] = 100.0 * perPeriod / PeriodNs;
    state.SetLabel(state.range(0) ? "timeInfo" : "plain");
}
BENCHMARK(BM_CallbackOverhead)->Arg(1)->Arg(0);

void BM_AllocationsPerPeriod(benchmark::State &state)
{
    ScriptedHost host(true);
    HxScriptedDriver *driver = host.script->live;
    driver->runPeriod(); // first touch outside the count
    long allocations = 0;
    std::int64_t periods = 0;
    for (auto _ : state) {
        const long before = BenchAllocations::count();
        driver->runPeriod();
        allocations += BenchAllocations::count() - before;
        ++periods;
    }
    state.counters["allocations_per_period"] = double(allocations) / double(periods);
}
BENCHMARK(BM_AllocationsPerPeriod);

// The same with the real audio thread: the main thread only sleeps meanwhile.
void BM_AllocationsPerPeriodSoftwareClock(benchmark::State &state)
{
    HxPlatform::setDriverSettleMs(0);
    HxMemoryRegistry registry;
    HxClassFactory factory;
    const QUuid id = HxSoftwareClockDriver::classId();
    registry.setValue(HxRegistry::Root::LocalMachine, "software\\asio\\Clock", "clsid",
                      id.toString());
    registry.setValue(HxRegistry::Root::ClassesRoot, "clsid\\" + id.toString() + "\\InprocServer32",
                      QString(), QStringLiteral("/proc/self/exe"));
    factory.registerClass(id, [](std::unique_ptr<IHxAudioDriver> *driver) {
        HxSoftwareClockDriver::Config config;
        config.preferredBufferSize = Frames;
        config.inputMode = HxSoftwareClockDriver::InputMode::Loopback;
        *driver = std::make_unique<HxSoftwareClockDriver>(config);
        return 0;
    });
    HxAsio asio(nullptr, nullptr, std::make_unique<AsioDriverList>(registry, factory));
    asio.setDeviceFactory([](HxAbstractAudio *) { return std::make_unique<EmptyDevice>(); });
    asio.setDriverIndex(0);
    asio.setInputChannelActive(0, true);
    for (auto _ : state) {
        // The position is read outside the counted span at both ends, so the span holds just the
        // sleep.
        const double startPosition = asio.samplePosition();
        const long before = BenchAllocations::count();
        std::this_thread::sleep_for(
            BriefRun::length(std::chrono::milliseconds(300), std::chrono::milliseconds(50)));
        const long allocations = BenchAllocations::count() - before;
        // Periods are derived from the frames that passed: 300 ms is 14400 frames, or 225 periods.
        // The floor of 1 below avoids a division by zero if the position has not moved.
        const double periods = (asio.samplePosition() - startPosition) / Frames;
        state.counters["allocations_per_period"] = double(allocations) / std::max(periods, 1.0);
        state.counters["periods"] = periods;
    }
}
BENCHMARK(BM_AllocationsPerPeriodSoftwareClock)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
