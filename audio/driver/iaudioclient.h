#pragma once

// The owner of the driver object (the audio system) as the driver object reports to it.
// GUI thread.
class IAudioClient
{
public:
    virtual ~IAudioClient() = default;
    // The device processor is about to be deleted.
    virtual void audioDeviceAboutToChange() {}
    // A driver load was attempted, successful or not.
    virtual void audioDeviceChanged() {}
};
