/*
 * Holds the process's one current keyboard hook and runs key messages down a chain of procedures.
 * A message enters at the newest hook; each procedure either passes it on through callNext() or
 * stops it there, and the value returned back up the nested calls tells deliver() whether the
 * window gets the key. Key state travels separately: deliver() does not update it, so setKeyDown()
 * must be called before a message whose procedures read isKeyDown() or character().
 */
#include "platform/hxkeyboardhook.h"

#include <algorithm>

namespace {
std::unique_ptr<HxKeyboardHook> &systemHook()
{
    static std::unique_ptr<HxKeyboardHook> hook;
    return hook;
}
} // namespace

HxKeyboardHook &HxKeyboardHook::system()
{
    auto &hook = systemHook();
    // The slot is empty on first use and again after setSystem(nullptr); both cases end up here.
    if (!hook)
        hook = createPlatformKeyboardHook();
    return *hook;
}

// Ownership of the old hook goes to the caller, so references obtained from system() die with the
// returned pointer. It is null when no hook had been made yet.
std::unique_ptr<HxKeyboardHook> HxKeyboardHook::setSystem(std::unique_ptr<HxKeyboardHook> hook)
{
    std::unique_ptr<HxKeyboardHook> previous = std::move(systemHook());
    systemHook() = std::move(hook);
    return previous;
}

HxKeyboardHook::Handle HxKeyboardHookChain::install(Procedure procedure)
{
    if (!procedure)
        return nullptr;
    // Each Hook has its own allocation, so its address, which is the handle, survives the vector
    // shifting its elements.
    m_hooks.insert(m_hooks.begin(), std::make_unique<Hook>(Hook{procedure}));
    return m_hooks.front().get();
}

bool HxKeyboardHookChain::uninstall(Handle handle)
{
    const auto it = std::find_if(m_hooks.begin(), m_hooks.end(),
                                 [handle](const auto &hook) { return hook.get() == handle; });
    if (it == m_hooks.end())
        return false;
    m_hooks.erase(it);
    return true;
}

std::intptr_t HxKeyboardHookChain::callNext(Handle handle, int code, std::uintptr_t virtualKey,
                                            std::intptr_t flags)
{
    auto it = std::find_if(m_hooks.begin(), m_hooks.end(),
                           [handle](const auto &hook) { return hook.get() == handle; });
    // An unknown handle hands the message to the whole chain's end, as a stale one would.
    if (it == m_hooks.end() || ++it == m_hooks.end())
        return 0;
    return (*it)->procedure(code, virtualKey, flags);
}

int HxKeyboardHookChain::character(int virtualKey) const
{
    const bool shift = isKeyDown(HxVirtualKey::LeftShift) || isKeyDown(HxVirtualKey::RightShift);
    // Letter keys carry their upper-case ASCII code: 'A' without Shift gives 65 - 65 + 97 = 97,
    // 'a'.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return shift ? virtualKey : virtualKey - 'A' + 'a';
    // The string is indexed by digit: Shift with '2' picks index 2, '@'.
    if (virtualKey >= '0' && virtualKey <= '9')
        return shift ? ")!@#$%^&*("[virtualKey - '0'] : virtualKey;
    if (virtualKey >= HxVirtualKey::Numpad0 && virtualKey <= HxVirtualKey::Numpad9)
        return '0' + virtualKey - HxVirtualKey::Numpad0;
    switch (virtualKey) {
    case HxVirtualKey::Back:
        return '\b';
    case HxVirtualKey::Tab:
        return '\t';
    case HxVirtualKey::Return:
        return '\r';
    case HxVirtualKey::Escape:
        return 0x1b;
    case HxVirtualKey::Space:
        return ' ';
    case HxVirtualKey::Multiply:
        return '*';
    case HxVirtualKey::Add:
        return '+';
    case HxVirtualKey::Subtract:
        return '-';
    case HxVirtualKey::Decimal:
        return '.';
    case HxVirtualKey::Divide:
        return '/';
    case HxVirtualKey::OemPeriod:
        return shift ? '>' : '.';
    default:
        return 0;
    }
}

bool HxKeyboardHookChain::isKeyDown(int virtualKey) const
{
    return m_down.count(virtualKey) > 0;
}

bool HxKeyboardHookChain::deliver(std::uintptr_t virtualKey, std::intptr_t flags)
{
    if (m_hooks.empty())
        return true;
    // Only the newest procedure is called from here; older ones run only if it calls callNext().
    return m_hooks.front()->procedure(Action, virtualKey, flags) == 0;
}

void HxKeyboardHookChain::setKeyDown(int virtualKey, bool down)
{
    if (down)
        m_down.insert(virtualKey);
    else
        m_down.erase(virtualKey);
}
