/*
 * Paints a level picture and a handle on one widget and turns mouse drags into fader values. The
 * longer side of the meter picture decides the direction, and painting and dragging both leave
 * half a handle free at each end, so they must use the same geometry. A press opens an edit on the
 * fader, moves set its value and a release closes the edit. The values are held in guarded
 * pointers and tested before each use, since they may be deleted between two events.
 */
#include "gui/hxfadermeter.h"

#include "core/qguivalue.h"
#include "gui/guipictures.h"

#include <QMouseEvent>
#include <QPainter>

HxFaderMeter::HxFaderMeter(QWidget *parent, QGuiValue *faderValue, QGuiValue *meterValue,
                           const QString &handleImage, const QString &activeMeterImage,
                           int handleXoffset, int handleYoffset, int x1, int y1, int x2, int y2)
    : QWidget(parent)
    , m_faderValue(faderValue)
    , m_meterValue(meterValue)
    , m_handleXoffset(handleXoffset)
    , m_handleYoffset(handleYoffset)
{
    loadCachedPixmap(handleImage, m_handle);
    loadCachedPixmap(activeMeterImage, m_activeMeter);
    m_meterRect = m_activeMeter.rect();
    // The corners are inclusive, as QRect takes them: x1 = 0 and x2 = 9 make a handle 10 wide.
    m_handleRect = (x2 < x1 || y2 < y1) ? m_handle.rect() : QRect(QPoint(x1, y1), QPoint(x2, y2));
    setFixedSize(qMax(qMax(m_meterRect.width(), m_handle.width()), m_handleRect.width()),
                 qMax(m_meterRect.height(), m_handleRect.height()));
    if (faderValue)
        faderValue->connectReceiver(this);
    if (meterValue)
        meterValue->connectReceiver(this);
}

bool HxFaderMeter::isHorizontal() const
{
    return m_activeMeter.width() >= m_activeMeter.height();
}

int HxFaderMeter::handleHalf() const
{
    return isHorizontal() ? m_handleRect.width() / 2 : m_handleRect.height() / 2;
}

void HxFaderMeter::valueChanged(QGuiValue *)
{
    update();
}

void HxFaderMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A negative handle offset moves the meter picture, not the handle: -5 shifts the meter by 5,
    // while zero or a positive offset shifts nothing.
    const QPoint shift(m_handleXoffset < 0 ? -m_handleXoffset : 0,
                       m_handleYoffset < 0 ? -m_handleYoffset : 0);
    const QRect meter = m_meterRect.translated(shift);
    const int meterWidth = m_meterRect.width();
    const int meterHeight = m_meterRect.height();
    if (m_meterValue && !m_activeMeter.isNull()) {
        const double d = m_meterValue->normalizedValue();
        if (isHorizontal()) {
            // The extra column keeps something lit at 0. With a width of 100, a value of 0.5 draws
            // 51 columns.
            const int columns = int(d * meterWidth) + 1;
            painter.drawPixmap(meter.left(), meter.top(), m_activeMeter, 0, 0, columns,
                               m_activeMeter.height());
        } else {
            // The level grows from the bottom. With height 100, no shift and a value of 0.25, both
            // firstRow and top are 74, so the lowest 26 rows are drawn in their own place.
            const int firstRow = int(m_activeMeter.height() - 1 - d * meterHeight);
            const int top = int(meter.bottom() - d * meterHeight);
            painter.drawPixmap(meter.left(), top, m_activeMeter, 0, firstRow, m_activeMeter.width(),
                               m_activeMeter.height() - firstRow);
        }
    }
    if (m_faderValue && !m_handle.isNull()) {
        const double d = m_faderValue->normalizedValue();
        const int half = handleHalf();
        if (isHorizontal()) {
            // The handle's left edge runs from 0 to the width less two halves: meter 100, handle
            // 20 and value 0.5 give 40.
            const int x = int(d * (meterWidth - 2 * half) + half) - half;
            painter.drawPixmap(x, 0, m_handle);
        } else {
            const int top = meterHeight - half;
            // Counted from the bottom: with meter 100 and handle 20, value 0 gives 80 and value 1
            // gives 0.
            const int y = int(top - d * (meterHeight - 2 * half)) - half;
            painter.drawPixmap(0, y, m_handle);
        }
    }
}

void HxFaderMeter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (QGuiValue *fader = m_faderValue.data()) {
        if (event->modifiers() & Qt::ControlModifier) {
            fader->setValue(m_defaultValue);
            update();
        }
        fader->startEdit();
    }
    event->accept();
}

void HxFaderMeter::mouseReleaseEvent(QMouseEvent *event)
{
    if (QGuiValue *fader = m_faderValue.data())
        fader->endEdit();
    event->accept();
}

// Qt sends moves only while a button is held unless mouse tracking is switched on, so no button is
// tested here.
void HxFaderMeter::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    QGuiValue *fader = m_faderValue.data();
    if (m_handle.isNull() || !fader)
        return;
    const int half = handleHalf();
    int p;
    int span;
    if (isHorizontal()) {
        p = event->pos().x() - half;
        span = m_meterRect.width() - 2 * half;
    } else {
        // Reverses the paint formula: height 100, half 10 and y = 50 give p = 40 of span 80, so
        // 0.5.
        p = (m_meterRect.height() - half) - event->pos().y();
        span = m_meterRect.height() - 2 * half;
    }
    // A handle as long as the meter has no travel; 0/0 would store NaN.
    if (span <= 0)
        return;
    p = qMax(p, 0);
    fader->setValue(qBound(0.0, double(qMin(span, p)) / span, 1.0));
}
