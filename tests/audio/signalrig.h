#pragma once

#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioprocess.h"
#include "tests/shared/graphrig.h"

#include <functional>
#include <utility>

// Plays a signal given sample by sample (channel, index in the stream), continuous across
// blocks, as the source of the process under test.
class SignalProcess : public HxAudioProcess
{
public:
    using Signal = std::function<float(int channel, long n)>;

    explicit SignalProcess(Signal signal, int busType = HxAudioBuffer::Stereo)
        : m_signal(std::move(signal))
    {
        setBusType(busType);
    }
    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        HxAudioBuffer *out = outputBuffer();
        for (int c = 0; c < out->channelCount(); ++c) {
            for (int i = 0; i < out->frameCount(); ++i)
                out->channel(c)[i] = m_signal(c, m_next + i);
        }
        m_next += out->frameCount();
        endProcess(true);
        return true;
    }

private:
    Signal m_signal;
    long m_next = 0;
};

// A fake driver with blocks of this many frames.
inline FakeAudio::Config blocksOf(int frames)
{
    FakeAudio::Config c;
    c.frames = frames;
    return c;
}
