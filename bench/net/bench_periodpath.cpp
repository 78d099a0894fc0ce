// What the audio period spends on the network side: one block handed to the transmitter and
// one block taken from the time buffer, at 64 and 256 frames, while the transmit thread
// encodes and the buffer is refilled between periods. Reports the cost as a share of the
// block period and as a ratio to a memcpy of the same samples. The worst-period benchmark
// runs 60 s of periods paced in real time and reports the slowest against the block period.
#include "bench/briefrun.h"

#include "audio/transport/hxtransport.h"
#include "audio/transport/transporttimeinfo.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/ihxmediapacketsink.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

constexpr double Rate = 48000.0;
constexpr int FifoPriority = 70;

using Clock = std::chrono::steady_clock;

class NullSink : public IHxMediaPacketSink
{
public:
    void queuePacket(const char *, int) override {}
    void sendStatusReport(quint32, quint32, quint32) override {}
    void logMessage(const QString &) override {}
};

double memcpyNanoseconds(int frames)
{
    std::vector<float> from(2 * std::size_t(frames), 0.5f), to(2 * std::size_t(frames) + 64);
    const int rounds = BriefRun::length(200000, 100);
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // In and out, as the period copies each sample twice.
        std::memcpy(to.data() + 16, from.data(), sizeof(float) * from.size());
        benchmark::DoNotOptimize(to.data());
        std::memcpy(from.data(), to.data() + 16, sizeof(float) * from.size());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return elapsed.count() / rounds;
}

// The engine's network side as a period sees it.
struct PeriodPath
{
    explicit PeriodPath(int frames)
        : frames(frames)
        , inLeft(std::size_t(frames), 0.25f)
        , inRight(std::size_t(frames), -0.25f)
        , outLeft(std::size_t(frames))
        , outRight(std::size_t(frames))
    {
        transport.start(0.0);
        transmit.setAudioFormat(frames, Rate);
        transmit.setActive(true);
        AudioPacket header;
        header.sampleRate = quint32(Rate);
        buffer.takeStreamHeader(header);
        buffer.setPrefill(0.0);
    }
    ~PeriodPath() { transmit.setActive(false); }

    // The socket thread's share, outside the measured part.
    void refill()
    {
        float *in[2] = {inLeft.data(), inRight.data()};
        buffer.write(in, 2, frames, position);
        position += std::uint32_t(frames);
    }

    // The period's share.
    void period()
    {
        float *in[2] = {inLeft.data(), inRight.data()};
        float *out[2] = {outLeft.data(), outRight.data()};
        transmit.pushAudio(in, 2, frames, -1, -1);
        const TransportTimeInfo info = transport.fillTimeInfo();
        int channels = 2;
        benchmark::DoNotOptimize(buffer.read(&info, out, &channels, frames));
        benchmark::DoNotOptimize(outLeft.data());
    }

    const int frames;
    HxTransport transport;
    NullSink sink;
    HxAudioTransmit transmit{&sink};
    HxAudioTimeBuffer buffer{Rate, nullptr};
    std::vector<float> inLeft, inRight, outLeft, outRight;
    std::uint32_t position = 0;
};

void BM_PeriodPath(benchmark::State &state)
{
    const int frames = int(state.range(0));
    PeriodPath path(frames);
    double total = 0.0;
    long periods = 0;
    for (auto _ : state) {
        path.refill();
        const auto start = Clock::now();
        path.period();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        total += elapsed.count();
        ++periods;
    }
    const double perPeriodNs = total / double(periods) * 1e9;
    state.counters["pct_of_block_period"] = 100.0 * perPeriodNs / (frames / Rate * 1e9);
    state.counters["x_memcpy"] = perPeriodNs / memcpyNanoseconds(frames);
}

// Real-time priority, where the process may have it (as root), so that the worst period
// measures the code rather than the scheduler handing the core to another process.
bool makeThreadRealtime()
{
    sched_param param{};
    param.sched_priority = std::min(FifoPriority, sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void BM_WorstPeriodOfMinute(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const auto periodLength = std::chrono::duration<double>(frames / Rate);
    const Clock::duration runLength = BriefRun::length<Clock::duration>(
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    for (auto _ : state) {
        double worst = 0.0;
        bool realtime = false;
        PeriodPath path(frames);
        // Periods on a thread of their own, as a driver runs them, so the priority ends with
        // the run.
        std::thread periods([&] {
            realtime = makeThreadRealtime();
            const auto begin = Clock::now();
            auto deadline = begin;
            while (Clock::now() - begin < runLength) {
                path.refill();
                const auto start = Clock::now();
                path.period();
                worst
                    = std::max(worst, std::chrono::duration<double>(Clock::now() - start).count());
                deadline += std::chrono::duration_cast<Clock::duration>(periodLength);
                std::this_thread::sleep_until(deadline);
            }
        });
        periods.join();
        state.counters["worst_pct_of_block_period"] = 100.0 * worst / periodLength.count();
        state.counters["worst_us"] = worst * 1e6;
        state.counters["fifo_granted"] = realtime ? 1 : 0;
    }
}

} // namespace

BENCHMARK(BM_PeriodPath)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK(BM_WorstPeriodOfMinute)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);
