#pragma once

#include "core/hxobject.h"
#include "core/hxsingleton.h"

#include <QList>
#include <QString>
#include <QStringList>

class HxBus;
class HxMediaDevice;
class QMenu;
class QWidget;

// The registry of media devices: lists and menus of full port names ("Device: Port") and
// the bus that serves a chosen port. Devices register themselves. GUI thread.
class HxMediaDevices : public HxObject, public HxSingleton<HxMediaDevices>
{
public:
    explicit HxMediaDevices(HxObject *owner = nullptr);
    ~HxMediaDevices() override;

    // Each device is listed at most once.
    virtual void addDevice(HxMediaDevice *device);
    virtual void removeDevice(HxMediaDevice *device);

    // Lookups by type; excluded names are compared case-sensitively.
    virtual QStringList deviceNames(int type, const QStringList &excluded) const;
    virtual QList<HxMediaDevice *> devicesOfType(int type, const QString &text,
                                                 const QStringList &excluded) const;
    virtual QList<HxMediaDevice *> devices() const;
    virtual HxMediaDevice *findDevice(int type, const QString &text,
                                      const QStringList &excluded) const;
    virtual HxMediaDevice *firstDeviceOfType(int type) const;
    // The device whose name is the whole text or stands at its start followed by ": ".
    virtual HxMediaDevice *deviceForPortName(const QString &fullName, int type) const;
    // The last device of the type with a port of exactly that name.
    virtual HxMediaDevice *findPortByName(const QString &portName, int type) const;
    virtual QString stripDeviceName(const QString &fullName) const;

    virtual QStringList allInputPortNames(int type, const QStringList &excluded) const;
    // Null when there is no entry. The caller owns the menu (through its parent or itself).
    virtual QMenu *inputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                 const QString &checkedName) const;
    // Runs the menu modally at the mouse position; the bus of the chosen port or null.
    virtual HxBus *execInputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                     const QString &checkedName);
    virtual HxBus *inputBusForPort(int type, const QString &fullName);
    virtual QStringList allOutputPortNames(int type, const QStringList &excluded) const;
    virtual QMenu *outputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                  const QString &checkedName) const;
    virtual HxBus *execOutputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                      const QString &checkedName);
    virtual HxBus *outputBusForPort(int type, const QString &fullName);
    // Hands the bus back to its own device.
    virtual void releaseBus(HxBus *bus);
    virtual QStringList excludedNames() const;

    // Any thread. Drops everything up to and including the first ": " when it is not at
    // the start; otherwise the text unchanged.
    static QString stripName(const QString &fullName);
    static QString fullPortName(const QString &deviceName, const QString &portName);

private:
    HxBus *busForChoice(const QString &fullName, int type, bool input);

    QList<HxMediaDevice *> m_devices;
    QStringList m_excluded;
};
