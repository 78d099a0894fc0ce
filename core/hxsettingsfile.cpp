#include "core/hxsettingsfile.h"

#include "core/hxconstants.h"
#include "core/hxwarningbox.h"
#include "platform/hxwriteprobe.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

QSettings::Format s_format = QSettings::IniFormat;
std::shared_ptr<QSettings> s_stopSettings;
// A failure is logged once and a person told once until a write works again: every later
// write fails the same way, and one notice says all there is to say.
bool s_failureLogged = false;
bool s_personTold = false;

// Why nothing could be written at path, or empty when it could. The file is opened without
// truncation and the probe beside it is removed as this function returns, so the settings
// stay as they were.
QString writeProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QCoreApplication::translate("HxSettingsFile", "its folder cannot be made");
    if (info.exists() || info.isSymLink()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return file.errorString();
    }
    // A write goes to a new file in the same folder that then replaces the old one.
    return HxPlatform::fileWriteProblem(path);
}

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

QString HxSettingsFile::warningTitle()
{
    return QCoreApplication::translate("HxSettingsFile", "%1 Warning")
        .arg(QLatin1String(HxConstants::ApplicationName));
}

QString HxSettingsFile::unsavedNotice()
{
    const QString path = open()->fileName();
    const QString problem = writeProblem(path);
    if (problem.isEmpty())
        return QString();
    s_personTold = true;
    const QString text
        = QCoreApplication::translate("HxSettingsFile",
                                      "The settings cannot be saved to %1: %2. Changes made "
                                      "while the program runs will be lost when it ends.")
              .arg(QDir::toNativeSeparators(path), problem);
    qWarning("HxSettingsFile: %s", qPrintable(text));
    return text;
}

bool HxSettingsFile::syncAndCheck(QSettings &settings, bool mayShowBox)
{
    settings.sync();
    const QSettings::Status status = writeStatus(settings);
    if (status == QSettings::NoError) {
        s_failureLogged = false;
        s_personTold = false;
        return true;
    }
    if (s_failureLogged)
        return false;
    s_failureLogged = true;
    const QString text
        = QCoreApplication::translate("HxSettingsFile",
                                      "The settings could not be saved to %1: %2. Changes made "
                                      "since the program started are lost.")
              .arg(QDir::toNativeSeparators(settings.fileName()), statusText(status));
    qWarning("HxSettingsFile: %s", qPrintable(text));
    // Only a running event loop has somebody who can answer; one that a stop request ends
    // also ends the box's own loop, so the stop goes on.
    if (mayShowBox && !s_personTold && QThread::currentThread()->loopLevel() > 0) {
        s_personTold = true;
        warningBox(nullptr, warningTitle(), text);
    }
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
