#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class HxBus;
class HxBusNode;

// Something that delivers or takes media through named ports (the loaded audio driver,
// the camera). Owns its ports. GUI thread.
class HxMediaDevice
{
public:
    enum Type : int { AudioType = 1, VideoType = 3 };

    HxMediaDevice(const QString &name, int typeId);
    // Removes and deletes every port.
    virtual ~HxMediaDevice();

    HxMediaDevice(const HxMediaDevice &) = delete;
    HxMediaDevice &operator=(const HxMediaDevice &) = delete;

    virtual QString deviceName() const;
    virtual void setDeviceName(const QString &name);
    virtual QString text() const;
    virtual int typeId() const;
    // Port names of one direction, in port order.
    virtual QStringList inputPortNames() const;
    virtual QStringList outputPortNames() const;
    // The bus serving a port, made on first demand; null here.
    virtual HxBus *busForInputPort(const QString &portName);
    virtual HxBus *busForOutputPort(const QString &portName);
    // The bus is no longer used; nothing here.
    virtual void releaseBus(HxBus *bus);
    // The first port of that exact name and direction (0: any); with stripDevice a full
    // port name is accepted.
    virtual HxBusNode *findPort(const QString &name, int direction, bool stripDevice = false) const;
    virtual HxBusNode *portForBus(HxBus *bus) const;
    virtual QList<HxBusNode *> ports() const;
    virtual HxBusNode *addPort(const QString &name, int direction);
    virtual void removePort(HxBusNode *port);
    // Every port of one direction; 0 removes all.
    virtual void removePorts(int direction);
    // Every ":" becomes a blank, so a name never looks like a full port name.
    virtual QString sanitizeName(const QString &name) const;

protected:
    void setText(const QString &text) { m_text = text; }

private:
    QStringList portNames(int direction) const;

    QString m_deviceName;
    QString m_text;
    QList<HxBusNode *> m_ports;
    int m_typeId = 0;
};
