#pragma once

#include <QString>

#include <mutex>

class HxLogger;

// The media connection's log: the file "Veltra Orvo Performer log.txt" with its window,
// while switched on. Lines come from every thread of the connection but the audio thread.
//
// Threads: switched on and off, and its logger read, on the GUI thread; write() on any
// thread but the audio thread.
class HxConnectionLog
{
public:
    HxConnectionLog() = default;
    // GUI thread. Closes the log.
    ~HxConnectionLog();
    Q_DISABLE_COPY_MOVE(HxConnectionLog)

    // GUI thread. On: opens the log and shows its window; off: closes both.
    void setEnabled(bool on);
    // GUI thread. Null while off.
    HxLogger *logger() const { return m_logger; }
    // Any thread but the audio thread. A line unchanged while on; nothing while off.
    void write(const QString &text);

private:
    // The logger is created and deleted on the GUI thread; writers take the lock.
    std::mutex m_lock;
    HxLogger *m_logger = nullptr;
};
