/*
 * Maps class ids to creator functions and builds an audio driver by calling the one registered for
 * the id.
 */
#include "platform/hxclassfactory.h"

void HxClassFactory::registerClass(const QUuid &classId, Creator creator)
{
    m_creators.insert(classId, std::move(creator));
}

void HxClassFactory::unregisterClass(const QUuid &classId)
{
    m_creators.remove(classId);
}

std::int32_t HxClassFactory::create(const QUuid &classId,
                                    std::unique_ptr<IHxAudioDriver> *driver) const
{
    // Emptied first, so an unknown id cannot leave a driver from an earlier call in place.
    driver->reset();
    const auto it = m_creators.constFind(classId);
    // An id registered with an empty function counts as unknown; calling it would throw.
    if (it == m_creators.constEnd() || !*it)
        return ClassNotRegistered;
    const std::int32_t result = (*it)(driver);
    if (result != 0)
        driver->reset();
    else if (!*driver)
        return HxDriverResult::NoMemory; // a creator that claims success without a driver
    return result;
}

HxClassFactory &HxClassFactory::system()
{
    static HxClassFactory factory = [] {
        HxClassFactory f;
        registerPlatformDrivers(f);
        return f;
    }();
    return factory;
}
