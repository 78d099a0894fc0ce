/*
 * Creates, queries and releases the audio singletons on behalf of the core, keeping no pointers of
 * its own. Each call looks the module up through instance(), so creating one that exists does
 * nothing, and stopping, saving or releasing one that is absent is silently skipped. The order of
 * the calls is therefore up to the caller, and a wrong order raises no error.
 */
#include "audio/hxaudiomodules.h"

#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/mixer/hxaudiosoloserver.h"
#include "audio/transport/hxtransport.h"

// Shutdown releases the modules; whatever still holds one keeps it alive.
HxAudioModules::~HxAudioModules() = default;

void HxAudioModules::createMediaDevices(HxObject *owner)
{
    // The new object is not stored here; later calls reach it through instance().
    if (!HxMediaDevices::instance())
        new HxMediaDevices(owner);
}

void HxAudioModules::createTransport(HxObject *owner)
{
    if (!HxTransport::instance())
        new HxTransport(owner);
}

void HxAudioModules::createAudioSystem(HxObject *owner)
{
    if (!HxAudioSys::instance())
        new HxAudioSys(owner, true);
}

void HxAudioModules::createSoloServer(HxObject *owner)
{
    if (!HxAudioSoloServer::instance())
        new HxAudioSoloServer(owner);
}

void HxAudioModules::createMixer(HxObject *owner)
{
    if (!HxAudioMixer::instance())
        new HxAudioMixer(owner);
}

bool HxAudioModules::hasDriver() const
{
    HxAudioSys *system = HxAudioSys::instance();
    return system && system->hasDriver();
}

void HxAudioModules::suspendAudioSystem()
{
    if (HxAudioSys *system = HxAudioSys::instance())
        system->suspend();
}

void HxAudioModules::resumeAudioSystem()
{
    if (HxAudioSys *system = HxAudioSys::instance())
        system->resume();
}

double HxAudioModules::sampleRate() const
{
    HxAudioSys *system = HxAudioSys::instance();
    // Without an audio system callers still get a usable default rate, so a value here does not
    // prove that a driver is loaded; hasDriver tells that.
    return system ? system->sampleRate() : HxAudioSys::DefaultSampleRate;
}

int HxAudioModules::blockSize() const
{
    HxAudioSys *system = HxAudioSys::instance();
    return system ? system->blockSize() : HxAudioSys::DefaultBlockSize;
}

void HxAudioModules::stopTransport()
{
    if (HxTransport *transport = HxTransport::instance()) {
        // The transport is stopped while it still has its clock, and only then is the clock taken
        // away.
        transport->stop();
        transport->setClock(nullptr);
    }
}

void HxAudioModules::releaseMixer()
{
    if (HxAudioMixer *mixer = HxAudioMixer::instance())
        mixer->release();
}

void HxAudioModules::releaseSoloServer()
{
    if (HxAudioSoloServer *server = HxAudioSoloServer::instance())
        server->release();
}

void HxAudioModules::releaseTransport()
{
    if (HxTransport *transport = HxTransport::instance())
        transport->release();
}

void HxAudioModules::saveAudioSettings()
{
    // Has to come before releaseAudioSystem, because once the instance is gone nothing is saved
    // and no error is reported.
    if (HxAudioSys *system = HxAudioSys::instance())
        system->saveSettings();
}

void HxAudioModules::releaseAudioSystem()
{
    if (HxAudioSys *system = HxAudioSys::instance()) {
        // A second instance does not save, and still has to let its driver go.
        system->deleteDriver();
        // Releasing comes last because the system may go away with it, while another holder may
        // keep it alive, by then without its driver.
        system->release();
    }
}

void HxAudioModules::releaseMediaDevices()
{
    if (HxMediaDevices *devices = HxMediaDevices::instance())
        devices->release();
}
