#pragma once

#include <QDomElement>
#include <QList>
#include <QString>

class QGuiValue;

// The owner's side of a skin panel: the panel asks it for the values its items name and
// lets it decide conditional items. GUI thread.
class IGuiPanelItemHandler
{
public:
    virtual ~IGuiPanelItemHandler() = default;

    // The value an item's "value" ("faderValue", "meterValue") attribute names; null when
    // there is none.
    virtual QGuiValue *valueByName(const QString &name) = 0;
    // The meter values shown beside a fader meter; none by default.
    virtual QList<QGuiValue *> metersForControl(const QString &valueName, int count)
    {
        Q_UNUSED(valueName);
        Q_UNUSED(count);
        return {};
    }
    // True when the owner has consumed the item itself and the panel skips it.
    virtual bool handleItem(QDomElement item)
    {
        Q_UNUSED(item);
        return false;
    }
    // Decides items whose "condition" is not "any"; such items are skipped by default.
    virtual bool isItemVisible(const QString &condition)
    {
        Q_UNUSED(condition);
        return false;
    }
};
