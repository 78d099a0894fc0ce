// One 256-frame stereo block through the audio time buffer: written as the decoder would,
// read as the audio thread does, free-running and in step with the transport. Reports the
// time per block as a share of the block period (256 frames at 48 kHz), its ratio to a
// memcpy of the same samples, and heap allocations per block counted by a replaced
// operator new.
#include "bench/allocationcounter.h"

#include "audio/transport/transporttimeinfo.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int Block = 256;
constexpr double Rate = 48000.0;
constexpr double BlockPeriodNs = Block / Rate * 1e9;

double memcpyNanoseconds()
{
    std::vector<float> from(2 * Block, 0.5f), to(2 * Block);
    constexpr int Rounds = 200000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        // Written twice (in and out), as the buffer copies each sample twice.
        std::memcpy(to.data(), from.data(), sizeof(float) * from.size());
        benchmark::DoNotOptimize(to.data());
        std::memcpy(from.data(), to.data(), sizeof(float) * from.size());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> elapsed
        = std::chrono::steady_clock::now() - start;
    return elapsed.count() / Rounds;
}

void writeAndRead(benchmark::State &state, bool synced)
{
    HxAudioTimeBuffer buffer(Rate, nullptr);
    AudioPacket header;
    header.sampleRate = quint32(Rate);
    header.referencePosition = 1000;
    header.transportFlags = synced ? quint16(TransportFlags::Playing) : 0;
    buffer.takeStreamHeader(header);
    buffer.setPrefill(0.0);

    std::vector<float> inLeft(Block, 0.25f), inRight(Block, -0.25f);
    std::vector<float> outLeft(Block), outRight(Block);
    float *in[2] = {inLeft.data(), inRight.data()};
    float *out[2] = {outLeft.data(), outRight.data()};
    TransportTimeInfo info;
    info.sampleRate = Rate;
    info.flags = TransportFlags::Always | TransportFlags::Playing;

    std::uint32_t position = 0;
    long blocks = 0;
    const long allocationsBefore = BenchAllocations::count();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        buffer.write(in, 2, Block, position);
        info.samplePosition = 1000.0 + position;
        int channels = 2;
        benchmark::DoNotOptimize(buffer.read(&info, out, &channels, Block));
        benchmark::DoNotOptimize(outLeft.data());
        position += Block;
        ++blocks;
    }
    const std::chrono::duration<double, std::nano> elapsed
        = std::chrono::steady_clock::now() - start;
    const long allocations = BenchAllocations::count() - allocationsBefore;
    const double perBlockNs = elapsed.count() / double(blocks);
    state.counters["allocs_per_block"] = double(allocations) / double(blocks);
    state.counters["pct_of_block_period"] = 100.0 * perBlockNs / BlockPeriodNs;
    state.counters["x_memcpy"] = perBlockNs / memcpyNanoseconds();
}

void BM_TimeBufferFreeRunning(benchmark::State &state)
{
    writeAndRead(state, false);
}

void BM_TimeBufferSynced(benchmark::State &state)
{
    writeAndRead(state, true);
}

} // namespace

BENCHMARK(BM_TimeBufferFreeRunning);
BENCHMARK(BM_TimeBufferSynced);

BENCHMARK_MAIN();
