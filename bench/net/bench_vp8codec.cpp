// The video send path (scale check + RGB -> I420 + VP8 encode through HxVpxEncoder) and
// receive path (HxVpxDecoder + I420 -> RGB) per frame, beside the bare libyuv + libvpx calls
// on the same frames in the same run, interleaved frame by frame. Wall-clock p50/p99 in ms.
#include "bench/briefrun.h"

#include "net/codecs/hxvpxdecoder.h"
#include "net/codecs/hxvpxencoder.h"
#include "net/codecs/ivideodecoderpacketreceiver.h"
#include "net/codecs/ivideoencoderpacketreceiver.h"
#include "net/codecs/yuvframe.h"

#include <QImage>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Bits per second, as the encoder wrapper's configure() receives it; the bare encoder divides it
// by 1000 because libvpx takes kilobits, so both sides aim at 1000 kbit/s.
constexpr int Bitrate = 1000000;
constexpr int Fps = 18;

// The steady clock never steps back, so the difference of two readings is a valid duration; a
// single reading means nothing by itself.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes its own copy because it sorts, leaving the caller's samples in frame order. Picks an
// existing sample without interpolating: 150 values at 0.99 give 148.5, so index 148. The minimum
// keeps p = 1.0 on the last element. Needs at least one value.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[index];
}

// Camera-like frames: gradients, a moving bright square and mild noise.
std::vector<QImage> makeFrames(int width, int height, int count)
{
    std::vector<QImage> frames;
    // The fixed seed makes the pictures identical in every run, so timings can be compared between
    // runs.
    std::uint32_t noise = 99;
    for (int f = 0; f < count; ++f) {
        QImage image(width, height, QImage::Format_RGB888);
        // Keeps the square inside the picture: at width 640 it is 80 wide and sx stays below 560,
        // so its last column is at most 638. The max avoids a modulo by zero on tiny sizes.
        const int sx = (f * 7) % std::max(1, width - width / 8);
        const int sy = (f * 5) % std::max(1, height - height / 8);
        for (int y = 0; y < height; ++y) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // Keeps the top three bits, a value from 0 to 7, since the low bits of such a
                // generator repeat quickly.
                const int n = int(noise >> 29);
                const bool square = x >= sx && x < sx + width / 8 && y >= sy && y < sy + height / 8;
                row[3 * x] = uchar(square ? 240 : (x * 255 / width + n) & 0xff);
                row[3 * x + 1] = uchar(square ? 240 : (y * 255 / height + n) & 0xff);
                // Blue stays between 68 and 188 outside the square, so it needs no mask; adding f
                // slides the wave sideways from picture to picture.
                row[3 * x + 2] = uchar(square ? 60 : (128 + 60 * std::sin((x + f) / 30.0)));
            }
        }
        frames.push_back(image);
    }
    return frames;
}

struct FrameStore : IVideoEncoderPacketReceiver
{
    void receiveEncodedVideo(const char *data, int size, int, int, int) override
    {
        // Copies the bytes, so the stored packet does not depend on the encoder's buffer
        // afterwards.
        frames.emplace_back(data, std::size_t(size));
    }
    std::vector<std::string> frames;
};

// Converts inside the decode callback, so the cost of I420 to RGB falls within the time measured
// around decode().
struct RgbOut : IVideoDecoderPacketReceiver
{
    void rgbFrameDecoded(const uchar *, int, int) override {}
    void yuvFrameDecoded(YuvFrame *frame, int width, int height) override
    {
        // Allocates only when the picture outgrows the buffer; later frames of the same size reuse
        // it.
        rgb.resize(std::size_t(width) * std::size_t(height) * 3);
        const YuvPlane *p = frame->planes;
        // One stride is passed for both chroma planes, so U and V must share it.
        HxVideoEncoder::convertI420ToRgb(rgb.data(), p[0].data, p[1].data, p[2].data, width, height,
                                         width * 3, p[0].stride, p[1].stride);
    }
    void videoDecodeError(int) override {}
    std::vector<uchar> rgb;
};

// The codec context is released in the destructor and image points into yuv, so an instance must
// not be copied, nor yuv resized after construction.
struct BareEncoder
{
    BareEncoder(int width, int height)
        : yuv(YuvFrame::bufferSize(width, height))
    {
        vpx_codec_enc_cfg_t config;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
        config.g_w = unsigned(width);
        config.g_h = unsigned(height);
        config.rc_target_bitrate = Bitrate / 1000;
        config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
        vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &config, 0);
        // Alignment 1 packs the rows without padding. The image only borrows the buffer, so there
        // is no separate image to free.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1, yuv.data());
    }
    ~BareEncoder() { vpx_codec_destroy(&codec); }
    void encode(const QImage &picture)
    {
        // libyuv's RAW is R, G, B in memory order, which matches Format_RGB888; its RGB24 is the
        // reverse order.
        libyuv::RAWToI420(picture.constBits(), picture.bytesPerLine(), image.planes[0],
                          image.stride[0], image.planes[1], image.stride[1], image.planes[2],
                          image.stride[2], picture.width(), picture.height());
        // libvpx requires timestamps that strictly increase, hence the counter, with each picture
        // lasting one tick.
        vpx_codec_encode(&codec, &image, pts++, 1, 0, VPX_DL_REALTIME);
        // A null iterator starts at the first packet of this call; the loop then drains them all.
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t *packet = vpx_codec_get_cx_data(&codec, &iter))
            benchmark::DoNotOptimize(packet->data.frame.sz);
    }
    std::vector<uchar> yuv;
    vpx_codec_ctx_t codec{};
    vpx_image_t image{};
    vpx_codec_pts_t pts = 0;
};

void report(benchmark::State &state, const std::vector<double> &ours,
            const std::vector<double> &bare)
{
    state.counters["ours_p50_ms"] = percentile(ours, 0.50);
    state.counters["ours_p99_ms"] = percentile(ours, 0.99);
    state.counters["bare_p50_ms"] = percentile(bare, 0.50);
    state.counters["bare_p99_ms"] = percentile(bare, 0.99);
    // Above 1 means the wrapper is slower at the median: 3 ms against 2 ms gives 1.5.
    state.counters["ratio_p50"] = percentile(ours, 0.50) / percentile(bare, 0.50);
}

void BM_VideoSendPath(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int count = int(state.range(2));
    // At most 30 pictures are held in memory and reused in a cycle, so 300 frames go through them
    // ten times.
    const std::vector<QImage> frames = makeFrames(width, height, std::min(30, count));
    std::vector<double> ours, bare;
    for (auto _ : state) {
        // Both encoders are new in each iteration and are set up outside the timed stretches.
        HxVpxEncoder encoder;
        FrameStore sink;
        encoder.configure(&sink, width, height, Fps, Bitrate, true);
        BareEncoder reference(width, height);
        for (int i = 0; i < count; ++i) {
            const QImage &frame = frames[std::size_t(i) % frames.size()];
            // Alternate which runs first, so neither gains from the other's warm cache.
            for (int turn = 0; turn < 2; ++turn) {
                const double start = nowMs();
                // On even frames turn 0 runs the wrapper, on odd frames turn 0 runs the bare
                // calls; each side still runs once per frame.
                if ((turn == 0) == (i % 2 == 0)) {
                    encoder.encodeImage(&frame, &sink);
                    // The clock is read before push_back runs, so growth of the vector is not
                    // counted.
                    ours.push_back(nowMs() - start);
                } else {
                    reference.encode(frame);
                    bare.push_back(nowMs() - start);
                }
            }
            // Drops the stored packets outside the timing, so memory does not grow with the frame
            // count.
            sink.frames.clear();
        }
    }
    report(state, ours, bare);
}

void BM_VideoReceivePath(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int count = int(state.range(2));
    const std::vector<QImage> frames = makeFrames(width, height, std::min(30, count));
    // Both decoders read this one stream, encoded once before timing. Its order matters, because
    // VP8 frames can depend on earlier ones.
    FrameStore encoded;
    {
        HxVpxEncoder encoder;
        encoder.configure(&encoded, width, height, Fps, Bitrate, true);
        for (int i = 0; i < count; ++i)
            encoder.encodeImage(&frames[std::size_t(i) % frames.size()], &encoded);
    }
    std::vector<double> ours, bare;
    std::vector<uchar> bareRgb(std::size_t(width) * std::size_t(height) * 3);
    for (auto _ : state) {
        HxVpxDecoder decoder;
        decoder.open();
        RgbOut out;
        vpx_codec_ctx_t reference{};
        vpx_codec_dec_init(&reference, vpx_codec_vp8_dx(), nullptr, 0);
        // Runs over the packets actually stored, not over count, as the two need not be equal.
        for (std::size_t i = 0; i < encoded.frames.size(); ++i) {
            const std::string &frame = encoded.frames[i];
            for (int turn = 0; turn < 2; ++turn) {
                const double start = nowMs();
                if ((turn == 0) == (i % 2 == 0)) {
                    decoder.decode(frame.data(), int(frame.size()), 0, &out);
                    ours.push_back(nowMs() - start);
                    continue;
                }
                vpx_codec_decode(&reference, reinterpret_cast<const uint8_t *>(frame.data()),
                                 unsigned(frame.size()), nullptr, 0);
                vpx_codec_iter_t iter = nullptr;
                // The returned image belongs to the decoder, so it is converted before the next
                // decode call, and within the timed stretch as on the other side.
                while (vpx_image_t *image = vpx_codec_get_frame(&reference, &iter))
                    libyuv::I420ToRAW(image->planes[0], image->stride[0], image->planes[1],
                                      image->stride[1], image->planes[2], image->stride[2],
                                      bareRgb.data(), width * 3, int(image->d_w), int(image->d_h));
                bare.push_back(nowMs() - start);
            }
        }
        // The C context has no destructor, so each iteration must release its own.
        vpx_codec_destroy(&reference);
    }
    report(state, ours, bare);
}

} // namespace

// Arguments are width, height and frame count. One iteration is enough because the body itself
// loops over the frames and collects a sample for each.
BENCHMARK(BM_VideoSendPath)
    ->Args({640, 480, BriefRun::length(300, 2)})
    ->Args({1280, 720, BriefRun::length(150, 2)})
    ->Args({1920, 1080, BriefRun::length(100, 2)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Uses the same sizes and counts as the send path, so the two tables can be read side by side.
BENCHMARK(BM_VideoReceivePath)
    ->Args({640, 480, BriefRun::length(300, 2)})
    ->Args({1280, 720, BriefRun::length(150, 2)})
    ->Args({1920, 1080, BriefRun::length(100, 2)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
