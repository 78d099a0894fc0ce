#include "core/hxobject.h"

#include <QtGlobal>

HxObject::HxObject(HxObject *owner)
    : m_owner(owner)
{}

void HxObject::setOwner(HxObject *owner)
{
    m_owner = owner;
}

int HxObject::retain()
{
    return ++m_refCount;
}

HxObject *HxObject::release()
{
    const int old = m_refCount--;
    if (old == 1) {
        delete this;
        return nullptr;
    }
    return this;
}

HxObject *HxObject::rootOwner() const
{
    if (m_owner == this)
        return const_cast<HxObject *>(this);
    // Walk iteratively with a step bound so an accidental owner cycle ends instead of
    // recursing without end; Brent's check finds the cycle in linear time.
    const HxObject *last = nullptr;
    const HxObject *o = m_owner;
    const HxObject *mark = o;
    int power = 1;
    int steps = 0;
    while (o) {
        last = o;
        const HxObject *next = o->m_owner;
        if (next == o)
            return const_cast<HxObject *>(o);
        if (next == mark) {
            qWarning("HxObject: owner cycle at %s", o->m_className.c_str());
            return const_cast<HxObject *>(o);
        }
        if (++steps == power) {
            mark = next;
            power *= 2;
            steps = 0;
        }
        o = next;
    }
    return const_cast<HxObject *>(last);
}

HxObject *HxObject::owner(bool topmost) const
{
    if (m_owner == this || !topmost)
        return m_owner;
    return rootOwner();
}
