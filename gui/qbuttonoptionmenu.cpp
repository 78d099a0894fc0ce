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
    update();
}

bool QButtonOptionMenu::isDrawnOn()
{
    // The pressed look lasts as long as the menu: a display state forced here would outlive
    // it and hide every later value.
    return m_pressedLook || QGuiOnOffButton::isDrawnOn();
}

void QButtonOptionMenu::mousePressEvent(QMouseEvent *event)
{
    clicked();
    event->accept();
}

void QButtonOptionMenu::menuTriggered(QAction *action)
{
    m_pressedLook = false;
    update();
    const int index = actions().lastIndexOf(action);
    setValue(index < 0 ? 0 : index);
}
