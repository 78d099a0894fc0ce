/*
 * Stands in for the audio layer: a create step puts a new HxObject in its slot, a release step
 * gives it up, and the create, release, suspend, resume, stop and save steps each append a short
 * text to one shared list. A test runs the real start-up or shutdown against it and compares that
 * list to check the order.
 */
#pragma once

#include "core/hxobject.h"
#include "core/ihxaudiomodules.h"

#include <QStringList>

// Records the audio layer's start-up and shutdown steps; its modules are plain objects.
class FakeAudioModules : public IHxAudioModules
{
public:
    QStringList calls;
    bool driver = true;
    int suspendDepth = 0;

    void createMediaDevices(HxObject *owner) override { make(m_mediaDevices, owner, "media"); }
    void createTransport(HxObject *owner) override { make(m_transport, owner, "transport"); }
    void createAudioSystem(HxObject *owner) override
    {
        // Creating the audio system raises the depth without logging "suspend", so one later
        // resume brings it back to 0.
        ++suspendDepth;
        make(m_audioSystem, owner, "audio");
    }
    void createSoloServer(HxObject *owner) override { make(m_soloServer, owner, "solo"); }
    void createMixer(HxObject *owner) override { make(m_mixer, owner, "mixer"); }

    // False before the audio system is created and after it is released, even with driver set.
    bool hasDriver() const override { return driver && m_audioSystem; }
    void suspendAudioSystem() override
    {
        ++suspendDepth;
        calls << QStringLiteral("suspend");
    }
    void resumeAudioSystem() override
    {
        --suspendDepth;
        calls << QStringLiteral("resume");
    }
    double sampleRate() const override { return 48000.0; }
    int blockSize() const override { return 1024; }

    void stopTransport() override { calls << QStringLiteral("stopTransport"); }
    void releaseMixer() override { drop(m_mixer, "mixer"); }
    void releaseSoloServer() override { drop(m_soloServer, "solo"); }
    void releaseTransport() override { drop(m_transport, "transport"); }
    void saveAudioSettings() override { calls << QStringLiteral("save"); }
    void releaseAudioSystem() override { drop(m_audioSystem, "audio"); }
    void releaseMediaDevices() override { drop(m_mediaDevices, "media"); }

    // Looks at the slots alone: false means each one was dropped, not that the objects were
    // deleted.
    bool anyAlive() const
    {
        return m_mediaDevices || m_transport || m_audioSystem || m_soloServer || m_mixer;
    }

private:
    void make(HxObject *&slot, HxObject *owner, const char *name)
    {
        slot = new HxObject(owner);
        calls << QStringLiteral("create ") + QLatin1String(name);
    }
    void drop(HxObject *&slot, const char *name)
    {
        // Dropping an empty slot still logs its entry, so the list shows calls made, not objects
        // released.
        if (slot)
            slot->release();
        slot = nullptr;
        calls << QStringLiteral("release ") + QLatin1String(name);
    }

    HxObject *m_mediaDevices = nullptr;
    HxObject *m_transport = nullptr;
    HxObject *m_audioSystem = nullptr;
    HxObject *m_soloServer = nullptr;
    HxObject *m_mixer = nullptr;
};
