#pragma once

#include <QString>

// Hears what the audio time buffer notices while it plays out; implemented by the receive
// side. Called on the reading thread (the audio thread): implementations must neither block
// nor allocate.
class IAudioTimeBufferMessageReceiver
{
public:
    enum Message { Underrun = 1, Overflow = 2, SampleRateMismatch = 3 };

    virtual ~IAudioTimeBufferMessageReceiver() = default;
    virtual void timeBufferMessage(int code) { (void)code; }
    virtual void sampleRateMismatch(double localRate, double streamRate)
    {
        (void)localRate;
        (void)streamRate;
    }
    virtual void logMessage(const QString &text) { (void)text; }
};
