#include "platform/hxclassfactory.h"
#include "platform/hxjackdriver.h"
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
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const auto addBuiltIn = [&registry, &program](const QUuid &id, const char *description) {
        const QString classId = id.toString();
        const QString key = QStringLiteral("software\\asio\\") + QLatin1String(description);
        registry->setValue(HxRegistry::Root::LocalMachine, key, QStringLiteral("clsid"), classId);
        registry->setValue(HxRegistry::Root::LocalMachine, key, QStringLiteral("description"),
                           QLatin1String(description));
        registry->setValue(HxRegistry::Root::ClassesRoot,
                           QStringLiteral("clsid\\") + classId + QStringLiteral("\\InprocServer32"),
                           QString(), program);
    };
    addBuiltIn(HxSoftwareClockDriver::classId(), HxSoftwareClockDriver::description());
    // Listed whether or not JACK is installed: without its library or a server the driver
    // fails to initialise, saying why, and the host goes on to another driver.
    addBuiltIn(HxJackDriver::classId(), HxJackDriver::description());
    return registry;
}

void registerPlatformDrivers(HxClassFactory &factory)
{
    factory.registerClass(HxSoftwareClockDriver::classId(),
                          [](std::unique_ptr<IHxAudioDriver> *driver) {
                              *driver = std::make_unique<HxSoftwareClockDriver>();
                              return HxDriverResult::Ok;
                          });
    factory.registerClass(HxJackDriver::classId(), [](std::unique_ptr<IHxAudioDriver> *driver) {
        *driver = std::make_unique<HxJackDriver>();
        return HxDriverResult::Ok;
    });
}
