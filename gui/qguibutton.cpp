/*
 * Paints a style button as on from 0.5 upwards, the threshold toggleIt() also flips at, so look
 * and toggling agree.
 */
#include "gui/qguibutton.h"

#include <QPainter>
#include <QStyleOptionButton>

QGuiButton::QGuiButton(QWidget *parent, bool pushStyle)
    : QAbstractButton(parent)
    , QGuiControl(nullptr)
    , m_pushStyle(pushStyle)
{}

void QGuiButton::toggleIt()
{
    // 0.3 counts as off and becomes 1; 0.5 counts as on and becomes 0.
    setValue(value() < 0.5 ? 1.0 : 0.0);
}

void QGuiButton::buttonReleased()
{
    if (m_pushStyle)
        setValue(0.0);
}

void QGuiButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= value() >= 0.5 ? QStyle::State_On : QStyle::State_Off;
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}
