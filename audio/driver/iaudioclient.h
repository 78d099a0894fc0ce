#pragma once

#include <QString>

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
    // The driver asked to be reset (its server changed or went away) and could not be loaded
    // again: no driver runs. reason is the driver's own words, or the host's.
    virtual void driverResetFailed(const QString &driverName, const QString &reason)
    {
        Q_UNUSED(driverName)
        Q_UNUSED(reason)
    }
};
