/*
 * Shows the chosen action's text on the label, then hands text and index to the bound value, if
 * any.
 */
#include "gui/qlabeloptionmenu.h"

#include "core/qguivalue.h"

#include <QAction>

QLabelOptionMenu::QLabelOptionMenu(QWidget *parent)
    : QGuiLabel(parent, false)
{}

void QLabelOptionMenu::mousePressEvent(QMouseEvent *event)
{
    QGuiLabel::mousePressEvent(event);
}

void QLabelOptionMenu::menuTriggered(QAction *action)
{
    const QString chosen = action ? action->text() : QString();
    setText(chosen);
    if (QGuiValue *value = labelValue()) {
        value->setText(chosen);
        // An action not in the label's own list gives -1, stored as 0.
        const int index = actions().indexOf(action);
        value->setValue(index < 0 ? 0 : index);
    }
}
