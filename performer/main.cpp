#include "audio/hxaudiomodules.h"
#include "core/hxbasemodules.h"
#include "core/hxmain.h"
#include "gui/hxapplicationlook.h"
#include "gui/hxgenericplugview.h"
#include "performer/sarvoartaudioprocess.h"

#include <QCoreApplication>

namespace {

// The window the program shows until the performer's own window takes its place: the
// main-window base with nothing built into it.
QWidget *createMainWindow(HxObject *owner)
{
    auto *window = new HxGenericPlugView(owner);
    window->setWindowTitle(QCoreApplication::applicationName());
    window->buildGuiOnce();
    // The performer's engine lives as long as the window: the window is gone before the
    // modules it plays through.
    auto *process = new SarvoArtAudioProcess;
    QObject::connect(window, &QObject::destroyed, [process] { delete process; });
    return window;
}

void initView(QWidget *window)
{
    static_cast<HxGenericPlugView *>(window)->initView();
}

} // namespace

int main(int argc, char **argv)
{
    HxMainHooks hooks;
    hooks.setUpLook = setUpApplicationLook;
    hooks.createMainWindow = createMainWindow;
    hooks.initView = initView;
    // Lives until after runMain: start-up creates, and shutdown releases, its modules.
    HxAudioModules audioModules;
    HxBaseModules::setAudioModules(&audioModules);
    return runMain(argc, argv, hooks);
}
