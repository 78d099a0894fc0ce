#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

// Any thread. Nanoseconds of the high-resolution counter; 0 when it cannot be read.
double nanoClock();
// Any thread. Milliseconds of the same counter, kept in 64 bits so it never wraps; only
// differences of two readings are meaningful. 0 when the counter cannot be read.
std::int64_t milliClock();
// Any thread.
void sleepMs(int ms);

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

// Per-user writable data folder, created with its parents when missing.
QString dataFolder();
// Folder of the program file.
QString applicationFolder();
// Shortens text longer than maxLength to its first and last (maxLength - 3) / 2
// characters around "..."; never below 7 characters.
QString elideMiddle(const QString &text, int maxLength);
