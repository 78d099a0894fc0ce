#include "core/hxlogger.h"

#include "core/hxhelpers.h"
#include "core/hxtime.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimerEvent>

#include <algorithm>

namespace {
// The C locale keeps month and day names the same on every system.
QString formatTime(const QDateTime &time, const QString &format)
{
    return QLocale::c().toString(time, format);
}

// A file's first line: when it was started.
QString fileHeader(const QDateTime &time)
{
    return formatTime(time, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
}

QString stampedLine(const QDateTime &time, const QString &text)
{
    return formatTime(time, QStringLiteral("dd-MMM-yyyy hh:mm:ss.zzz")) + QStringLiteral(": ")
           + text;
}

// "log.old.txt" beside "log.txt": the earlier part opens in the same viewer as the log.
QString oldPartPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix().isEmpty())
        return path + QStringLiteral(".old");
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".old.")
           + info.suffix();
}
} // namespace

HxLogger::HxLogger(QWidget *parent, const QString &fileName)
    : QTextEdit(parent)
{
    m_file.setFileName(dataFolder() + QLatin1Char('/')
                       + (fileName.isEmpty() ? QStringLiteral("log.txt") : fileName));
    m_oldFilePath = oldPartPath(m_file.fileName());
    // Both files belong to this run: an earlier part from the last one would read as the
    // lead-up to this run's lines.
    QFile::remove(m_file.fileName());
    QFile::remove(m_oldFilePath);
    setFocusPolicy(Qt::NoFocus);
    setReadOnly(true);
    setAcceptRichText(false);
    document()->setMaximumBlockCount(MaximumWindowLines);

    m_startTime = QDateTime::currentDateTime();
    startFile(m_startTime, QString());
    setPlainText(fileHeader(m_startTime));
    m_startMs = milliClock();
    resize(600, 800);
}

HxLogger::~HxLogger()
{
    m_file.close();
}

void HxLogger::log(const QString &text)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_queue.size() >= MaximumQueuedLines) {
            ++m_dropped;
            return;
        }
        const std::int64_t now = milliClock();
        if (m_startMs < 1)
            m_startMs = now;
        m_queue.append({text, now});
        if (m_flushDue)
            return;
        m_flushDue = true;
    }
    // The timer belongs to the GUI thread, which starts it; the logger as context drops the
    // call when it goes first.
    QMetaObject::invokeMethod(
        this, [this] { startFlushTimer(); }, Qt::QueuedConnection);
}

void HxLogger::startFlushTimer()
{
    if (m_timerId == 0)
        m_timerId = startTimer(FlushIntervalMs, Qt::CoarseTimer);
}

void HxLogger::flush()
{
    QVector<LogEntry> entries;
    std::int64_t startMs = 0;
    int dropped = 0;
    {
        // Swap the queue out so loggers on the audio-near threads never wait for disk
        // or widget work.
        std::lock_guard<std::mutex> locker(m_mutex);
        entries.swap(m_queue);
        startMs = m_startMs;
        std::swap(dropped, m_dropped);
    }
    if (dropped > 0) {
        // Stamped with the newest kept line: the drops happened after it was queued.
        const std::int64_t time = entries.isEmpty() ? milliClock() : entries.constLast().time;
        entries.append(
            {QStringLiteral("HxLogger: %1 lines dropped, the log was full").arg(dropped), time});
    }
    if (entries.isEmpty())
        return;
    QStringList lines;
    lines.reserve(entries.size());
    for (const LogEntry &entry : qAsConst(entries)) {
        const QDateTime time = m_startTime.addMSecs(entry.time - startMs);
        lines.append(stampedLine(time, oneLineText(entry.text)));
        writeLine(time, lines.constLast());
    }
    showLines(lines);
}

void HxLogger::startFile(const QDateTime &time, const QString &firstLine)
{
    // Unbuffered: a write that fails says so at once, and a disk that stays full cannot make
    // the lines it refused pile up in memory.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        tellWriteFailure();
        return;
    }
    QString opening = fileHeader(time) + QStringLiteral("\r\n");
    if (!firstLine.isEmpty())
        opening += firstLine + QStringLiteral("\r\n");
    m_fileBytes = writeBytes(opening.toUtf8());
    m_openingBytes = m_fileBytes;
}

void HxLogger::writeLine(const QDateTime &time, const QString &line)
{
    if (!m_file.isOpen())
        return;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (m_fileBytes + bytes.size() > MaximumFileBytes && m_fileBytes > m_openingBytes) {
        // One earlier part, not a numbered series: a person reading the log wants its newest
        // lines and what led up to them, and two files bound the disk it takes.
        m_file.close();
        QFile::remove(m_oldFilePath);
        const bool kept = QFile::rename(m_file.fileName(), m_oldFilePath);
        QString note = QStringLiteral("HxLogger: the log reached its size limit; ");
        note += kept ? QStringLiteral("earlier lines are in ") + QFileInfo(m_oldFilePath).fileName()
                     : QStringLiteral("earlier lines were dropped");
        startFile(time, stampedLine(time, note));
        if (!m_file.isOpen())
            return;
    }
    m_fileBytes += writeBytes(bytes);
}

qint64 HxLogger::writeBytes(const QByteArray &bytes)
{
    const qint64 written = qMax<qint64>(0, m_file.write(bytes));
    if (written < bytes.size())
        tellWriteFailure();
    return written;
}

void HxLogger::tellWriteFailure()
{
    // Once: a disk that is full stays so for many lines, and each would say the same.
    if (m_failureTold)
        return;
    m_failureTold = true;
    // An open file is written to again with each line, and takes them once there is room;
    // one that did not open is not tried again.
    const QString outlook = m_file.isOpen() ? QStringLiteral("lines are lost until it can")
                                            : QStringLiteral("no more lines reach it in this run");
    const QString text
        = QStringLiteral("HxLogger: the log file %1 cannot be written (%2); %3")
              .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString(), outlook);
    qWarning("%s", qPrintable(text));
}

void HxLogger::showLines(const QStringList &lines)
{
    // A hidden window would only lay out text nobody reads; it gets the newest lines when
    // it is shown.
    if (!isVisible()) {
        m_unshown.append(lines);
        if (m_unshown.size() > MaximumWindowLines)
            m_unshown.erase(m_unshown.begin(), m_unshown.end() - MaximumWindowLines);
        return;
    }
    appendLines(lines);
}

void HxLogger::appendLines(const QStringList &lines)
{
    // One edit for the whole batch, and never more lines than the window keeps.
    const int first = std::max(0, int(lines.size()) - MaximumWindowLines);
    QString text;
    for (int i = first; i < lines.size(); ++i) {
        text += QChar::ParagraphSeparator;
        text += lines.at(i);
    }
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // insertText takes the text as it is: markup in a line stays visible characters.
    cursor.insertText(text);
    if (atEnd)
        bar->setValue(bar->maximum());
}

void HxLogger::showEvent(QShowEvent *event)
{
    QTextEdit::showEvent(event);
    if (m_unshown.isEmpty())
        return;
    QStringList lines;
    lines.swap(m_unshown);
    appendLines(lines);
}

void HxLogger::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QTextEdit::timerEvent(event);
        return;
    }
    bool idle = false;
    {
        // Decided under the lock: a line queued after it starts the timer again.
        const std::lock_guard<std::mutex> locker(m_mutex);
        idle = m_queue.isEmpty() && m_dropped == 0;
        if (idle)
            m_flushDue = false;
    }
    if (!idle) {
        flush();
        return;
    }
    killTimer(m_timerId);
    m_timerId = 0;
}
