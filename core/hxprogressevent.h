#pragma once

#include <QEvent>
#include <QString>

class HxProgressHandler;

// A progress report: done out of total, with an optional text. Handed to a handler
// directly, never posted.
class HxProgressEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(QEvent::User + 1);

    explicit HxProgressEvent(HxProgressHandler *sender);

    void setProgress(qint64 total, qint64 done, const QString &text);
    QString text() const { return m_text; }
    qint64 total() const { return m_total; }
    qint64 done() const { return m_done; }
    HxProgressHandler *sender() const { return m_sender; }

private:
    QString m_text;
    qint64 m_total = 0;
    qint64 m_done = 0;
    HxProgressHandler *m_sender;
};
