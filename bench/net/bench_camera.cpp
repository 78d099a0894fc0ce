// One 640 x 480 bottom-up RGB24 picture through the camera's capture-thread path (checks,
// the camera mutex, the upright copy into the picture the GUI thread does not hold, delivery
// to a receiver and the rate estimate), timed frame by frame beside the bare libyuv copy of
// the same picture, rows turned, in the same run. The GUI thread's pull is simulated
// every other frame, so the two pictures take turns. Reports both times per frame, their
// ratio and heap allocations per frame.
#include "bench/allocationcounter.h"

#include "net/pictures/hxcamera.h"
#include "net/pictures/hxframereceiver.h"
#include "platform/ihxcapturedeviceenumerator.h"
#include "platform/ihxcapturesource.h"

#include <QImage>

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>

#include <chrono>
#include <vector>

namespace {

constexpr int Width = 640;
constexpr int Height = 480;
constexpr int Stride = Width * 3;

class NoCameras : public IHxCaptureDeviceEnumerator
{
public:
    QStringList friendlyNames() override { return {}; }
    std::unique_ptr<IHxCaptureSource> createSource(int) override { return nullptr; }
};

class Receiver : public HxFrameReceiver
{
public:
    void imageReady(QImage *) override { ++images; }
    long images = 0;
};

void BM_CameraFrame(benchmark::State &state)
{
    std::vector<uchar> source(std::size_t(Stride) * Height);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = uchar(i * 31 + i / Stride);
    std::vector<uchar> bare(std::size_t(Stride) * Height);

    NoCameras cameras;
    HxCamera camera(nullptr, &cameras);
    Receiver receiver;
    camera.addFrameReceiver(&receiver);
    CapturedFrame frame;
    frame.data = source.data();
    frame.byteCount = int(source.size());
    frame.stride = Stride;
    frame.width = Width;
    frame.height = Height;
    frame.format = CapturedFrame::Rgb24;
    // Warm up: both pictures exist before counting starts.
    for (int i = 0; i < 4; ++i) {
        camera.processFrame(frame);
        camera.currentImage();
    }

    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double, std::nano> cameraTime{0};
    std::chrono::duration<double, std::nano> bareTime{0};
    long frames = 0;
    const long allocationsBefore = BenchAllocations::count();
    for (auto _ : state) {
        const auto start = Clock::now();
        camera.processFrame(frame);
        const auto middle = Clock::now();
        libyuv::CopyPlane(source.data(), Stride, bare.data(), Stride, Stride, -Height);
        benchmark::DoNotOptimize(bare.data());
        const auto end = Clock::now();
        cameraTime += middle - start;
        bareTime += end - middle;
        if (++frames % 2 == 0)
            benchmark::DoNotOptimize(camera.currentImage());
    }
    const long allocations = BenchAllocations::count() - allocationsBefore;
    camera.removeFrameReceiver(&receiver);
    state.counters["camera_us_per_frame"] = cameraTime.count() / 1000.0 / double(frames);
    state.counters["libyuv_us_per_frame"] = bareTime.count() / 1000.0 / double(frames);
    state.counters["x_libyuv"] = cameraTime.count() / bareTime.count();
    state.counters["allocs_per_frame"] = double(allocations) / double(frames);
}

} // namespace

BENCHMARK(BM_CameraFrame);

BENCHMARK_MAIN();
