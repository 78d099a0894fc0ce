#pragma once

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTextEdit>
#include <QVector>

#include <cstdint>
#include <mutex>

class QShowEvent;

struct LogEntry
{
    QString text;
    std::int64_t time = 0; // milliClock() when logged
};

// A log file with a companion text window. Lines are queued from any thread and written
// by the GUI thread every 333 ms while any come, each prefixed with its wall-clock time; the
// timer rests from the first tick that finds nothing until the next line. Lines are plain
// text everywhere: what peers and servers send is never read as markup.
class HxLogger : public QTextEdit
{
    Q_OBJECT

public:
    // GUI thread. Replaces dataFolder()/fileName ("log.txt" when empty).
    explicit HxLogger(QWidget *parent = nullptr, const QString &fileName = QString());
    // GUI thread. Lines not yet flushed are dropped.
    ~HxLogger() override;

    // Any thread. Costs a lock, a clock reading and the copy of the text. A line that finds
    // the queue full is dropped and counted; the next flush says how many went.
    void log(const QString &text);

    QString filePath() const { return m_file.fileName(); }
    // GUI thread. Writes the queued lines now; the timer calls it.
    void flush();

    // The window keeps only the newest lines, so a long session cannot grow it without end.
    static constexpr int MaximumWindowLines = 5000;
    // Lines waiting for the next flush; a flood beyond it is counted, not kept.
    static constexpr int MaximumQueuedLines = 4096;
    static constexpr int FlushIntervalMs = 333;

protected:
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // GUI thread. Adds lines to the window in one edit, or keeps the newest of them for it
    // while it is hidden.
    void showLines(const QStringList &lines);
    // GUI thread. Adds lines at the end of the window as plain text, in one edit.
    void appendLines(const QStringList &lines);
    // GUI thread. Starts the flush timer unless it runs.
    void startFlushTimer();

    QVector<LogEntry> m_queue; // guarded by m_mutex
    std::mutex m_mutex;
    QDateTime m_startTime;
    QFile m_file;
    std::int64_t m_startMs = 0; // guarded by m_mutex
    int m_dropped = 0;          // guarded by m_mutex
    bool m_flushDue = false;    // guarded by m_mutex: the timer runs or is asked to start
    // Lines flushed while the window was hidden, newest last, at most MaximumWindowLines.
    QStringList m_unshown;
    int m_timerId = 0;
};
