#pragma once

#include "core/hxnode.h"

class HxBusNode;
class HxMediaDevice;

// A graph node that may belong to a media device (not owned). GUI thread.
class HxBus : public HxNode
{
    Q_OBJECT

public:
    explicit HxBus(HxMediaDevice *device, HxObject *owner = nullptr);
    ~HxBus() override;

    virtual void setDevice(HxMediaDevice *device);
    virtual HxMediaDevice *device() const;
    // The device's port this bus serves; null without a device or such a port.
    virtual HxBusNode *devicePort() const;
    // The served port's name, with withDevice prefixed by the device name and ": "; empty
    // when no port is served.
    virtual QString portName(bool withDevice) const;

private:
    HxMediaDevice *m_device = nullptr;
};
