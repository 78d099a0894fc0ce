#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

// The part of the log rate limiter that does not depend on its kinds: the windows, the
// held-back counts and the one wording of those counts. Used through HxLogRateLimiter.
class HxLogRateWindows
{
public:
    // Receives every line that goes to the log; called on the writer's thread, outside the
    // limiter's lock.
    using Sink = std::function<void(const QString &line)>;

    static constexpr int LinesPerWindow = 5;
    static constexpr std::int64_t WindowMs = 1000;

    // Any thread. Writes the held-back count of every kind whose window has ended by now
    // (milliseconds). True while some kind still holds lines back in a window that runs on:
    // the caller's timer then has more to flush.
    bool flush(std::int64_t now);

    // The line that reports count lines held back after the one logged as like.
    static QString heldBackLine(int count, const QString &like);

protected:
    HxLogRateWindows(int kinds, Sink sink);
    ~HxLogRateWindows() = default;
    Q_DISABLE_COPY_MOVE(HxLogRateWindows)

    // Builds and writes the line makeText() returns when kind may write at now, after the
    // counts whose windows have ended. True when the line went.
    template<typename MakeText> bool writeKind(int kind, std::int64_t now, MakeText &makeText)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const QStringList due = takeEnded(now);
        const bool admitted = admit(kind, now);
        QString line;
        if (admitted) {
            // Built under the lock, so that a count that later follows it names this line.
            line = makeText();
            m_windows[std::size_t(kind)].like = line;
        }
        guard.unlock();
        for (const QString &count : due)
            m_sink(count);
        if (admitted)
            m_sink(line);
        return admitted;
    }

private:
    struct Window
    {
        std::int64_t start = 0;
        int lines = 0;
        int heldBack = 0;
        bool used = false;
        QString like; // the newest line that went
    };

    // Under the lock.
    QStringList takeEnded(std::int64_t now);
    // False for a kind outside the table too: such a line is dropped, never let through.
    bool admit(int kind, std::int64_t now);
    static bool hasEnded(const Window &window, std::int64_t now);

    const Sink m_sink;
    std::mutex m_lock;
    std::vector<Window> m_windows; // guarded by m_lock; its size is fixed at construction
};

// Keeps log lines that can occur once per datagram from flooding the log: each kind of line
// passes a few times per window; the rest are counted, and the count is written once the
// window has ended, by the next line of any kind or by the owner's flush(). Kind is an
// enum class whose last enumerator, Count, sizes the table: no kind can lie beyond it.
template<typename Kind> class HxLogRateLimiter : public HxLogRateWindows
{
    static_assert(std::is_enum_v<Kind> && !std::is_convertible_v<Kind, int>,
                  "the kinds are an enum class");
    static_assert(int(Kind::Count) > 0, "Kind::Count is the number of kinds");

public:
    explicit HxLogRateLimiter(Sink sink)
        : HxLogRateWindows(int(Kind::Count), std::move(sink))
    {}

    // Any thread. Hands the sink the line makeText() builds when a line of this kind may go
    // at now (milliseconds); the line is built only then. True when it went.
    template<typename MakeText> bool write(Kind kind, std::int64_t now, MakeText &&makeText)
    {
        Q_ASSERT(int(kind) >= 0 && kind < Kind::Count);
        return writeKind(int(kind), now, makeText);
    }
};
