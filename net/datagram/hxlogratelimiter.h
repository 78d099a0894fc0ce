#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <mutex>

// Keeps log lines that can occur once per datagram from flooding the log: each kind of line
// passes a few times per second; the rest are counted and reported with the next line that
// passes.
class HxLogRateLimiter
{
public:
    static constexpr int MaxKinds = 16;
    static constexpr int LinesPerWindow = 5;
    static constexpr std::int64_t WindowMs = 1000;

    // Any thread. True when a line of this kind may be written at now (milliseconds);
    // suppressed receives the number of lines of this kind held back since the last one
    // that passed.
    bool allow(int kind, std::int64_t now, int *suppressed);
    // Any thread. Hands write the line makeText() builds when a line of this kind may go at
    // now, then, when some were held back since the last that went, heldBack and their
    // count. The line is built only when it goes.
    template<typename Write, typename MakeText>
    void write(int kind, std::int64_t now, const char *heldBack, Write &&write, MakeText &&makeText)
    {
        int suppressed = 0;
        if (!allow(kind, now, &suppressed))
            return;
        write(makeText());
        if (suppressed > 0)
            write(QLatin1String(heldBack) + QString::number(suppressed));
    }

private:
    struct Kind
    {
        std::int64_t windowStart = 0;
        int lines = 0;
        int suppressed = 0;
        bool used = false;
    };

    std::array<Kind, MaxKinds> m_kinds{};
    std::mutex m_lock;
};
