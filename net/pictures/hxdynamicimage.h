#pragma once

#include "net/pictures/hxframereceiver.h"
#include "platform/hxloopwake.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class HxFrameProvider;
class QPainter;
class QSocketNotifier;

// Shows the newest picture of one provider, scaled to fit with bars, or an idle picture with
// a caption when no picture has been shown for a while. GUI thread, except the receiver
// calls, which only signal a wake event that the GUI thread's event loop watches: a provider
// thread hands pictures over without posting an event (and so without a heap block) per
// picture, and the GUI thread wakes only when one waits. The idle check runs only from a
// shown provider picture until the idle picture is due.
class HxDynamicImage : public QWidget, public HxFrameReceiver
{
    Q_OBJECT

public:
    // Milliseconds without a provider picture before the idle picture is shown.
    static constexpr int IdleAfterMs = 2000;
    // The shortest wait between two idle checks.
    static constexpr int IdleCheckMs = 500;

    HxDynamicImage(QWidget *parent, HxFrameProvider *provider);
    ~HxDynamicImage() override;
    Q_DISABLE_COPY_MOVE(HxDynamicImage)

    // GUI thread. Empty file: no idle picture and no idle check. A file that cannot be read
    // leaves an empty idle picture (the widget then paints black).
    void setIdlePicture(const QString &imageFile, const QString &caption);
    bool hasIdlePicture() const { return m_idlePicture != nullptr; }

    // GUI thread. Off: every picture is stretched over the whole widget.
    void setKeepAspect(bool keep) { m_keepAspect = keep; }
    // GUI thread; followed by update() by the caller.
    void setBackgroundColor(const QColor &color) { m_background = color; }

    // GUI thread. Time source of the idle check, milliseconds; the default is milliClock.
    void setClock(std::function<std::int64_t()> clock);

    // HxFrameReceiver; provider's thread.
    void imageReady(QImage *image) override;
    void yuvFrameReady(YuvFrame *frame) override;
    // Thread that detaches (GUI thread).
    void providerDetached(HxFrameProvider *provider) override;

signals:
    // GUI thread: a picture waits to be painted; connected to update().
    void updateRequest();

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void paintPicture(const QImage &picture);
    // The whole picture over area.
    void drawStretched(QPainter &painter, const QRect &area, const QImage &picture);
    void takePicture();
    // Runs the idle check (if there is an idle picture) when the idle picture would be due.
    void armIdleCheck(std::int64_t now);

    QColor m_background{Qt::black};
    HxFrameProvider *m_provider = nullptr;
    std::unique_ptr<QImage> m_idlePicture;
    std::int64_t m_lastShownMs = 0;
    int m_timerId = -1; // the idle check, one shot at a time
    // Signalled by the provider's thread; it publishes nothing else: the picture itself is
    // pulled from the provider under its own lock.
    HxLoopWake m_pictureWaiting;
    QSocketNotifier *m_pictureNotifier = nullptr;
    bool m_keepAspect = true;
    std::function<std::int64_t()> m_clock;
    // Kept between paints, so a shrunk picture needs no new buffer each time.
    QImage m_shrunk;
    std::vector<int> m_columns;
};
