#pragma once

#include "core/hxobject.h"
#include "core/hxsingleton.h"

// A module that is created and released with the others and otherwise unused.
class HxEventRecorder : public HxObject, public HxSingleton<HxEventRecorder>
{
public:
    HxEventRecorder(HxObject *owner, int capacity);

    int capacity() const { return m_capacity; }

private:
    int m_capacity;
};
