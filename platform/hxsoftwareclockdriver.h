#pragma once

#include "platform/hxaudiodriver.h"
#include "platform/hxseqlock.h"

#include <QUuid>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// The driver that is always installed: no hardware, a real-time thread that keeps an
// absolute schedule of one buffer period and calls the host as a sound card would. Its
// inputs give silence, a test tone or the outputs looped back one period later, which lets
// a whole path be run end to end without a sound card.
class HxSoftwareClockDriver : public IHxAudioDriver
{
public:
    enum class InputMode { Silence, TestTone, Loopback };

    struct Config
    {
        int inputs = 2;
        int outputs = 2;
        int preferredBufferSize = 256;
        double sampleRate = 48000.0;
        InputMode inputMode = InputMode::Silence;
        // False makes the driver use the plain buffer callback even when the host offers
        // timing records, so the host's other path runs too.
        bool useTimeInfo = true;
        double toneHz = 440.0;
    };

    static constexpr int MinBufferSize = 32;
    static constexpr int MaxBufferSize = 2048;
    static constexpr int MaxChannels = 64;

    HxSoftwareClockDriver();
    explicit HxSoftwareClockDriver(const Config &config);
    ~HxSoftwareClockDriver() override;

    HxSoftwareClockDriver(const HxSoftwareClockDriver &) = delete;
    HxSoftwareClockDriver &operator=(const HxSoftwareClockDriver &) = delete;

    static QUuid classId();
    static const char *description();

    bool init(void *systemHandle) override;
    void driverName(char name[32]) override;
    std::int32_t driverVersion() override;
    void errorMessage(char text[124]) override;
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t channels(std::int32_t *inputs, std::int32_t *outputs) override;
    std::int32_t latencies(std::int32_t *input, std::int32_t *output) override;
    std::int32_t bufferSize(std::int32_t *minimum, std::int32_t *maximum, std::int32_t *preferred,
                            std::int32_t *granularity) override;
    std::int32_t canSampleRate(double rate) override;
    std::int32_t sampleRate(double *rate) override;
    std::int32_t setSampleRate(double rate) override;
    std::int32_t clockSources(HxClockSource *sources, std::int32_t *count) override;
    std::int32_t setClockSource(std::int32_t index) override;
    std::int32_t samplePosition(HxWide64 *position, HxWide64 *timeStamp) override;
    std::int32_t channelInfo(HxChannelInfo *info) override;
    std::int32_t createBuffers(HxBufferInfo *infos, std::int32_t count, std::int32_t bufferSize,
                               const HxDriverCallbacks *callbacks) override;
    std::int32_t disposeBuffers() override;
    std::int32_t controlPanel() override;
    std::int32_t outputReady() override;

    // Any thread. Periods dropped because the thread woke too late or backed off.
    std::int64_t skippedPeriods() const { return m_skipped.load(std::memory_order_relaxed); }
    // Any thread. Times the thread paused after overrunning many periods in a row.
    std::int64_t backOffs() const { return m_backOffs.load(std::memory_order_relaxed); }

private:
    struct Channel
    {
        bool isInput = false;
        int channel = 0;
        std::vector<float> halves[2];
    };

    void run();
    void fillInputs(int half);

    Config m_config;
    std::atomic<double> m_rate;
    bool m_initialised = false;
    int m_bufferSize = 0;
    HxDriverCallbacks m_callbacks;
    bool m_hostTakesTimeInfo = false;
    std::vector<Channel> m_channels;
    std::vector<int> m_outputOfChannel; // per input channel: index into m_channels, or -1

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    HxSeqLock<HxPeriodStamp> m_stamp;
    std::atomic<std::int64_t> m_skipped{0};
    std::atomic<std::int64_t> m_backOffs{0};
    double m_tonePhase = 0.0;
    HxDriverTimeInfo m_timeInfo;
};
