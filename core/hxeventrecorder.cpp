/*
 * Stores the given capacity and registers the recorder as a singleton; nothing is allocated for it
 * here.
 */
#include "core/hxeventrecorder.h"

HxEventRecorder::HxEventRecorder(HxObject *owner, int capacity)
    : HxObject(owner)
    , HxSingleton<HxEventRecorder>(this)
    , m_capacity(capacity)
{
    setClassName("HxEventRecorder");
}
