#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class HxBus;
class HxPinNode;

// A port of a media device: named, one direction, made of pins, and linked to the bus that
// serves it while somebody uses it. GUI thread.
class HxBusNode
{
public:
    enum Direction : int { Input = 1, Output = 2 };

    HxBusNode(const QString &name, int direction);
    // Releases the linked bus while it is alive, then frees the pins.
    virtual ~HxBusNode();

    HxBusNode(const HxBusNode &) = delete;
    HxBusNode &operator=(const HxBusNode &) = delete;

    virtual QString name() const;
    virtual int direction() const;
    virtual HxPinNode *addPin(const QString &label, int index);
    virtual void deletePin(HxPinNode *pin);
    // Deletes the first pin with that label.
    virtual void removePin(const QString &label);
    virtual QList<HxPinNode *> pins() const;
    virtual QString text() const;
    virtual void setText(const QString &text);

    // Links the bus and holds one reference to it. A bus linked before is released first,
    // so relinking never leaks the old one.
    void setBus(HxBus *bus);
    // Null when none is linked or the linked one was destroyed.
    HxBus *bus() const;
    // Releases a live linked bus and forgets the link.
    void clearBus();

private:
    QString m_name;
    QString m_text;
    QList<HxPinNode *> m_pins;
    QPointer<HxBus> m_bus;
    int m_direction = 0;
};
