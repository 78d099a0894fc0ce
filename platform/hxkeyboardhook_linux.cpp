#include "platform/hxkeyboardhook.h"

// Linux has no thread keyboard hooks: a window gets its keys from the window system, and no
// host takes them first. The program keeps its own chain, so the key views work unchanged
// for whatever hands keys over through it; with nobody doing so, every key simply goes on.
std::unique_ptr<HxKeyboardHook> createPlatformKeyboardHook()
{
    return std::make_unique<HxKeyboardHookChain>();
}
