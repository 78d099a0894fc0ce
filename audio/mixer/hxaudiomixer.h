#pragma once

#include "core/hxobject.h"
#include "core/hxsingleton.h"
#include "platform/hxloopwake.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

class HxAudioChannel;
class HxAudioDevice;
class HxAudioProcess;
class HxBus;
class HxBusNode;
class QTimer;
class QTimerEvent;

// The mixer module: owns the mixer channels, keeps the default channels wired to the audio
// device's first ports (or the output port the user chose), lets the channels' meters fall
// every 50 ms on the GUI thread, and runs a thread that gives the processes on its work
// list their background work every 35 ms while a transport exists.
//
// Threads: everything is GUI thread except threadWork(), which runs on the mixer's own
// thread. The channel and work lists are changed and walked under one recursive mutex.
class HxAudioMixer : public QThread, public HxObject, public HxSingleton<HxAudioMixer>
{
    Q_OBJECT

public:
    static constexpr double DefaultFallOffStep = 0.04;
    static constexpr int MeterIntervalMs = 50;
    static constexpr int WorkIntervalMs = 35;
    static constexpr int StopWaitMs = 3000;

    // Registers with the audio system, connects to the audio device and starts the thread.
    explicit HxAudioMixer(HxObject *owner = nullptr);
    // Stops the thread before anything else goes, then removes every channel.
    ~HxAudioMixer() override;

    // Channels. A null channel is made with kind and owner; the mixer holds one reference
    // to each listed channel. The first kind-1 and kind-2 channels become the defaults.
    HxAudioChannel *addChannel(HxAudioChannel *channel, int kind, HxObject *owner);
    // Inside the audio system's bracket; a default channel is replaced by the next of its
    // kind.
    void removeChannel(HxAudioChannel *channel);
    QList<HxAudioChannel *> channels() const;
    HxAudioChannel *defaultInputChannel() const;
    HxAudioChannel *defaultOutputChannel() const;
    // "Default Stereo Output", playing through the audio device's first output port; made
    // once, and only when the device has such a port.
    void createDefaultOutputChannel();

    // Re-attaches the default channels to the audio device's first ports; the audio system
    // calls it after every driver change.
    void connectAudioDevice();
    // The audio device's port that plays the default output channel; null when none.
    HxBusNode *defaultOutputPort() const;
    // "Device: Port" of that port; empty when there is none.
    QString outputPortName() const;
    // Moves the default output channel to the named output port, with the driver object
    // suspended around the rewiring. Returns the output bus; null for an empty or unknown
    // name or without an audio system.
    HxBus *setOutputPort(const QString &fullName);
    // Release the previous bus, retain the new one.
    void setOutputBus(HxBus *bus);
    void setInputBus(HxBus *bus);
    HxBus *outputBus() const { return m_outputBus; }
    HxBus *inputBus() const { return m_inputBus; }

    // Processes whose backgroundWork() the mixer thread calls every WorkIntervalMs while
    // there is at least one; nothing in the program adds one yet. Any thread.
    void addWorkProcess(HxAudioProcess *process);
    void removeWorkProcess(HxAudioProcess *process);

    // GUI thread. One meter step on every channel; the meter timer calls it.
    void fallOffMeters();
    double fallOffStep() const { return m_fallOffStep; }

public slots:
    // Mixer thread.
    void threadWork();

signals:
    void mixerChannelsHaveChanged();
    void mixerDefaultOutputChannelChanged();

protected:
    void run() override;
    void timerEvent(QTimerEvent *event) override;

private:
    static bool hasTransport();

    // Mixer thread: runs the work timer only while the work list holds a process.
    void followWorkList(QTimer &timer);

    mutable std::recursive_mutex m_mutex; // guards m_channels and m_workList
    QList<HxAudioChannel *> m_channels;
    QList<HxAudioProcess *> m_workList;
    // Tells the mixer thread's loop that the work list changed.
    HxLoopWake m_workWake;
    QPointer<HxAudioChannel> m_defaultInput;
    QPointer<HxAudioChannel> m_defaultOutput;
    QPointer<HxAudioDevice> m_audioDevice;
    HxBus *m_outputBus = nullptr;
    HxBus *m_inputBus = nullptr;
    double m_fallOffStep = DefaultFallOffStep;
    int m_meterTimer = 0;
    std::atomic<bool> m_threadEnded{false};
};
