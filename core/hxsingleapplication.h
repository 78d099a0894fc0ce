#pragma once

#include "core/hxapplicationbase.h"
#include "core/hxobject.h"

#include <QApplication>
#include <QLockFile>
#include <QSharedMemory>

#include <memory>

class HxBaseModules;

// The program's QApplication: identity, single-instance guard and the core-module holder.
class HxSingleApplication : public QApplication, public HxObject, public HxApplicationBase
{
public:
    HxSingleApplication(int &argc, char **argv, const QString &organisation,
                        const QString &organisationDomain, const QString &applicationName);
    ~HxSingleApplication() override;

    // GUI thread. Null before construction and from the start of destruction.
    static HxSingleApplication *instance();

    bool isAnotherInstanceRunning() const { return m_anotherInstanceRunning; }
    HxBaseModules *modules() const { return m_modules; }

private:
    bool acquireInstanceGuard(const QString &key);

    // Shared memory outlives a crashed process on Linux, so the segment is paired with a
    // lock file whose holder's process is checked: while this instance holds the lock,
    // a segment found under the key is a leftover and is cleared.
    std::unique_ptr<QLockFile> m_guardLock;
    QSharedMemory m_guard;
    HxBaseModules *m_modules = nullptr;
    bool m_anotherInstanceRunning = true;
};
