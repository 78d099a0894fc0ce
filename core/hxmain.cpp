#include "core/hxmain.h"

#include "core/hxbasemodules.h"
#include "core/hxconstants.h"
#include "core/hxsettingsfile.h"
#include "core/hxsingleapplication.h"
#include "core/hxwarningbox.h"
#include "core/ihxaudiomodules.h"
#include "core/ihxprogressreceiver.h"
#include "platform/hxstopsignals.h"

#include <QMessageBox>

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
    initCoreModules(application.get(), nullptr);

    int result = 0;
    if (!application->isAnotherInstanceRunning()
        && (!hooks.setUpLook || hooks.setUpLook(application.get())) && hasAudioDriver()) {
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
