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
    return QMessageBox::warning(parent, title, text, buttons, defaultButton);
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
