#include "net/datagram/hxlogratelimiter.h"

bool HxLogRateLimiter::allow(int kind, std::int64_t now, int *suppressed)
{
    if (suppressed)
        *suppressed = 0;
    if (kind < 0 || kind >= MaxKinds)
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    Kind &entry = m_kinds[size_t(kind)];
    if (!entry.used || now - entry.windowStart >= WindowMs || now < entry.windowStart) {
        entry.used = true;
        entry.windowStart = now;
        entry.lines = 0;
    }
    if (entry.lines >= LinesPerWindow) {
        ++entry.suppressed;
        return false;
    }
    ++entry.lines;
    if (suppressed)
        *suppressed = entry.suppressed;
    entry.suppressed = 0;
    return true;
}
