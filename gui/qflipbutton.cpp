/*
 * Turns a press and release into a value change and paints the matching third of a picture strip.
 * The base class's pressed and released signals drive toggleIt() and buttonReleased(); the enter
 * and leave handlers track whether a release still counts. Each of these tests value() > 0 first,
 * so at 0 or below the button keeps frame 0 and a click changes nothing.
 */
#include "gui/qflipbutton.h"

#include "gui/guipictures.h"

#include <QPainter>
#include <QStyleOptionButton>

QFlipButton::QFlipButton(QWidget *parent, const QString &imageFile, bool informStyle)
    : QAbstractButton(parent)
    , QGuiControl(nullptr)
    , m_informStyle(informStyle)
{
    setObjectName(QStringLiteral("QFlipButton"));
    loadCachedPixmap(imageFile, m_picture);
    setFixedSize(m_picture.width(), m_picture.height() / 3);
    connect(this, &QAbstractButton::pressed, this, &QFlipButton::toggleIt);
    connect(this, &QAbstractButton::released, this, &QFlipButton::buttonReleased);
}

void QFlipButton::showValue(double)
{
    update();
}

void QFlipButton::toggleIt()
{
    if (value() > 0) {
        m_pressedLook = true;
        update();
    }
}

void QFlipButton::buttonReleased()
{
    if (value() > 0) {
        m_pressedLook = false;
        if (m_pointerInside)
            setValue(2.0);
        update();
    }
}

void QFlipButton::enterEvent(QEvent *event)
{
    if (value() > 0)
        m_pointerInside = true;
    QAbstractButton::enterEvent(event);
}

void QFlipButton::leaveEvent(QEvent *event)
{
    if (value() > 0) {
        // Leaving with the button held cancels the click: buttonReleased() then skips
        // setValue(2.0) unless the pointer has come back in.
        if (isDown())
            m_pointerInside = false;
        m_pressedLook = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void QFlipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state = isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    int frame = 0;
    if (value() > 0)
        frame = m_pressedLook ? 2 : 1;
    const int w = width();
    const int h = height();
    // The fixed height is a third of the picture's: with a picture 90 high, h is 30 and frame 2 is
    // copied from y = 60.
    painter.drawPixmap(rect(), m_picture, QRect(0, frame * h, w, h));
}
