#pragma once

#include <cstdint>

class QKeyEvent;

// Mixin of a view that takes its keys through the GUI thread's keyboard hook, for a view
// living inside a host that takes the keys first. All key views share one hook: it turns each
// key message into a Qt key event, offers it to every registered view that wants keys,
// delivers it to the focus widget and keeps it from the host when a widget accepted it.
// GUI thread only.
class HxKeyView
{
public:
    HxKeyView() = default;
    // Leaves the key-view list (so the hook never reaches a dead view) and removes the hook
    // when no key view is left.
    virtual ~HxKeyView();

    HxKeyView(const HxKeyView &) = delete;
    HxKeyView &operator=(const HxKeyView &) = delete;

    // True lets a key that a widget accepted go on to the host as well.
    virtual bool passKeyToHost(QKeyEvent *event);
    // Whether this view takes keys from the hook.
    virtual bool wantsKeys();
    // Removes every entry of this view from the list; the hook stays installed.
    virtual void stopKeyHook();
    // Appends this view to the list (again when already there) and installs the hook when
    // none is installed.
    virtual void startKeyHook();

    bool isRegistered() const { return m_registered; }

    // The hook procedure: a key message in, non-zero when the key is kept from the host.
    static std::intptr_t keyboardHookProc(int code, std::uintptr_t virtualKey, std::intptr_t flags);
    // The Qt key of a virtual key; extended tells the keypad's Enter from the main one.
    static int virtualKeyToQtKey(int virtualKey, bool extended);
    // Delivers event at once to the active popup's focus widget (or the popup), else the focus
    // widget, else the active window; true when it was accepted there.
    static bool sendKeyToFocusWidget(QKeyEvent *event);

    // Entries in the key-view list, and whether the hook is installed.
    static int keyViewCount();
    static bool isHookInstalled();

private:
    bool m_registered = false;
};
