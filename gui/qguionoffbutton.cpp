/*
 * Shows one half of a two-frame picture and flips the bound value on a left press. Presses write
 * the value, while painting asks isDrawnOn(), where a display state once set overrides the value.
 * In push style the release writes 0 again, so the value is held only as long as the button.
 */
#include "gui/qguionoffbutton.h"

#include "gui/guipictures.h"

#include <QMouseEvent>
#include <QPainter>

QGuiOnOffButton::QGuiOnOffButton(QWidget *parent, const QString &imageFile, bool pushStyle,
                                 bool stackedFrames)
    : QAbstractButton(parent)
    , QGuiControl(nullptr)
    , m_pushStyle(pushStyle)
    , m_stacked(stackedFrames)
{
    // The widget is one frame in size: a 40 by 20 picture with frames side by side gives 20 by 20.
    loadCachedPixmap(imageFile, m_picture);
    if (stackedFrames)
        setFixedSize(m_picture.width(), m_picture.height() / 2);
    else
        setFixedSize(m_picture.width() / 2, m_picture.height());
}

void QGuiOnOffButton::setDisplayState(bool on)
{
    // The first call repaints even for false, since the value chose the frame until then.
    const bool changed = !m_forced || m_forcedState != on;
    m_forced = true;
    m_forcedState = on;
    if (changed)
        update();
}

void QGuiOnOffButton::showValue(double)
{
    update();
}

void QGuiOnOffButton::setLocked(bool locked)
{
    m_locked = locked;
}

void QGuiOnOffButton::mousePressEvent(QMouseEvent *event)
{
    if (m_locked) {
        event->accept();
        return;
    }
    if (event->buttons() == Qt::LeftButton)
        setValue(value() < 0.5 ? 1.0 : 0.0);
    // The plain widget handling: no down state, pressed() or clicked() of the button.
    QWidget::mousePressEvent(event);
    emit buttonPressed();
    // QWidget's handler ignores the press, so without this it would travel on to the parent.
    event->accept();
}

void QGuiOnOffButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pushStyle && !m_locked) {
        setValue(0.0);
        update();
    }
    event->accept();
}

bool QGuiOnOffButton::isDrawnOn()
{
    return m_forced ? m_forcedState : value() >= 0.5;
}

void QGuiOnOffButton::paintEvent(QPaintEvent *)
{
    const bool on = isDrawnOn();
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const int w = width();
    const int h = height();
    QRect source(0, 0, w, h);
    if (on)
        source = m_stacked ? QRect(0, h, w, h) : QRect(w, 0, w, h);
    painter.drawPixmap(rect(), m_picture, source);
}
