#pragma once

#include "platform/hxaudiodriver.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class HxScriptedDriver;

// What a scripted driver answers, and the log of what it was asked. The test keeps the
// script; the driver made from it may be created and destroyed by the host any number of
// times, and reports each of its calls here in order.
struct HxDriverScript
{
    QByteArray name = "Scripted";
    std::int32_t version = 1;
    bool initResult = true;
    QByteArray errorText = "Scripted failure";
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    std::int32_t channelsResult = HxDriverResult::Ok;
    std::int32_t inputLatency = 0;
    std::int32_t outputLatency = 0;
    std::int32_t bufferSizeResult = HxDriverResult::Ok;
    std::int32_t minimumBufferSize = 32;
    std::int32_t maximumBufferSize = 2048;
    std::int32_t preferredBufferSize = 64;
    std::int32_t granularity = -1;
    std::int32_t createBuffersResult = HxDriverResult::Ok;
    // More buffer records than this fail with NoMemory; negative: no limit.
    int maximumBuffers = -1;
    std::int32_t startResult = HxDriverResult::Ok;
    std::int32_t controlPanelResult = HxDriverResult::Ok;
    double sampleRate = 48000.0;
    QList<double> sampleRates{44100.0, 48000.0};
    // Sample types by channel; channels beyond the list report 32-bit little-endian floats.
    QVector<std::int32_t> inputTypes;
    QVector<std::int32_t> outputTypes;
    // Channels whose information query fails.
    QSet<int> refusedInputInfo;
    QSet<int> refusedOutputInfo;
    // Channel names by channel; "In n" / "Out n" beyond the list.
    QStringList inputNames;
    QStringList outputNames;
    QStringList clockSources{QStringLiteral("Internal")};
    int currentClockSource = 0;
    std::int32_t samplePositionResult = HxDriverResult::Ok;
    std::int32_t outputReadyResult = HxDriverResult::NotPresent;
    // Whether runPeriod() uses the timing-record callback (when the host supports it).
    bool useTimeInfo = true;
    // False keeps the per-period calls out of the log, so a period allocates nothing.
    bool logPeriods = true;

    // Stamps for the coming periods, oldest first; when none are left each period moves
    // the position by one buffer and the time by one period.
    struct Stamp
    {
        std::uint64_t position = 0;
        std::uint64_t systemTime = 0;
    };
    QList<Stamp> stamps;

    // The driver currently alive, if any.
    HxScriptedDriver *live = nullptr;
    int created = 0;

    void append(const QString &entry);
    QStringList log() const;
    void clearLog();

private:
    mutable QMutex m_logMutex;
    QStringList m_log;
};

// A driver with no thread of its own: the test runs each buffer period with runPeriod().
class HxScriptedDriver : public IHxAudioDriver
{
public:
    explicit HxScriptedDriver(std::shared_ptr<HxDriverScript> script);
    ~HxScriptedDriver() override;

    HxScriptedDriver(const HxScriptedDriver &) = delete;
    HxScriptedDriver &operator=(const HxScriptedDriver &) = delete;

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

    // Runs one buffer period on the calling thread; false when not started.
    bool runPeriod();
    // Sends a reset request to the host, as a driver whose settings changed does.
    std::int32_t requestReset();
    // Sends any message to the host.
    std::int32_t sendMessage(std::int32_t selector, std::int32_t value);
    // Tells the host its sample rate changed, as a driver switched from outside does.
    void reportSampleRate(double rate);

    bool isStarted() const { return m_started; }
    int bufferCount() const { return int(m_buffers.size()); }
    std::int32_t bufferFrames() const { return m_bufferSize; }
    // The driver's half-buffer of a channel, null when it has none.
    void *buffer(bool isInput, int channel, int half) const;
    static int bytesPerSample(std::int32_t sampleType);

private:
    struct Buffer
    {
        bool isInput = false;
        int channel = 0;
        std::vector<unsigned char> halves[2];
    };
    std::int32_t typeOf(bool isInput, int channel) const;
    void logCall(const QString &entry);

    std::shared_ptr<HxDriverScript> m_script;
    HxDriverCallbacks m_callbacks;
    std::vector<Buffer> m_buffers;
    std::int32_t m_bufferSize = 0;
    bool m_started = false;
    std::uint64_t m_period = 0;
    std::uint64_t m_position = 0;
    std::uint64_t m_time = 1000000000;
    HxDriverTimeInfo m_timeInfo;
};
