/*
 * Swaps a logger in and out under a lock, so a line from another thread reaches either a live
 * logger or none.
 */
#include "net/connection/hxconnectionlog.h"

#include "core/hxlogger.h"

HxConnectionLog::~HxConnectionLog()
{
    setEnabled(false);
}

void HxConnectionLog::setEnabled(bool on)
{
    if (on) {
        if (m_logger)
            return;
        auto *logger = new HxLogger(nullptr, QStringLiteral("Veltra Orvo Performer log.txt"));
        logger->show();
        const std::lock_guard<std::mutex> guard(m_lock);
        m_logger = logger;
        return;
    }
    HxLogger *old = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // A writer holds the lock while it logs, so after this swap none still uses the old logger
        // and it can be deleted.
        std::swap(old, m_logger);
    }
    delete old;
}

void HxConnectionLog::write(const QString &text)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_logger)
        m_logger->log(text);
}
