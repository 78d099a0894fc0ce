/*
 * Couples two numbers, the dial's integer position and the bound value from 0 to 1, and draws the
 * value as a picture frame and a pointer line. In circular mode the dial works out its position
 * and dialSetValue() passes it to the value; in linear mode the mouse handlers compute the value
 * from the drag distance. Changes of the value come back through showValue(), which moves the dial
 * with its signals blocked so the two don't chase each other.
 */
#include "gui/qguiknob.h"

#include "core/qguivalue.h"
#include "gui/guipictures.h"
#include "gui/qguilabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolTip>

#include <cmath>

namespace {

// Read by the constructor only, so changing the mode leaves existing knobs as they are.
int s_knobMode = QGuiKnob::Circular;

QList<QGuiKnob *> &knobList()
{
    // Built on first use, so it exists before the first knob adds itself.
    static QList<QGuiKnob *> list;
    return list;
}

} // namespace

QGuiKnob::QGuiKnob(QWidget *parent, QGuiValue *value, const QString &imageFile, int numMaps,
                   bool useAlpha, bool verticalStrip)
    : QDial(parent)
    , QGuiControl(nullptr)
    , m_picture(imageFile)
    , m_fileName(imageFile)
    , m_numMaps(::frameCount(numMaps))
    , m_useAlpha(useAlpha)
    , m_verticalStrip(verticalStrip)
{
    if (value) {
        bind(value);
        value->connectReceiver(this);
        connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
        connect(value, &QGuiValue::lockedStateChanged, this, &QGuiKnob::setLocked);
    }
    if (!useAlpha && !m_picture.isNull())
        m_picture = whiteToTransparent(m_picture);
    if (verticalStrip)
        setFixedSize(m_picture.width(), m_picture.height() / m_numMaps);
    else
        setFixedSize(m_picture.width() / m_numMaps, m_picture.height());
    setMinimum(0);
    // One dial unit is 0.0001 of the value, the factor dialSetValue() uses.
    setMaximum(10000);
    setPageStep(1000);
    // Qt's single step of 1 is 0.0001 of this range: a wheel notch (three steps) or an arrow
    // key would move the value by nothing a person sees or hears. An arrow key moves 1 %.
    setSingleStep(100);
    setNotchesVisible(false);
    setWrapping(false);
    connect(this, &QDial::valueChanged, this, &QGuiKnob::dialSetValue);
    m_linear = s_knobMode != Circular;
    m_horizontalDrag = s_knobMode == LinearHorizontal;
    m_pixelsPerRange = 40;
    knobList().append(this);
    // Comes after the range is set, because the position is worked out from minimum() and
    // maximum().
    followValue(QGuiControl::value());
}

QGuiKnob::~QGuiKnob()
{
    knobList().removeAll(this);
}

int QGuiKnob::knobMode()
{
    return s_knobMode;
}

void QGuiKnob::setKnobMode(int mode)
{
    s_knobMode = mode;
}

QList<QGuiKnob *> QGuiKnob::knobs()
{
    return knobList();
}

QString QGuiKnob::valueText(double value) const
{
    const QString number = QStringLiteral("%1").arg(value, 0, 'f', 2);
    return m_name.isEmpty() ? number : m_name + QStringLiteral(": ") + number;
}

void QGuiKnob::setValueName(const QString &name)
{
    m_name = name;
}

void QGuiKnob::setToolTipEnabled(bool enabled)
{
    m_toolTip = enabled;
    setToolTip(valueText(QGuiControl::value()));
}

void QGuiKnob::showValueToolTip(double value)
{
    const QString text = valueText(value);
    QToolTip::showText(mapToGlobal(QPoint(width(), -height() / 2)), text, this);
    setToolTip(text);
}

void QGuiKnob::setPointerLine(bool on)
{
    m_pointerLine = on;
    update();
}

void QGuiKnob::setDialPaint(bool on)
{
    m_dialPaint = on;
    update();
}

void QGuiKnob::setLinear(bool on)
{
    m_linear = on;
}

void QGuiKnob::setHorizontalDrag(bool on)
{
    m_horizontalDrag = on;
}

void QGuiKnob::setPixelsPerRange(int pixels)
{
    m_pixelsPerRange = pixels;
}

void QGuiKnob::setDisplayValue(QGuiValue *value)
{
    m_displayValue = value;
    update();
}

void QGuiKnob::attachLabel(QGuiLabel *label)
{
    m_label = label;
}

int QGuiKnob::frameIndex(double value) const
{
    // A value below 0 shows the first frame rather than one before the strip.
    return int((m_numMaps - 1) * qBound(0.0, value, 1.0));
}

void QGuiKnob::followValue(double value)
{
    // The dial's own wheel and key steps start from its position: it has to stand where
    // the value is. Blocked, so that following a change does not set the value again.
    const QSignalBlocker blocker(this);
    // Both base classes have a setValue(), so the calls are qualified: this one moves the dial,
    // QGuiControl's changes the bound value.
    QAbstractSlider::setValue(
        qRound(minimum() + (maximum() - minimum()) * qBound(0.0, value, 1.0)));
}

void QGuiKnob::showValue(double value)
{
    followValue(value);
    update();
    if (QGuiLabel *label = m_label.data())
        label->setText(valueText(value));
}

void QGuiKnob::announceValue(double value)
{
    // The mouse handlers call this, so a change from elsewhere updates the label through
    // showValue() without popping up a tip.
    if (m_toolTip)
        showValueToolTip(value);
    if (QGuiLabel *label = m_label.data())
        label->setText(valueText(value));
}

void QGuiKnob::dialSetValue(int position)
{
    // In linear mode the dial still takes a position from the pointer's angle on release; using it
    // would make the value jump at the end of a drag.
    if (m_linear)
        return;
    QGuiControl::setValue(position * 0.0001);
    update();
}

double QGuiKnob::shownValue()
{
    // A display value replaces just what is drawn; dragging still writes the bound value.
    const double v = m_displayValue ? m_displayValue->value() : QGuiControl::value();
    return v > 1.0 ? 1.0 : v;
}

void QGuiKnob::value2point(QPoint &point)
{
    // Gives a sweep of 270 degrees in radians, counted anticlockwise from the right: 0 is at 225
    // degrees (lower left), 0.5 at 90 (straight up) and 1 at -45 (lower right).
    const double angle = (shownValue() - 0.8333333333333334) / -0.2122065907891938;
    const int c = width() / 2;
    const int r = c - 3;
    point.setX(int(c + r * std::cos(angle) + 0.5));
    // The sine is subtracted because y grows downwards: a knob 60 wide has c = 30 and r = 27, so
    // 0.5 ends at (30, 3).
    point.setY(int(c - r * std::sin(angle) + 0.5));
}

void QGuiKnob::valueChanged(QGuiValue *)
{
    update();
}

void QGuiKnob::setLocked(bool locked)
{
    // The mouse handlers test this flag; changes of the bound value are still shown.
    m_locked = locked;
}

void QGuiKnob::mousePressEvent(QMouseEvent *event)
{
    if (m_locked) {
        event->ignore();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        QGuiControl::setValue(m_defaultValue);
        announceValue(m_defaultValue);
        return;
    }
    m_pressPoint = event->pos();
    m_startValue = QGuiControl::value();
    // QDial's press handler is not called, so the press itself doesn't move the value, and the
    // signal has to be emitted by hand.
    emit sliderPressed();
    startEdit();
}

void QGuiKnob::mouseMoveEvent(QMouseEvent *event)
{
    if (m_locked) {
        event->ignore();
        return;
    }
    if (!m_linear) {
        QDial::mouseMoveEvent(event);
        return;
    }
    // Dragging right or up counts as positive.
    const int distance = m_horizontalDrag ? event->pos().x() - m_pressPoint.x()
                                          : m_pressPoint.y() - event->pos().y();
    if (distance != 0 && m_pixelsPerRange != 0) {
        // Measured from the press, not the last move, so overshooting an end loses nothing on the
        // way back. With 40 pixels per range, a start of 0.25 and 10 pixels give 0.5.
        const double v = qBound(0.0, m_startValue + double(distance) / m_pixelsPerRange, 1.0);
        QGuiControl::setValue(v);
        announceValue(v);
    }
    event->accept();
}

void QGuiKnob::mouseReleaseEvent(QMouseEvent *event)
{
    // A Ctrl+click opened no edit, so its release has none to close.
    if (m_locked || (event->modifiers() & Qt::ControlModifier))
        return;
    QDial::mouseReleaseEvent(event);
    emit sliderReleased();
    endEdit();
}

void QGuiKnob::paintEvent(QPaintEvent *event)
{
    const double v = shownValue();
    if (m_dialPaint) {
        // Only the look follows the value here; the dial must not write it back.
        const QSignalBlocker blocker(this);
        setSliderPosition(int(minimum() + (maximum() - minimum()) * v));
        QDial::paintEvent(event);
    }
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (!m_picture.isNull()) {
        const int index = frameIndex(v);
        const int w = width();
        const int h = height();
        if (m_verticalStrip)
            painter.drawPixmap(0, 0, m_picture, 0, index * h, m_picture.width(), h);
        else
            painter.drawPixmap(0, 0, m_picture, index * w, 0, w, m_picture.height());
    }
    if (m_pointerLine) {
        QPoint point;
        value2point(point);
        // The width serves for both coordinates, as in value2point(), so the line turns about the
        // same centre.
        const QPoint centre(width() / 2, width() / 2);
        painter.setRenderHint(QPainter::Antialiasing);
        // The wide white line goes first and leaves a light edge on both sides of the thin black
        // one.
        painter.setPen(QPen(Qt::white, 3));
        painter.drawLine(centre, point);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(centre, point);
    }
}
