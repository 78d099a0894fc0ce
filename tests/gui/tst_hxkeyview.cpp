/*
 * Feeds virtual keys into a simulated hook chain and checks which of them reach the focused line
 * edit and which go on to the host. A key travels from deliver() to the HxKeyView hook, which
 * offers it to registered views; these send it to the focus widget, and what is not kept ends in
 * Host::proc. KeyRecorder notes what the edit receives, and TestKeyView sets and counts the
 * answers of a view. The chain, the list of views and the Host counters outlive a single test, so
 * init() resets what it can and cleanup() demands an empty list.
 */
#include "gui/hxkeyview.h"
#include "platform/hxkeyboardhook.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// A view whose wish for keys and whose pass-on answer the test sets.
class TestKeyView : public HxKeyView
{
public:
    // Counting the questions lets a test prove that a view was not reached at all, which its
    // answer alone could not show.
    bool wantsKeys() override
    {
        ++asked;
        return wants;
    }
    // Called after a widget has accepted the key; true sends the key on to the host all the same.
    bool passKeyToHost(QKeyEvent *) override
    {
        ++passQuestions;
        return pass;
    }

    // By default a view wants keys and keeps those that were accepted, so a test changes just the
    // answer it is about.
    bool wants = true;
    bool pass = false;
    int asked = 0;
    int passQuestions = 0;
};

// Records the key events a widget gets and whether it takes them.
class KeyRecorder : public QObject
{
public:
    // A copy of the fields rather than a pointer, because the event is gone once it has been
    // delivered.
    struct Seen
    {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool spontaneous;
    };

    // The event is recorded before onKey runs, so it counts even if the callback destroys a view.
    // With swallow set, the event is accepted and stopped here; otherwise the line edit gets it
    // and decides for itself.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        seen.append({key->type(), key->key(), key->modifiers(), key->text(), key->spontaneous()});
        if (onKey)
            onKey();
        if (swallow) {
            key->accept();
            return true;
        }
        return false;
    }

    QList<Seen> seen;
    // True makes the edit seem to take any key, so a test does not depend on which keys a
    // QLineEdit accepts.
    bool swallow = true;
    std::function<void()> onKey;
};

// The hook after ours in the chain: stands for the host, which gets what we pass on.
struct Host
{
    // Static, with static counters, because the chain takes a plain function and passes it no
    // object. The 0 it returns is what a caller of our hook gets back for a key that went on.
    static std::intptr_t proc(int code, std::uintptr_t virtualKey, std::intptr_t flags)
    {
        ++calls;
        lastCode = code;
        lastKey = virtualKey;
        lastFlags = flags;
        return 0;
    }
    // The counters last for the whole run, so init() calls this before each test. A code of -1
    // shows that no call has come in yet.
    static void reset() { calls = 0, lastCode = -1, lastKey = 0, lastFlags = 0; }
    static inline int calls = 0;
    static inline int lastCode = -1;
    static inline std::uintptr_t lastKey = 0;
    static inline std::intptr_t lastFlags = 0;
};

// Flags of 0 mean a press of a plain key; this one marks a release.
constexpr std::intptr_t Released = HxKeyboardHook::KeyReleased;
constexpr std::intptr_t Extended = HxKeyboardHook::ExtendedKey;

} // namespace

class tst_HxKeyView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void virtualKeys_data();
    void virtualKeys();

    void noViewWantingKeysPassesEverythingOn();
    void acceptedPressIsKept();
    void pressAndReleaseCarryTheSameKey();
    void keypadKeys_data();
    void keypadKeys();
    void modifiersAndText();
    void passKeyToHostLetsAnAcceptedKeyGoOn();
    void ignoredKeyGoesOn();
    void firstSwallowingViewEndsAPress();
    void lastViewDecidesARelease();
    void withoutTargetTheKeyGoesOn();
    void otherCodesGoOnUnchanged();
    void registrationCounts();
    void hookStaysWhileAViewRemains();
    void destroyedViewLeavesTheList();
    void viewDestroyedWhileAKeyIsOffered();

private:
    void focusEdit();

    // Not owned: initTestCase() hands the chain to HxKeyboardHook, and this pointer stays good as
    // long as that system is set.
    HxKeyboardHookChain *m_chain = nullptr;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window, so it is gone after cleanup() and made anew by init().
    QLineEdit *m_edit = nullptr;
    KeyRecorder m_recorder;
};

// The raw pointer is taken before the move, which leaves the unique_ptr empty.
void tst_HxKeyView::initTestCase()
{
    auto chain = std::make_unique<HxKeyboardHookChain>();
    m_chain = chain.get();
    HxKeyboardHook::setSystem(std::move(chain));
    // The host's own hook, installed before any of ours, so it comes after them in the chain.
    QVERIFY(m_chain->install(&Host::proc));
}

void tst_HxKeyView::init()
{
    Host::reset();
    m_recorder.seen.clear();
    m_recorder.swallow = true;
    m_recorder.onKey = nullptr;
    // The chain keeps its key states between tests. A test that stops early with Shift held would
    // otherwise change the text and modifiers of the next one.
    for (int key : {HxVirtualKey::LeftShift, HxVirtualKey::RightControl, HxVirtualKey::LeftMenu})
        m_chain->setKeyDown(key, false);
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    m_edit = new QLineEdit(m_window.get());
    layout->addWidget(m_edit);
    m_edit->installEventFilter(&m_recorder);
}

// Runs after each test and each data row. A view that stayed registered is reported at the test
// that left it, not at a later one that gets its keys.
void tst_HxKeyView::cleanup()
{
    m_window.reset();
    QCOMPARE(HxKeyView::keyViewCount(), 0);
}

// Views send keys to the widget with the focus, so tests that expect a delivery call this first. A
// failed check in here returns to the calling test, which then runs on without focus.
void tst_HxKeyView::focusEdit()
{
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    m_edit->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_COMPARE(QApplication::focusWidget(), m_edit);
}

// Code 13 gives Return or Enter depending on the extended flag alone, while the flag changes
// nothing for an arrow. Keypad digits become plain digits: 96 is 0 and 101 is 5. F1 starts at 112,
// so 118 is F7. A code without a mapping, such as 124, comes back as the same number.
void tst_HxKeyView::virtualKeys_data()
{
    QTest::addColumn<int>("virtualKey");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("qtKey");
    const struct
    {
        const char *name;
        int vk;
        bool extended;
        int key;
    } rows[] = {
        {"back", 8, false, Qt::Key_Backspace},
        {"tab", 9, false, Qt::Key_Tab},
        {"clear", 12, false, Qt::Key_Clear},
        {"return", 13, false, Qt::Key_Return},
        {"keypadEnter", 13, true, Qt::Key_Enter},
        {"pause", 19, false, Qt::Key_Pause},
        {"escape", 27, false, Qt::Key_Escape},
        {"space", 32, false, Qt::Key_Space},
        {"prior", 33, false, Qt::Key_PageUp},
        {"next", 34, false, Qt::Key_PageDown},
        {"end", 35, false, Qt::Key_End},
        {"home", 36, false, Qt::Key_Home},
        {"left", 37, false, Qt::Key_Left},
        {"up", 38, false, Qt::Key_Up},
        {"right", 39, false, Qt::Key_Right},
        {"down", 40, false, Qt::Key_Down},
        {"print", 42, false, Qt::Key_Print},
        {"insert", 45, false, Qt::Key_Insert},
        {"delete", 46, false, Qt::Key_Delete},
        {"numpad0", 96, false, Qt::Key_0},
        {"numpad5", 101, false, Qt::Key_5},
        {"numpad9", 105, false, Qt::Key_9},
        {"multiply", 106, false, Qt::Key_Asterisk},
        {"add", 107, false, Qt::Key_Plus},
        {"subtract", 109, false, Qt::Key_Minus},
        {"decimalIsComma", 110, false, Qt::Key_Comma},
        {"divide", 111, false, Qt::Key_Slash},
        {"f1", 112, false, Qt::Key_F1},
        {"f7", 118, false, Qt::Key_F7},
        {"f12", 123, false, Qt::Key_F12},
        {"f13Unmapped", 124, false, 124},
        {"period", 190, false, Qt::Key_Period},
        {"letterA", 'A', false, Qt::Key_A},
        {"letterZ", 'Z', false, Qt::Key_Z},
        {"digit0", '0', false, Qt::Key_0},
        {"digit9", '9', false, Qt::Key_9},
        {"extendedArrowUnchanged", 37, true, Qt::Key_Left},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.vk << row.extended << row.key;
}

// The conversion is static and needs neither a view nor a hook.
void tst_HxKeyView::virtualKeys()
{
    QFETCH(int, virtualKey);
    QFETCH(bool, extended);
    QFETCH(int, qtKey);
    QCOMPARE(HxKeyView::virtualKeyToQtKey(virtualKey, extended), qtKey);
}

// deliver() returns true when the key went on. A view that does not want keys is registered and
// yet has no effect: press and release reach the host with key and flags unchanged.
void tst_HxKeyView::noViewWantingKeysPassesEverythingOn()
{
    focusEdit();
    TestKeyView view;
    view.wants = false;
    view.startKeyHook();
    QVERIFY(m_chain->deliver('A', 0));
    QVERIFY(m_chain->deliver('A', Released));
    QCOMPARE(Host::calls, 2);
    QCOMPARE(Host::lastKey, std::uintptr_t('A'));
    QCOMPARE(Host::lastFlags, Released);
    QVERIFY(m_recorder.seen.isEmpty());
    QCOMPARE(view.passQuestions, 0);
    view.stopKeyHook();
}

// The letter code 'K' without Shift arrives as a lower-case "k". It is not marked spontaneous,
// since the event is sent by the program and does not come from the window system.
void tst_HxKeyView::acceptedPressIsKept()
{
    focusEdit();
    m_recorder.swallow = false; // the line edit itself takes the letter
    TestKeyView view;
    view.startKeyHook();
    QVERIFY(!m_chain->deliver('K', 0));
    QCOMPARE(Host::calls, 0);
    QCOMPARE(m_edit->text(), QStringLiteral("k"));
    QCOMPARE(m_recorder.seen.size(), 1);
    QVERIFY(!m_recorder.seen.first().spontaneous);
    view.stopKeyHook();
}

// A widget pairs press and release by their key, so both must go through the same conversion.
void tst_HxKeyView::pressAndReleaseCarryTheSameKey()
{
    focusEdit();
    TestKeyView view;
    view.startKeyHook();
    m_chain->deliver(HxVirtualKey::Home, 0);
    m_chain->deliver(HxVirtualKey::Home, Released);
    QCOMPARE(m_recorder.seen.size(), 2);
    QCOMPARE(m_recorder.seen.at(0).type, QEvent::KeyPress);
    QCOMPARE(m_recorder.seen.at(1).type, QEvent::KeyRelease);
    QCOMPARE(m_recorder.seen.at(0).key, int(Qt::Key_Home));
    QCOMPARE(m_recorder.seen.at(1).key, int(Qt::Key_Home));
    view.stopKeyHook();
}

void tst_HxKeyView::keypadKeys_data()
{
    // The casts in the rows give each cell exactly the type of its column, which Qt Test checks
    // when a row is filled.
    QTest::addColumn<int>("virtualKey");
    QTest::addColumn<qintptr>("flags");
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<QString>("text");
    QTest::newRow("keypadEnter") << 13 << qintptr(Extended) << int(Qt::Key_Enter) << "\r";
    QTest::newRow("mainEnter") << 13 << qintptr(0) << int(Qt::Key_Return) << "\r";
    // Key and text are found separately: the decimal key counts as a comma but types a full stop.
    QTest::newRow("keypadDecimal") << 110 << qintptr(0) << int(Qt::Key_Comma) << ".";
    QTest::newRow("keypadSeven") << 103 << qintptr(0) << int(Qt::Key_7) << "7";
}

// The keypad's keys arrive as the plain keys, without a keypad modifier.
void tst_HxKeyView::keypadKeys()
{
    QFETCH(int, virtualKey);
    QFETCH(qintptr, flags);
    QFETCH(int, qtKey);
    QFETCH(QString, text);
    focusEdit();
    TestKeyView view;
    view.startKeyHook();
    m_chain->deliver(std::uintptr_t(virtualKey), flags);
    QCOMPARE(m_recorder.seen.size(), 1);
    QCOMPARE(m_recorder.seen.first().key, qtKey);
    QCOMPARE(m_recorder.seen.first().modifiers, Qt::NoModifier);
    QCOMPARE(m_recorder.seen.first().text, text);
    view.stopKeyHook();
}

void tst_HxKeyView::modifiersAndText()
{
    focusEdit();
    TestKeyView view;
    view.startKeyHook();
    // Modifiers are read from the chain's key states at the moment of delivery, so they have to be
    // set before deliver(). One left and one right key are used to show that either side counts.
    m_chain->setKeyDown(HxVirtualKey::LeftShift, true);
    m_chain->setKeyDown(HxVirtualKey::RightControl, true);
    m_chain->setKeyDown(HxVirtualKey::LeftMenu, true);
    m_chain->deliver('Q', 0);
    m_chain->setKeyDown(HxVirtualKey::RightControl, false);
    m_chain->setKeyDown(HxVirtualKey::LeftMenu, false);
    // Only Shift is still down here, which turns the digit 1 into "!".
    m_chain->deliver('1', 0);
    m_chain->setKeyDown(HxVirtualKey::LeftShift, false);
    // F1 + 4 is the code of F5, a key that types nothing, so its text must stay empty.
    m_chain->deliver(HxVirtualKey::F1 + 4, 0);
    QCOMPARE(m_recorder.seen.size(), 3);
    QCOMPARE(m_recorder.seen.at(0).modifiers,
             Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(m_recorder.seen.at(0).text, QStringLiteral("Q"));
    QCOMPARE(m_recorder.seen.at(1).modifiers, Qt::ShiftModifier);
    QCOMPARE(m_recorder.seen.at(1).text, QStringLiteral("!"));
    QCOMPARE(m_recorder.seen.at(2).key, int(Qt::Key_F5));
    QVERIFY(m_recorder.seen.at(2).text.isEmpty());
    view.stopKeyHook();
}

// The recorder accepts the key, yet the view's answer sends it on, so both the edit and the host
// get it.
void tst_HxKeyView::passKeyToHostLetsAnAcceptedKeyGoOn()
{
    focusEdit();
    TestKeyView view;
    view.pass = true;
    view.startKeyHook();
    QVERIFY(m_chain->deliver('A', 0));
    QCOMPARE(m_recorder.seen.size(), 1);
    QCOMPARE(Host::calls, 1);
    QCOMPARE(Host::lastCode, HxKeyboardHook::Action);
    view.stopKeyHook();
}

// Here pass is false, but that answer applies only to accepted keys. An ignored one goes on
// regardless.
void tst_HxKeyView::ignoredKeyGoesOn()
{
    focusEdit();
    m_recorder.swallow = false;
    TestKeyView view;
    view.startKeyHook();
    // A line edit leaves F3 alone, so no widget accepted it.
    QVERIFY(m_chain->deliver(HxVirtualKey::F1 + 2, 0));
    QCOMPARE(m_recorder.seen.size(), 1);
    QCOMPARE(Host::calls, 1);
    view.stopKeyHook();
}

// For a press, the first view whose key is accepted and kept ends the round. The second is not
// even asked whether it wants keys.
void tst_HxKeyView::firstSwallowingViewEndsAPress()
{
    focusEdit();
    TestKeyView first;
    TestKeyView second;
    first.startKeyHook();
    second.startKeyHook();
    QVERIFY(!m_chain->deliver('A', 0));
    QCOMPARE(m_recorder.seen.size(), 1);
    QCOMPARE(first.passQuestions, 1);
    QCOMPARE(second.asked, 0);
    first.stopKeyHook();
    second.stopKeyHook();
}

// A release goes to both views even if the first keeps it, so the edit receives it twice. The last
// answer counts, and the second half of the test swaps the answers to show that it is the order
// that decides and not a single yes.
void tst_HxKeyView::lastViewDecidesARelease()
{
    focusEdit();
    TestKeyView first;
    TestKeyView second;
    first.startKeyHook();
    second.startKeyHook();
    second.pass = true;
    // Both are offered the release; the first would keep it, the second lets it go on.
    QVERIFY(m_chain->deliver('A', Released));
    QCOMPARE(m_recorder.seen.size(), 2);
    QCOMPARE(first.passQuestions, 1);
    QCOMPARE(second.passQuestions, 1);
    first.pass = true;
    second.pass = false;
    QVERIFY(!m_chain->deliver('A', Released));
    first.stopKeyHook();
    second.stopKeyHook();
}

// Both the focus widget and the active window have to be gone, hence the wait for both. Nothing
// accepts the key then, so the view is not asked about passing it on.
void tst_HxKeyView::withoutTargetTheKeyGoesOn()
{
    m_window->hide();
    QApplication::setActiveWindow(nullptr);
    QTRY_VERIFY(!QApplication::focusWidget() && !QApplication::activeWindow());
    TestKeyView view;
    view.startKeyHook();
    QVERIFY(m_chain->deliver('A', 0));
    QCOMPARE(Host::calls, 1);
    QCOMPARE(view.passQuestions, 0);
    QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QVERIFY(!HxKeyView::sendKeyToFocusWidget(&event));
    view.stopKeyHook();
}

void tst_HxKeyView::otherCodesGoOnUnchanged()
{
    focusEdit();
    TestKeyView view;
    view.startKeyHook();
    // Called directly because deliver() takes a key and flags but no code. The result is the 0 of
    // Host::proc, so the return value of the next hook is handed back as well.
    QCOMPARE(HxKeyView::keyboardHookProc(3, 'B', 0x1234), std::intptr_t(0));
    QCOMPARE(Host::calls, 1);
    QCOMPARE(Host::lastCode, 3);
    QCOMPARE(Host::lastKey, std::uintptr_t('B'));
    QCOMPARE(Host::lastFlags, std::intptr_t(0x1234));
    QVERIFY(m_recorder.seen.isEmpty());
    view.stopKeyHook();
}

void tst_HxKeyView::registrationCounts()
{
    TestKeyView view;
    QVERIFY(!view.isRegistered());
    view.stopKeyHook(); // not registered: nothing happens
    view.startKeyHook();
    view.startKeyHook();
    QVERIFY(view.isRegistered());
    // A view registered twice stands in the list twice, but one stopKeyHook() removes both
    // entries.
    QCOMPARE(HxKeyView::keyViewCount(), 2);
    QVERIFY(HxKeyView::isHookInstalled());
    view.stopKeyHook();
    QCOMPARE(HxKeyView::keyViewCount(), 0);
    QVERIFY(!view.isRegistered());
    // stopKeyHook() empties the list and leaves the hook in place; the hook goes when a view is
    // destroyed.
    QVERIFY(HxKeyView::isHookInstalled());
}

void tst_HxKeyView::hookStaysWhileAViewRemains()
{
    auto first = std::make_unique<TestKeyView>();
    TestKeyView second;
    first->startKeyHook();
    second.startKeyHook();
    first->stopKeyHook();
    first.reset();
    QVERIFY(HxKeyView::isHookInstalled());
    // Two hooks are the host's and ours. The first view's end does not remove ours while the
    // second is registered.
    QCOMPARE(m_chain->hookCount(), 2);
    second.stopKeyHook();
    {
        // This view never registers. Its destructor alone finds the list empty and takes the hook
        // out, even though the second view still exists. One hook remains, the host's.
        TestKeyView last;
    }
    QVERIFY(!HxKeyView::isHookInstalled());
    QCOMPARE(m_chain->hookCount(), 1);
}

// A view destroyed while still registered must not stay in the list for the next key.
void tst_HxKeyView::destroyedViewLeavesTheList()
{
    focusEdit();
    {
        TestKeyView view;
        view.startKeyHook();
        // Registered twice, so the destructor has to clear both entries; one left over would point
        // to a dead view when the next key comes.
        view.startKeyHook();
    }
    QCOMPARE(HxKeyView::keyViewCount(), 0);
    QVERIFY(!HxKeyView::isHookInstalled());
    QVERIFY(m_chain->deliver('A', 0));
    QVERIFY(m_recorder.seen.isEmpty());
}

// A widget that takes the key deletes a view that is still to be asked.
void tst_HxKeyView::viewDestroyedWhileAKeyIsOffered()
{
    focusEdit();
    auto first = std::make_unique<TestKeyView>();
    first->pass = true; // lets the offering go on to the second view
    auto second = std::make_unique<TestKeyView>();
    TestKeyView third;
    first->startKeyHook();
    second->startKeyHook();
    third.startKeyHook();
    // Runs at both deliveries; the second reset() finds an empty pointer and does nothing. The
    // lambda refers to locals of this test, so init() clears onKey before the next one.
    m_recorder.onKey = [&] {
        second.reset();
    };
    // The first view's delivery deletes the second and lets the key go on, the deleted view is
    // skipped, and the third keeps the key. Hence the result is false and the recorder holds two
    // events, not three.
    QVERIFY(!m_chain->deliver('A', 0));
    QCOMPARE(m_recorder.seen.size(), 2); // the first and the third view delivered it
    QCOMPARE(third.passQuestions, 1);
    first->stopKeyHook();
    third.stopKeyHook();
}

QTEST_MAIN(tst_HxKeyView)
#include "tst_hxkeyview.moc"
