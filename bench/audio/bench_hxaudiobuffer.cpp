// Stereo copy and add against a memcpy of the same bytes in the same run, and the heap
// allocations per call (which must stay 0: these run on the audio thread).

#include "bench/allocationcounter.h"

#include "audio/graph/hxaudiobuffer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds for one memcpy of both channels of a block: the best of several timed runs.
double memcpyNanoseconds(int frames)
{
    static std::map<int, double> cache;
    auto found = cache.find(frames);
    if (found != cache.end())
        return found->second;

    std::vector<float> from(size_t(frames) * 2, 0.5f), to(size_t(frames) * 2);
    constexpr int rounds = 200000;
    double best = 1e300;
    for (int attempt = 0; attempt < 7; ++attempt) {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            std::memcpy(to.data(), from.data(), frames * sizeof(float));
            std::memcpy(to.data() + frames, from.data() + frames, frames * sizeof(float));
            benchmark::ClobberMemory();
            benchmark::DoNotOptimize(to.data());
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        best = std::min(best, ns / rounds);
    }
    cache[frames] = best;
    return best;
}

void run(benchmark::State &state, bool add)
{
    const int frames = int(state.range(0));
    const double baseline = memcpyNanoseconds(frames);
    HxAudioBuffer dest(frames, 0);
    dest.setBusType(HxAudioBuffer::Stereo);
    HxAudioBuffer source(frames, 0);
    source.setBusType(HxAudioBuffer::Stereo);
    for (int c = 0; c < 2; ++c)
        std::fill_n(source.channel(c), frames, 0.25f * (c + 1));

    const auto start = Clock::now();
    for (auto _ : state) {
        if (add)
            dest.addFrom(&source, -1, -1);
        else
            dest.copyFrom(&source, -1, -1);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(dest.channel(0));
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const auto iterations = double(state.iterations());

    // Counted apart from the timed loop, whose bookkeeping allocates on its own account.
    constexpr int countedCalls = 1000;
    const long long allocationsBefore = BenchAllocations::count();
    for (int i = 0; i < countedCalls; ++i) {
        if (add)
            dest.addFrom(&source, -1, -1);
        else
            dest.copyFrom(&source, -1, -1);
    }
    const long long allocated = BenchAllocations::count() - allocationsBefore;

    state.counters["ns_per_call"] = ns / iterations;
    state.counters["memcpy_ns"] = baseline;
    state.counters["ratio_to_memcpy"] = ns / iterations / baseline;
    state.counters["allocs_per_call"] = double(allocated) / countedCalls;
}

void BM_StereoCopy(benchmark::State &state)
{
    run(state, false);
}

void BM_StereoAdd(benchmark::State &state)
{
    run(state, true);
}

} // namespace

BENCHMARK(BM_StereoCopy)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_StereoAdd)->Arg(64)->Arg(256)->Arg(1024);

BENCHMARK_MAIN();
