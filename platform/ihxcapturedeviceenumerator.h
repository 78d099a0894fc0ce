#pragma once

#include <QStringList>

#include <memory>

class IHxCaptureSource;

// The video-input devices of the machine, by the names a user knows them by.
class IHxCaptureDeviceEnumerator
{
public:
    virtual ~IHxCaptureDeviceEnumerator() = default;
    // GUI thread. Friendly names in device order, looked up anew; names may repeat or be
    // empty.
    virtual QStringList friendlyNames() = 0;
    // GUI thread. A source for the device at that position of the last friendlyNames()
    // answer; null for a position outside it.
    virtual std::unique_ptr<IHxCaptureSource> createSource(int index) = 0;
};
