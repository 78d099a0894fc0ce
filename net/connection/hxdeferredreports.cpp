/*
 * Carries status reports to the GUI thread through fixed slots, each handed over by its atomic
 * state instead of a lock.
 */
#include "net/connection/hxdeferredreports.h"

bool HxDeferredReports::put(quint32 category, quint32 code, quint32 value, double extra)
{
    for (Slot &slot : m_slots) {
        // A failed exchange overwrites this with the state it found, so it starts at 0 again for
        // each slot.
        int free = 0;
        if (!slot.state.compare_exchange_strong(free, 1))
            continue;
        slot.category.store(category);
        slot.code.store(code);
        slot.value.store(value);
        slot.extra.store(extra);
        // Stored last, as flush() reads the fields once it sees 2.
        slot.state.store(2);
        return true;
    }
    m_dropped.fetch_add(1);
    return false;
}

void HxDeferredReports::flush(const Queue &queue)
{
    for (Slot &slot : m_slots) {
        if (slot.state.load() != 2)
            continue;
        queue(slot.category.load(), slot.code.load(), slot.value.load(), slot.extra.load());
        slot.state.store(0);
    }
}
