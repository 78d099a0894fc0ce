// A program built on runMain whose behaviour the first argument picks; tst_main starts it
// in a child process per case, since each case needs its own QApplication.
#include "core/hxbasemodules.h"
#include "core/hxmain.h"
#include "core/hxsettingsfile.h"
#include "core/hxsingleapplication.h"
#include "core/hxwarningbox.h"
#include "fakeaudiomodules.h"
#include "tests/shared/fulldisk.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Tells the test when the program closes its window. One that keeps settings writes them as
// it goes, as the program's window does, which puts the write inside the stop.
class ChildWindow : public QWidget
{
public:
    explicit ChildWindow(bool keepsSettings)
        : m_keepsSettings(keepsSettings)
    {}
    ~ChildWindow() override
    {
        if (!m_keepsSettings)
            return;
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        settings->setValue(QStringLiteral("child/closed"), true);
        HxSettingsFile::write(*settings);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        std::printf("close\n");
        QWidget::closeEvent(event);
    }

private:
    const bool m_keepsSettings;
};

// Says what the program shows beside its window once the event loop runs, whether anything
// holds the window, and what a write of the settings while it runs brings.
void reportOnFirstTurn(QWidget *window)
{
    QTimer::singleShot(0, window, [window] {
        for (QWidget *shown : QApplication::topLevelWidgets()) {
            if (shown == window || !shown->isVisible())
                continue;
            if (auto *box = qobject_cast<QMessageBox *>(shown))
                std::printf("notice|%s\n", qPrintable(box->text()));
            else
                std::printf("other|%s\n", shown->metaObject()->className());
        }
        if (QApplication::activeModalWidget())
            std::printf("modal\n");
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        settings->setValue(QStringLiteral("child/running"), true);
        HxSettingsFile::write(*settings);
        std::printf("ready\n");
    });
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "quit";
    // VO_CHILD_DISK_FULL: from when on no file may take data: "start" (before the program's
    // first file, its single-instance guard) or "window" (once the guard is held).
    const QByteArray diskFullFrom = qgetenv("VO_CHILD_DISK_FULL");
    std::optional<FullDisk> full;
    const auto fillDisk = [&full] {
        full.emplace();
        if (!full->isSet()) {
            std::printf("disk not full\n");
            std::exit(3);
        }
    };
    if (diskFullFrom == "start")
        fillDisk();
    FakeAudioModules audio;
    audio.driver = std::strcmp(mode, "nodriver") != 0;
    HxBaseModules::setAudioModules(&audio);
    setvbuf(stdout, nullptr, _IONBF, 0);

    // "hangsaving" keeps the real box: nobody answers it here, as nobody does when the system
    // stops a program.
    const bool keepsSettings = std::strcmp(mode, "hangsaving") == 0;
    if (!keepsSettings) {
        setWarningBoxHook([](QWidget *, const QString &title, const QString &text,
                             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
            std::printf("box|%s|%s|%d\n", qPrintable(title),
                        qPrintable(QString(text).replace(QLatin1Char('\r'), QLatin1String("<CR>"))),
                        int(buttons));
            return int(QMessageBox::Ok);
        });
    }

    HxMainHooks hooks;
    hooks.setUpLook = [mode](HxSingleApplication *) {
        return std::strcmp(mode, "lookfails") != 0;
    };
    hooks.createMainWindow
        = [mode, keepsSettings, &diskFullFrom, &fillDisk](HxObject *) -> QWidget * {
        if (diskFullFrom == "window")
            fillDisk();
        if (std::strcmp(mode, "nowindow") == 0)
            return nullptr;
        auto *window = new ChildWindow(keepsSettings);
        std::printf("window\n");
        if (std::strcmp(mode, "quit") == 0)
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
        if (std::strcmp(mode, "notice") == 0)
            reportOnFirstTurn(window);
        return window;
    };
    const int result = runMain(argc, argv, hooks);
    std::printf("calls|%s\n", qPrintable(audio.calls.join(QLatin1Char(','))));
    HxBaseModules::setAudioModules(nullptr);
    return result;
}
