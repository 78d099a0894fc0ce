#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

// Virtual-key numbers of the keyboard messages that a hook sees (the numbering of the
// system the program was first written for, kept so the key translation stays one table).
namespace HxVirtualKey {
inline constexpr int Back = 8;
inline constexpr int Tab = 9;
inline constexpr int Clear = 12;
inline constexpr int Return = 13;
inline constexpr int Pause = 19;
inline constexpr int Escape = 27;
inline constexpr int Space = 32;
inline constexpr int Prior = 33;
inline constexpr int Next = 34;
inline constexpr int End = 35;
inline constexpr int Home = 36;
inline constexpr int Left = 37;
inline constexpr int Up = 38;
inline constexpr int Right = 39;
inline constexpr int Down = 40;
inline constexpr int Print = 42;
inline constexpr int Insert = 45;
inline constexpr int Delete = 46;
inline constexpr int Numpad0 = 96;
inline constexpr int Numpad9 = 105;
inline constexpr int Multiply = 106;
inline constexpr int Add = 107;
inline constexpr int Subtract = 109;
inline constexpr int Decimal = 110;
inline constexpr int Divide = 111;
inline constexpr int F1 = 112;
inline constexpr int F12 = 123;
inline constexpr int LeftShift = 0xa0;
inline constexpr int RightShift = 0xa1;
inline constexpr int LeftControl = 0xa2;
inline constexpr int RightControl = 0xa3;
inline constexpr int LeftMenu = 0xa4;
inline constexpr int RightMenu = 0xa5;
inline constexpr int OemPeriod = 190;
} // namespace HxVirtualKey

// The GUI thread's keyboard hook: procedures that see each key message before the window
// it is meant for and may keep it from the rest of the chain and from that window.
class HxKeyboardHook
{
public:
    using Handle = void *;
    // (code, virtual key, flags) -> non-zero to keep the key from everything after the hook.
    using Procedure = std::intptr_t (*)(int code, std::uintptr_t virtualKey, std::intptr_t flags);

    // The only code that carries a key message.
    static constexpr int Action = 0;
    // Flag bits of a key message.
    static constexpr std::intptr_t ExtendedKey = std::intptr_t(1) << 24;
    static constexpr std::intptr_t KeyReleased = std::intptr_t(1) << 31;

    virtual ~HxKeyboardHook() = default;

    // GUI thread. Installs procedure ahead of the hooks installed before; null on failure.
    virtual Handle install(Procedure procedure) = 0;
    // GUI thread. False when handle is not an installed hook.
    virtual bool uninstall(Handle handle) = 0;
    // GUI thread. Hands a message on to the hooks after handle and, past the last one, to the
    // window it was meant for; returns what the next hook returns (0 past the last).
    virtual std::intptr_t callNext(Handle handle, int code, std::uintptr_t virtualKey,
                                   std::intptr_t flags)
        = 0;
    // GUI thread. The character the key types with the keyboard in its present state; 0 when
    // it types none.
    virtual int character(int virtualKey) const = 0;
    // GUI thread. Whether the key is held down now.
    virtual bool isKeyDown(int virtualKey) const = 0;

    // GUI thread. The hook the program uses; tests put their own in its place.
    static HxKeyboardHook &system();
    // GUI thread. Replaces the system hook (null restores the platform's own); returns the one
    // replaced so a test can put it back.
    static std::unique_ptr<HxKeyboardHook> setSystem(std::unique_ptr<HxKeyboardHook> hook);
};

// A hook chain kept by the program itself: key messages reach it only through deliver(), the
// door through which whatever hosts the program's windows hands keys over. Keys a window gets
// from the window system go straight to it as usual.
class HxKeyboardHookChain : public HxKeyboardHook
{
public:
    Handle install(Procedure procedure) override;
    bool uninstall(Handle handle) override;
    std::intptr_t callNext(Handle handle, int code, std::uintptr_t virtualKey,
                           std::intptr_t flags) override;
    // A US keyboard layout: letters (upper case with Shift), digits and their shifted signs,
    // space, the keypad, and the editing keys that type control characters.
    int character(int virtualKey) const override;
    bool isKeyDown(int virtualKey) const override;

    // GUI thread. Runs a key message through the chain; true when it reached the window it
    // was meant for (no hook kept it).
    bool deliver(std::uintptr_t virtualKey, std::intptr_t flags);
    // GUI thread. The keyboard state the hooks read.
    void setKeyDown(int virtualKey, bool down);
    int hookCount() const { return int(m_hooks.size()); }

private:
    struct Hook
    {
        Procedure procedure;
    };
    // Most recently installed first.
    std::vector<std::unique_ptr<Hook>> m_hooks;
    std::set<int> m_down;
};

// The platform's own keyboard hook, made on first use.
std::unique_ptr<HxKeyboardHook> createPlatformKeyboardHook();
