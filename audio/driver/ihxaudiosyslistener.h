#pragma once

// Something that wants to hear that the audio system changed. GUI thread.
class IHxAudioSysListener
{
public:
    virtual void audioSystemChanged() = 0;

protected:
    ~IHxAudioSysListener() = default;
};
