#include "platform/hxclassfactory.h"
#include "platform/hxregistry.h"
#include "platform/hxsoftwareclockdriver.h"

#include <QFileInfo>

// Linux has no such tree: the platform's registry is an in-memory one holding the
// program's built-in table. Each installed driver needs a server file that exists; the
// built-in drivers live inside the program itself, so their entry names the running
// program's own file, which exists for as long as the program runs.
std::unique_ptr<HxRegistry> createPlatformRegistry()
{
    auto registry = std::make_unique<HxMemoryRegistry>();
    const QString classId = HxSoftwareClockDriver::classId().toString();
    const QString key
        = QStringLiteral("software\\asio\\") + QLatin1String(HxSoftwareClockDriver::description());
    registry->setValue(HxRegistry::Root::LocalMachine, key, QStringLiteral("clsid"), classId);
    registry->setValue(HxRegistry::Root::LocalMachine, key, QStringLiteral("description"),
                       QLatin1String(HxSoftwareClockDriver::description()));
    registry->setValue(HxRegistry::Root::ClassesRoot,
                       QStringLiteral("clsid\\") + classId + QStringLiteral("\\InprocServer32"),
                       QString(), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return registry;
}

void registerPlatformDrivers(HxClassFactory &factory)
{
    factory.registerClass(HxSoftwareClockDriver::classId(),
                          [](std::unique_ptr<IHxAudioDriver> *driver) {
                              *driver = std::make_unique<HxSoftwareClockDriver>();
                              return HxDriverResult::Ok;
                          });
}
