#include "audio/asiosampleformat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int acceptedTypes[] = {16, 17, 18, 19, 24, 25, 26, 27, 0, 1, 2, 3, 8, 9, 10, 11};

// Best time per call over several batches, so a batch the scheduler interrupted does not
// count against either side of the ratio.
template<typename Call> double nsPerCall(Call &&call, int calls)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

// The baseline copies the float side of the channel (4 bytes a frame), the larger of the two
// buffers for every type.
void convert(benchmark::State &state, int type, bool toFloat)
{
    const int frames = int(state.range(0));
    AsioSampleFormat format;
    if (!asioSampleFormatOf(format, type)) {
        state.SkipWithError("type not accepted");
        return;
    }
    std::vector<float> floats(frames);
    for (int i = 0; i < frames; ++i)
        floats[i] = float(i % 97) / 48.0f - 1.0f;
    std::vector<std::uint8_t> driver(std::size_t(frames) * 4);
    floatToAsio(format, floats.data(), driver.data(), frames);
    std::vector<float> copy(frames);

    auto conversion = [&] {
        if (toFloat)
            asioToFloat(format, driver.data(), floats.data(), frames);
        else
            floatToAsio(format, floats.data(), driver.data(), frames);
        benchmark::ClobberMemory();
    };
    auto baseline = [&] {
        std::memcpy(copy.data(), floats.data(), std::size_t(frames) * sizeof(float));
        benchmark::ClobberMemory();
    };
    benchmark::DoNotOptimize(floats.data());
    benchmark::DoNotOptimize(driver.data());
    benchmark::DoNotOptimize(copy.data());

    for (auto _ : state)
        conversion();

    const int calls = std::max(64, (1 << 18) / frames);
    double best = 1e30;
    double bestCopy = 1e30;
    for (int round = 0; round < 9; ++round) {
        best = std::min(best, nsPerCall(conversion, calls));
        bestCopy = std::min(bestCopy, nsPerCall(baseline, calls));
    }
    state.counters["ratio_to_memcpy"] = best / bestCopy;
    state.counters["ns_per_call"] = best;
    state.counters["memcpy_ns"] = bestCopy;
    state.SetItemsProcessed(state.iterations() * frames);
}

const bool registered = [] {
    for (bool toFloat : {true, false}) {
        for (int type : acceptedTypes) {
            const std::string name = std::string(toFloat ? "asioToFloat" : "floatToAsio") + "/type"
                                     + std::to_string(type);
            benchmark::RegisterBenchmark(name.c_str(), convert, type, toFloat)
                ->Arg(64)
                ->Arg(256)
                ->Arg(1024)
                ->MinTime(0.05);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
