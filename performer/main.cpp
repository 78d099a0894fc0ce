/*
 * Starts the performer program by filling the start-up hooks, registering the audio modules and
 * handing control to runMain. The cast in initView is unchecked, so the window passed to it must
 * be a SarvoArtView.
 */
#include "audio/hxaudiomodules.h"
#include "core/hxbasemodules.h"
#include "core/hxmain.h"
#include "gui/hxapplicationlook.h"
#include "performer/sarvoartview.h"

namespace {

void initView(QWidget *window)
{
    static_cast<SarvoArtView *>(window)->initView();
}

} // namespace

int main(int argc, char **argv)
{
    HxMainHooks hooks;
    hooks.setUpLook = setUpApplicationLook;
    hooks.createMainWindow = [](HxObject *owner) -> QWidget * {
        return createMainWindow(owner);
    };
    hooks.initView = initView;
    // Lives until after runMain: start-up creates, and shutdown releases, its modules.
    HxAudioModules audioModules;
    HxBaseModules::setAudioModules(&audioModules);
    return runMain(argc, argv, hooks);
}
