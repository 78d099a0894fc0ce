#include "core/hxsettingsfile.h"

#include "core/hxconstants.h"
#include "core/hxwarningbox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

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
    return syncAndCheck(settings);
}

void HxSettingsFile::setFormat(QSettings::Format format)
{
    s_format = format;
}

bool HxSettingsFile::syncAndCheck(QSettings &settings)
{
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status == QSettings::NoError)
        return true;
    // Every later write fails the same way: one notice says all there is to say.
    if (s_failureTold)
        return false;
    s_failureTold = true;
    const QString text
        = QCoreApplication::translate("HxSettingsFile",
                                      "The settings could not be saved to %1: %2. Changes made "
                                      "since the program started are lost.")
              .arg(QDir::toNativeSeparators(settings.fileName()), statusText(status));
    qWarning("HxSettingsFile: %s", qPrintable(text));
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
    syncAndCheck(*settings);
}
