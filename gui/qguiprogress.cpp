/*
 * Leaves all drawing to the meter base class and adds no state.
 */
#include "gui/qguiprogress.h"

QGuiProgress::QGuiProgress(QWidget *parent, const QString &backImage, const QString &vuImage)
    : QGuiVuMeter(parent, backImage, vuImage)
{}

void QGuiProgress::paintEvent(QPaintEvent *event)
{
    QGuiVuMeter::paintEvent(event);
}
