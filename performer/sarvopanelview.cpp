/*
 * Paints a panel as nothing, as a picture, or as a bevel with an optional gradient beneath it,
 * tested in that order. The picture and gradient setters store their state and request a repaint,
 * and paintEvent works from the stored state alone.
 */
#include "performer/sarvopanelview.h"

#include <QLinearGradient>
#include <QPainter>

SarvoPanelView::SarvoPanelView(QWidget *parent)
    : QWidget(parent)
{}

void SarvoPanelView::setBackgroundImage(const QImage &image)
{
    m_image = image;
    setFixedSize(image.size());
    update();
}

void SarvoPanelView::setGradient(bool on)
{
    m_gradient = on;
    update();
}

void SarvoPanelView::paintEvent(QPaintEvent *)
{
    if (m_paintOff)
        return;
    QPainter painter(this);
    if (!m_image.isNull()) {
        painter.drawImage(rect(), m_image);
        return;
    }
    const int w = width();
    const int h = height();
    if (m_gradient) {
        QLinearGradient gradient(w / 2, 0, w / 2, h);
        const QColor dark(0x04, 0x0c, 0x10);
        const QColor light(0x08, 0x10, 0x20);
        gradient.setColorAt(0, dark);
        gradient.setColorAt(0.25, light);
        gradient.setColorAt(0.5, dark);
        gradient.setColorAt(0.75, light);
        gradient.setColorAt(1, dark);
        painter.fillRect(rect(), gradient);
    }
    const int b = m_borderWidth;
    // A wider border gets a brighter edge, so the bevel keeps its depth.
    QColor c = m_color.lighter(b * 10 + 100);
    // With the default border of 8 the factor is 180, which makes the edge 1.8 times as bright.
    painter.setPen(c);
    painter.drawLine(0, 0, 0, h - b);
    painter.drawLine(0, 0, w - b, 0);
    // For w = 100 and b = 8 the columns run from 92 to 99. Each line starts one pixel further in,
    // which mitres the corners.
    for (int i = 0; i < b; ++i) {
        painter.setPen(c);
        painter.drawLine(w - b + i, i, w - b + i, h);
        painter.drawLine(i, h - b + i, w, h - b + i);
        c = c.darker(110);
    }
}
