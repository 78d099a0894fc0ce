/*
 * Sets the application's identity, then builds the modules and lets them write settings only if
 * the instance guard was acquired; the instance pointer is published last and withdrawn first.
 */
#include "core/hxsingleapplication.h"

#include "core/hxbasemodules.h"

#include <atomic>

namespace {
std::atomic<HxSingleApplication *> s_application{nullptr};
} // namespace

HxSingleApplication::HxSingleApplication(int &argc, char **argv, const QString &organisation,
                                         const QString &organisationDomain,
                                         const QString &applicationName)
    : QApplication(argc, argv)
    , HxObject(nullptr)
{
    // Owning itself makes the application the end of an owner chain: rootOwner() stops here.
    setOwner(this);
    setClassName("HxSingleApplication");
    setApplicationId(applicationName.toStdString());
    setOrganizationName(organisation);
    setOrganizationDomain(organisationDomain);
    setApplicationName(applicationName);
    m_modules = new HxBaseModules(this);
    m_modules->setWritesSettings(m_guard.acquire(applicationName) == HxInstanceGuard::State::Held);
    s_application.store(this);
}

HxSingleApplication::~HxSingleApplication()
{
    // Cleared before the modules are deleted, so code run by their destructors gets null from
    // instance().
    s_application.store(nullptr);
    delete m_modules;
    m_modules = nullptr;
}

HxSingleApplication *HxSingleApplication::instance()
{
    return s_application.load();
}
