/*
 * Publishes one application-services object through a file-local pointer and gives it a cipher,
 * deferred deletion, progress reporting and a folder lookup. Both progress entry points end in
 * handleProgressEvent, which updates the bound value, keeps the text, lets pending events run and
 * answers with the cancelled flag.
 */
#include "core/hxapplication.h"

#include "core/hxblowfish.h"
#include "core/hxconstants.h"
#include "core/hxgarbagecollector.h"
#include "core/hxprogressevent.h"
#include "platform/hxregistry.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextCursor>

#include <cmath>

namespace {
HxApplication *s_instance = nullptr;

const QString DefaultProgramFolder = QStringLiteral("c:/program files");

QByteArray cipherKey()
{
    // Both names are passed explicitly because the constructor reads the key before it sets the
    // application and organisation names.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                       QLatin1String(HxConstants::OrganisationName),
                       QLatin1String(HxConstants::ApplicationName));
    // A missing setting reads as an empty string, which leaves the constructor without a cipher.
    return settings.value(QLatin1String(HxApplication::CipherKeySetting)).toString().toLatin1();
}
} // namespace

HxApplication::HxApplication(HxObject *owner)
    : HxObject(owner)
{
    s_instance = this;
    const QByteArray key = cipherKey();
    if (!key.isEmpty())
        m_cipher = std::make_unique<HxBlowfish>(key);
    m_collector = std::make_unique<HxGarbageCollector>();
    // Registered by name so that queued signal connections can carry a QTextCursor argument.
    qRegisterMetaType<QTextCursor>("QTextCursor");
    QCoreApplication::setApplicationName(QLatin1String(HxConstants::ApplicationName));
    QCoreApplication::setOrganizationName(QLatin1String(HxConstants::OrganisationName));
}

HxApplication::~HxApplication()
{
    // The collector goes first: its destructor deletes what is still queued, and at that point the
    // cipher and the instance pointer are still in place.
    m_collector.reset();
    m_cipher.reset();
    // A newer object may have replaced the pointer; only the current one may clear it.
    if (s_instance == this)
        s_instance = nullptr;
}

HxApplication *HxApplication::instance()
{
    return s_instance;
}

bool HxApplication::reportProgress(double fraction, const QString &text)
{
    handleProgressEvent(makeProgressEvent(fraction, text));
    return isCancelled();
}

bool HxApplication::handleProgressEvent(HxProgressEvent *event)
{
    if (!event)
        return isCancelled();
    // Takes ownership, so the event is deleted on every path from here on.
    const std::unique_ptr<HxProgressEvent> owned(event);
    // A zero total or an out-of-range count from another reporter is clamped, not divided.
    double fraction = owned->total() > 0 ? double(owned->done()) / double(owned->total()) : 0.0;
    // 30 of 120 gives 0.25; 5 of 4 gives 1.25 and is cut to 1.
    fraction = qBound(0.0, fraction, 1.0);
    if (fraction != m_progressValue.value())
        m_progressValue.setValue(fraction);
    if (!owned->text().isEmpty())
        setProgressText(owned->text());
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    // Read after the events have run, so a cancel handled during them already shows in the answer.
    return isCancelled();
}

HxGarbageCollector *HxApplication::garbageCollector() const
{
    return m_collector.get();
}

HxBlowfish *HxApplication::cipher() const
{
    return m_cipher.get();
}

double HxApplication::progressValue() const
{
    return m_progressValue.value();
}

void HxApplication::setProgressText(const QString &text)
{
    m_progressText = text;
}

QString HxApplication::resourcePath(const QString &kind, const QString &name)
{
    Q_UNUSED(name);
    if (kind != QLatin1String("Program Files"))
        return QString();
    QString folder;
    // A failed lookup and an empty entry both fall back to the default folder.
    if (!HxRegistry::system().value(HxRegistry::Root::LocalMachine,
                                    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                                    QStringLiteral("ProgramFilesDir"), &folder)
        || folder.isEmpty())
        return DefaultProgramFolder;
    return folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
