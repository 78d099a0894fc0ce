/*
 * Builds the core modules step by step, announcing each to an optional progress receiver, and
 * takes them down again. The audio steps go through an installed interface and are skipped when
 * there is none, so it has to be installed before init. One flag pairs init with exit: a repeated
 * call of either does nothing, and init works again after exit.
 */
#include "core/hxbasemodules.h"

#include "core/hxeventrecorder.h"
#include "core/hxperformancedisplayer.h"
#include "core/ihxaudiomodules.h"
#include "core/ihxprogressreceiver.h"

namespace {
IHxAudioModules *s_audioModules = nullptr;
constexpr int EventRecorderCapacity = 1024;
} // namespace

HxBaseModules::HxBaseModules(HxObject *owner)
    : HxObject(owner)
    , HxSingleton<HxBaseModules>(this)
{
    setClassName("HxBaseModules");
}

HxBaseModules::~HxBaseModules()
{
    // Does nothing when init never ran or exit was already called.
    exit();
}

void HxBaseModules::setAudioModules(IHxAudioModules *modules)
{
    s_audioModules = modules;
}

IHxAudioModules *HxBaseModules::audioModules()
{
    return s_audioModules;
}

void HxBaseModules::init(IHxProgressReceiver *receiver)
{
    if (m_initialised)
        return;
    // Set before the first step, so an init call made from within the progress receiver returns at
    // once.
    m_initialised = true;

    const auto step = [receiver](HxObject *sender, const char *text) {
        if (receiver)
            receiver->progress(sender, text);
    };
    step(this, "Initialising performance displayer...");
    // No pointer is kept: exit finds the displayer and the recorder again through their singleton
    // instances.
    new HxPerformanceDisplayer(this);
    step(this, "Initialising event recorder...");
    new HxEventRecorder(this, EventRecorderCapacity);
    IHxAudioModules *audio = s_audioModules;
    step(this, "Initialising media devices...");
    if (audio)
        audio->createMediaDevices(this);
    step(this, "Initialising transport...");
    if (audio)
        audio->createTransport(this);
    step(nullptr, "Initialising audio system...");
    if (audio)
        audio->createAudioSystem(this);
    step(this, "Initialising audio solo server...");
    if (audio)
        audio->createSoloServer(this);
    step(this, "Initialising audio mixer...");
    if (audio)
        audio->createMixer(this);
}

void HxBaseModules::exit()
{
    if (!m_initialised)
        return;
    m_initialised = false;

    if (IHxAudioModules *audio = s_audioModules) {
        // The audio thread runs the mixer's and transport's processes: stop it before
        // they go. The audio system is released suspended.
        audio->suspendAudioSystem();
        audio->stopTransport();
        audio->releaseMixer();
        audio->releaseSoloServer();
        audio->releaseTransport();
        // Saved while the audio system still exists, since it is released next.
        if (m_writesSettings)
            audio->saveAudioSettings();
        audio->releaseAudioSystem();
    }
    if (HxEventRecorder *recorder = HxEventRecorder::instance())
        recorder->release();
    // The media devices were created before the audio system and are released after it.
    if (IHxAudioModules *audio = s_audioModules)
        audio->releaseMediaDevices();
    if (HxPerformanceDisplayer *displayer = HxPerformanceDisplayer::instance())
        displayer->release();
}
