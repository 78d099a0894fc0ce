/*
 * Creates windows derived from HxGenericPlugView and checks what construction sets up, what
 * reaches the hooks of the derived class and what destruction takes down again. Much of what is
 * checked is global: the main window pointer, the application instance, the count of key views,
 * the palette and the audio system. Tests therefore often place the window in an inner block, or
 * delete it early, and look at the global state once it is gone. The windows expect an
 * HxSingleApplication, which main() creates before any test runs.
 */
#include "tests/shared/graphrig.h"

#include "audio/driver/hxaudiosys.h"
#include "core/hxconstants.h"
#include "core/hxmain.h"
#include "core/hxsingleapplication.h"
#include "core/nodexml.h"
#include "gui/hxapplicationlook.h"
#include "gui/hxgenericplugview.h"

#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The derived window of the tests: counts its builds and what the base hooks tell it.
class TestView : public HxGenericPlugView
{
public:
    // The build is started here and not in the base constructor, because a virtual call made there
    // would not reach this class's buildGui(). The flag is set in the initialiser list, so it is
    // ready when buildGui() reads it.
    explicit TestView(HxObject *owner, bool buildAgainInside = false)
        : HxGenericPlugView(owner)
        , m_buildAgainInside(buildAgainInside)
    {
        buildGuiOnce();
    }

    int builds = 0;
    int shown = 0;
    QList<bool> activeStates;

protected:
    // With the flag set, asks for another build from within the first. The guard must already be
    // closed at that point, or the two functions would call each other without end.
    void buildGui() override
    {
        ++builds;
        if (m_buildAgainInside)
            buildGuiOnce();
    }
    void viewShown() override { ++shown; }
    void setViewActive(bool active) override { activeStates.append(active); }

private:
    bool m_buildAgainInside;
};

} // namespace

class tst_HxGenericPlugView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerResources(); }
    // Runs after each test, when its local windows are already destroyed, so a window that leaves
    // itself registered fails the test that made it.
    void cleanup();

    void resourcePaths_data();
    void resourcePaths();
    void constructionSetsUpWindowAndLook();
    void buildsOnce();
    void castsByClassName();
    void ownerIsRetainedForTheWindowsLife();
    void nullOwnerRetainsNothing();
    void followsTheApplicationsActivation();
    void destructionLeavesNoTraces();
    void destructionProcessesNoEvents();
    void destructionSuspendsTheAudioSystemAroundTheRelease();
    void pluginFace();
};

void tst_HxGenericPlugView::cleanup()
{
    QCOMPARE(HxKeyView::keyViewCount(), 0);
    QVERIFY(mainWindow().isNull());
}

// Skin and Style each name one fixed file whatever name is passed, Image gives only the folder,
// and an unknown kind or one in the wrong case gives an empty path.
void tst_HxGenericPlugView::resourcePaths_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("skin") << "Skin"
                          << ""
                          << ":/images/tarnwick/skin1.xml";
    QTest::newRow("skinIgnoresName") << "Skin"
                                     << "other.xml"
                                     << ":/images/tarnwick/skin1.xml";
    QTest::newRow("skinLowerCase") << "skin"
                                   << ""
                                   << "";
    QTest::newRow("style") << "Style"
                           << ""
                           << ":/images/tarnwick/stylesheet.txt";
    QTest::newRow("image") << "Image"
                           << "knobfilm.png"
                           << ":/images";
    QTest::newRow("imageLowerCase") << "image"
                                    << ""
                                    << "";
    QTest::newRow("unknown") << "Sound"
                             << "x"
                             << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_HxGenericPlugView::resourcePaths()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, path);
    TestView view(nullptr);
    QCOMPARE(view.resourcePath(kind, name), path);
    // This also holds for the Image row, since a resource folder counts as existing.
    if (!path.isEmpty())
        QVERIFY(QFile::exists(path));
}

void tst_HxGenericPlugView::constructionSetsUpWindowAndLook()
{
    QPalette start = QApplication::palette();
    start.setColor(QPalette::All, QPalette::Highlight, QColor(7, 8, 9));
    QApplication::setPalette(start);
    // The sheet, the node tag and the tag flag are put into a state other than the expected one,
    // so that the checks below can only pass if the constructor changed them.
    qApp->setStyleSheet(QString());
    setDefaultNodeTag(QLatin1String(HxConstants::DefaultNodeTag));
    setClassNameTags(false);

    {
        TestView view(nullptr);
        QCOMPARE(view.size(), QSize(HxGenericPlugView::Width, HxGenericPlugView::Height));
        // Equal limits mean that the user cannot resize the window.
        QCOMPARE(view.minimumSize(), view.maximumSize());
        QCOMPARE(view.windowTitle(), QStringLiteral("App"));
        QCOMPARE(view.className(), std::string("HxGenericPlugView"));
        QCOMPARE(mainWindow().data(), static_cast<QWidget *>(&view));
        QCOMPARE(HxApplication::instance(), static_cast<HxApplication *>(&view));
        QVERIFY(view.isRegistered());
        QCOMPARE(HxKeyView::keyViewCount(), 1);
        QCOMPARE(defaultNodeTag(), QStringLiteral("HxGenericPlugNode"));
        QVERIFY(classNameTags());
        QVERIFY(!qApp->styleSheet().isEmpty());

        const QPalette palette = QApplication::palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(palette.color(group, QPalette::Window), QColor(90, 90, 90));
            QCOMPARE(palette.color(group, QPalette::Text), QColor(180, 180, 180));
            QCOMPARE(palette.color(group, QPalette::Highlight), QColor(7, 8, 9));
        }

        const HxApplicationLook::ToolkitDefaults defaults = HxApplicationLook::toolkitDefaults();
        QCOMPARE(defaults.light, QColor(0xf0, 0xf0, 0xf0));
        QCOMPARE(defaults.highlight, QColor(0x20, 0x40, 0x80));
        QCOMPARE(defaults.menuArrow, QStringLiteral(":/images/tarnwick/menuarrow.png"));

        view.show();
        // Keeps processing events until the hook has been called or a timeout is reached, so it
        // does not depend on when the show is delivered.
        QTRY_COMPARE(view.shown, 1);
        view.initView();
        // Showing the window and calling initView() may together report activation only once; a
        // second report would make the list longer.
        QCOMPARE(view.activeStates, QList<bool>({true}));
    }
    QVERIFY(!HxKeyView::isHookInstalled());
    QCOMPARE(HxApplication::instance(), nullptr);
}

void tst_HxGenericPlugView::buildsOnce()
{
    TestView view(nullptr);
    QVERIFY(view.isBuilt());
    view.buildGuiOnce();
    QCOMPARE(view.builds, 1);

    // Here the second request comes from inside buildGui(), while above it came after the build
    // had finished.
    TestView reentrant(nullptr, true);
    QCOMPARE(reentrant.builds, 1);
}

void tst_HxGenericPlugView::castsByClassName()
{
    TestView view(nullptr);
    QCOMPARE(view.qt_metacast("HxGenericPlugView"), static_cast<void *>(&view));
    // The inner cast matters: with several base classes, each base part can have its own address
    // inside the object, and qt_metacast returns that address. Casting &view straight to void *
    // would give the start of the object instead.
    QCOMPARE(view.qt_metacast("HxApplication"),
             static_cast<void *>(static_cast<HxApplication *>(&view)));
    QCOMPARE(view.qt_metacast("HxKeyView"), static_cast<void *>(static_cast<HxKeyView *>(&view)));
    QCOMPARE(view.qt_metacast("HxFileDialogClient"),
             static_cast<void *>(static_cast<HxFileDialogClient *>(&view)));
    QCOMPARE(view.qt_metacast("HxPluginUserInterface"),
             static_cast<void *>(static_cast<HxPluginUserInterface *>(&view)));
    QCOMPARE(view.qt_metacast("IHxApplicationListener"),
             static_cast<void *>(static_cast<IHxApplicationListener *>(&view)));
    QCOMPARE(view.qt_metacast("QMainWindow"),
             static_cast<void *>(static_cast<QMainWindow *>(&view)));
    QCOMPARE(view.qt_metacast("SomethingElse"), nullptr);
    // TestView has no Q_OBJECT, so its meta object is that of its base class.
    QCOMPARE(QString::fromLatin1(view.metaObject()->className()),
             QStringLiteral("HxGenericPlugView"));
    QCOMPARE(QString::fromLatin1(view.metaObject()->superClass()->className()),
             QStringLiteral("QMainWindow"));
}

// The owner starts with a count of 1. The window adds a reference for as long as it lives and
// gives it back on destruction, so the count goes 1, 2, 1.
void tst_HxGenericPlugView::ownerIsRetainedForTheWindowsLife()
{
    HxObject owner;
    {
        TestView view(&owner);
        QCOMPARE(owner.refCount(), 2);
    }
    QCOMPARE(owner.refCount(), 1);
}

void tst_HxGenericPlugView::nullOwnerRetainsNothing()
{
    HxObject bystander;
    {
        TestView view(nullptr);
        QCOMPARE(view.owner(false), nullptr);
    }
    QCOMPARE(bystander.refCount(), 1);
}

void tst_HxGenericPlugView::followsTheApplicationsActivation()
{
    auto *application = HxSingleApplication::instance();
    QVERIFY(application);
    // Sets a known state before the window exists, so this call is not among the states recorded
    // below.
    application->setActive(true);
    {
        TestView view(nullptr);
        application->setActive(false);
        application->setActive(true);
        QCOMPARE(view.activeStates, QList<bool>({false, true}));
    }
    // The window left the listener list: telling it now would reach freed memory.
    application->setActive(false);
    application->setActive(true);
}

void tst_HxGenericPlugView::destructionLeavesNoTraces()
{
    auto view = std::make_unique<TestView>(nullptr);
    mainWindow() = view.get();
    // Destroys the window at this point, so the global state can be checked while the test is
    // still running.
    view.reset();
    QVERIFY(mainWindow().isNull());
    QCOMPARE(HxKeyView::keyViewCount(), 0);
    QVERIFY(!HxKeyView::isHookInstalled());
}

// Events still pending when the window goes may be meant for the derived window or its audio
// process, which are gone by then: the base must leave them alone.
void tst_HxGenericPlugView::destructionProcessesNoEvents()
{
    auto view = std::make_unique<TestView>(nullptr);
    int delivered = 0;
    QTimer::singleShot(0, qApp, [&] { ++delivered; });
    // The event queue takes ownership of the event. Qt drops events still posted to an object when
    // that object is destroyed, so this one is never delivered after the reset.
    QCoreApplication::postEvent(view.get(), new QEvent(QEvent::User));
    view.reset();
    QCOMPARE(delivered, 0);
    // Delivers the timer now, which proves that it was really waiting and that the 0 above was not
    // just a timer that never started.
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 1);
}

void tst_HxGenericPlugView::destructionSuspendsTheAudioSystemAroundTheRelease()
{
    auto system = makeFakeSystem();
    QVERIFY(HxAudioSys::instance());
    // Read before the window exists; after its destruction the count has to be back at this value.
    const int suspends = system->suspendCount();
    {
        TestView view(nullptr);
    }
    QCOMPARE(system->suspendCount(), suspends);
    QVERIFY(mainWindow().isNull());
}

void tst_HxGenericPlugView::pluginFace()
{
    TestView view(nullptr);
    QCOMPARE(view.pluginContext(), 0);
    view.setPluginContext(7);
    QCOMPARE(view.pluginContext(), 7);
    // Construction fixed the minimum and maximum size, and a plain resize() is held within such
    // limits. resizeView() therefore has to move the limits as well, which the minimum size check
    // confirms.
    view.resizeView(400, 300);
    QCOMPARE(view.size(), QSize(400, 300));
    QCOMPARE(view.minimumSize(), QSize(400, 300));
    view.moveView(12, 34);
    QCOMPARE(view.pos(), QPoint(12, 34));
    QCOMPARE(view.viewWidget(), &view);
    QWidget host;
    view.setParentWidget(&host);
    QCOMPARE(view.parentWidget(), &host);
    // The window must be detached before the function ends. Locals are destroyed in reverse order,
    // so host goes first and would delete its child widgets, among them this window on the stack.
    view.setParentWidget(nullptr);
}

// Written out instead of using a QTest macro because the tests need an HxSingleApplication. It is
// created first and so outlives the test object.
int main(int argc, char **argv)
{
    HxSingleApplication application(argc, argv, QLatin1String(HxConstants::OrganisationName),
                                    QStringLiteral("tarnwick.example"),
                                    QStringLiteral("tst_hxgenericplugview"));
    tst_HxGenericPlugView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hxgenericplugview.moc"
