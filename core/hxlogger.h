#pragma once

#include <QDateTime>
#include <QFile>
#include <QTextEdit>
#include <QVector>

#include <cstdint>
#include <mutex>

struct LogEntry
{
    QString text;
    std::int64_t time = 0; // milliClock() when logged
};

// A log file with a companion text window. Lines are queued from any thread and written
// by the GUI thread every 333 ms, each prefixed with its wall-clock time.
class HxLogger : public QTextEdit
{
    Q_OBJECT

public:
    // GUI thread. Replaces dataFolder()/fileName ("log.txt" when empty).
    explicit HxLogger(QWidget *parent = nullptr, const QString &fileName = QString());
    // GUI thread. Lines not yet flushed are dropped.
    ~HxLogger() override;

    // Any thread. Costs a lock, a clock reading and the copy of the text.
    void log(const QString &text);

    QString filePath() const { return m_file.fileName(); }
    // GUI thread. Writes the queued lines now; the timer calls it.
    void flush();

    // The window keeps only the newest lines, so a long session cannot grow it without end.
    static constexpr int MaximumWindowLines = 5000;
    static constexpr int FlushIntervalMs = 333;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QVector<LogEntry> m_queue; // guarded by m_mutex
    std::mutex m_mutex;
    QDateTime m_startTime;
    QFile m_file;
    std::int64_t m_startMs = 0; // guarded by m_mutex
    int m_timerId = 0;
};
