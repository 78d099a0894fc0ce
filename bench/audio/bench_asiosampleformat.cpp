#include "bench/briefrun.h"

#include "audio/driver/asiosampleformat.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>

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

// The buffers of one measurement in one block, each starting a different number of cache
// lines past a 4 KiB boundary: buffers that start at the same offset within a page make the
// processor see false dependencies between a store and a later load (4 KiB aliasing), which
// would slow the copy and the conversion by chance rather than by their work.
class Buffers
{
public:
    Buffers(int count, std::size_t bytes)
        : m_stride((bytes + 4095) / 4096 * 4096 + 4096)
        , m_block(m_stride * std::size_t(count) + 4096)
    {}
    std::uint8_t *at(int index)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(m_block.data());
        const std::uintptr_t page = (base + 4095) / 4096 * 4096;
        return reinterpret_cast<std::uint8_t *>(page + m_stride * std::size_t(index)
                                                + 64 * std::size_t(3 * index + 1));
    }

private:
    std::size_t m_stride;
    std::vector<std::uint8_t> m_block;
};

// A plain SSE2 float -> 32-bit conversion with the same clip and scale done in float: the
// speed a vectorised output path can reach (its products round to float, so its bits are not
// the exact ones).
void plainSse2ToWords(const float *source, std::int32_t *destination, int frames)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 scale = _mm_set1_ps(2147483392.0f);
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 x = _mm_loadu_ps(source + i);
        const __m128 clipped
            = _mm_and_ps(_mm_max_ps(_mm_min_ps(x, one), minusOne), _mm_cmpord_ps(x, x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + i),
                         _mm_cvttps_epi32(_mm_mul_ps(clipped, scale)));
    }
    for (; i < frames; ++i)
        destination[i] = asioFloatToWord(source[i]);
}

// The baseline copies the float side of the channel (4 bytes a frame), the larger of the two
// buffers for every type. The integer output types are also set beside the plain SSE2
// conversion.
void convert(benchmark::State &state, int type, bool toFloat)
{
    const int frames = int(state.range(0));
    AsioSampleFormat format;
    if (!asioSampleFormatOf(format, type)) {
        state.SkipWithError("type not accepted");
        return;
    }
    const std::size_t bytes = std::size_t(frames) * 4;
    Buffers buffers(3, bytes);
    auto *floats = reinterpret_cast<float *>(buffers.at(0));
    std::uint8_t *driver = buffers.at(1);
    auto *copy = reinterpret_cast<float *>(buffers.at(2));
    for (int i = 0; i < frames; ++i)
        floats[i] = float(i % 97) / 48.0f - 1.0f;
    floatToAsio(format, floats, driver, frames);

    auto conversion = [&] {
        if (toFloat)
            asioToFloat(format, driver, floats, frames);
        else
            floatToAsio(format, floats, driver, frames);
        benchmark::ClobberMemory();
    };
    auto baseline = [&] {
        std::memcpy(copy, floats, bytes);
        benchmark::ClobberMemory();
    };
    auto sse2 = [&] {
        plainSse2ToWords(floats, reinterpret_cast<std::int32_t *>(copy), frames);
        benchmark::ClobberMemory();
    };
    benchmark::DoNotOptimize(floats);
    benchmark::DoNotOptimize(driver);
    benchmark::DoNotOptimize(copy);

    for (auto _ : state)
        conversion();

    const bool wordOutput = !toFloat && !format.isFloat && format.containerBits == 32;
    const int calls = BriefRun::length(std::max(64, (1 << 18) / frames), 1);
    const int rounds = BriefRun::length(9, 1);
    double best = 1e30;
    double bestCopy = 1e30;
    double bestSse2 = 1e30;
    for (int round = 0; round < rounds; ++round) {
        best = std::min(best, nsPerCall(conversion, calls));
        bestCopy = std::min(bestCopy, nsPerCall(baseline, calls));
        if (wordOutput)
            bestSse2 = std::min(bestSse2, nsPerCall(sse2, calls));
    }
    state.counters["ratio_to_memcpy"] = best / bestCopy;
    if (wordOutput)
        state.counters["ratio_to_sse2"] = best / bestSse2;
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
                ->MinTime(BriefRun::minTime(0.05));
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
