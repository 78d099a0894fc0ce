#include "core/hxlogger.h"

#include "core/hxhelpers.h"
#include "core/hxtime.h"

#include <QLocale>
#include <QTextStream>
#include <QTimerEvent>

namespace {
// The C locale keeps month and day names the same on every system.
QString formatTime(const QDateTime &time, const QString &format)
{
    return QLocale::c().toString(time, format);
}
} // namespace

HxLogger::HxLogger(QWidget *parent, const QString &fileName)
    : QTextEdit(parent)
{
    m_file.setFileName(dataFolder() + QLatin1Char('/')
                       + (fileName.isEmpty() ? QStringLiteral("log.txt") : fileName));
    QFile::remove(m_file.fileName());
    m_file.open(QIODevice::ReadWrite);
    setFocusPolicy(Qt::NoFocus);
    setReadOnly(true);
    document()->setMaximumBlockCount(MaximumWindowLines);

    m_startTime = QDateTime::currentDateTime();
    const QString header = formatTime(m_startTime, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    if (m_file.isOpen())
        m_file.write((header + QStringLiteral("\r\n")).toUtf8());
    append(header);
    m_startMs = milliClock();
    resize(600, 800);
    m_timerId = startTimer(FlushIntervalMs, Qt::CoarseTimer);
}

HxLogger::~HxLogger()
{
    m_file.close();
}

void HxLogger::log(const QString &text)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const std::int64_t now = milliClock();
    if (m_startMs < 1)
        m_startMs = now;
    m_queue.append({text, now});
}

void HxLogger::flush()
{
    QVector<LogEntry> entries;
    std::int64_t startMs = 0;
    {
        // Swap the queue out so loggers on the audio-near threads never wait for disk
        // or widget work.
        std::lock_guard<std::mutex> locker(m_mutex);
        entries.swap(m_queue);
        startMs = m_startMs;
    }
    if (entries.isEmpty())
        return;
    QTextStream stream(&m_file);
    stream.setCodec("UTF-8");
    const QString format = QStringLiteral("dd-MMM-yyyy hh:mm:ss.zzz");
    for (const LogEntry &entry : qAsConst(entries)) {
        const QString line = QStringLiteral("%1: ").arg(
                                 formatTime(m_startTime.addMSecs(entry.time - startMs), format))
                             + entry.text;
        if (m_file.isOpen()) {
            stream << line << "\r\n";
            stream.flush();
        }
        append(line);
    }
}

void HxLogger::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        flush();
    else
        QTextEdit::timerEvent(event);
}
