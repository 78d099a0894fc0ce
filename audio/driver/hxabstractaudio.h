#pragma once

#include "audio/graph/hxbusnode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class IAudioClient;
class IHxDeviceProcessor;

// A selectable group of output channels.
struct ChannelSet
{
    QStringList channelNames;
    QString kind; // "Stereo" or "Mono"
    QString name;
    int direction = HxBusNode::Output;
    int channelCount = 0;
    int firstChannel = 0;

    void addChannelName(const QString &channel) { channelNames << channel; }
};

// The audio-driver object as the audio system uses it, with a default for every operation.
// GUI thread unless stated.
class HxAbstractAudio
{
public:
    // Makes the device processor for a freshly loaded driver.
    using DeviceFactory = std::function<std::unique_ptr<IHxDeviceProcessor>(HxAbstractAudio *)>;

    explicit HxAbstractAudio(IAudioClient *client);
    virtual ~HxAbstractAudio();

    HxAbstractAudio(const HxAbstractAudio &) = delete;
    HxAbstractAudio &operator=(const HxAbstractAudio &) = delete;

    // Drivers.
    virtual bool hasDriver() const;
    virtual bool hasSeparateInputDriver() const;
    virtual bool loadDefaultDriver();
    virtual QStringList driverNames() const;
    virtual QString driverName() const;
    virtual int driverIndex() const;
    virtual bool setDriverName(const QString &name);
    virtual bool setDriverIndex(int index);
    virtual bool loadFallbackDriver();
    virtual QStringList inputDriverNames() const;
    virtual QString inputDriverName() const;
    virtual int inputDriverIndex() const;
    virtual bool setInputDriverName(const QString &name);
    virtual bool setInputDriverIndex(int index);
    // Why the driver setDriverIndex was last asked for did not load, in the driver's own
    // words where it gave any (plain text from outside the program); empty when it loaded.
    QString loadError() const { return m_loadError; }

    // Channels. The buffers are audio thread only, for the period being processed.
    virtual bool isInputChannelActive(int channel) const;
    virtual bool setInputChannelActive(int channel, bool on);
    virtual float *inputChannelBuffer(int channel);
    virtual QStringList inputChannelNames() const;
    virtual QString infoText() const;
    virtual bool isOutputChannelActive(int channel) const;
    virtual bool setOutputChannelActive(int channel, bool on);
    virtual float *outputChannelBuffer(int channel);
    virtual QList<ChannelSet> channelSets() const;

    // Clock sources and rates.
    virtual QStringList clockSourceNames();
    virtual int clockSourceCount();
    virtual bool setClockSource(int index);
    virtual int currentClockSource();
    virtual QStringList sampleRateNames();
    virtual int sampleRateCount();
    // Any thread.
    virtual double sampleRate() const;
    virtual bool setSampleRate(double rate);
    virtual int sampleRateIndex();
    virtual double sampleRateAt(int index);
    virtual int inputLatency();
    virtual int outputLatency();

    virtual bool showControlPanel();
    virtual bool hasControlPanel() const;

    // Any thread. Position (frames) and system time (ns) of the period being processed or
    // the last one.
    virtual double samplePosition() const;
    virtual double systemTimeNs() const;

    // The audio system's outermost suspend bracket. Suspending returns only when no buffer
    // period is running any more.
    virtual void setSuspended(bool suspended);

    // Buffer sizes (no driver here lets them be chosen).
    virtual bool canSelectBufferSize() const;
    virtual bool resetBufferSize();
    virtual QStringList bufferSizeNames() const;
    virtual QString bufferSizeName() const;
    virtual int bufferSizeIndex() const;
    virtual bool setBufferSizeIndex(int index);
    virtual bool setBufferSizeName(const QString &name);

    virtual void announceDeviceChange();
    // Any thread.
    virtual int bufferSize() const;
    // Runs one period of the device processor on the calling thread; nothing calls it.
    virtual void runDevice();

    // Installs the maker of device processors; without one a loaded driver runs silence.
    void setDeviceFactory(DeviceFactory factory);
    // GUI thread.
    IHxDeviceProcessor *deviceProcessor() const;
    // Any thread. Processing is off for either reason: the audio system's bracket or the
    // driver object's own operation.
    bool isSuspended() const;
    bool isSuspendedBySystem() const { return m_suspended.load(); }
    int busyCount() const { return m_busy.load(); }

    // GUI thread. The wait of a suspension: 20 ms steps until no period runs, at most 201
    // of them and at most 3 s of driver time. A period still running then has stopped
    // mid-way (a hung server): the driver is taken as stalled, the wait gives up (false)
    // and later waits do not wait for that period again. Whatever such a period may still
    // use is kept rather than freed (see keepOrFree), so the caller may go on.
    bool waitForIdle();
    // Any thread. A period outlived the suspension's wait and was not seen ended since.
    bool isStalled() const { return m_stalled.load(); }
    // Any thread. The stalled period is still running.
    bool isStuck() const;
    // Any thread. The suspension's wait: steps of stepMs (201 of 20 ms unless set; tests
    // shorten it). Non-positive values restore the defaults.
    static void setIdleWaitLimits(int steps, int stepMs);
    // Any thread. How long the suspension's wait lasts at most, in ms of sleep.
    static int idleWaitMs();

protected:
    // The driver object's own reason to suspend (switching, channel activation). It is
    // kept apart from the audio system's bracket so that finishing an operation never
    // resumes processing inside that bracket. Both wait like setSuspended(true).
    void holdProcessing();
    void releaseProcessing();
    bool isHeld() const { return m_held.load(); }

    // GUI thread, with processing suspended or held.
    void makeDeviceProcessor();
    void deleteDeviceProcessor();
    // GUI thread. The device processor, no longer reachable by a period, for the caller to
    // dispose of later (with keepOrFree); null without one.
    std::unique_ptr<IHxDeviceProcessor> takeDeviceProcessor();
    // GUI thread. Frees what a period may use, unless the stalled period still runs: then
    // it is kept until no period runs, and never freed if that period still runs when
    // this object goes.
    void keepOrFree(std::unique_ptr<IHxDeviceProcessor> device);
    void keepOrFree(std::unique_ptr<float[]> samples);
    // Audio thread, once the graph has run: true when the period may go on to write the
    // driver's buffers, until endPeriod(); false when a suspension gave up waiting for it
    // (it stalled), and the buffers may belong to another driver by now. Never waits.
    bool claimPeriodEnd();
    void endPeriod() { m_periodClaim.store(PeriodClaim::Open); }
    // Audio thread. The device processor for this period, null without one.
    IHxDeviceProcessor *currentDevice() const
    {
        // acquire: the processor was fully built before it was published.
        return m_device.load(std::memory_order_acquire);
    }

    static const QList<int> &candidateRates();
    static QString fallbackDriverName();

    std::atomic<double> m_sampleRate{48000.0};
    QList<int> m_sampleRates;
    QList<ChannelSet> m_channelSets;
    QStringList m_driverNames;
    QStringList m_inputDriverNames;
    QStringList m_inputChannelNames;
    QString m_infoText;
    QString m_loadError;
    IAudioClient *m_client = nullptr;
    std::atomic<int> m_bufferSize{1024};
    // Periods being processed right now; raised by the callback before it looks at
    // anything else, so a suspension that sees 0 knows no period can still be using what
    // it is about to change.
    std::atomic<int> m_busy{0};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_held{false};

private:
    void freeKeptIfIdle();

    // Who decides about the running period's end: the period itself, once the graph has
    // run (Finishing), or a suspension that gives up on it (Abandoned). Whoever changes it
    // from Open first decides.
    enum PeriodClaim { Open, Finishing, Abandoned };

    std::atomic<bool> m_stalled{false};
    std::atomic<int> m_periodClaim{Open};
    std::vector<std::unique_ptr<IHxDeviceProcessor>> m_keptDevices;
    std::vector<std::unique_ptr<float[]>> m_keptSamples;
    DeviceFactory m_deviceFactory;
    std::unique_ptr<IHxDeviceProcessor> m_deviceOwner;
    std::atomic<IHxDeviceProcessor *> m_device{nullptr};
};
