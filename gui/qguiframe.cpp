/*
 * Stores the bevel flag for subclasses to paint; its own paintEvent() ignores it.
 */
#include "gui/qguiframe.h"

QGuiFrame::QGuiFrame(QWidget *parent)
    : QWidget(parent)
{}

void QGuiFrame::setBevel(bool bevel)
{
    m_bevel = bevel;
    update();
}

void QGuiFrame::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}
