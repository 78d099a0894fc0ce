#include "core/hxwarningbox.h"

namespace {

WarningBoxHook &warningBoxHook()
{
    static WarningBoxHook hook;
    return hook;
}

int showWarning(QWidget *parent, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (const WarningBoxHook &hook = warningBoxHook())
        return hook(parent, title, text, buttons, defaultButton);
    // Box texts often carry what a peer, the broker or the settings file said: plain text,
    // so that markup in them is shown and never read (an <img> would load a file).
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    if (box.exec() == -1)
        return int(QMessageBox::Cancel);
    return int(box.standardButton(box.clickedButton()));
}

} // namespace

int warningBox(QWidget *parent, const QString &title, const QString &text,
               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    const int result = showWarning(parent, title, text, buttons, defaultButton);
    return result < 0 ? int(QMessageBox::Cancel) : result;
}

int warningMessage(QWidget *parent, QString title, QString text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showWarning(parent, title, text, buttons, defaultButton);
}

WarningBoxHook setWarningBoxHook(WarningBoxHook hook)
{
    WarningBoxHook previous = std::move(warningBoxHook());
    warningBoxHook() = std::move(hook);
    return previous;
}
