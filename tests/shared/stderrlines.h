#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

// The messages that begin with prefix (one class's lines on standard error), kept while it
// lives instead of written; every other message passes on. One at a time.
class StderrLines
{
public:
    explicit StderrLines(QString prefix)
    {
        s_prefix = std::move(prefix);
        s_lines.clear();
        s_passOn = qInstallMessageHandler(record);
    }
    ~StderrLines() { qInstallMessageHandler(s_passOn); }
    Q_DISABLE_COPY_MOVE(StderrLines)

    QStringList lines() const { return s_lines; }
    void clear() { s_lines.clear(); }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.startsWith(s_prefix))
            s_lines << text;
        else if (s_passOn)
            s_passOn(type, context, text);
    }
    static inline QString s_prefix;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_passOn = nullptr;
};
