#pragma once

#include "core/hxobject.h"

#include <QString>

#include <memory>

// The graph's one audio container: planar 32-bit float samples, one array per channel,
// tagged with a bus type that says what the channels mean. Samples are unscaled (full scale
// is 1.0) and never clipped here.
//
// Threads: allocation (construction, resize, setFrameCount, setBusType) happens on the GUI
// thread while the audio system is suspended; addFrom, copyFrom, clear and the getters are
// audio-thread safe: wait-free, no allocation, no lock.
class HxAudioBuffer : public HxObject
{
public:
    // Bus-type codes. Kept as plain ints (an unscoped enum) because the codes travel as int
    // through every process and port, and unnamed or unknown codes must pass unchanged.
    enum BusType : int {
        NoBusType = 0,
        Mono = 1,
        Stereo = 2,
        Quadro = 3,
        Surround51 = 4,
        Surround71 = 5,
        Channels16 = 6,
        Channels24 = 7,
        Channels32 = 8,
        Unnamed3 = 9,  // classifies 3 channels, holds none
        Unnamed5 = 10, // classifies 5 channels, holds none
        Unnamed7 = 11, // classifies 7 channels, holds none
        Channels64 = 12,
    };

    // GUI thread. Bus type NoBusType; arrays allocated and zeroed when both counts are above 0.
    HxAudioBuffer(int frames, int channels);
    ~HxAudioBuffer() override;

    // GUI thread: these reallocate and leave zeroed samples.
    virtual void setFrameCount(int frames);
    // Any thread that owns the buffer's cycle; wait-free.
    virtual void clear();
    // Resizes to the type's channel count unless both type and count are already current,
    // so any real change leaves zeroed samples. GUI thread.
    virtual void setBusType(int type);

    // Any thread.
    virtual int busType() const;
    virtual QString busTypeName() const;
    virtual int channelCount() const;
    virtual int frameCount() const;
    // Seconds covered by the frame count at the given rate.
    virtual double duration(double sampleRate) const;
    // The channel pointer array; null while the buffer holds no samples.
    virtual float **channels() const;
    // Samples of one channel; null for an index out of range or when there are no arrays.
    virtual float *channel(int index) const;

    // Audio thread; wait-free, no allocation. Both negative: whole-buffer mixing with the
    // bus-type conversion rules; otherwise single-channel mixing. Only the frames both
    // buffers hold and the channels both hold are touched; pairs without a rule, a null
    // source or an empty buffer have no effect.
    virtual void addFrom(const HxAudioBuffer *source, int sourceChannel, int destChannel);
    virtual void copyFrom(const HxAudioBuffer *source, int sourceChannel, int destChannel);

    // GUI thread. Frees the arrays but keeps the channel count (resize stores the new one).
    virtual void freeChannels();
    virtual void resize(int frames, int channels);

    // Channels that setBusType gives a type: 0 for the unnamed and unknown codes.
    static int channelCountOfBusType(int type);
    // Name of a type; empty for the unnamed and unknown codes.
    static QString nameOfBusType(int type);

private:
    void mix(const HxAudioBuffer *source, int sourceChannel, int destChannel, bool add);
    void mixWhole(const HxAudioBuffer *source, int frames, bool add);
    void mixSingle(const HxAudioBuffer *source, int sourceChannel, int destChannel, int frames,
                   bool add);

    std::unique_ptr<float *[]> m_channels;
    int m_busType = NoBusType;
    int m_channelCount = 0;
    int m_frameCount = 0;
};

// Classifies a channel count: the bus type whose channel layout it matches. 3, 5 and 7
// channels give the unnamed codes, which hold no channels, and 33 to 56 give "32 ch".
int busTypeForChannelCount(int channelCount);

// The smallest named bus type that holds at least channelCount channels: what a buffer must
// be widened to so that no source channel is lost. 0 or less gives NoBusType; more than 64
// gives "64 ch", the widest there is.
int busTypeToHold(int channelCount);
