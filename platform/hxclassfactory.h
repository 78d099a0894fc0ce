#pragma once

#include "platform/hxaudiodriver.h"

#include <QMap>
#include <QUuid>

#include <functional>
#include <memory>

// Creates drivers by class id, in place of the system's object creation. A creator either
// fills in the driver and answers 0 or answers its own failure code, which the factory
// passes on unchanged, as it does ClassNotRegistered for an unknown id.
class HxClassFactory
{
public:
    using Creator = std::function<std::int32_t(std::unique_ptr<IHxAudioDriver> *driver)>;

    static constexpr std::int32_t ClassNotRegistered = std::int32_t(0x80040154u);

    // GUI thread. Replaces an earlier creator of the same id.
    void registerClass(const QUuid &classId, Creator creator);
    void unregisterClass(const QUuid &classId);
    // GUI thread. 0 with the new driver in *driver, or the failure code and *driver empty.
    std::int32_t create(const QUuid &classId, std::unique_ptr<IHxAudioDriver> *driver) const;

    // GUI thread. The program's factory, holding the built-in drivers.
    static HxClassFactory &system();

private:
    QMap<QUuid, Creator> m_creators;
};

// Fills in the factory with the platform's built-in drivers.
void registerPlatformDrivers(HxClassFactory &factory);
