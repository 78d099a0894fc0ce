/*
 * Bridges a provider that announces pictures on its own thread and a widget that paints on the GUI
 * thread. An announcement only signals the wake event; its notifier runs takePicture(), which asks
 * for a repaint, and paintEvent() then pulls the picture from the provider. Each provider picture
 * painted sets m_lastShownMs, from which the one-shot timer works out when the idle repaint is
 * due.
 */
#include "net/pictures/hxdynamicimage.h"

#include "core/hxtime.h"
#include "net/pictures/hxframeprovider.h"

#include <QFont>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimerEvent>

HxDynamicImage::HxDynamicImage(QWidget *parent, HxFrameProvider *provider)
    : QWidget(parent)
    , m_provider(provider)
    , m_clock(milliClock)
{
    // Qt no longer clears the widget before a paint, so every path through paintEvent() has to
    // cover the whole area, bars included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Emitted on the GUI thread only (see takePicture): a direct call posts nothing.
    connect(this, &HxDynamicImage::updateRequest, this, qOverload<>(&QWidget::update),
            Qt::DirectConnection);
    m_lastShownMs = m_clock();
    m_pictureNotifier
        = new QSocketNotifier(m_pictureWaiting.descriptor(), QSocketNotifier::Read, this);
    connect(m_pictureNotifier, &QSocketNotifier::activated, this, &HxDynamicImage::takePicture);
    m_pictureWaiting.takeSignal();
    // Last, because the provider's thread may call imageReady() as soon as the receiver is
    // registered.
    if (m_provider)
        m_provider->addFrameReceiver(this);
}

HxDynamicImage::~HxDynamicImage()
{
    // Waits on the provider's mutex, so a delivery under way ends before the wake event it signals
    // is destroyed.
    if (m_provider)
        m_provider->removeFrameReceiver(this);
    // Before the event it watches closes its descriptor.
    delete m_pictureNotifier;
}

void HxDynamicImage::setClock(std::function<std::int64_t()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<std::int64_t()>(milliClock);
    // Times from two clocks cannot be compared, so the wait starts afresh.
    m_lastShownMs = m_clock();
}

void HxDynamicImage::imageReady(QImage *)
{
    // A system call only when the GUI thread has taken the previous picture.
    m_pictureWaiting.signal();
}

void HxDynamicImage::yuvFrameReady(YuvFrame *)
{
    m_pictureWaiting.signal();
}

void HxDynamicImage::takePicture()
{
    if (m_pictureWaiting.takeSignal())
        emit updateRequest();
}

void HxDynamicImage::providerDetached(HxFrameProvider *provider)
{
    if (provider == m_provider)
        m_provider = nullptr;
}

void HxDynamicImage::setIdlePicture(const QString &imageFile, const QString &caption)
{
    if (imageFile.isEmpty()) {
        m_idlePicture.reset();
        if (m_timerId != -1)
            killTimer(m_timerId);
        m_timerId = -1;
        return;
    }
    if (!m_idlePicture)
        m_idlePicture = std::make_unique<QImage>();
    if (m_idlePicture->load(imageFile) && !caption.isEmpty()) {
        QPainter painter(m_idlePicture.get());
        // One pixel short at the right and bottom, so the shifted shadow still fits in the
        // picture.
        const QRect area = m_idlePicture->rect().adjusted(0, 0, -1, -1);
        QFont font = painter.font();
        const int height = m_idlePicture->height();
        // Small pictures get a caption about half their height: 30 rows give 14 pixels, 41 or more
        // give 20, and a single row still gives a valid size of 1.
        font.setPixelSize(height < 41 ? qMax(1, (height - 1) / 2) : 20);
        painter.setFont(font);
        // A one-pixel shadow keeps the caption readable on light and dark pictures alike.
        painter.setPen(Qt::white);
        painter.drawText(area.translated(1, 1), Qt::AlignCenter, caption);
        painter.setPen(Qt::black);
        painter.drawText(area, Qt::AlignCenter, caption);
    }
    armIdleCheck(m_clock());
}

void HxDynamicImage::armIdleCheck(std::int64_t now)
{
    if (!m_idlePicture || m_timerId != -1)
        return;
    // One past the limit because timerEvent() compares strictly. Last shown at 1000 and now 1200
    // gives 1801 ms; an overdue check still waits IdleCheckMs, and a clock that jumped back cannot
    // stretch the wait beyond 2001 ms.
    const std::int64_t due = m_lastShownMs + IdleAfterMs + 1 - now;
    m_timerId
        = startTimer(int(qBound<std::int64_t>(IdleCheckMs, due, IdleAfterMs + 1)), Qt::CoarseTimer);
}

void HxDynamicImage::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    killTimer(m_timerId);
    // Cleared before armIdleCheck(), which starts nothing while an id is set.
    m_timerId = -1;
    const std::int64_t now = m_clock();
    if (now - m_lastShownMs > IdleAfterMs) {
        // Shown once; the next provider picture that is shown starts the check again.
        emit updateRequest();
        return;
    }
    armIdleCheck(now);
}

void HxDynamicImage::paintEvent(QPaintEvent *)
{
    const QImage *picture = nullptr;
    if (m_provider) {
        picture = m_provider->currentImage();
        if (picture) {
            m_lastShownMs = m_clock();
            // Returns at once while a check is pending, so a steady stream of pictures restarts no
            // timer; timerEvent() works out the remaining wait from m_lastShownMs.
            armIdleCheck(m_lastShownMs);
        }
    }
    if (!picture)
        picture = m_idlePicture.get();
    if (picture && !picture->isNull()) {
        paintPicture(*picture);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void HxDynamicImage::paintPicture(const QImage &picture)
{
    QPainter painter(this);
    const QRect area = rect();
    if (!m_keepAspect || picture.size() == area.size()) {
        drawStretched(painter, area, picture);
        return;
    }
    // Cross-multiplied so that equal ratios compare exactly.
    const qint64 widgetSide = qint64(area.width()) * picture.height();
    const qint64 pictureSide = qint64(picture.width()) * area.height();
    if (widgetSide == pictureSide) {
        drawStretched(painter, area, picture);
        return;
    }
    // A 640x480 picture in a 400x400 widget becomes 400x300, with bars of 50 rows above and below.
    const QImage scaled = picture.scaled(area.size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    QPoint at(0, 0);
    if (scaled.width() < area.width()) {
        at.setX((area.width() - scaled.width()) / 2);
        painter.fillRect(QRect(0, 0, at.x(), area.height()), m_background);
        // The second bar takes the odd pixel: 41 spare columns split into 20 and 21.
        painter.fillRect(QRect(at.x() + scaled.width(), 0, area.width() - at.x() - scaled.width(),
                               area.height()),
                         m_background);
    } else if (scaled.height() < area.height()) {
        at.setY((area.height() - scaled.height()) / 2);
        painter.fillRect(QRect(0, 0, area.width(), at.y()), m_background);
        painter.fillRect(QRect(0, at.y() + scaled.height(), area.width(),
                               area.height() - at.y() - scaled.height()),
                         m_background);
    }
    painter.drawImage(at, scaled);
}

void HxDynamicImage::drawStretched(QPainter &painter, const QRect &area, const QImage &picture)
{
    const int width = area.width();
    const int height = area.height();
    const QImage::Format format = picture.format();
    // Only three-byte pixels that shrink in both directions go on to the loops below. Empty areas
    // leave here too, before width and height become divisors.
    if ((format != QImage::Format_RGB888 && format != QImage::Format_BGR888) || width <= 0
        || height <= 0 || width >= picture.width() || height >= picture.height()) {
        painter.drawImage(area, picture);
        return;
    }
    // Shrinking, the painter would convert every pixel of the picture before it picks the
    // few it shows (a camera picture in the small preview: sixteen times as many, every
    // picture). Picking first gives the same nearest pixels, each sampled at its centre.
    if (m_shrunk.size() != area.size())
        m_shrunk = QImage(area.size(), QImage::Format_RGB32);
    // The camera's pictures are blue first, the studio's red first.
    const int red = format == QImage::Format_RGB888 ? 0 : 2;
    const int blue = 2 - red;
    m_columns.resize(std::size_t(width));
    // Byte offsets are the same for every row, so they are worked out once. From 640 to 160
    // columns, x = 0 picks column 2 (offset 6) and x = 159 picks column 638, so the index stays
    // inside the picture.
    for (int x = 0; x < width; ++x)
        m_columns[std::size_t(x)] = int((2 * qint64(x) + 1) * picture.width() / (2 * width)) * 3;
    for (int y = 0; y < height; ++y) {
        const uchar *row
            = picture.constScanLine(int((2 * qint64(y) + 1) * picture.height() / (2 * height)));
        auto *out = reinterpret_cast<QRgb *>(m_shrunk.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar *pixel = row + m_columns[std::size_t(x)];
            out[x] = qRgb(pixel[red], pixel[1], pixel[blue]);
        }
    }
    painter.drawImage(area.topLeft(), m_shrunk);
}
