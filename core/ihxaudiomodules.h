#pragma once

class HxObject;

// The audio layer's modules as the core start-up sees them. The audio layer sits above
// the core, so it installs an implementation of this interface with
// HxBaseModules::setAudioModules; the core only fixes when each step runs. GUI thread
// unless stated.
class IHxAudioModules
{
public:
    virtual void createMediaDevices(HxObject *owner) = 0;
    virtual void createTransport(HxObject *owner) = 0;
    // Builds the audio system suspended; it loads its saved driver here.
    virtual void createAudioSystem(HxObject *owner) = 0;
    virtual void createSoloServer(HxObject *owner) = 0;
    virtual void createMixer(HxObject *owner) = 0;

    virtual bool hasDriver() const = 0;
    virtual void suspendAudioSystem() = 0;
    virtual void resumeAudioSystem() = 0;
    // Any thread (the performance displayer reads them on the audio thread).
    virtual double sampleRate() const = 0;
    virtual int blockSize() const = 0;

    // Stops the transport and removes the audio system's clock from it.
    virtual void stopTransport() = 0;
    virtual void releaseMixer() = 0;
    virtual void releaseSoloServer() = 0;
    virtual void releaseTransport() = 0;
    virtual void saveAudioSettings() = 0;
    virtual void releaseAudioSystem() = 0;
    virtual void releaseMediaDevices() = 0;

protected:
    ~IHxAudioModules() = default;
};
