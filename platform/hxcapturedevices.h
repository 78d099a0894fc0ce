#pragma once

#include "platform/hxtestpatternsource.h"
#include "platform/ihxcapturedeviceenumerator.h"

#include <QVector>

#include <memory>

class IHxV4l2Io;

// The machine's video-input devices: every V4L2 capture device by the card name its driver
// reports, or, on a machine without any, the built-in test pattern.
class HxCaptureDevices : public IHxCaptureDeviceEnumerator
{
public:
    // A null io reads the real devices through libv4l2; a given one must outlive this.
    explicit HxCaptureDevices(IHxV4l2Io *io = nullptr,
                              const HxTestPatternSource::Config &pattern = {});
    ~HxCaptureDevices() override;
    HxCaptureDevices(const HxCaptureDevices &) = delete;
    HxCaptureDevices &operator=(const HxCaptureDevices &) = delete;

    QStringList friendlyNames() override;
    std::unique_ptr<IHxCaptureSource> createSource(int index) override;

    // GUI thread. The program's devices.
    static HxCaptureDevices &system();

private:
    struct Device
    {
        QString path; // empty for the test pattern
        QString name;
    };

    std::unique_ptr<IHxV4l2Io> m_ownIo;
    IHxV4l2Io *m_io;
    HxTestPatternSource::Config m_pattern;
    QVector<Device> m_devices;
};
