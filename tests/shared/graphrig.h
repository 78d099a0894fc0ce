#pragma once

#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/driver/iaudioclient.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioprocess.h"

#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

// A driver object without an audio thread: the test runs periods itself with runDevice().
// Drivers named in failing do not load; loadDefaultDriver loads defaultName.
struct FakeAudio : HxAbstractAudio
{
    struct Config
    {
        QStringList names{QStringLiteral("Alpha"), QStringLiteral("Beta"),
                          QStringLiteral("Software Clock")};
        QSet<QString> failing;
        QString defaultName = QStringLiteral("Software Clock");
        int inputs = 2;
        int outputs = 2;
        int frames = 64;
        double rate = 48000.0;
        // A driver that fails brings back the one that ran before, as the real host does.
        bool restorePrevious = false;
    };

    FakeAudio(IAudioClient *client, const Config &c)
        : HxAbstractAudio(client)
        , config(c)
    {
        m_driverNames = config.names;
        m_bufferSize.store(config.frames);
        m_sampleRate.store(config.rate);
        inputBuffers.resize(size_t(config.inputs));
        outputBuffers.resize(size_t(config.outputs));
        for (auto &b : inputBuffers)
            b.assign(size_t(config.frames), 0.0f);
        for (auto &b : outputBuffers)
            b.assign(size_t(config.frames), 0.0f);
    }
    ~FakeAudio() override
    {
        holdProcessing();
        if (deviceProcessor()) {
            if (m_client)
                m_client->audioDeviceAboutToChange();
            deleteDeviceProcessor();
        }
    }

    bool hasDriver() const override { return current >= 0; }
    QString driverName() const override
    {
        return current >= 0 ? config.names.at(current) : QString();
    }
    int driverIndex() const override { return current; }
    bool loadDefaultDriver() override
    {
        attempts << QStringLiteral("default");
        const int index = config.names.indexOf(config.defaultName);
        return index >= 0 && setDriverIndex(index);
    }
    bool setDriverIndex(int index) override
    {
        if (index < 0 || index >= config.names.size())
            return false;
        attempts << config.names.at(index);
        m_loadError.clear();
        holdProcessing();
        if (deviceProcessor()) {
            if (m_client)
                m_client->audioDeviceAboutToChange();
            deleteDeviceProcessor();
        }
        m_inputChannelNames.clear();
        m_channelSets.clear();
        if (config.failing.contains(config.names.at(index))) {
            const int previous = current;
            current = -1;
            if (m_client)
                m_client->audioDeviceChanged();
            releaseProcessing();
            if (config.restorePrevious && previous >= 0)
                setDriverIndex(previous);
            m_loadError = config.names.at(index) + QStringLiteral(" refused to start");
            return false;
        }
        current = index;
        for (int i = 0; i < config.inputs; ++i)
            m_inputChannelNames << QStringLiteral("In %1").arg(i + 1);
        for (int i = 0; i + 1 < config.outputs; i += 2) {
            ChannelSet stereo;
            stereo.kind = QStringLiteral("Stereo");
            stereo.name = i == 0 ? QStringLiteral("Stereo")
                                 : QStringLiteral("Stereo %1+%2").arg(i + 1).arg(i + 2);
            stereo.firstChannel = i;
            stereo.channelCount = 2;
            stereo.channelNames << QStringLiteral("Out %1").arg(i + 1)
                                << QStringLiteral("Out %1").arg(i + 2);
            m_channelSets << stereo;
            for (int j = i; j < i + 2; ++j) {
                ChannelSet mono;
                mono.kind = QStringLiteral("Mono");
                mono.name = QStringLiteral("Out %1").arg(j + 1);
                mono.firstChannel = j;
                mono.channelCount = 1;
                m_channelSets << mono;
            }
        }
        makeDeviceProcessor();
        if (m_client)
            m_client->audioDeviceChanged();
        releaseProcessing();
        return true;
    }
    bool setSampleRate(double rate) override
    {
        m_sampleRate.store(rate);
        return true;
    }
    void setBufferSizeForTest(int frames) { m_bufferSize.store(frames); }
    float *inputChannelBuffer(int channel) override
    {
        return channel >= 0 && channel < int(inputBuffers.size())
                   ? inputBuffers[size_t(channel)].data()
                   : nullptr;
    }
    float *outputChannelBuffer(int channel) override
    {
        return channel >= 0 && channel < int(outputBuffers.size())
                   ? outputBuffers[size_t(channel)].data()
                   : nullptr;
    }
    bool setInputChannelActive(int channel, bool on) override
    {
        activations << QStringLiteral("in%1:%2").arg(channel).arg(on);
        return true;
    }
    bool setOutputChannelActive(int channel, bool on) override
    {
        activations << QStringLiteral("out%1:%2").arg(channel).arg(on);
        return true;
    }

    Config config;
    int current = -1;
    QStringList attempts;
    QStringList activations;
    std::vector<std::vector<float>> inputBuffers;
    std::vector<std::vector<float>> outputBuffers;
};

// The audio system on a fake driver object.
inline std::unique_ptr<HxAudioSys> makeFakeSystem(const FakeAudio::Config &config = {},
                                                  bool startSuspended = false)
{
    return std::make_unique<HxAudioSys>(nullptr, startSuspended,
                                        [config](IAudioClient *client, HxObject *) {
                                            return std::make_unique<FakeAudio>(client, config);
                                        });
}

inline FakeAudio *fakeOf(HxAudioSys *system)
{
    return static_cast<FakeAudio *>(system->driver());
}

// Writes base + channel everywhere (or a ramp) and counts its runs.
class ConstantProcess : public HxAudioProcess
{
public:
    explicit ConstantProcess(float value, int busType = HxAudioBuffer::Stereo)
        : m_value(value)
    {
        setBusType(busType);
    }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        // Relaxed: a counter the test reads after joining.
        runs.fetch_add(1, std::memory_order_relaxed);
        HxAudioBuffer *out = outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c) {
            float *samples = out->channel(c);
            for (int i = 0; i < out->frameCount(); ++i)
                samples[i] = m_value + float(c);
        }
        // Relaxed: a lone switch.
        endProcess(enabled.load(std::memory_order_relaxed));
        return hasOutput();
    }
    std::atomic<int> runs{0};
    std::atomic<bool> enabled{true};

private:
    float m_value;
};

// Mixes its sources as every process does, then multiplies by a gain.
class GainProcess : public HxAudioProcess
{
public:
    explicit GainProcess(float gain)
        : m_gain(gain)
    {
        setBusType(HxAudioBuffer::Stereo);
    }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        const bool out = pullSources();
        HxAudioBuffer *buffer = outputBuffer();
        for (int c = 0; c < buffer->channelCount(); ++c) {
            float *samples = buffer->channel(c);
            for (int i = 0; i < buffer->frameCount(); ++i)
                samples[i] *= m_gain;
        }
        endProcess(out);
        return out;
    }

private:
    float m_gain;
};

// Sends one ramp across cycles: sample k of the stream has the value k (modulo 2^20, so
// every value stays exact) on both channels, whatever the block size.
class RampProcess : public HxAudioProcess
{
public:
    static constexpr int Wrap = 1 << 20;

    RampProcess() { setBusType(HxAudioBuffer::Stereo); }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        HxAudioBuffer *out = outputBuffer();
        blockStart = next;
        for (int i = 0; i < out->frameCount(); ++i) {
            out->channel(0)[i] = float(next);
            out->channel(1)[i] = float(next);
            next = (next + 1) % Wrap;
        }
        endProcess(true);
        return true;
    }
    int next = 0;
    int blockStart = 0;
};
