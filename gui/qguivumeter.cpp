/*
 * Paints a level by splitting the widget at a point computed from the value and copying the vu
 * picture to one side and the back picture to the other. Value and setting changes only request an
 * update; the paint event then reads the current value and draws both pieces.
 */
#include "gui/qguivumeter.h"

#include "gui/guipictures.h"

#include <QPainter>

#include <cmath>

QGuiVuMeter::QGuiVuMeter(QWidget *parent, const QString &backImage, const QString &vuImage)
    : QWidget(parent)
    , QGuiControl(nullptr)
{
    loadCachedPixmap(backImage, m_back);
    loadCachedPixmap(vuImage, m_vu);
    if (!m_back.isNull())
        setFixedSize(m_back.size());
    if (!m_vu.isNull())
        setFixedSize(m_vu.size());
    // Read after the sizes are fixed, where the vu picture's size wins over the back's; a square
    // meter counts as vertical.
    m_horizontal = height() < width();
}

void QGuiVuMeter::setDisplayCurve(bool on)
{
    m_displayCurve = on;
    update();
}

void QGuiVuMeter::setReverse(bool on)
{
    m_reverse = on;
    update();
}

void QGuiVuMeter::showValue(double)
{
    update();
}

void QGuiVuMeter::paintEvent(QPaintEvent *)
{
    drawMeter(value());
}

void QGuiVuMeter::drawMeter(double value)
{
    double v = value;
    if (m_displayCurve) {
        v = qBound(0.0, v, 2.0);
        // Low levels are stretched: 0.5 gives 1 - 0.75 * 0.75 = 0.4375, and 2 gives 1.
        v = 1.0 - (1.0 - v / 2.0) * (1.0 - v / 2.0);
    }
    // NaN from a broken source lights nothing.
    v = std::isnan(v) ? 0.0 : qBound(0.0, v, 1.0);
    QPainter painter(this);
    if (m_vu.isNull()) {
        if (!m_back.isNull())
            painter.drawPixmap(0, 0, m_back);
        return;
    }
    const int w = width();
    const int h = height();
    // Each piece is copied from the same place of its picture; empty pieces are skipped.
    const auto piece = [&painter](const QPixmap &picture, const QRect &area) {
        if (area.width() > 0 && area.height() > 0 && !picture.isNull())
            painter.drawPixmap(area, picture, area);
    };
    if (m_horizontal) {
        // With a width of 200 and v = 0.75, n is 150: columns 0 to 149 are lit, the rest dark.
        const int n = int(w * v);
        const QRect lit(0, 0, n, m_vu.height());
        const QRect dark(n, 0, m_back.width() - n, m_back.height());
        if (!m_reverse) {
            piece(m_vu, lit);
            piece(m_back, dark);
        } else {
            piece(m_back, QRect(0, 0, n, m_back.height()));
            piece(m_vu, QRect(n, 0, m_vu.width() - n, m_vu.height()));
        }
    } else {
        // Rows count from the top, so h = 100 and v = 0.25 give t = 75. Both pieces include row
        // 75, and the one drawn last wins.
        const int t = h - int(h * v);
        if (!m_reverse) {
            piece(m_vu, QRect(0, t, m_vu.width(), m_vu.height() - t));
            // The boundary row shows the back picture, so a full meter keeps its top row.
            piece(m_back, QRect(0, 0, m_back.width(), t + 1));
        } else {
            piece(m_back, QRect(0, t, m_back.width(), m_back.height() - t));
            piece(m_vu, QRect(0, 0, m_vu.width(), t + 1));
        }
    }
}
