/*
 * Builds a background, a row of meters and a handle as child widgets, and keeps the handle in step
 * with the fader value. Mouse moves write to the value, while valueChanged() is what moves the
 * handle. The two convert in opposite directions through the same taper, so a change to one needs
 * the matching change in the other. The value is held by a guarded pointer, so the mouse handlers
 * test it for null before use.
 */
#include "gui/qguifadermeter.h"

#include "core/qguivalue.h"
#include "gui/guipictures.h"
#include "gui/qguimovie.h"
#include "gui/qguivumeter.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>

#include <cmath>

QGuiFaderMeter::QGuiFaderMeter(QWidget *parent, const QString &backImage,
                               const QString &handleImage, const QString &meterImage,
                               int numMeterSegments, QGuiValue *faderValue,
                               const QList<QGuiValue *> &meterValues, int numMeterValues,
                               bool horizontal, int margin, int vuXoffset, int vuYoffset,
                               bool useGuiMeter)
    : QWidget(parent)
    , m_faderValue(faderValue)
    , m_numMeterValues(numMeterValues)
    , m_horizontal(horizontal)
    , m_useGuiMeter(useGuiMeter)
{
    QPixmap back;
    loadCachedPixmap(backImage, back);
    auto *backLabel = new QLabel(this);
    backLabel->setPixmap(back);
    backLabel->resize(back.size());
    setFixedSize(back.size());

    // A fader without a value of its owner's still works, on one that goes with it.
    if (!m_faderValue)
        m_faderValue = new QGuiValue(0, this);
    m_faderValue->connectReceiver(this);

    loadCachedPixmap(handleImage, m_handle);
    m_handleLabel = new QLabel(this);
    m_handleLabel->setPixmap(m_handle);
    m_handleLabel->resize(m_handle.size());

    QPixmap meterPicture;
    loadCachedPixmap(meterImage, meterPicture);
    const int segments = frameCount(numMeterSegments);
    int meterWidth = meterPicture.width();
    int meterHeight = meterPicture.height();
    // Picture meters are laid out by the size of one segment, the others by the whole picture. The
    // layout uses just the dimension across the meters: the width for a vertical fader, the height
    // for a horizontal one.
    if (!useGuiMeter) {
        meterWidth /= segments;
        meterHeight /= segments;
    }
    int position = margin;
    for (QGuiValue *meterValue : meterValues) {
        if (meterValue)
            meterValue->connectReceiver(this);
        QWidget *meter;
        if (useGuiMeter) {
            auto *vu = new QGuiVuMeter(this, QString(), meterImage);
            vu->setDisplayCurve(true);
            vu->bind(meterValue);
            meter = vu;
        } else {
            auto *movie = new QGuiMovie(this, meterImage, segments, horizontal, false);
            movie->bind(meterValue);
            meter = movie;
        }
        meter->lower();
        if (!horizontal) {
            meter->move(position, vuYoffset);
            // With a margin of 4 and meters 10 wide, they start at 4, 18, 32 and so on.
            position += meterWidth + margin;
        } else {
            meter->move(vuXoffset, position);
            position += meterHeight + margin;
        }
        m_meters << meter;
    }
    // Lowered after the meters, which were themselves lowered, so the background ends up beneath
    // them and the handle on top.
    backLabel->lower();
    m_handleLabel->raise();
    // Puts the handle at the starting value; the handle label has to exist by now.
    valueChanged(m_faderValue.data());
}

QString QGuiFaderMeter::volumeText(double value)
{
    // 0.5 is the reference level: it reads 0.00 dB and 1.0 reads 6.02 dB. At 0 the logarithm is
    // minus infinity.
    return QStringLiteral("Volume: %1 dB").arg(20.0 * std::log10(2.0 * value), 0, 'f', 2);
}

void QGuiFaderMeter::showVolumeToolTip(double value, bool popUp)
{
    const QString text = volumeText(value);
    if (popUp)
        QToolTip::showText(QCursor::pos(), text, this);
    setToolTip(text);
}

void QGuiFaderMeter::valueChanged(QGuiValue *value)
{
    QGuiValue *fader = m_faderValue.data();
    // The meter values are connected to this same receiver, and they must not move the handle.
    if (!value || value != fader)
        return;
    const double number = fader->value();
    double v = m_taper ? 1.0 - (1.0 - number) * (1.0 - number) : number;
    v = qBound(0.0, v, 1.0);
    QPoint position(1, 1);
    if (m_horizontal)
        position.setX(int((width() - m_handle.width()) * v));
    else
        position.setY(height() - int((height() - m_handle.height()) * v) - m_handle.height());
    if (!m_handleLabel)
        return;
    m_handleLabel->move(position);
    update();
    if (m_useGuiMeter)
        showVolumeToolTip(number, false);
}

void QGuiFaderMeter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QGuiValue *fader = m_faderValue.data();
    if (!fader) {
        event->accept();
        return;
    }
    // After the reset the press carries on to startEdit(), so the endEdit() of the release has its
    // counterpart.
    if (event->modifiers() & Qt::ControlModifier) {
        fader->setValue(m_defaultValue);
        update();
    }
    if (m_useGuiMeter)
        showVolumeToolTip(fader->value(), true);
    fader->startEdit();
    event->accept();
}

void QGuiFaderMeter::mouseMoveEvent(QMouseEvent *event)
{
    // No drag flag is kept: without mouse tracking, Qt sends moves only while a button is held.
    event->accept();
    QGuiValue *fader = m_faderValue.data();
    if (m_handle.isNull() || !fader)
        return;
    int span;
    int p;
    if (m_horizontal) {
        span = width() - m_handle.width();
        p = event->pos().x() - m_handle.width() / 2;
    } else {
        span = height() - m_handle.height();
        p = height() - m_handle.height() / 2 - event->pos().y();
    }
    // A handle as long as the fader has no travel; 0/0 would store NaN.
    if (span <= 0)
        return;
    double x = double(qBound(0, p, span)) / span;
    if (m_taper) {
        // The inverse of the taper in valueChanged(): a pointer at 0.75 of the travel stores 0.5,
        // which is drawn at 0.75 again.
        x = 1.0 - std::sqrt(1.0 - x);
        if (m_useGuiMeter)
            showVolumeToolTip(x, true);
    }
    fader->setValue(qBound(0.0, x, 1.0));
}

void QGuiFaderMeter::mouseReleaseEvent(QMouseEvent *)
{
    if (QGuiValue *fader = m_faderValue.data())
        fader->endEdit();
    // Emitted even when the fader value has gone, so listeners still learn that the mouse was let
    // go.
    emit mouseReleased();
}
