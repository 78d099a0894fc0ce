#include "gui/qbuttonoptionmenu.h"

#include <QAction>
#include <QMouseEvent>

QButtonOptionMenu::QButtonOptionMenu(QWidget *parent, const QString &imageFile)
    : QGuiOnOffButton(parent, imageFile, false, true)
{}

void QButtonOptionMenu::clicked()
{
    setValue(-1.0);
    m_pressedLook = true;
    setDisplayState(true);
}

void QButtonOptionMenu::mousePressEvent(QMouseEvent *event)
{
    clicked();
    event->accept();
}

void QButtonOptionMenu::menuTriggered(QAction *action)
{
    m_pressedLook = false;
    setDisplayState(false);
    const int index = actions().lastIndexOf(action);
    setValue(index < 0 ? 0 : index);
}
