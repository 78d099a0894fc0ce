#include "core/hxsettingsfile.h"

#include "core/hxconstants.h"
#include "core/hxwarningbox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QThread>

namespace {

QSettings::Format s_format = QSettings::IniFormat;
std::shared_ptr<QSettings> s_stopSettings;
bool s_failureTold = false;

QString statusText(QSettings::Status status)
{
    return status == QSettings::FormatError
               ? QCoreApplication::translate("HxSettingsFile", "the file is not in order")
               : QCoreApplication::translate("HxSettingsFile", "it cannot be written");
}

// QSettings keeps the first error of its life: a file that was not in order when it was read
// still reads FormatError after a write that replaced it whole, and a write that failed
// afterwards cannot change that status. The file as it reads now tells whether this write
// took. (A second object on the same file shares the first one's unsaved changes, so when
// the write failed it tries once more and reports that.)
QSettings::Status writeStatus(const QSettings &settings)
{
    const QSettings::Status status = settings.status();
    if (status != QSettings::FormatError)
        return status;
    return QSettings(settings.fileName(), settings.format()).status();
}

} // namespace

std::shared_ptr<QSettings> HxSettingsFile::open()
{
    if (s_stopSettings)
        return s_stopSettings;
    return std::make_shared<QSettings>(s_format, QSettings::UserScope,
                                       QLatin1String(HxConstants::OrganisationName),
                                       QLatin1String(HxConstants::ApplicationName));
}

bool HxSettingsFile::write(QSettings &settings)
{
    if (s_stopSettings && &settings == s_stopSettings.get())
        return true;
    return syncAndCheck(settings, true);
}

void HxSettingsFile::setFormat(QSettings::Format format)
{
    s_format = format;
}

bool HxSettingsFile::syncAndCheck(QSettings &settings, bool mayShowBox)
{
    settings.sync();
    const QSettings::Status status = writeStatus(settings);
    if (status == QSettings::NoError) {
        s_failureTold = false;
        return true;
    }
    // Every later write fails the same way until one works: one notice says all there is
    // to say.
    if (s_failureTold)
        return false;
    s_failureTold = true;
    const QString text
        = QCoreApplication::translate("HxSettingsFile",
                                      "The settings could not be saved to %1: %2. Changes made "
                                      "since the program started are lost.")
              .arg(QDir::toNativeSeparators(settings.fileName()), statusText(status));
    qWarning("HxSettingsFile: %s", qPrintable(text));
    // Only a running event loop has somebody who can answer; one that a stop request ends
    // also ends the box's own loop, so the stop goes on.
    if (mayShowBox && QThread::currentThread()->loopLevel() > 0)
        warningBox(nullptr,
                   QCoreApplication::translate("HxSettingsFile", "%1 Warning")
                       .arg(QLatin1String(HxConstants::ApplicationName)),
                   text);
    return false;
}

HxSettingsFile::Stop::Stop()
{
    if (s_stopSettings)
        return;
    m_outer = true;
    s_stopSettings = open();
}

HxSettingsFile::Stop::~Stop()
{
    if (!m_outer)
        return;
    const std::shared_ptr<QSettings> settings = std::move(s_stopSettings);
    s_stopSettings.reset();
    syncAndCheck(*settings, false);
}
