/*
 * Fills the frame with a vertical three-colour gradient, then has QFrame draw its border on top.
 */
#include "gui/hxgradientframe.h"

#include "gui/guipictures.h"

#include <QLinearGradient>
#include <QPainter>

HxGradientFrame::HxGradientFrame(QWidget *parent)
    : QFrame(parent)
{}

void HxGradientFrame::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, ToolkitPalette::GradientTop);
    gradient.setColorAt(0.66, ToolkitPalette::GradientMiddle);
    gradient.setColorAt(1, ToolkitPalette::GradientBottom);
    painter.fillRect(rect(), gradient);
    // Ended before the base class opens its own painter, as a widget takes one at a time.
    painter.end();
    QFrame::paintEvent(event);
}
