#pragma once

#include "audio/graph/hxbus.h"
#include "audio/graph/ihxaudiosource.h"
#include "audio/graph/iperformancemeasurement.h"

#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>

class HxAudioBuffer;
class HxAudioPort;
class HxAudioSys;
class HxPinNode;
class IHxAudioProcessObserver;

// A node of the pull graph. Once per audio cycle a consumer asks it for its block: the
// first request in a cycle pulls the sources of port 0, mixes them into the output buffer
// and runs the insert chain; later requests in the same cycle answer the stored result.
//
// Threads: process(), beginProcess(), endProcess() and pullSources() run on the audio
// thread (wait-free, no allocation). Everything that changes sources, inserts or bus type
// runs on the GUI thread under lock(); whatever reallocates a buffer runs inside the audio
// system's suspend bracket, because consumers may be copying that buffer.
class HxAudioProcess : public HxBus, public IPerformanceMeasurement, public IHxAudioSource
{
    Q_OBJECT

public:
    static constexpr int LockWaitLogMs = 500;

    explicit HxAudioProcess(HxMediaDevice *device = nullptr, HxObject *owner = nullptr);
    ~HxAudioProcess() override;

    // Audio thread only; wait-free.
    virtual bool beginProcess();
    virtual void endProcess(bool hasOutput);
    // Whether the process has output this cycle; the output buffer holds it.
    virtual bool process();
    virtual bool pullSources();

    // GUI thread, inside the suspend bracket (the audio system calls these).
    virtual void audioSettingsChanged();
    virtual void bufferSizeChanged();
    virtual int blockSize() const;
    virtual void sampleRateChanged();
    // Any thread. The audio system's rate, 48000 without one.
    virtual double sampleRate() const;
    virtual void setBlockSize(int frames);

    // GUI thread. While locked the audio thread skips the process; the first lock waits
    // for a running cycle to leave it (logging after 500 ms). It gives up only on a driver
    // period that outlives the driver's own suspension wait (the driver is then taken as
    // stalled). Nested locks and locks of an idle process return at once.
    virtual void lock();
    virtual void unlock();
    // Audio thread: the output was asked for more than once this cycle.
    virtual bool isOutputShared() const;
    // Any thread.
    virtual void setDisabled(bool disabled);
    // Mixer thread; nothing here.
    virtual void backgroundWork();
    // Audio thread. The samples of an input pin: the output channel numbered by its driver
    // channel here; null for other pins.
    virtual float *pinBuffer(HxPinNode *pin);
    // Audio thread. How many frames pinBuffer() arrays hold.
    virtual int pinBufferFrames() const;

    // Insert chain, GUI thread. A negative or too large index appends.
    virtual void insertProcess(HxAudioProcess *insert, int index = -1);
    virtual void removeInsertAt(int index, bool deleteIt);
    virtual void removeInsert(HxAudioProcess *insert, bool deleteIt);
    virtual void removeAllInserts(bool deleteIt);
    QList<HxAudioProcess *> inserts() const { return m_inserts; }

    // Bus type, GUI thread. A change of a buffer that has channels happens inside the audio
    // system's suspend bracket, opened here when the caller has not. Returns the buffer's
    // type (0 without).
    virtual int setBusType(int type);
    // Widens the output to hold the widest source; never narrows.
    virtual void adaptBusType();
    virtual int channelCount() const;
    virtual int sourceChannelCount() const;
    virtual void setBusFlag1(bool on);
    virtual void setBusFlag2(bool on);
    virtual bool busFlag1() const;
    virtual bool busFlag2() const;

    // Observer: nothing attaches one yet.
    virtual HxAudioProcess *setObserver(IHxAudioProcessObserver *observer);
    virtual void clearObserver();
    virtual IHxAudioProcessObserver *observer() const;
    virtual void setObserving(bool on);
    virtual void control(int what, int index, double value, void *data);

    virtual int x() const;
    virtual void setX(int x);
    virtual int y() const;
    virtual void setY(int y);
    virtual QList<HxAudioPort *> inputPorts() const;
    virtual void rebuildInsertChain();

    // IHxAudioSource. A process cannot be its own source.
    void addSource(HxAudioProcess *source, bool takeBusType = true, int port = 0) override;
    void removeSource(HxAudioProcess *source, int port = -1) override;
    void removeAllSources(int port = -1) override;
    int sourceCount(int port = -1) const override;
    QList<HxAudioProcess *> sources(int port = 0) const override;
    bool hasSource(HxAudioProcess *source) const override;
    void sourceDestroyed(HxAudioProcess *source) override;
    void sinkDestroyed(HxAudioProcess *sink) override;
    void setOwnsSources(bool owns) override;
    void setOwnsInserts(bool owns) override;

    // Node identity and attributes ("iD", "x", "y", "busType").
    void setName(const QString &name) override;
    bool saveAttributes(QDomElement node, QDomElement properties) override;
    bool loadAttributes(QDomElement node, QDomElement properties) override;

    HxAudioBuffer *outputBuffer() const { return m_output.get(); }
    int busType() const;
    float *outputChannel(int index) const;
    float **outputChannels() const;
    void clearOutput();
    void copyOutputOf(HxAudioProcess *other);
    int iD() const { return m_iD; }
    void setID(int id) { m_iD = id; }

    // GUI thread with processing held: the cycle counter starts again, so the cycle this
    // process last ran in must not make it answer an old block.
    void forgetLastCycle();
    // Any thread; for diagnostics and tests.
    bool isRunning() const { return m_running.load() > 0; }
    int lockCount() const { return m_lockCount.load(); }
    bool isDetached() const { return m_detached; }

signals:
    void sourceAddedSignal(HxAudioProcess *sink, HxAudioProcess *source);
    void sourceRemovedSignal(HxAudioProcess *sink, HxAudioProcess *source);
    void processNameChanged(HxAudioProcess *process);

protected:
    // Takes the process out of the graph for good; the destructor calls it, a subclass may
    // call it earlier while it is still whole.
    void detachFromGraph();
    // Audio thread. Runs the insert chain after the own block was made (hasOutput), and
    // answers whether the chain produced output.
    bool runInsertChain(bool hasOutput);
    HxAudioSys *audioSystem() const { return m_audioSys; }
    // Relaxed: a lone flag of the current cycle.
    void setHasOutput(bool on) { m_hasOutput.store(on, std::memory_order_relaxed); }
    bool hasOutput() const { return m_hasOutput.load(std::memory_order_relaxed); }
    HxAudioPort *portAt(int index) const;

private:
    std::unique_ptr<HxAudioBuffer> m_output;
    QList<HxAudioProcess *> m_inserts;
    QList<HxAudioPort *> m_ports;
    HxAudioSys *m_audioSys = nullptr;
    HxAudioProcess *m_lastInsert = nullptr;
    IHxAudioProcessObserver *m_observer = nullptr;
    double m_lastSampleRate = 0.0;
    int m_lastBlockSize = 0;
    int m_blockSize = 0;
    int m_x = 0;
    int m_y = 0;
    int m_iD = 0;
    // Relaxed: only the audio thread writes it while it runs the process, and the GUI
    // thread writes it only with processing held.
    std::atomic<std::int64_t> m_lastCycle{-1};
    std::atomic<int> m_lockCount{0};
    // A depth, not a flag: an insert pulls its host again inside the host's own run.
    std::atomic<int> m_running{0};
    std::atomic<bool> m_hasOutput{false};
    std::atomic<bool> m_outputShared{false};
    std::atomic<bool> m_disabled{false};
    bool m_inInsertChain = false; // audio thread only
    bool m_ownsSources = false;
    bool m_ownsInserts = true;
    bool m_busFlag1 = false;
    bool m_busFlag2 = false;
    bool m_observing = false;
    bool m_adapting = false;
    bool m_changingSize = false;
    bool m_detached = false;
};

Q_DECLARE_METATYPE(HxAudioProcess *)
