#pragma once

class HxAudioProcess;

// Something that wants to follow a process while observing is switched on. GUI thread.
class IHxAudioProcessObserver
{
public:
    // Returns the process to use from then on (usually the one given).
    virtual HxAudioProcess *registerProcess(HxAudioProcess *process) = 0;
    virtual void unregisterProcess(HxAudioProcess *process) = 0;

protected:
    ~IHxAudioProcessObserver() = default;
};
