/*
 * Ends editing on Escape by dropping the focus, and hands other key presses to QLineEdit.
 */
#include "gui/hxqlineedit.h"

#include <QKeyEvent>

HxQLineEdit::HxQLineEdit(QWidget *parent)
    : QLineEdit(parent)
{}

void HxQLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void HxQLineEdit::keyReleaseEvent(QKeyEvent *event)
{
    // Ignoring the other releases lets Qt pass them to the parent.
    if (event->key() == Qt::Key_Escape)
        event->accept();
    else
        event->ignore();
}
