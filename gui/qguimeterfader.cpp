/*
 * Merges a burst of value changes into one repaint: the first change sets a pending flag, later
 * ones return early, and the next paint clears it. Mouse events go on to QWidget.
 */
#include "gui/qguimeterfader.h"

QGuiMeterFader::QGuiMeterFader(QWidget *parent)
    : QWidget(parent)
{}

void QGuiMeterFader::paintEvent(QPaintEvent *event)
{
    m_repaintPending = false;
    QWidget::paintEvent(event);
}

void QGuiMeterFader::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void QGuiMeterFader::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void QGuiMeterFader::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
}

void QGuiMeterFader::valueChanged(QGuiValue *)
{
    if (m_repaintPending)
        return;
    m_repaintPending = true;
    update();
}
