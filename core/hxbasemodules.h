#pragma once

#include "core/hxobject.h"
#include "core/hxsingleton.h"

class IHxAudioModules;
class IHxProgressReceiver;

// Creates the core modules in their fixed order and releases them in theirs.
class HxBaseModules : public HxObject, public HxSingleton<HxBaseModules>
{
public:
    explicit HxBaseModules(HxObject *owner);
    ~HxBaseModules() override;

    // GUI thread. Installs the audio layer's modules (null: none); kept for the process.
    static void setAudioModules(IHxAudioModules *modules);
    static IHxAudioModules *audioModules();

    // GUI thread. Only the first call after construction or exit creates anything.
    void init(IHxProgressReceiver *receiver);
    // GUI thread. Only the first call after init releases anything.
    void exit();
    bool isInitialised() const { return m_initialised; }

    // GUI thread. A second instance of the program must not overwrite the first one's
    // saved driver choice, so the application turns this off for it.
    void setWritesSettings(bool writes) { m_writesSettings = writes; }

private:
    bool m_initialised = false;
    bool m_writesSettings = true;
};
