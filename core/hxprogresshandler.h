#pragma once

#include <QString>

class HxProgressEvent;

// Receives progress reports and carries the flag by which a user cancels the work.
// GUI thread.
class HxProgressHandler
{
public:
    HxProgressHandler() = default;
    virtual ~HxProgressHandler() = default;

    HxProgressHandler(const HxProgressHandler &) = delete;
    HxProgressHandler &operator=(const HxProgressHandler &) = delete;

    // Reports fraction (clamped to 0..1) as done out of 1000 with text, through
    // handleProgressEvent(), and returns its answer.
    virtual bool reportProgress(double fraction, const QString &text);
    // Takes ownership of the event and deletes it.
    virtual bool handleProgressEvent(HxProgressEvent *event) = 0;
    virtual void setCancelled(bool cancelled) { m_cancelled = cancelled; }
    virtual bool isCancelled() const { return m_cancelled; }

protected:
    // The event for a report of fraction; the caller hands it on.
    HxProgressEvent *makeProgressEvent(double fraction, const QString &text);

private:
    bool m_cancelled = false;
};
