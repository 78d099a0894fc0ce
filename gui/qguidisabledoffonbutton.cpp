#include "gui/qguidisabledoffonbutton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

QGuiDisabledOffOnButton::QGuiDisabledOffOnButton(QWidget *parent, const QString &imageFile)
    : QGuiOnOffButton(parent, imageFile, false, true)
{
    setObjectName(QStringLiteral("QGuiDisabledOffOnButton"));
    setFixedSize(picture().width(), picture().height() / 3);
}

void QGuiDisabledOffOnButton::mousePressEvent(QMouseEvent *event)
{
    const double current = value();
    if (current > 0 && event->buttons() == Qt::LeftButton)
        setValue(current == 2.0 ? 1.0 : 2.0);
    // Left ignored, so the press goes on to the parent.
    QWidget::mousePressEvent(event);
}

void QGuiDisabledOffOnButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->ignore();
}

void QGuiDisabledOffOnButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state = isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    const int w = width();
    const int h = height();
    // Values outside 0..2 show the nearest end of the strip rather than a frame beyond it.
    const double frame = qBound(0.0, value(), 2.0);
    painter.drawPixmap(rect(), picture(), QRect(0, int(frame * h), w, h));
}
