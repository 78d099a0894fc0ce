// Starts the program as its entry does and saves a picture of the window, once it has run
// for a moment, to the file given as the first argument; then closes it. scripts/screenshot
// runs it under a virtual display.
#include "audio/hxaudiomodules.h"
#include "core/hxbasemodules.h"
#include "core/hxmain.h"
#include "gui/hxapplicationlook.h"
#include "performer/sarvoartview.h"

#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// Long enough for the camera preview and the meters to show what they show in use.
constexpr int SettleMs = 3000;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: windowshot FILE.png\n");
        return 2;
    }
    // Made absolute now: start-up changes the working folder.
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    bool saved = false;

    HxMainHooks hooks;
    hooks.setUpLook = setUpApplicationLook;
    hooks.createMainWindow = [&file, &saved](HxObject *owner) -> QWidget * {
        SarvoArtView *window = createMainWindow(owner);
        if (window) {
            QTimer::singleShot(SettleMs, window, [window, &file, &saved] {
                saved = window->grab().save(file);
                window->close();
            });
        }
        return window;
    };
    hooks.initView = [](QWidget *window) {
        static_cast<SarvoArtView *>(window)->initView();
    };
    HxAudioModules audioModules;
    HxBaseModules::setAudioModules(&audioModules);
    const int result = runMain(argc, argv, hooks);
    if (!saved) {
        std::fprintf(stderr, "windowshot: no picture written to %s\n", argv[1]);
        return 1;
    }
    return result;
}
