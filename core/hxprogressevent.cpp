/*
 * Ties a progress report to its sender at construction; its figures and text follow separately.
 */
#include "core/hxprogressevent.h"

HxProgressEvent::HxProgressEvent(HxProgressHandler *sender)
    : QEvent(EventType)
    , m_sender(sender)
{}

void HxProgressEvent::setProgress(qint64 total, qint64 done, const QString &text)
{
    m_total = total;
    m_done = done;
    m_text = text;
}
