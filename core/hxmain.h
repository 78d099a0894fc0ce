#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class HxObject;
class HxSingleApplication;
class IHxProgressReceiver;

// What the program's entry needs from the layers above the core.
struct HxMainHooks
{
    // Palette, style sheet and working folder; false ends the program with 0.
    std::function<bool(HxSingleApplication *)> setUpLook;
    // The main window, owned by the given object; null ends the program with -1.
    std::function<QWidget *(HxObject *owner)> createMainWindow;
    // Builds the window's widgets before it is shown; may be empty.
    std::function<void(QWidget *window)> initView;
};

// The program's entry: start-up, event loop and shutdown. Returns main's exit code.
int runMain(int argc, char **argv, const HxMainHooks &hooks);

// GUI thread. Starts the core modules; without a driver shows the "Failed" box. The audio
// system is resumed in either case.
void initCoreModules(HxSingleApplication *application, IHxProgressReceiver *receiver);
// GUI thread.
bool hasAudioDriver();
// GUI thread. Registers the compiled-in resource tree.
void registerResources();
// GUI thread. The main window while it exists.
QPointer<QWidget> &mainWindow();
