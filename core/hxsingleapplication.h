#pragma once

#include "core/hxapplicationbase.h"
#include "core/hxobject.h"

#include "platform/hxinstanceguard.h"

#include <QApplication>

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

    // Whether this start holds the single-instance guard (Held), found another instance
    // (HeldElsewhere) or could not make the guard (Failed), with what the guard knows of it.
    // Only a start that holds it writes the settings.
    const HxInstanceGuard &instanceGuard() const { return m_guard; }
    HxBaseModules *modules() const { return m_modules; }

private:
    HxInstanceGuard m_guard;
    HxBaseModules *m_modules = nullptr;
};
