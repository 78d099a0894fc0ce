#pragma once

#include "core/hxlistener.h"

#include <string>

// Reference-counted base of the framework's objects. The owner pointer is bookkeeping
// only: an owner never releases what it owns.
class HxObject : public HxListener
{
public:
    explicit HxObject(HxObject *owner = nullptr);
    ~HxObject() override = default;

    HxObject(const HxObject &) = delete;
    HxObject &operator=(const HxObject &) = delete;

    virtual void setOwner(HxObject *owner);
    virtual int retain();
    // Deletes the object and returns null when the count drops from 1; otherwise returns
    // the object. A count that is already 0 or below only goes further down.
    virtual HxObject *release();

    int refCount() const { return m_refCount; }
    // Topmost owner of the chain; the object itself when it owns itself; null without owner.
    HxObject *rootOwner() const;
    HxObject *owner(bool topmost) const;

    std::string className() const { return m_className; }
    void setClassName(const std::string &name) { m_className = name; }
    std::string label() const { return m_label; }
    void setLabel(const std::string &label) { m_label = label; }

private:
    std::string m_className{"HxObject"};
    std::string m_label{"HxObject"};
    HxObject *m_owner = nullptr;
    int m_refCount = 1;
};
