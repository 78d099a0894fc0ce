// The effect processes as the performer's graph runs them: compressor, three-band equaliser
// and reverb chained through their sources, the metronome clicking beside them, 48 kHz
// stereo. Reports each block's cost as a share of the block period, the ratio to the same
// three kernels driven directly over the same blocks, the metronome's own share, and the
// allocations per block (there must be none).
#include "bench/allocationcounter.h"
#include "bench/audio/blockrig.h"
#include "bench/briefrun.h"

#include "audio/effects/hxbiquadeq.h"
#include "audio/effects/hxcompressorkernel.h"
#include "audio/effects/hxfreeverb.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/hxreverbengine.h"
#include "audio/effects/hxsimplecompressor.h"
#include "audio/effects/ibaseeqfactory.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxmetronome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double Rate = 48000.0;
constexpr int MaxFrames = 1024;

// The performer's settings, as control values: some compression, some gain on each band,
// some reverb.
constexpr double Threshold = 0.5, Ratio = 0.5, Attack = 0.1, Release = 0.5;
constexpr double Gains[3] = {0.6, 0.4, 0.7};
constexpr double Freqs[3] = {0.004, 0.05, 0.3}; // 80, 1000 and 6000 Hz
constexpr double Widths[3] = {0.5, 0.4, 0.5};
constexpr double WetDry = 0.3;

struct BiquadFactory : IBaseEqFactory
{
    HxBaseEq *createEq() override { return new HxBiquadEq; }
};

// Noise on both channels, about -12 dBFS peaks, from a fixed table.
class NoiseSource : public HxAudioProcess
{
public:
    NoiseSource()
        : m_table(std::size_t(Rate) * 2)
    {
        std::mt19937 gen(42);
        std::uniform_real_distribution<float> d(-0.25f, 0.25f);
        for (float &x : m_table)
            x = d(gen);
        setBusType(HxAudioBuffer::Stereo);
    }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        HxAudioBuffer *out = outputBuffer();
        const int frames = out->frameCount();
        if (m_pos + 2 * std::size_t(frames) > m_table.size())
            m_pos = 0;
        std::copy_n(m_table.begin() + long(m_pos), frames, out->channel(0));
        std::copy_n(m_table.begin() + long(m_pos) + frames, frames, out->channel(1));
        m_pos += 2 * std::size_t(frames);
        endProcess(true);
        return true;
    }

private:
    std::vector<float> m_table;
    std::size_t m_pos = 0;
};

// The three kernels with the same settings, each over the whole block.
class Kernels
{
public:
    Kernels()
    {
        m_compressor.setThreshold(Threshold);
        m_compressor.setRatio(Ratio);
        m_compressor.setAttack(Attack);
        m_compressor.setRelease(Release);
        for (int b = 0; b < 3; ++b) {
            for (auto &channel : m_eq) {
                // Stored in the order the bands run: the last band first.
                channel[2 - b].setGain(Gains[b]);
                channel[2 - b].setFreq(Freqs[b] * 20000.0);
                channel[2 - b].setBandwidth(Widths[b]);
            }
        }
        m_reverb.setWetDry(WetDry);
    }
    void process(float *left, float *right, int frames)
    {
        m_compressor.process(left, right, frames);
        HxBiquadEq *bands[2][3]
            = {{&m_eq[0][0], &m_eq[0][1], &m_eq[0][2]}, {&m_eq[1][0], &m_eq[1][1], &m_eq[1][2]}};
        HxBiquadEq::processCascadePair(bands[0], bands[1], 3, left, right, frames);
        m_reverb.process(left, right, frames);
    }

private:
    HxCompressorKernel m_compressor;
    HxBiquadEq m_eq[2][3];
    HxReverbEngine m_reverb;
};

using BlockTiming::Clock;
using BlockTiming::seconds;

double percentOfPeriod(double seconds, int frames)
{
    return BlockTiming::percentOfPeriod(seconds, frames, Rate);
}

// The process chain and the kernels take the same block in turns, in alternating order, so
// that both see the same machine load. The benchmark's own time is the processes'.
void BM_ProcessChain(benchmark::State &state)
{
    const int frames = int(state.range(0));
    BlockRig rig(frames);

    NoiseSource source;
    BiquadFactory factory;
    auto compressor = std::make_unique<HxSimpleCompressor>();
    auto eq = std::make_unique<HxMultiEq>(&factory, 3);
    auto reverb = std::make_unique<HxFreeverb>();
    auto metronome = std::make_unique<HxMetronome>(&rig.transport);
    compressor->addSource(&source);
    eq->addSource(compressor.get());
    reverb->addSource(eq.get());
    setNamedValue(*compressor, "Threshold", Threshold);
    setNamedValue(*compressor, "Ratio", Ratio);
    setNamedValue(*compressor, "Attack", Attack);
    setNamedValue(*compressor, "Release", Release);
    for (int b = 0; b < 3; ++b) {
        const QString n = QString::number(b + 1);
        setNamedValue(*eq, "Gain" + n, Gains[b]);
        setNamedValue(*eq, "Freq" + n, Freqs[b]);
        setNamedValue(*eq, "Q" + n, Widths[b]);
    }
    setNamedValue(*reverb, "WetDry", WetDry);
    setNamedValue(*metronome, "Active", 1.0);
    rig.transport.start(0.0);
    if (reverb->blockSize() != frames || metronome->blockSize() != frames) {
        state.SkipWithError("block size not applied");
        return;
    }

    auto kernels = std::make_unique<Kernels>();
    float block[2][MaxFrames];
    double chainTotal = 0.0, kernelTotal = 0.0, metronomeTotal = 0.0;
    long allocations = 0;
    bool chainFirst = true;
    for (auto _ : state) {
        double chainTime = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == chainFirst) {
                rig.nextBlock(frames);
                const long before = BenchAllocations::count();
                const Clock::time_point t0 = Clock::now();
                reverb->process();
                const Clock::time_point t1 = Clock::now();
                metronome->process();
                const Clock::time_point t2 = Clock::now();
                allocations += BenchAllocations::count() - before;
                chainTime = seconds(t0, t2);
                metronomeTotal += seconds(t1, t2);
            } else {
                // The block the source gave the chain last (the first turn: its first one).
                std::copy_n(source.outputChannel(0), frames, block[0]);
                std::copy_n(source.outputChannel(1), frames, block[1]);
                const Clock::time_point t0 = Clock::now();
                kernels->process(block[0], block[1], frames);
                kernelTotal += seconds(t0, Clock::now());
            }
        }
        chainFirst = !chainFirst;
        chainTotal += chainTime;
        benchmark::DoNotOptimize(reverb->outputChannel(0)[0] + block[0][0]
                                 + metronome->outputChannel(0)[0]);
        state.SetIterationTime(chainTime);
    }
    const double n = double(state.iterations());
    const double metronomeShare = metronomeTotal / n;
    state.counters["chain_pct"] = percentOfPeriod(chainTotal / n, frames);
    state.counters["metronome_pct"] = percentOfPeriod(metronomeShare, frames);
    state.counters["kernels_pct"] = percentOfPeriod(kernelTotal / n, frames);
    // The three effects only, against the same three kernels.
    state.counters["effects_vs_kernels"] = (chainTotal - metronomeTotal) / kernelTotal;
    state.counters["allocs_per_block"] = double(allocations) / n;

    metronome.reset();
    reverb.reset();
    eq.reset();
    compressor.reset();
}

BENCHMARK(BM_ProcessChain)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->MinTime(BriefRun::minTime(2.0));

} // namespace
