#pragma once

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

// A disk that is full for this process: while the guard lives no file may grow, and a write
// of data fails as it does on a full disk (for root too), instead of ending the process. As
// on a full disk, files still open and empty ones are still made.
class FullDisk
{
public:
    FullDisk()
    {
        m_ignored = std::signal(SIGXFSZ, SIG_IGN);
        m_set = ::getrlimit(RLIMIT_FSIZE, &m_limit) == 0;
        if (!m_set)
            return;
        rlimit none = m_limit;
        none.rlim_cur = 0;
        m_set = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~FullDisk()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_ignored);
    }
    Q_DISABLE_COPY_MOVE(FullDisk)
    bool isSet() const { return m_set; }

private:
    rlimit m_limit{};
    void (*m_ignored)(int) = nullptr;
    bool m_set = false;
};
