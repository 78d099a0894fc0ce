#include "core/hxhelpers.h"

#include "platform/hxperformancecounter.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

// Computed once, thread-safely, on the first call of either clock.
double clockFactor()
{
    static const double factor = [] {
        const std::int64_t frequency = HxPlatform::performanceFrequency();
        return frequency > 0 ? 1e9 / double(frequency) : 0.0;
    }();
    return factor;
}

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

double nanoClock()
{
    std::int64_t ticks = 0;
    if (!HxPlatform::readPerformanceCounter(&ticks))
        return 0.0;
    return double(ticks) * clockFactor();
}

std::int64_t milliClock()
{
    std::int64_t ticks = 0;
    if (!HxPlatform::readPerformanceCounter(&ticks))
        return 0;
    return std::int64_t(double(ticks) * clockFactor() * 1e-6);
}

void sleepMs(int ms)
{
    HxPlatform::sleepMilliseconds(ms);
}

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

QString dataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString applicationFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString elideMiddle(const QString &text, int maxLength)
{
    if (text.size() <= maxLength || maxLength < 8)
        return text;
    const int keep = (maxLength - 3) / 2;
    return text.left(keep) + QStringLiteral("...") + text.right(keep);
}
