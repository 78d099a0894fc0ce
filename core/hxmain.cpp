#include "core/hxmain.h"

#include "core/hxbasemodules.h"
#include "core/hxconstants.h"
#include "core/hxsettingsfile.h"
#include "core/hxsingleapplication.h"
#include "core/hxwarningbox.h"
#include "core/ihxaudiomodules.h"
#include "core/ihxprogressreceiver.h"
#include "platform/hxstopsignals.h"

#include <QDir>
#include <QMessageBox>

#include <cstdlib>
#include <memory>

#ifndef VO_ORGANISATION_DOMAIN
#define VO_ORGANISATION_DOMAIN "tarnwick.example"
#endif

static void initResourceTree()
{
    Q_INIT_RESOURCE(resources);
}

static void cleanupResourceTree()
{
    Q_CLEANUP_RESOURCE(resources);
}

void registerResources()
{
    initResourceTree();
}

QPointer<QWidget> &mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

// The settings are written only as the program stops, when nobody may be asked anything, so
// a person learns while the window is open that their changes would be lost. The notice asks
// nothing: it is not modal, so neither the window nor a stop waits for it, and it goes with
// the window.
static void tellIfSettingsCannotBeSaved(QWidget *window)
{
    const QString notice = HxSettingsFile::unsavedNotice();
    if (notice.isEmpty())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, HxSettingsFile::warningTitle(), notice,
                                QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Whether this start goes on to its window. When it does not, standard error says which of
// the two reasons it is, and status is the exit status. Another instance is no failure: the
// program the person asked for runs, and a session or launcher that starts it again must not
// report an error. A guard that cannot be made is one: nothing runs until somebody acts (frees
// the disk, mends the folder), and a status of 0 would hide that.
static bool mayRun(const HxInstanceGuard &guard, int *status)
{
    const QByteArray name = QCoreApplication::applicationName().toLocal8Bit();
    const QByteArray file = QDir::toNativeSeparators(guard.filePath()).toLocal8Bit();
    switch (guard.state()) {
    case HxInstanceGuard::State::Held:
        return true;
    case HxInstanceGuard::State::HeldElsewhere:
        *status = 0;
        // The process id lets a person find the instance that runs; without one (a lock
        // file that names none) the file is what to look at.
        if (guard.holderProcessId() > 0)
            qWarning("HxSingleApplication: %s already runs as process %lld; this start ends.",
                     name.constData(), static_cast<long long>(guard.holderProcessId()));
        else
            qWarning("HxSingleApplication: %s already runs (its lock file %s is held); this "
                     "start ends.",
                     name.constData(), file.constData());
        return false;
    case HxInstanceGuard::State::NotTried:
    case HxInstanceGuard::State::Failed:
        break;
    }
    *status = EXIT_FAILURE;
    qWarning("HxSingleApplication: %s cannot start: its single-instance lock file %s cannot be "
             "written (%s).",
             name.constData(), file.constData(), guard.problem().toLocal8Bit().constData());
    return false;
}

bool hasAudioDriver()
{
    const IHxAudioModules *audio = HxBaseModules::audioModules();
    return audio && audio->hasDriver();
}

void initCoreModules(HxSingleApplication *application, IHxProgressReceiver *receiver)
{
    if (receiver)
        receiver->progress(application, "Initialising core modules...");
    application->modules()->init(receiver);
    IHxAudioModules *audio = HxBaseModules::audioModules();
    if (!hasAudioDriver()) {
        warningMessage(nullptr, QStringLiteral("Failed"),
                       QCoreApplication::applicationName()
                           + QStringLiteral(" could not load an ASIO audio driver. Please make "
                                            "sure that an audio device")
                           + QStringLiteral(" is connected. The software will be closed now.\r")
                           + QStringLiteral("If you still can not run the software, please get "
                                            "in contact with the support group."),
                       QMessageBox::Ok, QMessageBox::NoButton);
    }
    if (audio)
        audio->resumeAudioSystem();
}

int runMain(int argc, char **argv, const HxMainHooks &hooks)
{
    registerResources();
    QGuiApplication::setDesktopSettingsAware(false);
    auto application = std::make_unique<HxSingleApplication>(
        argc, argv, QString::fromLatin1(HxConstants::OrganisationName),
        QStringLiteral(VO_ORGANISATION_DOMAIN), QString::fromLatin1(HxConstants::ApplicationName));
    int result = 0;
    const bool guardHeld = mayRun(application->instanceGuard(), &result);
    initCoreModules(application.get(), nullptr);

    if (guardHeld && (!hooks.setUpLook || hooks.setUpLook(application.get())) && hasAudioDriver()) {
        // A stop asked for by the system ends the event loop as closing the window does,
        // so the same orderly shutdown follows: modules, settings, instance guard. It is in
        // place before the window exists: a stop that comes while the window is being built
        // waits in the pipe until the loop runs.
        HxStopSignals stopSignals;
        QObject::connect(&stopSignals, &HxStopSignals::stopRequested, application.get(), [] {
            if (QWidget *shown = mainWindow())
                shown->close();
            QCoreApplication::quit();
        });
        mainWindow() = hooks.createMainWindow ? hooks.createMainWindow(application.get()) : nullptr;
        if (QWidget *window = mainWindow()) {
            if (hooks.initView)
                hooks.initView(window);
            window->show();
            tellIfSettingsCannotBeSaved(window);
            result = application->exec();
            // Window, process and audio system each keep settings: gathered, the file is
            // written once rather than once by each (a large file takes long to rewrite).
            const HxSettingsFile::Stop stop;
            delete mainWindow().data();
            application->modules()->exit();
        } else {
            result = -1;
        }
    }
    application.reset();
    cleanupResourceTree();
    return result;
}
