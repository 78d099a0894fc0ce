// Vorbis encode and decode through HxVorbisEncoder / HxVorbisDecoder beside the bare
// libvorbis calls on the same signal in the same run: real-time factor (seconds of audio per
// second of CPU), the share of time spent outside libvorbis, and the codec delay.
#include "bench/briefrun.h"

#include "net/codecs/hxvorbisdecoder.h"
#include "net/codecs/hxvorbisencoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"
#include "net/codecs/iaudioencoderpacketreceiver.h"
#include "net/records/vorbispacketrecord.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Runs one synthetic stereo signal through the project's codec classes and through direct
// libvorbis calls in turn, charging each side its own CPU time and comparing the two sums. Encoded
// records reach CountingSink, which keeps copies: the encode benchmark discards them after each
// round, while the decode benchmark prepares them once and replays them in order, stream headers
// first. The delay benchmark instead chains encoder, Relay, decoder and ImpulseFinder, so that a
// single encode call can carry a sample all the way back out. Results are reported as counters,
// because the framework's own timing covers both sides together.
constexpr int Rate = 48000;
// Frames per encode call. A second is not a whole number of blocks: 48000 / 256 = 187.5, so loops
// over whole seconds must deal with a remainder of 128 frames.
constexpr int Block = 256;

// CPU time of the calling thread only: time spent preempted is left out, and so is work done on
// any other thread.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Music-like stereo: a few partials with slow vibrato and a little noise.
std::vector<float> makeSignal(int frames, int channel)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    // A fixed seed per channel makes the signal the same on every run; the unsigned arithmetic
    // below wraps by definition.
    std::uint32_t noise = 12345u + std::uint32_t(channel);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / Rate;
        double v = 0.2 * std::sin(2 * M_PI * (220 + 3 * std::sin(t * 5)) * t)
                   + 0.1 * std::sin(2 * M_PI * 660 * t + channel)
                   + 0.05 * std::sin(2 * M_PI * 1760 * t);
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits scale to 0 up to 1, so the noise stays within 0.005 either way and the
        // whole sum below 0.36, clear of full scale.
        v += 0.01 * (double(noise >> 8) / double(1u << 24) - 0.5);
        out[std::size_t(i)] = float(v);
    }
    return out;
}

struct CountingSink : IAudioEncoderPacketReceiver
{
    void receiveEncodedAudio(const unsigned char *record, int length, std::int64_t start, int, int,
                             bool) override
    {
        // Copied, so the records outlive the callback and the encoder; the decode benchmark
        // replays them after its encoder is gone.
        records.emplace_back(reinterpret_cast<const char *>(record), std::size_t(length));
        starts.push_back(start);
    }
    std::vector<std::string> records;
    std::vector<std::int64_t> starts;
};

struct NullAudio : IAudioDecoderPacketReceiver
{
    void audioDecoded(float **planes, int, int frames, std::uint32_t) override
    {
        // Touching the last sample keeps the decoded output from being optimised away; it needs at
        // least one frame.
        benchmark::DoNotOptimize(planes[0][frames - 1]);
        decoded += frames;
    }
    void audioError(int) override {}
    long decoded = 0;
};

// The same encoder set-up, straight on libvorbis; packets are only counted.
struct BareEncoder
{
    // Maximum, nominal and minimum rate are all the same, which holds the stream to one bitrate.
    // The set-up must be complete before the analysis state is built from it. The three header
    // packets are dropped, so bytes counts audio packets only.
    explicit BareEncoder(int bitrate)
    {
        vorbis_info_init(&info);
        vorbis_encode_setup_managed(&info, 2, Rate, bitrate, bitrate, bitrate);
        vorbis_encode_setup_init(&info);
        vorbis_comment_init(&comment);
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_packet a, b, c;
        vorbis_analysis_headerout(&dsp, &comment, &a, &b, &c);
    }
    // Cleared in reverse order of set-up, since the block refers to the dsp state and that state
    // to info.
    ~BareEncoder()
    {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    void encode(float **planes, int frames)
    {
        // The planes belong to libvorbis, and the samples count only once vorbis_analysis_wrote
        // commits them. A count of 0 there would mean end of stream, so frames must be positive.
        float **buffer = vorbis_analysis_buffer(&dsp, frames);
        std::memcpy(buffer[0], planes[0], sizeof(float) * std::size_t(frames));
        std::memcpy(buffer[1], planes[1], sizeof(float) * std::size_t(frames));
        vorbis_analysis_wrote(&dsp, frames);
        // Input gathers inside libvorbis until a block is full, so one call may yield no packet or
        // several.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is taken here: under managed bitrate the block goes through the bitrate
            // engine, which hands out the finished packets below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
                bytes += packet.bytes;
        }
    }
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    long bytes = 0;
};

void BM_VorbisEncode(benchmark::State &state)
{
    const int bitrate = int(state.range(0)) * 1000;
    const int frames = Rate; // one second per round
    const std::vector<float> left = makeSignal(frames, 0);
    const std::vector<float> right = makeSignal(frames, 1);
    // Both encoders are opened once, outside the timed part, and keep their state across rounds,
    // so set-up cost is not in the result.
    HxVorbisEncoder ours;
    CountingSink sink;
    ours.open(&sink, 2, Rate, bitrate, true);
    BareEncoder bare(bitrate);
    double oursCpu = 0, bareCpu = 0;
    long rounds = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        for (int at = 0; at < frames; at += Block) {
            float *planes[2]
                = {const_cast<float *>(left.data()) + at, const_cast<float *>(right.data()) + at};
            // The last call of a round gets the remaining 128 frames. The time charged here
            // includes the sink's copying of each record.
            ours.encode(planes, std::min(Block, frames - at), &sink);
        }
        oursCpu += cpuSeconds() - start;
        // Emptied between the two timed stretches, so the records do not pile up and clearing them
        // is charged to neither side.
        sink.records.clear();
        sink.starts.clear();
        start = cpuSeconds();
        for (int at = 0; at < frames; at += Block) {
            float *planes[2]
                = {const_cast<float *>(left.data()) + at, const_cast<float *>(right.data()) + at};
            bare.encode(planes, std::min(Block, frames - at));
        }
        bareCpu += cpuSeconds() - start;
        ++rounds;
    }
    // Each round is one second of audio: 10 rounds in 0.5 s of CPU give a factor of 20.
    state.counters["rtf_ours"] = double(rounds) / oursCpu;
    state.counters["rtf_bare"] = double(rounds) / bareCpu;
    // With 0.5 s against 0.4 s bare, the share is 20 %. Noise can make it negative when the two
    // are close.
    state.counters["own_share_pct"] = 100.0 * (oursCpu - bareCpu) / oursCpu;
}

void BM_VorbisDecode(benchmark::State &state)
{
    const int bitrate = int(state.range(0)) * 1000;
    const int seconds = BriefRun::length(5, 1);
    const std::vector<float> left = makeSignal(Rate * seconds, 0);
    const std::vector<float> right = makeSignal(Rate * seconds, 1);
    CountingSink sink;
    {
        HxVorbisEncoder encoder;
        encoder.open(&sink, 2, Rate, bitrate, true);
        // Whole blocks only: of 5 s, or 240000 frames, 937 blocks are fed and the last 128 frames
        // left out.
        for (int at = 0; at + Block <= Rate * seconds; at += Block) {
            float *planes[2]
                = {const_cast<float *>(left.data()) + at, const_cast<float *>(right.data()) + at};
            encoder.encode(planes, Block, &sink);
        }
    }
    double oursCpu = 0, bareCpu = 0;
    long rounds = 0;
    for (auto _ : state) {
        double start = cpuSeconds();
        {
            // Construction, opening and destruction fall inside the timed part, matching the init
            // and clear calls timed on the bare side.
            HxVorbisDecoder decoder;
            decoder.open();
            NullAudio audio;
            for (std::size_t i = 0; i < sink.records.size(); ++i)
                decoder.decode(sink.records[i].data(), int(sink.records[i].size()),
                               int(sink.starts[i]), &audio);
            benchmark::DoNotOptimize(audio.decoded);
        }
        oursCpu += cpuSeconds() - start;
        start = cpuSeconds();
        {
            vorbis_info info;
            vorbis_comment comment;
            vorbis_dsp_state dsp;
            vorbis_block block;
            vorbis_info_init(&info);
            vorbis_comment_init(&comment);
            long decoded = 0;
            for (std::size_t i = 0; i < sink.records.size(); ++i) {
                const std::string &record = sink.records[i];
                VorbisPacketRecord head;
                VorbisPacketRecord::readHeader(
                    reinterpret_cast<const unsigned char *>(record.data()), int(record.size()),
                    &head);
                ogg_packet packet{};
                // Points past the record head into the stored bytes without a copy; the cast is
                // there because ogg_packet holds a non-const pointer.
                packet.packet = reinterpret_cast<unsigned char *>(const_cast<char *>(record.data())
                                                                  + VorbisPacketRecord::HeaderSize);
                packet.bytes = head.length;
                packet.b_o_s = head.beginOfStream;
                packet.granulepos = head.granulePosition;
                packet.packetno = head.packetNumber;
                // A Vorbis stream opens with three header packets. The synthesis state can be
                // built only after the third, which carries the codec set-up, and none of them may
                // go on to synthesis.
                if (i < 3) {
                    vorbis_synthesis_headerin(&info, &comment, &packet);
                    if (i == 2) {
                        vorbis_synthesis_init(&dsp, &info);
                        vorbis_block_init(&dsp, &block);
                    }
                    continue;
                }
                if (vorbis_synthesis(&block, &packet) == 0)
                    vorbis_synthesis_blockin(&dsp, &block);
                float **pcm;
                int n;
                while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                    benchmark::DoNotOptimize(pcm[0][n - 1]);
                    decoded += n;
                    // Marks the samples as consumed; without it vorbis_synthesis_pcmout would
                    // return the same ones again and the loop would not end.
                    vorbis_synthesis_read(&dsp, n);
                }
            }
            benchmark::DoNotOptimize(decoded);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
            vorbis_comment_clear(&comment);
            vorbis_info_clear(&info);
        }
        bareCpu += cpuSeconds() - start;
        ++rounds;
    }
    state.counters["rtf_ours"] = double(rounds * seconds) / oursCpu;
    state.counters["rtf_bare"] = double(rounds * seconds) / bareCpu;
    state.counters["own_share_pct"] = 100.0 * (oursCpu - bareCpu) / oursCpu;
}

// Impulse in, impulse out: how many samples the sender must feed after an impulse before the
// receiver's decoder gives it back, and where the decoder places it.
struct ImpulseFinder : IAudioDecoderPacketReceiver
{
    void audioDecoded(float **planes, int, int frames, std::uint32_t position) override
    {
        for (int i = 0; i < frames && foundAt < 0; ++i) {
            // The impulse is fed at 0.9; the lower threshold allows for lossy coding, and the
            // first sample above it in the left channel wins.
            if (std::abs(planes[0][i]) > 0.3f)
                foundAt = long(position) + i;
        }
    }
    void audioError(int) override {}
    long foundAt = -1;
};

struct Relay : IAudioEncoderPacketReceiver
{
    void receiveEncodedAudio(const unsigned char *record, int length, std::int64_t start, int, int,
                             bool) override
    {
        // Decodes within the encoder's callback, so foundAt can already be set when encode
        // returns.
        decoder->decode(reinterpret_cast<const char *>(record), length, int(start), finder);
    }
    HxVorbisDecoder *decoder = nullptr;
    ImpulseFinder *finder = nullptr;
};

void BM_VorbisCodecDelay(benchmark::State &state)
{
    const int bitrate = int(state.range(0)) * 1000;
    // Sample 24077 is offset 13 of its block (94 * 256 = 24064), so the impulse does not sit on a
    // block edge.
    const int impulseAt = Rate / 2 + 77;
    long delay = 0, placement = 0;
    for (auto _ : state) {
        HxVorbisDecoder decoder;
        decoder.open();
        ImpulseFinder finder;
        Relay relay;
        relay.decoder = &decoder;
        relay.finder = &finder;
        // Declared last and so destroyed first, while the relay and all it points to still exist.
        HxVorbisEncoder encoder;
        encoder.open(&relay, 2, Rate, bitrate, true);
        std::vector<float> left(Block), right(Block);
        float *planes[2] = {left.data(), right.data()};
        long fed = 0;
        // Gives up after 192000 samples; foundAt then stays -1 and the placement comes out as
        // -24078.
        while (finder.foundAt < 0 && fed < 4 * Rate) {
            for (int i = 0; i < Block; ++i)
                left[std::size_t(i)] = right[std::size_t(i)] = fed + i == impulseAt ? 0.9f : 0.0f;
            encoder.encode(planes, Block, &relay);
            fed += Block;
        }
        // Counted in whole blocks fed: if the impulse appears once 25856 samples are in, the delay
        // is 1779 samples, about 37 ms. The last iteration's values are the ones reported.
        delay = fed - impulseAt;
        // Zero when the decoder puts the impulse exactly where it was fed, positive when later.
        placement = finder.foundAt - impulseAt;
    }
    state.counters["delay_samples"] = double(delay);
    state.counters["delay_ms"] = 1000.0 * double(delay) / Rate;
    state.counters["placement_error_samples"] = double(placement);
}

} // namespace

// Arguments are kbit/s. The fixed iteration count sets how many rounds the CPU sums cover.
BENCHMARK(BM_VorbisEncode)
    ->Arg(128)
    ->Arg(384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BriefRun::length(10, 1));
BENCHMARK(BM_VorbisDecode)
    ->Arg(128)
    ->Arg(384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BriefRun::length(10, 1));
BENCHMARK(BM_VorbisCodecDelay)
    ->Arg(128)
    ->Arg(384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BriefRun::length(3, 1));

BENCHMARK_MAIN();
