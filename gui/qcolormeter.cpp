/*
 * Routes plain numbers from the slot through showValue, which asks for a repaint.
 */
#include "gui/qcolormeter.h"

QColorMeter::QColorMeter(QWidget *parent)
    : QWidget(parent)
    , QGuiControl(nullptr)
{}

void QColorMeter::showValue(double)
{
    update();
}

void QColorMeter::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void QColorMeter::valueChanged(double value)
{
    showValue(value);
}
