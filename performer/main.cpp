#include "audio/hxaudiomodules.h"
#include "core/hxbasemodules.h"
#include "core/hxmain.h"

#include <QCoreApplication>
#include <QMainWindow>

namespace {

// The window the program shows until the performer's own window takes its place.
QWidget *createMainWindow(HxObject *)
{
    auto *window = new QMainWindow;
    window->setWindowTitle(QCoreApplication::applicationName());
    window->setFixedSize(992, 586);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

} // namespace

int main(int argc, char **argv)
{
    HxMainHooks hooks;
    hooks.createMainWindow = createMainWindow;
    // Lives until after runMain: start-up creates, and shutdown releases, its modules.
    HxAudioModules audioModules;
    HxBaseModules::setAudioModules(&audioModules);
    return runMain(argc, argv, hooks);
}
