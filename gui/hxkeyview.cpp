#include "gui/hxkeyview.h"

#include "platform/hxkeyboardhook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

struct HookState
{
    std::vector<HxKeyView *> views; // registration order; a view may be in it twice
    HxKeyboardHook *hook = nullptr; // the hook object the handle belongs to
    HxKeyboardHook::Handle handle = nullptr;
};

HookState &state()
{
    static HookState s;
    return s;
}

bool isListed(const HxKeyView *view)
{
    const auto &views = state().views;
    return std::find(views.begin(), views.end(), view) != views.end();
}

void removeAll(HxKeyView *view)
{
    auto &views = state().views;
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
}

std::intptr_t passOn(int code, std::uintptr_t virtualKey, std::intptr_t flags)
{
    HookState &s = state();
    return s.hook ? s.hook->callNext(s.handle, code, virtualKey, flags) : 0;
}

} // namespace

HxKeyView::~HxKeyView()
{
    // The owner is meant to stop the hook first; a view destroyed without doing so must still
    // leave the list, or the next key would be offered to freed memory.
    removeAll(this);
    m_registered = false;
    HookState &s = state();
    if (s.handle && s.views.empty() && s.hook->uninstall(s.handle)) {
        s.handle = nullptr;
        s.hook = nullptr;
    }
}

bool HxKeyView::passKeyToHost(QKeyEvent *event)
{
    Q_UNUSED(event);
    return false;
}

bool HxKeyView::wantsKeys()
{
    return false;
}

void HxKeyView::stopKeyHook()
{
    if (!m_registered)
        return;
    removeAll(this);
    m_registered = false;
}

void HxKeyView::startKeyHook()
{
    HookState &s = state();
    s.views.push_back(this);
    if (!s.handle) {
        HxKeyboardHook &hook = HxKeyboardHook::system();
        s.handle = hook.install(&HxKeyView::keyboardHookProc);
        if (s.handle)
            s.hook = &hook;
    }
    m_registered = true;
}

std::intptr_t HxKeyView::keyboardHookProc(int code, std::uintptr_t virtualKey, std::intptr_t flags)
{
    if (code != HxKeyboardHook::Action || !state().hook)
        return passOn(code, virtualKey, flags);
    HxKeyboardHook &hook = *state().hook;

    const QEvent::Type type
        = (flags & HxKeyboardHook::KeyReleased) ? QEvent::KeyRelease : QEvent::KeyPress;
    const int character = hook.character(int(virtualKey));
    const QString text = character ? QString(QChar(uchar(character))) : QString();
    const bool extended = flags & HxKeyboardHook::ExtendedKey;
    const int key = virtualKeyToQtKey(int(virtualKey), extended);
    Qt::KeyboardModifiers modifiers;
    if (hook.isKeyDown(HxVirtualKey::LeftShift) || hook.isKeyDown(HxVirtualKey::RightShift))
        modifiers |= Qt::ShiftModifier;
    if (hook.isKeyDown(HxVirtualKey::LeftControl) || hook.isKeyDown(HxVirtualKey::RightControl))
        modifiers |= Qt::ControlModifier;
    if (hook.isKeyDown(HxVirtualKey::LeftMenu) || hook.isKeyDown(HxVirtualKey::RightMenu))
        modifiers |= Qt::AltModifier;

    QKeyEvent event(type, key, modifiers, text, false, 1);

    // A widget that takes the key may destroy a view: each one is looked up in the live list
    // before it is asked.
    const std::vector<HxKeyView *> snapshot = state().views;
    bool swallow = false;
    for (HxKeyView *view : snapshot) {
        if (!isListed(view) || !view->wantsKeys())
            continue;
        event.setAccepted(false);
        const bool accepted = sendKeyToFocusWidget(&event);
        swallow = accepted && !view->passKeyToHost(&event);
        // A press goes to the first view that keeps it; a release to every view, the last
        // deciding.
        if (type == QEvent::KeyPress && swallow)
            break;
    }
    if (swallow)
        return 1;
    return passOn(HxKeyboardHook::Action, virtualKey, flags);
}

int HxKeyView::virtualKeyToQtKey(int virtualKey, bool extended)
{
    if (virtualKey >= HxVirtualKey::Numpad0 && virtualKey <= HxVirtualKey::Numpad9)
        return Qt::Key_0 + (virtualKey - HxVirtualKey::Numpad0);
    if (virtualKey >= HxVirtualKey::F1 && virtualKey <= HxVirtualKey::F12)
        return Qt::Key_F1 + (virtualKey - HxVirtualKey::F1);
    switch (virtualKey) {
    case HxVirtualKey::Back:
        return Qt::Key_Backspace;
    case HxVirtualKey::Tab:
        return Qt::Key_Tab;
    case HxVirtualKey::Clear:
        return Qt::Key_Clear;
    case HxVirtualKey::Return:
        return extended ? Qt::Key_Enter : Qt::Key_Return;
    case HxVirtualKey::Pause:
        return Qt::Key_Pause;
    case HxVirtualKey::Escape:
        return Qt::Key_Escape;
    case HxVirtualKey::Space:
        return Qt::Key_Space;
    case HxVirtualKey::Prior:
        return Qt::Key_PageUp;
    case HxVirtualKey::Next:
        return Qt::Key_PageDown;
    case HxVirtualKey::End:
        return Qt::Key_End;
    case HxVirtualKey::Home:
        return Qt::Key_Home;
    case HxVirtualKey::Left:
        return Qt::Key_Left;
    case HxVirtualKey::Up:
        return Qt::Key_Up;
    case HxVirtualKey::Right:
        return Qt::Key_Right;
    case HxVirtualKey::Down:
        return Qt::Key_Down;
    case HxVirtualKey::Print:
        return Qt::Key_Print;
    case HxVirtualKey::Insert:
        return Qt::Key_Insert;
    case HxVirtualKey::Delete:
        return Qt::Key_Delete;
    case HxVirtualKey::Multiply:
        return Qt::Key_Asterisk;
    case HxVirtualKey::Add:
        return Qt::Key_Plus;
    case HxVirtualKey::Subtract:
        return Qt::Key_Minus;
    case HxVirtualKey::Decimal:
        // The keypad's decimal key types the decimal comma.
        return Qt::Key_Comma;
    case HxVirtualKey::Divide:
        return Qt::Key_Slash;
    case HxVirtualKey::OemPeriod:
        return Qt::Key_Period;
    default:
        // Letters and digits: their virtual keys are the upper-case ASCII codes Qt uses too.
        return virtualKey;
    }
}

bool HxKeyView::sendKeyToFocusWidget(QKeyEvent *event)
{
    QWidget *target = nullptr;
    if (QWidget *popup = QApplication::activePopupWidget())
        target = popup->focusWidget() ? popup->focusWidget() : popup;
    else if (QWidget *focus = QApplication::focusWidget())
        target = focus;
    else
        target = QApplication::activeWindow();
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!target || !application)
        return false;
    // A constructed event is not spontaneous, so the target sees it as sent by the program.
    application->notify(target, event);
    return event->isAccepted();
}

int HxKeyView::keyViewCount()
{
    return int(state().views.size());
}

bool HxKeyView::isHookInstalled()
{
    return state().handle != nullptr;
}
