#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// GUI thread. A modal warning box with its text as plain text; a negative result reads as
// QMessageBox::Cancel.
int warningBox(QWidget *parent, const QString &title, const QString &text,
               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// GUI thread. The same box, its result passed on unchanged.
int warningMessage(QWidget *parent, QString title, QString text,
                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Shows a warning box and returns the button pressed. Tests install one that answers
// without a modal loop.
using WarningBoxHook
    = std::function<int(QWidget *parent, const QString &title, const QString &text,
                        QMessageBox::StandardButtons, QMessageBox::StandardButton)>;
// GUI thread. Returns the hook it replaced; an empty hook restores the real box.
WarningBoxHook setWarningBoxHook(WarningBoxHook hook);
