/*
 * Limits each kind of log line to five per one-second window and counts the rest. Under the lock,
 * takeEnded collects finished counts before admit judges a new line. The sink is called only after
 * unlocking.
 */
#include "net/datagram/hxlogratelimiter.h"

HxLogRateWindows::HxLogRateWindows(int kinds, Sink sink)
    : m_sink(std::move(sink))
    , m_windows(std::size_t(kinds > 0 ? kinds : 0))
{}

bool HxLogRateWindows::flush(std::int64_t now)
{
    std::unique_lock<std::mutex> guard(m_lock);
    const QStringList due = takeEnded(now);
    bool holding = false;
    // takeEnded has just zeroed the ended windows, so a count left here belongs to one still
    // running.
    for (const Window &window : m_windows)
        holding = holding || window.heldBack > 0;
    guard.unlock();
    for (const QString &count : due)
        m_sink(count);
    return holding;
}

QString HxLogRateWindows::heldBackLine(int count, const QString &like)
{
    // Joined, not formatted: the line it names may carry what a peer sent.
    return QString::number(count) + QLatin1String(" more lines like \"") + like
           + QLatin1String("\" not logged");
}

bool HxLogRateWindows::hasEnded(const Window &window, std::int64_t now)
{
    // A clock that went back ends the window too: it must not hold lines back for ever.
    return now - window.start >= WindowMs || now < window.start;
}

QStringList HxLogRateWindows::takeEnded(std::int64_t now)
{
    QStringList due;
    for (Window &window : m_windows) {
        if (window.heldBack > 0 && hasEnded(window, now)) {
            due.append(heldBackLine(window.heldBack, window.like));
            window.heldBack = 0;
        }
    }
    return due;
}

bool HxLogRateWindows::admit(int kind, std::int64_t now)
{
    if (kind < 0 || std::size_t(kind) >= m_windows.size())
        return false;
    Window &window = m_windows[std::size_t(kind)];
    // A window starts at its first line, not on a fixed grid. heldBack is not reset here, so
    // takeEnded must run first.
    if (!window.used || hasEnded(window, now)) {
        window.used = true;
        window.start = now;
        window.lines = 0;
    }
    // Of eight lines within one window, five pass and heldBack reaches 3.
    if (window.lines >= LinesPerWindow) {
        ++window.heldBack;
        return false;
    }
    ++window.lines;
    return true;
}
