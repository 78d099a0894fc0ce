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
//
// The file is bounded: a line that would take it past MaximumFileBytes first moves what it
// holds to the earlier part (oldFilePath(), replacing the one before), and the file starts
// afresh with its time and a line that says where the earlier lines are. The two files
// together never hold much more than twice the limit.
//
// A file that cannot be opened or written (a full disk, a folder in its place) is said once
// on standard error, where a person sees it whether or not the window is shown: nothing else
// would tell why the file stays empty. The lines still reach the window. A file that opened
// takes the lines again once a write works (a disk with room again); one that did not open
// takes none for the rest of the logger's life.
class HxLogger : public QTextEdit
{
    Q_OBJECT

public:
    // GUI thread. Replaces dataFolder()/fileName ("log.txt" when empty), and removes the
    // earlier part an earlier run left.
    explicit HxLogger(QWidget *parent = nullptr, const QString &fileName = QString());
    // GUI thread. Lines not yet flushed are dropped.
    ~HxLogger() override;

    // Any thread. Costs a lock, a clock reading and the copy of the text. A line that finds
    // the queue full is dropped and counted; the next flush says how many went.
    void log(const QString &text);

    QString filePath() const { return m_file.fileName(); }
    // The file's earlier part: "log.old.txt" beside "log.txt".
    QString oldFilePath() const { return m_oldFilePath; }
    // GUI thread. Writes the queued lines now; the timer calls it.
    void flush();

    // The window keeps only the newest lines, so a long session cannot grow it without end.
    static constexpr int MaximumWindowLines = 5000;
    // Lines waiting for the next flush; a flood beyond it is counted, not kept.
    static constexpr int MaximumQueuedLines = 4096;
    static constexpr int FlushIntervalMs = 333;
    // Where the file is cut: hours of a busy connection, still quick to open in an editor.
    // A file passes it only by a single line longer than the limit.
    static constexpr qint64 MaximumFileBytes = 4 * 1024 * 1024;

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
    // GUI thread. Opens the file empty and writes its time, then firstLine unless empty.
    void startFile(const QDateTime &time, const QString &firstLine);
    // GUI thread. Writes one stamped line, first moving the file to its earlier part when
    // the line would take it past MaximumFileBytes.
    void writeLine(const QDateTime &time, const QString &line);
    // GUI thread. Writes bytes to the file; the first failure is said on standard error.
    qint64 writeBytes(const QByteArray &bytes);
    // GUI thread. Says once that the file cannot be written, why, and whether later lines
    // may still reach it.
    void tellWriteFailure();

    QVector<LogEntry> m_queue; // guarded by m_mutex
    std::mutex m_mutex;
    QDateTime m_startTime;
    QFile m_file;
    QString m_oldFilePath;
    qint64 m_fileBytes = 0;
    // The time and the note a file starts with: a file holding no more is not moved.
    qint64 m_openingBytes = 0;
    std::int64_t m_startMs = 0; // guarded by m_mutex
    int m_dropped = 0;          // guarded by m_mutex
    bool m_flushDue = false;    // guarded by m_mutex: the timer runs or is asked to start
    // Lines flushed while the window was hidden, newest last, at most MaximumWindowLines.
    QStringList m_unshown;
    int m_timerId = 0;
    bool m_failureTold = false;
};
