#pragma once

#include "core/ihxaudiomodules.h"

// The audio layer's modules as the core start-up creates and releases them: the media
// device registry and the audio system. The program owns it by value and the core never
// deletes it through its interface, hence final. GUI thread unless stated.
class HxAudioModules final : public IHxAudioModules
{
public:
    HxAudioModules() = default;
    ~HxAudioModules();

    HxAudioModules(const HxAudioModules &) = delete;
    HxAudioModules &operator=(const HxAudioModules &) = delete;

    void createMediaDevices(HxObject *owner) override;
    void createTransport(HxObject *owner) override;
    void createAudioSystem(HxObject *owner) override;
    void createSoloServer(HxObject *owner) override;
    void createMixer(HxObject *owner) override;

    bool hasDriver() const override;
    void suspendAudioSystem() override;
    void resumeAudioSystem() override;
    // Any thread.
    double sampleRate() const override;
    int blockSize() const override;

    void stopTransport() override;
    void releaseMixer() override;
    void releaseSoloServer() override;
    void releaseTransport() override;
    void saveAudioSettings() override;
    void releaseAudioSystem() override;
    void releaseMediaDevices() override;
};
