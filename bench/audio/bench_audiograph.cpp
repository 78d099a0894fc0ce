// One cycle of a 20-process stereo graph: its cost as a share of the block period, and the
// allocations it makes (there must be none).
#include "bench/allocationcounter.h"

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioprocess.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr double SampleRate = 48000.0;

// A source with a little work per sample, as a simple generator would have.
class Oscillator : public HxAudioProcess
{
public:
    explicit Oscillator(float step)
        : m_step(step)
    {
        setBusType(HxAudioBuffer::Stereo);
    }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        HxAudioBuffer *out = outputBuffer();
        float *left = out->channel(0);
        float *right = out->channel(1);
        for (int i = 0; i < out->frameCount(); ++i) {
            m_phase += m_step;
            if (m_phase > 1.0f)
                m_phase -= 2.0f;
            left[i] = m_phase;
            right[i] = -m_phase;
        }
        endProcess(true);
        return true;
    }

private:
    float m_step;
    float m_phase = 0.0f;
};

void BM_GraphCycle(benchmark::State &state)
{
    const int frames = int(state.range(0));
    HxAudioSys system(nullptr, false, [](IAudioClient *client, HxObject *) {
        return std::make_unique<HxAbstractAudio>(client);
    });
    system.setBlockSizeOverride(frames);

    // 15 oscillators into 4 sub-mixes, one of which runs through an insert, into a master:
    // 20 processes.
    std::vector<std::unique_ptr<Oscillator>> sources;
    std::vector<std::unique_ptr<HxAudioProcess>> mixes;
    HxAudioProcess master;
    for (int m = 0; m < 3; ++m) {
        mixes.push_back(std::make_unique<HxAudioProcess>());
        master.addSource(mixes.back().get());
    }
    for (int s = 0; s < 15; ++s) {
        sources.push_back(std::make_unique<Oscillator>(0.001f * float(s + 1)));
        mixes[size_t(s % 3)]->addSource(sources.back().get());
    }
    auto *insert = new HxAudioProcess; // owned by the chain
    mixes[0]->insertProcess(insert);
    master.setBusType(HxAudioBuffer::Stereo);
    if (master.blockSize() != frames) {
        state.SkipWithError("block size not applied");
        return;
    }

    // Warm up once: nothing is lazily made on the first cycle either.
    system.nextCycle();
    master.process();
    const long before = BenchAllocations::count();
    long cycles = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        system.nextCycle();
        benchmark::DoNotOptimize(master.process());
        ++cycles;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long allocations = BenchAllocations::count() - before;
    const double nsPerCycle
        = double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count())
          / double(cycles);
    const double periodNs = 1e9 * frames / SampleRate;
    state.counters["periodPct"] = 100.0 * nsPerCycle / periodNs;
    state.counters["allocsPerCycle"] = double(allocations) / double(cycles);
    mixes[0]->removeAllInserts(true);
}
BENCHMARK(BM_GraphCycle)->Arg(64)->Arg(256)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
