/*
 * Walks one list of devices in registration order to answer lookups by type, name and text, so a
 * renamed device needs no index update. Lists and menus build their entries with fullPortName, and
 * a picked entry's text goes through busForChoice, which finds the device by the leading name,
 * strips that name and asks the device for the bus. The text is the only link between a menu entry
 * and its port, so building and parsing must stay in step. Devices are held as plain pointers and
 * not deleted here, so each must be removed before it dies.
 */
#include "audio/graph/hxmediadevices.h"

#include "audio/graph/hxbus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevice.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

#include <memory>

namespace {

const char CheckMarkIcon[] = ":/images/tarnwick/checkmark.png";

} // namespace

HxMediaDevices::HxMediaDevices(HxObject *owner)
    : HxObject(owner)
    , HxSingleton<HxMediaDevices>(this)
{
    setClassName("HxMediaDevices");
}

HxMediaDevices::~HxMediaDevices() = default;

void HxMediaDevices::addDevice(HxMediaDevice *device)
{
    // Keeping null out lets the loops below use each entry unchecked, and a repeated device would
    // show its ports twice in lists and menus.
    if (device && !m_devices.contains(device))
        m_devices << device;
}

void HxMediaDevices::removeDevice(HxMediaDevice *device)
{
    // A device that was not added leaves the list as it is.
    m_devices.removeAll(device);
}

QStringList HxMediaDevices::deviceNames(int type, const QStringList &excluded) const
{
    QStringList names;
    for (const HxMediaDevice *device : devicesOfType(type, QString(), excluded))
        names << device->deviceName();
    return names;
}

QList<HxMediaDevice *> HxMediaDevices::devicesOfType(int type, const QString &text,
                                                     const QStringList &excluded) const
{
    QList<HxMediaDevice *> found;
    for (HxMediaDevice *device : m_devices) {
        if (device->typeId() != type || excluded.contains(device->deviceName()))
            continue;
        // An empty text means no filter here, whereas findDevice takes it literally and then
        // matches only devices whose own text is empty.
        if (!text.isEmpty() && device->text() != text)
            continue;
        found << device;
    }
    return found;
}

QList<HxMediaDevice *> HxMediaDevices::devices() const
{
    // The caller gets its own list, so adding or removing devices later does not change it, but
    // the pointers in it can go stale.
    return m_devices;
}

HxMediaDevice *HxMediaDevices::findDevice(int type, const QString &text,
                                          const QStringList &excluded) const
{
    for (HxMediaDevice *device : m_devices) {
        if (device->typeId() == type && !excluded.contains(device->deviceName())
            && device->text() == text)
            return device;
    }
    return nullptr;
}

HxMediaDevice *HxMediaDevices::firstDeviceOfType(int type) const
{
    for (HxMediaDevice *device : m_devices) {
        if (device->typeId() == type)
            return device;
    }
    return nullptr;
}

HxMediaDevice *HxMediaDevices::deviceForPortName(const QString &fullName, int type) const
{
    // Only the start counts: a device named "De" must not claim "Dev: De: x".
    for (HxMediaDevice *device : m_devices) {
        if (device->typeId() != type)
            continue;
        const QString name = device->deviceName();
        // The separator is part of the comparison, so "Dev" does not match "Device: In". With two
        // devices of the same name and type, the one registered first wins.
        if (fullName == name || fullName.startsWith(name + QStringLiteral(": ")))
            return device;
    }
    return nullptr;
}

HxMediaDevice *HxMediaDevices::findPortByName(const QString &portName, int type) const
{
    HxMediaDevice *found = nullptr;
    for (HxMediaDevice *device : m_devices) {
        // There is no early return, so a later match replaces an earlier one. The name must come
        // without its device, since findPort is not asked to strip it, and direction 0 accepts
        // inputs and outputs alike.
        if (device->typeId() == type && device->findPort(portName, 0))
            found = device;
    }
    return found;
}

QString HxMediaDevices::stripDeviceName(const QString &fullName) const
{
    return stripName(fullName);
}

QString HxMediaDevices::stripName(const QString &fullName)
{
    // Only the first separator counts, so "Dev: De: x" gives "De: x". This agrees with
    // deviceForPortName only while device names contain no ": " themselves. A separator at
    // position 0 has no device name before it, and the text stays whole.
    const int at = fullName.indexOf(QStringLiteral(": "));
    return at > 0 ? fullName.mid(at + 2) : fullName;
}

QString HxMediaDevices::fullPortName(const QString &deviceName, const QString &portName)
{
    // The port name is appended instead of being passed to a second arg(), which would also
    // replace a marker such as "%2" inside the device name.
    return QStringLiteral("%1: ").arg(deviceName) + portName;
}

QStringList HxMediaDevices::allInputPortNames(int type, const QStringList &excluded) const
{
    QStringList names;
    for (const HxMediaDevice *device : devicesOfType(type, QString(), excluded)) {
        for (const QString &port : device->inputPortNames())
            names << fullPortName(device->deviceName(), port);
    }
    return names;
}

QStringList HxMediaDevices::allOutputPortNames(int type, const QStringList &excluded) const
{
    QStringList names;
    for (const HxMediaDevice *device : devicesOfType(type, QString(), excluded)) {
        for (const QString &port : device->outputPortNames())
            names << fullPortName(device->deviceName(), port);
    }
    return names;
}

QMenu *HxMediaDevices::inputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                     const QString &checkedName) const
{
    // Held by unique_ptr so that the null return at the end also deletes the empty menu; release()
    // then hands a filled one to the caller.
    auto menu = std::make_unique<QMenu>(parent);
    const QIcon check(QString::fromLatin1(CheckMarkIcon));
    for (const HxMediaDevice *device : devicesOfType(type, QString(), excluded)) {
        const QString deviceName = device->deviceName();
        QList<HxBusNode *> inputs;
        for (HxBusNode *port : device->ports()) {
            if (port->direction() == HxBusNode::Input)
                inputs << port;
        }
        // Input ports sharing a text are gathered in one submenu, placed where that text first
        // appears. Ports A and C with text "x" and B with none give a submenu holding A and C,
        // followed by B directly in the menu.
        QStringList seen;
        for (const HxBusNode *port : qAsConst(inputs)) {
            const QString text = port->text();
            if (text.isEmpty() || seen.contains(text))
                continue;
            seen << text;
            // The title is the device name, not the shared text, so a device with two different
            // texts gets two submenus of the same title.
            auto *sub = new QMenu(deviceName, menu.get());
            menu->addMenu(sub);
            for (const HxBusNode *same : qAsConst(inputs)) {
                if (same->text() != text)
                    continue;
                // Submenu entries carry the full name too, because execInputPortMenu resolves the
                // chosen action by its text alone.
                const QString full = fullPortName(deviceName, same->name());
                QAction *action = sub->addAction(full);
                if (full == checkedName)
                    action->setIcon(check);
            }
        }
        for (const HxBusNode *port : qAsConst(inputs)) {
            if (port->text().isEmpty())
                menu->addAction(fullPortName(deviceName, port->name()));
        }
    }
    if (menu->actions().isEmpty())
        return nullptr;
    return menu.release();
}

QMenu *HxMediaDevices::outputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                      const QString &checkedName) const
{
    // Names are collected first, so no menu is created when there is nothing to show.
    const QStringList names = allOutputPortNames(type, excluded);
    if (names.isEmpty())
        return nullptr;
    auto *menu = new QMenu(parent);
    const QIcon check(QString::fromLatin1(CheckMarkIcon));
    for (const QString &name : names) {
        QAction *action = menu->addAction(name);
        if (name == checkedName)
            action->setIcon(check);
    }
    return menu;
}

HxBus *HxMediaDevices::execInputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                         const QString &checkedName)
{
    std::unique_ptr<QMenu> menu(inputPortMenu(type, parent, excluded, checkedName));
    if (!menu)
        return nullptr;
    // exec() blocks until the menu closes and gives null when it is dismissed. The action belongs
    // to the menu, so its text has to be read before the menu is destroyed on return.
    const QAction *chosen = menu->exec(QCursor::pos());
    return chosen ? busForChoice(chosen->text(), type, true) : nullptr;
}

HxBus *HxMediaDevices::execOutputPortMenu(int type, QWidget *parent, const QStringList &excluded,
                                          const QString &)
{
    const QStringList names = allOutputPortNames(type, excluded);
    if (names.isEmpty())
        return nullptr;
    // Plain on purpose: this pop-up has never marked the current port, unlike outputPortMenu.
    auto menu = std::make_unique<QMenu>(parent);
    for (const QString &name : names)
        menu->addAction(name);
    const QAction *chosen = menu->exec(QCursor::pos());
    return chosen ? busForChoice(chosen->text(), type, false) : nullptr;
}

HxBus *HxMediaDevices::busForChoice(const QString &fullName, int type, bool input)
{
    // The type must match as well, so a device of another type with the same name is passed over.
    // Without a match the answer is null.
    HxMediaDevice *device = deviceForPortName(fullName, type);
    if (!device)
        return nullptr;
    // A text that is just the device name has no separator and reaches the device unchanged as the
    // port name.
    const QString port = stripDeviceName(fullName);
    return input ? device->busForInputPort(port) : device->busForOutputPort(port);
}

HxBus *HxMediaDevices::inputBusForPort(int type, const QString &fullName)
{
    return busForChoice(fullName, type, true);
}

HxBus *HxMediaDevices::outputBusForPort(int type, const QString &fullName)
{
    return busForChoice(fullName, type, false);
}

void HxMediaDevices::releaseBus(HxBus *bus)
{
    // The bus knows its device, so no search by name is needed and a rename in between does no
    // harm. A null bus or one without a device is ignored.
    if (bus && bus->device())
        bus->device()->releaseBus(bus);
}

// Never filled: callers pass their own exclusions, so this answers an empty list.
QStringList HxMediaDevices::excludedNames() const
{
    return m_excluded;
}
