#pragma once

#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/mixer/hxaudiosoloserver.h"
#include "audio/transport/hxtransport.h"
#include "performer/sarvoartaudioprocess.h"
#include "tests/shared/camerafakes.h"
#include "tests/shared/graphrig.h"

#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A fake driver object that reports latencies, as a real interface does, and refuses one
// sample rate that it lists, as some interfaces do with an external clock.
struct LatentAudio : FakeAudio
{
    static constexpr int InputLatency = 64;
    static constexpr int OutputLatency = 100;
    using FakeAudio::FakeAudio;
    int inputLatency() override { return InputLatency; }
    int outputLatency() override { return OutputLatency; }
    bool setSampleRate(double rate) override
    {
        ++rateChanges;
        return rate != refusedRate && FakeAudio::setSampleRate(rate);
    }

    double refusedRate = 0.0;
    int rateChanges = 0;
};

// The performer process with the studio's side replaced: the connection is a switch, the
// studio's audio a constant of the test's choosing, and every sent block is kept.
class StudioProbe : public SarvoArtAudioProcess
{
public:
    static constexpr int MaxSent = 64;

    explicit StudioProbe(IHxCaptureDeviceEnumerator *cameras)
        : SarvoArtAudioProcess(cameras)
    {}

    struct Sent
    {
        int frames = 0;
        int channels = 0;
        std::int64_t position = 0;
        float first[MaxChannels] = {};
    };

    std::atomic<bool> connected{false};
    float studioLevel = 0.0f;
    int studioFrames = -1; // -1: the whole block
    std::vector<Sent> sent = std::vector<Sent>(MaxSent);
    std::atomic<int> sentCount{0};
    std::atomic<int> studioReads{0};

protected:
    bool isStudioConnected() const override { return connected.load(); }
    int readStudio(float **planes, int channels, std::int64_t, int frames,
                   int *channelsOut) override
    {
        studioReads.fetch_add(1);
        for (int c = 0; c < channels; ++c)
            std::fill(planes[c], planes[c] + frames, studioLevel);
        *channelsOut = channels;
        return studioFrames < 0 ? frames : studioFrames;
    }
    void sendBlock(float **planes, int frames, int channels, std::int64_t position) override
    {
        const int n = sentCount.load();
        if (n >= MaxSent)
            return;
        Sent &s = sent[size_t(n)];
        s.frames = frames;
        s.channels = channels;
        s.position = position;
        for (int c = 0; c < channels && c < MaxChannels; ++c)
            s.first[c] = planes[c][0];
        sentCount.store(n + 1);
    }
};

// The engine the performer process lives in: transport, media devices, a fake driver with
// two inputs and stereo out, the solo server and the mixer.
struct PerformerRig
{
    explicit PerformerRig(int frames = 64)
    {
        FakeAudio::Config config;
        config.frames = frames;
        system = std::make_unique<HxAudioSys>(
            nullptr, false, [config](IAudioClient *client, HxObject *) {
                return std::make_unique<LatentAudio>(client, config);
            });
        server = std::make_unique<HxAudioSoloServer>();
        mixer = new HxAudioMixer;
        cameras.add(QStringLiteral("Desk Camera"));
    }
    ~PerformerRig()
    {
        process.reset();
        if (mixer)
            mixer->release();
        server.reset();
        system->deleteDriver();
        system.reset();
    }
    StudioProbe *make()
    {
        process = std::make_unique<StudioProbe>(&cameras);
        return process.get();
    }
    FakeAudio *driver() const { return fakeOf(system.get()); }
    // One period through the whole graph, with these levels on the two inputs.
    void runPeriod(float in1, float in2)
    {
        for (float &s : driver()->inputBuffers[0])
            s = in1;
        for (float &s : driver()->inputBuffers[1])
            s = in2;
        driver()->runDevice();
    }

    HxMediaDevices devices; // before the system, so the device registers
    HxTransport transport;
    std::unique_ptr<HxAudioSys> system;
    std::unique_ptr<HxAudioSoloServer> server;
    HxAudioMixer *mixer = nullptr;
    FakeCameras cameras;
    std::unique_ptr<StudioProbe> process;
};
