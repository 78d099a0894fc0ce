#include "core/hxsingleapplication.h"

#include "core/hxbasemodules.h"

#include <QDir>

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
    setOwner(this);
    setClassName("HxSingleApplication");
    setApplicationId(applicationName.toStdString());
    setOrganizationName(organisation);
    setOrganizationDomain(organisationDomain);
    setApplicationName(applicationName);
    m_modules = new HxBaseModules(this);
    m_anotherInstanceRunning = !acquireInstanceGuard(applicationName);
    m_modules->setWritesSettings(!m_anotherInstanceRunning);
    s_application.store(this);
}

HxSingleApplication::~HxSingleApplication()
{
    s_application.store(nullptr);
    delete m_modules;
    m_modules = nullptr;
    m_guard.detach();
}

HxSingleApplication *HxSingleApplication::instance()
{
    return s_application.load();
}

bool HxSingleApplication::acquireInstanceGuard(const QString &key)
{
    QString lockName = key;
    lockName.replace(QLatin1Char('/'), QLatin1Char('_'));
    m_guardLock = std::make_unique<QLockFile>(QDir::tempPath() + QLatin1Char('/') + lockName
                                              + QStringLiteral(".instance.lock"));
    m_guardLock->setStaleLockTime(0);
    const bool holdsLock = m_guardLock->tryLock(0);

    m_guard.setKey(key);
    if (m_guard.attach(QSharedMemory::ReadWrite)) {
        if (!holdsLock)
            return false;
        // The process that made this segment is gone: detaching the last attachment
        // removes it, and the segment is made anew below.
        m_guard.detach();
    }
    if (!holdsLock)
        return false;
    return m_guard.create(1, QSharedMemory::ReadWrite);
}
