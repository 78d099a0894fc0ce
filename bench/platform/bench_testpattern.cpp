// One 640 x 480 picture of the test pattern (the camera of a machine without one), drawn
// and delivered through the source's read path, beside a memcpy of a picture of the same
// size in the same run. Reports both times per picture and their ratio for each format.
#include "platform/hxtestpatternsource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The source and the memcpy take turns on every picture, so that both see the same load.
void BM_TestPatternPicture(benchmark::State &state)
{
    HxTestPatternSource::Config config;
    config.format = HxPixelFormat(state.range(0));
    config.stepped = true;
    HxTestPatternSource source(config);
    if (!source.start()) {
        state.SkipWithError("the test pattern did not start");
        return;
    }
    std::vector<uchar> copy;
    const uchar *picture = nullptr;
    const auto deliver = [&](const HxVideoSample &sample) {
        picture = sample.data;
        copy.resize(std::size_t(sample.byteCount));
    };
    source.step();
    source.readSample(deliver);
    std::vector<uchar> from(copy.size(), 0x5A);

    std::chrono::duration<double, std::nano> patternTime{0};
    std::chrono::duration<double, std::nano> copyTime{0};
    for (auto _ : state) {
        source.step();
        const auto start = Clock::now();
        const IHxCaptureSource::ReadResult result = source.readSample(deliver);
        const auto middle = Clock::now();
        std::memcpy(copy.data(), from.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        const auto end = Clock::now();
        if (result != IHxCaptureSource::ReadResult::Delivered) {
            state.SkipWithError("no picture delivered");
            return;
        }
        benchmark::DoNotOptimize(picture[0]);
        patternTime += middle - start;
        copyTime += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["pattern_us"] = patternTime.count() / n / 1000.0;
    state.counters["memcpy_us"] = copyTime.count() / n / 1000.0;
    state.counters["vs_memcpy"] = patternTime / copyTime;
}

BENCHMARK(BM_TestPatternPicture)
    ->ArgName("format")
    ->Arg(int(HxPixelFormat::Rgb24))
    ->Arg(int(HxPixelFormat::Rgb32))
    ->Arg(int(HxPixelFormat::Yuy2))
    ->Arg(int(HxPixelFormat::I420))
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
