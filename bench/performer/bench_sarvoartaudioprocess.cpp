// The performer's whole block: the process with its effects chain, metronome and studio
// return, 48 kHz stereo. Reports the block's cost as a share of the block period beside the
// sum of its parts run alone in the same loop (the effects chain pulled directly, the
// metronome), and the allocations per block (there must be none).
#include "bench/allocationcounter.h"
#include "bench/audio/blockrig.h"
#include "bench/briefrun.h"

#include "audio/effects/hxfreeverb.h"
#include "audio/effects/hxmultieq.h"
#include "audio/effects/hxsimplecompressor.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxmetronome.h"
#include "performer/sarvoartaudioprocess.h"
#include "performer/sourceprocess.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double Rate = 48000.0;

// The studio's side as a connected studio would give it: noise comes back, blocks go up.
class ConnectedProcess : public SarvoArtAudioProcess
{
public:
    ConnectedProcess()
        : m_noise(std::size_t(Rate))
    {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> d(-0.25f, 0.25f);
        for (float &x : m_noise)
            x = d(gen);
    }

protected:
    bool isStudioConnected() const override { return true; }
    int readStudio(float **planes, int channels, std::int64_t, int frames,
                   int *channelsOut) override
    {
        if (m_pos + std::size_t(frames) > m_noise.size())
            m_pos = 0;
        for (int c = 0; c < channels; ++c)
            std::copy_n(m_noise.begin() + long(m_pos), frames, planes[c]);
        m_pos += std::size_t(frames);
        *channelsOut = channels;
        return frames;
    }
    void sendBlock(float **planes, int, int, std::int64_t position) override
    {
        benchmark::DoNotOptimize(planes[0][0] + float(position));
    }

private:
    std::vector<float> m_noise;
    std::size_t m_pos = 0;
};

using BlockTiming::Clock;
using BlockTiming::seconds;

double percentOfPeriod(double seconds, int frames)
{
    return BlockTiming::percentOfPeriod(seconds, frames, Rate);
}

void BM_PerformerBlock(benchmark::State &state)
{
    const int frames = int(state.range(0));
    BlockRig rig(frames);

    auto process = std::make_unique<ConnectedProcess>();
    // Without a mixer nothing wires the chain: join it as the mixer's channel would have it.
    process->compressor()->addSource(process->effectsSource());
    process->eq()->addSource(process->compressor());
    process->reverb()->addSource(process->eq());
    setNamedValue(*process, "Threshold", 0.5);
    setNamedValue(*process, "Ratio", 0.5);
    setNamedValue(*process, "EqBass", 0.6);
    setNamedValue(*process, "EqHigh", 0.7);
    setNamedValue(*process, "ReverbAmount", 0.3);
    setNamedValue(*process, "MetronomeVolume", 0.5);
    setNamedValue(*process, "StudioVolume", 0.5);
    rig.transport.start(0.0);
    if (process->blockSize() != frames || process->preparedFrames() < frames) {
        state.SkipWithError("block size not applied");
        return;
    }

    double wholeTotal = 0.0, partsTotal = 0.0;
    long allocations = 0;
    bool wholeFirst = true;
    for (auto _ : state) {
        double wholeTime = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            rig.nextBlock(frames);
            if ((turn == 0) == wholeFirst) {
                const long before = BenchAllocations::count();
                const Clock::time_point t0 = Clock::now();
                process->process();
                wholeTime = seconds(t0, Clock::now());
                allocations += BenchAllocations::count() - before;
            } else {
                const Clock::time_point t0 = Clock::now();
                process->reverb()->process();
                process->metronome()->process();
                partsTotal += seconds(t0, Clock::now());
            }
        }
        wholeFirst = !wholeFirst;
        wholeTotal += wholeTime;
        benchmark::DoNotOptimize(process->outputChannel(0)[0]);
        state.SetIterationTime(wholeTime);
    }
    const double n = double(state.iterations());
    state.counters["process_pct"] = percentOfPeriod(wholeTotal / n, frames);
    state.counters["parts_pct"] = percentOfPeriod(partsTotal / n, frames);
    state.counters["process_vs_parts"] = wholeTotal / partsTotal;
    state.counters["allocs_per_block"] = double(allocations) / n;
}

BENCHMARK(BM_PerformerBlock)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->UseManualTime()
    ->MinTime(BriefRun::minTime(2.0));

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The process loads and saves the performer's settings: keep them away from the user's.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
