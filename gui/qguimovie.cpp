#include "gui/qguimovie.h"

#include "gui/guipictures.h"

#include <QMouseEvent>
#include <QPainter>

QGuiMovie::QGuiMovie(QWidget *parent, const QString &imageFile, int numMaps, bool horizontal,
                     bool mouseOpposite)
    : QWidget(parent)
    , QGuiControl(nullptr)
    , m_numMaps(::frameCount(numMaps))
    , m_horizontal(horizontal)
    , m_mouseOpposite(mouseOpposite)
{
    loadCachedPixmap(imageFile, m_picture);
    m_frameHeight = m_picture.height() / m_numMaps;
    m_frameWidth = m_picture.width() / m_numMaps;
    // Transparent parts of a frame show the parent.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    if (horizontal)
        setFixedSize(m_frameWidth, m_picture.height());
    else
        setFixedSize(m_picture.width(), m_frameHeight);
}

void QGuiMovie::setMouseDisabled(bool disabled)
{
    m_mouseDisabled = disabled;
}

int QGuiMovie::frameIndex(double value) const
{
    // Just below 1, so a full value shows the last frame.
    return int(m_numMaps * qBound(0.0, value, 1.0) * 0.9999);
}

void QGuiMovie::showValue(double)
{
    update();
}

void QGuiMovie::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int index = frameIndex(value());
    if (m_horizontal)
        painter.drawPixmap(0, 0, m_picture, index * m_frameWidth, 0, m_frameWidth,
                           m_picture.height());
    else
        painter.drawPixmap(0, 0, m_picture, 0, index * m_frameHeight, m_picture.width(),
                           m_frameHeight);
}

void QGuiMovie::mousePressEvent(QMouseEvent *event)
{
    // Accepted even with the mouse off, so the parent never sees it.
    event->accept();
    // A strip without picture has no extent to map the pointer on.
    if (m_mouseDisabled || width() <= 0 || height() <= 0)
        return;
    double v = m_horizontal ? double(event->pos().x()) / width()
                            : 1.0 - double(event->pos().y()) / height();
    if (m_mouseOpposite)
        v = 1.0 - v;
    setValue(qBound(0.0, v, 1.0));
}

void QGuiMovie::mouseMoveEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}
