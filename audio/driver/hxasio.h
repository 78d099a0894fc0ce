#pragma once

#include "audio/driver/asiosampleformat.h"
#include "audio/driver/hxabstractaudio.h"
#include "core/hxobject.h"
#include "platform/hxaudiodriver.h"
#include "platform/hxseqlock.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <utility>

class AsioDriverList;

// One driver channel: the driver's two half-buffers, the graph's float arrays and how many
// users want the channel.
struct AsioChannelState
{
    void *driverBuffers[2] = {nullptr, nullptr}; // owned by the driver
    std::unique_ptr<float[]> floats[2];
    AsioSampleFormat format;
    int channel = 0;
    // Read by the callback while the GUI thread may count users up or down.
    std::atomic<int> activation{0};
    // Active because the host made it so (a stereo partner, the default outputs), not
    // because anyone asked.
    bool defaultActivated = false;
};

// Hosts one installed driver at a time: loads and unloads it, decides which channels get
// buffers, runs every buffer period on the audio thread and hands it to the device
// processor. GUI thread unless stated.
class HxAsio : public QThread, public HxAbstractAudio, public HxObject
{
    Q_OBJECT

public:
    static constexpr int MaxChannels = 256;

    // driverList: the installed drivers; null reads the program's registry. The list is
    // owned from here on.
    explicit HxAsio(IAudioClient *client, HxObject *owner = nullptr,
                    std::unique_ptr<AsioDriverList> driverList = nullptr);
    ~HxAsio() override;

    // Any thread. The live driver object, null when none.
    static HxAsio *instance();

    bool hasDriver() const override;
    int driverIndex() const override;
    QString driverName() const override;
    bool loadDefaultDriver() override;
    bool setDriverIndex(int index) override;
    // Unloads the current driver and loads the same one again.
    bool resetDriver();
    bool loadFirstWorkingDriver();
    void unloadDriver();
    AsioDriverList *driverList() const { return m_driverList.get(); }

    bool isInputChannelActive(int channel) const override;
    bool setInputChannelActive(int channel, bool on) override;
    bool isOutputChannelActive(int channel) const override;
    bool setOutputChannelActive(int channel, bool on) override;
    // Audio thread only, during a period; null for a channel without buffers.
    float *inputChannelBuffer(int channel) override;
    float *outputChannelBuffer(int channel) override;
    int inputChannelCount() const { return m_inputCount.load(); }
    int outputChannelCount() const { return m_outputCount.load(); }
    bool isDefaultActivated(bool isInput, int channel) const;
    int activationCount(bool isInput, int channel) const;

    int clockSourceCount() override;
    QStringList clockSourceNames() override;
    int currentClockSource() override;
    bool setClockSource(int index) override;
    int sampleRateCount() override;
    bool setSampleRate(double rate) override;
    int inputLatency() override;
    int outputLatency() override;
    bool showControlPanel() override;
    bool hasControlPanel() const override;

    // Any thread.
    double samplePosition() const override;
    double systemTimeNs() const override;
    // Any thread. Position and time of one and the same period.
    void timeStamp(double *position, double *systemTime) const;
    int timeFallbackCount() const { return m_timeFallbacks.load(); }
    int positionFallbackCount() const { return m_positionFallbacks.load(); }
    bool isResetRequested() const { return m_resetRequested.load(); }

    // Callbacks of the running driver, on its thread.
    static void bufferSwitch(std::int32_t half, std::int32_t directProcess);
    static void sampleRateDidChange(double rate);
    static std::int32_t asioMessage(std::int32_t selector, std::int32_t value, void *message,
                                    double *opt);
    static HxDriverTimeInfo *bufferSwitchTimeInfo(HxDriverTimeInfo *info, std::int32_t half,
                                                  std::int32_t directProcess);

    // Any thread.
    static bool sampleFormatOf(AsioSampleFormat &format, int asioType);

    // Audio thread only; wait-free.
    void processBuffer(int half);
    void updateTimeInfo(const HxWide64 &timeStamp, const HxWide64 &position, int half,
                        int directProcess);
    void convertInputChannel(AsioChannelState &channel);
    void convertOutputs();

signals:
    // Emitted on the thread that relays the driver's reset request, never the audio thread.
    void resetRequestSignal();

public slots:
    void resetEvent();

protected:
    void run() override;

private:
    // Input and output latency in frames; 0 and 0 without a driver.
    std::pair<int, int> latencies();
    bool initDriver();
    bool createBuffers();
    void releaseBuffers();
    bool startDriver();
    void stopForReset();
    // Gives up a driver whose buffers could not be set up again: nothing of it stays open.
    // Its device processor goes, and the client hears that no driver is loaded, from the
    // event loop (finishAbandoning), or at once when anything else is loaded or unloaded.
    void abandonDriver();
    void finishAbandoning();
    void disposeAbandonedDevice();
    // The one way down from a driver: stops it and gives its buffers back; exitDriver also
    // ends an initialised driver and unloadLibrary lets it go; then everything learnt from
    // it (channel counts, names, sets, the device processor) is forgotten.
    void takeDownDriver(bool exitDriver, bool unloadLibrary);
    bool setChannelActive(AsioChannelState *table, int count, int channel, bool on);
    void freeFloatArrays();
    void zeroOutputs(int half);
    void publishTime(double position, double systemTime);
    void buildChannelSets();

    std::unique_ptr<AsioDriverList> m_driverList;
    std::unique_ptr<IHxDeviceProcessor> m_abandonedDevice;
    // Why the last initialisation failed.
    QString m_initError;
    QMutex m_runLoopMutex;
    QMutex m_stopMutex;
    QWaitCondition m_runLoopCondition;

    std::atomic<int> m_half{0};
    std::atomic<int> m_inputCount{0};
    std::atomic<int> m_outputCount{0};
    bool m_converted[MaxChannels] = {}; // audio thread only
    bool m_loaded = false;
    bool m_started = false;
    bool m_buffersCreated = false;
    std::atomic<bool> m_outputReadySupported{false};
    std::atomic<bool> m_runFlag{false};
    std::atomic<bool> m_resetRequested{false};

    AsioChannelState m_inputs[MaxChannels];
    AsioChannelState m_outputs[MaxChannels];

    // The stored position and time, published together.
    struct StoredTime
    {
        double position = 0.0;
        double systemTime = 0.0;
    };
    HxSeqLock<StoredTime> m_storedTime;
    std::atomic<int> m_timeFallbacks{0};
    std::atomic<int> m_positionFallbacks{0};
    HxDriverTimeInfo m_lastTimeInfo; // audio thread only
};
