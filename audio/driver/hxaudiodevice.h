#pragma once

#include "audio/driver/ihxdeviceprocessor.h"
#include "audio/graph/hxaudioprocess.h"
#include "audio/graph/hxmediadevice.h"

#include <QList>

#include <array>
#include <atomic>
#include <vector>

class HxAbstractAudio;
class HxAudioBus;
class HxPerformanceDisplayer;

// Where the graph meets the driver: the media device "AUDIO" whose ports are the driver's
// channel groups, and the process that, once per driver period, runs every output bus and
// writes their channels into the driver's outputs. Made by the driver object for every
// loaded driver; GUI thread except processBuffer().
class HxAudioDevice : public HxAudioProcess, public HxMediaDevice, public IHxDeviceProcessor
{
    Q_OBJECT

public:
    static constexpr int MaxWrittenChannels = 1024;
    static constexpr int LeftoverBuffers = 16;

    // Builds the ports from the driver's channels and registers with the media devices.
    HxAudioDevice(HxAbstractAudio *driver, HxObject *owner = nullptr);
    ~HxAudioDevice() override;

    // The work happens in processBuffer(); as a process the device always has output.
    bool process() override;
    // Audio thread. The driver's input buffer of an input pin; null for any other pin.
    float *pinBuffer(HxPinNode *pin) override;
    int pinBufferFrames() const override;

    // GUI thread. The port's bus, made and its driver channels activated on first demand;
    // null for an unknown port.
    HxBus *busForInputPort(const QString &portName) override;
    HxBus *busForOutputPort(const QString &portName) override;
    // Drops the device's references to the bus, deactivates its port's channels and
    // unlinks the port.
    void releaseBus(HxBus *bus) override;

    // Audio thread, once per driver period; wait-free, no allocation.
    void processBuffer() override;
    // GUI thread. Leaves the media devices at once, ahead of its deletion.
    void retire() override;

    // Any thread. While held no process runs, the cycle does not advance and every output
    // is silent.
    // Relaxed: a lone flag that publishes nothing else; a change may take a period to show.
    void setProcessingHeld(bool held) { m_held.store(held, std::memory_order_relaxed); }
    bool isProcessingHeld() const { return m_held.load(std::memory_order_relaxed); }
    // GUI thread, processing suspended. Makes the adapter's buffers for blocks of frames
    // (0 or less frees them), so the callback never allocates.
    void prepareBlockAdapter(int frames);
    int adapterBlockSize() const { return m_adapterBlockSize; }
    int leftoverFill() const { return m_leftoverFill; }

    QList<HxAudioBus *> inputBuses() const { return m_inputBuses; }
    QList<HxAudioBus *> outputBuses() const { return m_outputBuses; }
    HxAbstractAudio *driver() const { return m_driver; }

private:
    void buildPorts();
    HxBus *busForPort(const QString &portName, int direction);
    void processWithBlockAdapter(int blockSize);
    void silenceAllPins(int frames);

    QList<HxAudioBus *> m_inputBuses;
    QList<HxAudioBus *> m_outputBuses;
    HxAbstractAudio *m_driver;
    HxPerformanceDisplayer *m_displayer;
    std::array<std::vector<float>, LeftoverBuffers> m_leftovers;
    std::vector<int> m_outputChannels; // every driver output a port reaches
    std::array<bool, MaxWrittenChannels> m_written{};
    int m_adapterBlockSize = 0;
    int m_leftoverFill = 0;
    std::atomic<bool> m_held{false};
};
