/*
 * Maps a value to a handle position for painting and a pointer position back to a value for
 * dragging. handlePosition() and mouseMoveEvent() are inverses and have to change together, taper
 * included. A press opens an edit and runs the move handler at once, later moves set the value,
 * and the release closes the edit.
 */
#include "gui/qguifader.h"

#include "gui/guipictures.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>

QGuiFader::QGuiFader(QWidget *parent, const QString &backImage, const QString &handleImage,
                     bool transparentHandle, int x1, int y1, int x2, int y2, int handleXoffset,
                     int handleYoffset)
    : QWidget(parent)
    , QGuiControl(nullptr)
    , m_x1(x1)
    , m_y1(y1)
    , m_x2(x2)
    , m_y2(y2)
    , m_handleXoffset(handleXoffset)
    , m_handleYoffset(handleYoffset)
{
    loadCachedPixmap(backImage, m_background);
    if (!handleImage.isEmpty()) {
        if (!transparentHandle) {
            loadCachedPixmap(handleImage, m_handle);
        } else {
            // The prefix keeps the translucent copy apart from a cache entry under the plain file
            // name.
            const QString key = QStringLiteral("transparent_") + handleImage;
            if (!QPixmapCache::find(key, &m_handle) && m_handle.load(handleImage)) {
                m_handle = makeHandleTransparent(m_handle, 128);
                QPixmapCache::insert(key, m_handle);
            }
        }
    }
    // Both corners belong to the rectangle: x1 = 10 and a background 100 wide give x2 = 109.
    if ((m_x2 < m_x1 || m_y2 < m_y1) && !m_background.isNull()) {
        m_x2 = m_x1 + m_background.width() - 1;
        m_y2 = m_y1 + m_background.height() - 1;
    }
    const int travelWidth = qMax(0, m_x2 - m_x1 + 1);
    const int travelHeight = qMax(0, m_y2 - m_y1 + 1);
    setFixedSize(travelWidth, travelHeight);
    // A square travel rectangle counts as vertical.
    m_horizontal = travelHeight < travelWidth;
}

QPoint QGuiFader::handlePosition(double value) const
{
    if (m_handle.isNull())
        return QPoint(0, 0);
    double v = value;
    // The taper spreads low values over more of the travel: 0.5 is drawn at 0.75.
    if (m_taper)
        v = 1.0 - (1.0 - v) * (1.0 - v);
    v = qBound(0.0, v, 1.0);
    QPoint position;
    if (m_horizontal) {
        position.setX(int(v * (m_x2 - m_x1 + 1 - m_handle.width())));
    } else {
        // Vertical faders have 0 at the bottom: 100 high with a handle of 20 leaves a travel of
        // 80, so 0.25 puts the handle at 80 - 20 = 60.
        const int travel = m_y2 - m_y1 + 1 - m_handle.height();
        position.setY(travel - int(v * travel));
    }
    return position + QPoint(m_handleXoffset, m_handleYoffset);
}

void QGuiFader::setTaper(bool on)
{
    m_taper = on;
    update();
}

void QGuiFader::setHandleOnly(bool on)
{
    m_handleOnly = on;
}

void QGuiFader::setActive(bool on)
{
    m_active = on;
    update();
}

void QGuiFader::showValue(double)
{
    update();
}

void QGuiFader::paintEvent(QPaintEvent *)
{
    if (!m_active)
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
    if (!m_handle.isNull())
        painter.drawPixmap(handlePosition(value()), m_handle);
}

void QGuiFader::mousePressEvent(QMouseEvent *event)
{
    if (!m_active || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The reset returns before startEdit() and leaves m_dragging unset, so no edit is opened and
    // the release has none to end.
    if (event->modifiers() & Qt::ControlModifier) {
        setValue(m_defaultValue);
        update();
        event->ignore();
        return;
    }
    m_dragging = true;
    if (m_handleOnly && !QRect(handlePosition(value()), m_handle.size()).contains(event->pos())) {
        m_dragging = false;
        event->ignore();
        return;
    }
    startEdit();
    // m_dragging has to be set by now, or the move handler would return without taking over the
    // pointer position.
    mouseMoveEvent(event);
}

void QGuiFader::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_active || !m_dragging || m_handle.isNull())
        return;
    int span;
    int p;
    if (m_horizontal) {
        span = m_x2 - m_x1 + 1 - m_handle.width();
        // Half the handle's length is taken off so that its centre follows the pointer: x = 50
        // with a handle of 20 gives p = 40, which is 0.5 of a span of 80.
        p = event->pos().x() - m_handle.width() / 2;
    } else {
        span = m_y2 - m_y1 + 1 - m_handle.height();
        p = (m_y2 - m_y1 + 1) - m_handle.height() / 2 - event->pos().y();
    }
    event->accept();
    // A handle as long as the travel has nowhere to go; 0/0 would store NaN.
    if (span <= 0)
        return;
    double v = double(qBound(0, p, span)) / span;
    // Undoes the taper of handlePosition(): 0.75 of the travel gives 1 - sqrt(0.25) = 0.5.
    if (m_taper)
        v = 1.0 - std::sqrt(1.0 - v);
    setValue(qBound(0.0, v, 1.0));
    update();
}

void QGuiFader::mouseReleaseEvent(QMouseEvent *)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    endEdit();
}
