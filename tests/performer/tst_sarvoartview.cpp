/*
 * Runs the performer's main window under Qt Test, with fakes for the cameras, transport, studio
 * and broker. Before each test or data row, init() resets the settings file and builds the rig;
 * the test then stores the settings it needs and calls makeWindow(), in that order, because the
 * window reads them as it is built. Dialogs and warning boxes are answered by hooks that record
 * them, so none waits for a user. Tests that need a live connection go through connectStudio().
 * Much of the window's work happens on its timer ticks, so tests wait for a state or count ticks.
 * cleanup() takes the window down before the rig it uses.
 */
#include "audio/effects/hxmultieq.h"
#include "core/hxconstants.h"
#include "core/hxmain.h"
#include "core/hxsettingsfile.h"
#include "core/hxsingleapplication.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "gui/hxguipanel.h"
#include "gui/hxqlineedit.h"
#include "gui/qguiknob.h"
#include "gui/qguimovie.h"
#include "gui/qguionoffbutton.h"
#include "gui/qguivaluelabel.h"
#include "gui/qguivaluepositionlabel.h"
#include "net/broker/hxmasterconnectview.h"
#include "net/broker/hxudpconnect.h"
#include "net/datagram/hxudpserver.h"
#include "net/pictures/hxdynamicimage.h"
#include "performer/sarvoartsetupview.h"
#include "performer/sarvoartview.h"
#include "performer/sarvopanelview.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/performerrig.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// The upper limit for a wait, not a delay: the waits below return as soon as their condition
// holds, so a passing test does not spend this time.
constexpr int WaitMs = 10000;

// Opens the same file the window uses. initTestCase() must have redirected the user path first, or
// this would reach the real settings of whoever runs the test.
QSettings performerSettings()
{
    // QSettings cannot be copied, so the object has to be built in the return statement itself;
    // returning a named local would not compile.
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromLatin1(HxConstants::OrganisationName),
                     QString::fromLatin1(HxConstants::ApplicationName));
}

// A settings format that counts the times a file is written in it.
int s_countedWrites = 0;

// Reads one key=value pair per line, without INI sections. The split is at the first equals sign,
// so "a=b=c" gives key "a" and value "b=c". A line with no equals sign, or one that starts with
// it, is skipped.
bool readCounted(QIODevice &device, QSettings::SettingsMap &map)
{
    while (!device.atEnd()) {
        const QString line = QString::fromUtf8(device.readLine()).trimmed();
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            map.insert(line.left(equals), line.mid(equals + 1));
    }
    // QSettings takes false as a format error, so skipped lines do not count as one.
    return true;
}

// QSettings hands over the complete map for each write of the file, so one call is one write.
// Values are stored as text: 0.75 comes back as the string "0.75", and the reader has to convert
// it.
bool writeCounted(QIODevice &device, const QSettings::SettingsMap &map)
{
    ++s_countedWrites;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        device.write(
            (it.key() + QLatin1Char('=') + it.value().toString() + QLatin1Char('\n')).toUtf8());
    return true;
}

// Returns once the event loop has run what the window queued so far for its next pass: a
// call queued the same way behind it comes after it.
bool passQueuedCalls(QObject *window)
{
    // The flag is shared rather than a local captured by reference, because after a timeout the
    // queued call can still run when this function has already returned.
    auto passed = std::make_shared<bool>(false);
    // With the window as context, the call is dropped if the window dies first; the wait then runs
    // out and the result is false.
    QTimer::singleShot(0, window, [passed] { *passed = true; });
    return QTest::qWaitFor([passed] { return *passed; }, WaitMs);
}

// A window clock that counts the window's ticks: each tick of a connected window reads it once.
SarvoArtView::Clock countingClock(const std::shared_ptr<int> &ticks,
                                  const std::shared_ptr<std::int64_t> &now)
{
    // Both counters are captured as shared pointers by value. The window is destroyed in
    // cleanup(), after the test's locals are gone, and may still read its clock until then.
    return [ticks, now] {
        ++*ticks;
        return *now;
    };
}

QSize pictureSize(const char *name)
{
    // A picture missing from the resources loads as a null image with an empty size, which callers
    // can check. The resources must be registered before this is called.
    return QImage(QStringLiteral(":/images/tarnwick/") + QLatin1String(name)).size();
}

// The performer's process with a broker client that lets the test's studio in. It can
// look, while it goes, whether the window still hears its values.
class WindowProcess : public SarvoArtAudioProcess
{
public:
    WindowProcess(IHxCaptureDeviceEnumerator *cameras,
                  const HxMediaSocket::NetConnectFactory &makeConnect)
        : SarvoArtAudioProcess(cameras, makeConnect)
    {}
    // This body runs before the base class is torn down, so the process's values can still be
    // looked up here.
    ~WindowProcess() override
    {
        // Tests that set neither pointer get a process that ends without this probe.
        if (!window || !heardAtEnd)
            return;
        // True when a connection to the window was still there to break.
        *heardAtEnd = QObject::disconnect(valueById(ArtistValue::ConfigView),
                                          SIGNAL(valueChangedSignal(QGuiValue *)), window, nullptr);
    }

    QObject *window = nullptr;
    // Written from the destructor, so the bool it points to must outlive the process.
    bool *heardAtEnd = nullptr;
};

// A broker client that keeps what a login hands it.
class RecordingConnect : public NetConnectStandIn
{
public:
    int registerUser(const HxHostAddress &broker, const HxHostAddress &relay, quint16 localPort,
                     const QString &, const QString &password) override
    {
        // Joins the login into one string, host:port for broker and relay, then the local port and
        // the password, so a test can compare it in one step. The two unnamed text arguments are
        // not recorded.
        seen = QStringLiteral("%1:%2 %3:%4 %5 %6")
                   .arg(broker.host())
                   .arg(broker.port())
                   .arg(relay.host())
                   .arg(relay.port())
                   .arg(localPort)
                   .arg(password);
        return 127;
    }
    // Stays empty until a login reaches the client, which is how a test can tell that nothing was
    // sent.
    QString seen;
};

// A broker client whose broker is at an address of this computer: the login's status is the
// longest text the status line shows.
class OwnAddressConnect : public NetConnectStandIn
{
public:
    int registerUser(const HxHostAddress &, const HxHostAddress &, quint16, const QString &,
                     const QString &) override
    {
        // The same status for whatever arguments arrive, so the text on the status line does not
        // depend on the network of the machine running the test.
        return UdpConnectStatus::BrokerIsOwnAddress;
    }
};

// Answers modal dialogs at once, counting them; the answer may act on the dialog first.
struct DialogAnswers
{
    // Counts each dialog that is not a QMessageBox, whatever it shows.
    int privacyDialogs = 0;
    // One entry per message box, as "title|text".
    QStringList boxTexts;
    // Called before the dialog is answered, so it can check the dialog or tick a box in it as a
    // user would. Left empty, the dialog is just accepted.
    std::function<void(QDialog *)> onPrivacy;

    SarvoArtView::DialogRunner runner()
    {
        // The runner captures this object's address, so the struct must stay in place and outlive
        // the window that holds the runner. Assigning a fresh DialogAnswers to the same member
        // resets the counts and keeps the address.
        return [this](QDialog *dialog) {
            // QMessageBox is itself a QDialog, so it has to be sorted out first. Neither branch
            // calls exec(), so no nested event loop starts.
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                boxTexts.append(box->windowTitle() + QLatin1Char('|') + box->text());
                return int(QMessageBox::Ok);
            }
            ++privacyDialogs;
            if (onPrivacy)
                onPrivacy(dialog);
            return int(QDialog::Accepted);
        };
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, with init() and cleanup() around each
// one, and around each row where a slot of the same name ending in _data supplies a table.
class tst_SarvoArtView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void createMainWindowMakesTheWindow();
    void widgetsSitWhereTheyBelong();
    void valueLabelsFollowTheTransport();
    void withoutTransportTheTempoIsLeftOut();
    void videoAreasShowTheIdlePicture();
    void loginViewTakesTheBrokerSettings();
    void statusLineStopsBeforeTheVersion();
    void privacyFlagFromSettings_data();
    void privacyFlagFromSettings();
    void privacyDialogOncePerRun();
    void lampFollowsConnectionAndErrors();
    void instrumentRebuildsTheMixerOnTheNextTick();
    void configViewShowsTheSetupView();
    void rightPanelRebuildsWhole();
    void rateNoticeOnlyWhileNotConnected();
    void manualOpensAsLocalFile();
    void missingManualGivesTheBox();
    void destructionStoresTheFlagAndLetsGoOfTheValues();
    void effectKnobsStepFromTheirValue_data();
    void effectKnobsStepFromTheirValue();
    void stopWritesTheSettingsFileOnce();

public slots:
    // QDesktopServices calls this by its name as a string, so renaming it or changing its
    // parameter breaks the URL handler at run time, not at compile time.
    void openUrl(const QUrl &url) { m_openedUrls.append(url); }

private:
    SarvoArtView *makeWindow();
    void connectStudio();

    // Holds the settings files of the whole run and is deleted with the test object, so what one
    // test stores is still there for the next until init() clears it.
    QTemporaryDir m_settingsDir;
    // The window's process keeps a pointer to this rig's cameras, so the rig has to outlive
    // m_window.
    std::unique_ptr<PerformerRig> m_rig;
    NetConnectStandIn *m_standIn = nullptr;
    std::unique_ptr<SarvoArtView> m_window;
    std::unique_ptr<FakeStudio> m_studio;
    DialogAnswers m_answers;
    QStringList m_warnings;
    // The hook found by init(), put back by cleanup() so that the replacement, which captures this
    // object, does not stay installed.
    WarningBoxHook m_previousHook;
    QList<QUrl> m_openedUrls;
};

void tst_SarvoArtView::initTestCase()
{
    // Both the pictures measured by pictureSize() and those the window draws come from these
    // resources, so this has to precede the first test.
    registerResources();
    QVERIFY(m_settingsDir.isValid());
    // setPath() affects QSettings objects created afterwards, not those already open, so it must
    // come before the first performerSettings() call.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_SarvoArtView::init()
{
    QSettings settings = performerSettings();
    settings.clear();
    // Later starts by default: the notice is asked for only where a test says so.
    settings.setValue(QLatin1String(SarvoArtView::PrivacySetting), QStringLiteral("No"));
    // This object lives until the end of the function, after the rig is built, so the values are
    // written out now rather than on its destruction.
    settings.sync();
    m_answers = DialogAnswers();
    m_warnings.clear();
    m_openedUrls.clear();
    // Returns Ok without showing anything and keeps "title|text" for the test to compare.
    m_previousHook
        = setWarningBoxHook([this](QWidget *, const QString &title, const QString &text,
                                   QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              m_warnings.append(title + QLatin1Char('|') + text);
              return int(QMessageBox::Ok);
          });
    // Built last, because the rig's audio system reads its settings when it is made and must find
    // the cleared ones.
    m_rig = std::make_unique<PerformerRig>();
}

// Runs after a failed test as well, so a test may return early with its window still up. The
// window goes first, while the cameras it points to exist, and the warning hook goes last, so a
// warning raised during the teardown is still recorded instead of opening a box.
void tst_SarvoArtView::cleanup()
{
    m_window.reset();
    m_studio.reset();
    m_rig.reset();
    setWarningBoxHook(m_previousHook);
}

SarvoArtView *tst_SarvoArtView::makeWindow()
{
    // The process is handed over to the window, which deletes it when it is destroyed; it must not
    // be deleted here as well.
    m_window = std::make_unique<SarvoArtView>(
        nullptr, new WindowProcess(&m_rig->cameras, NetConnectStandIn::factory(&m_standIn)));
    // Set before any test shows the window, since showing it can bring up the privacy notice,
    // which would otherwise wait for an answer.
    m_window->setDialogRunner(m_answers.runner());
    return m_window.get();
}

// The studio on 127.0.0.2 says hello and the window's media connection answers.
void tst_SarvoArtView::connectStudio()
{
    // A failed check in this helper returns from the helper alone. Callers therefore ask
    // QTest::currentTestFailed() before they go on.
    HxMediaSocket *socket = m_window->process()->mediaSocket();
    // Port 0 lets the system choose a free one, which avoids clashes between runs. Both ends then
    // use that same number, which works because they sit on different loopback addresses.
    m_studio = std::make_unique<FakeStudio>(QStringLiteral("127.0.0.2"), 0);
    QVERIFY(m_studio->isBound());
    const quint16 port = m_studio->port();
    socket->udpServer()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    QVERIFY(
        socket->udpServer()->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), port), {}));
    m_studio->setTarget(QStringLiteral("127.0.0.1"), port);
    m_studio->sendText(QStringLiteral("hello version 28"), true);
    // The greeting has three steps: the studio's hello, the window's "hello ok", the studio's
    // "hello ok ok". The last must wait until the window's answer has arrived, and only after it
    // does the test expect the socket to be connected.
    QTRY_VERIFY_WITH_TIMEOUT(m_studio->texts().contains(QStringLiteral("hello ok version 28")),
                             WaitMs);
    m_studio->sendText(QStringLiteral("hello ok ok version 28"));
    QTRY_VERIFY_WITH_TIMEOUT(socket->isConnected(), WaitMs);
}

void tst_SarvoArtView::createMainWindowMakesTheWindow()
{
    HxObject owner(nullptr);
    {
        // The factory returns a bare pointer; holding it here frees the window when a check below
        // fails, and ends it at the closing brace so the checks after the block can look at what
        // is left.
        std::unique_ptr<SarvoArtView> window(createMainWindow(&owner));
        QVERIFY(window);
        // The owner starts with one reference and the window holds a second, given back when the
        // window is destroyed.
        QCOMPARE(owner.refCount(), 2);
        QCOMPARE(window->windowTitle(), QStringLiteral("Veltra Orvo Performer"));
        QCOMPARE(window->size(), QSize(992, 586));
        // Equal minimum and maximum sizes mean the user cannot resize the window, on which the
        // fixed coordinates of the other tests rely.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->process());
        QCOMPARE(mainWindow().data(), static_cast<QWidget *>(window.get()));
    }
    QCOMPARE(owner.refCount(), 1);
    QVERIFY(mainWindow().isNull());
}

// One window for the whole table: building one per row would dominate the run.
void tst_SarvoArtView::widgetsSitWhereTheyBelong()
{
    // Expected sizes are taken from the pictures themselves, so a picture replaced by one of
    // another size does not need a change in the table.
    const QSize back = pictureSize("artistConnect.png");
    const QSize login = pictureSize("loginBack.png");
    const QSize info = pictureSize("infoline.png");
    const QSize led = pictureSize("led.png");
    const QSize logo = pictureSize("logo.png");
    const QSize prefs = pictureSize("prefs.png");
    const QSize manual = pictureSize("manual.png");
    QVERIFY(!back.isEmpty() && !login.isEmpty() && !info.isEmpty() && !logo.isEmpty());
    // The logo stands on the bottom edge of the right panel, which starts at 84 and is 496 high,
    // so it ends at 580. A logo 60 high would begin at 520.
    const int logoY = 84 + 496 - logo.height();

    SarvoArtView *window = makeWindow();
    struct Row
    {
        const char *name;
        QWidget *widget;
        QRect expected; // in window coordinates
        bool visible;
    };
    // Sums such as 644 + 288 are the parent's position plus the offset inside it. The lamp's
    // picture holds three frames one above the other and a button's picture two, hence the heights
    // divided by 3 and by 2.
    const Row rows[] = {
        {"background", window->backgroundPanel(), QRect(QPoint(0, 0), back), true},
        {"loginPanel", window->loginPanel(), QRect(QPoint(644, 0), login), true},
        {"infoLine", window->infoLine(), QRect(QPoint(0, 564), info), true},
        {"loginView", window->loginView(), QRect(644, 0, 344, 84), true},
        {"positionLabel", window->positionLabel(), QRect(464, 24, 80, 20), true},
        {"tempoLabel", window->tempoLabel(), QRect(554, 24, 80, 20), true},
        {"lamp", window->connectionLamp(), QRect(20, 32, led.width(), led.height() / 3), true},
        {"videoPanel", window->videoPanel(), QRect(0, 84, 640, 480), true},
        {"studioPicture", window->studioPicture(), QRect(0, 84, 640, 480), true},
        {"localPreview", window->localPreview(), QRect(480, 444, 160, 120), true},
        {"rightPanel", window->rightPanel(), QRect(644, 84, 345, 496), true},
        {"mixerPanel", window->mixerPanel(), QRect(644, 84, 345, 199), true},
        {"logo", window->logo(), QRect(QPoint(644, logoY), logo), true},
        {"preferencesButton", window->preferencesButton(),
         QRect(644 + 288, logoY + 15, prefs.width(), prefs.height() / 2), true},
        {"manualButton", window->manualButton(),
         QRect(644 + 251, logoY + 15, manual.width(), manual.height() / 2), true},
        {"setupView", window->setupView(), QRect(0, 84, 640, 480), false},
    };
    for (const Row &row : rows) {
        // Checked first, because the next line uses the pointer; the row's name tells which widget
        // failed.
        QVERIFY2(row.widget, row.name);
        // Widgets are nested in panels, so their own pos() is relative to the parent; mapTo()
        // brings them all into window coordinates.
        const QRect actual(row.widget->mapTo(window, QPoint(0, 0)), row.widget->size());
        QVERIFY2(actual == row.expected, qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                        .arg(QLatin1String(row.name))
                                                        .arg(actual.x())
                                                        .arg(actual.y())
                                                        .arg(actual.width())
                                                        .arg(actual.height())));
        // The window is not shown in this test, so isVisible() would be false throughout.
        // isVisibleTo() asks whether the widget would appear once the window does.
        QVERIFY2(row.widget->isVisibleTo(window) == row.visible, row.name);
    }
}

void tst_SarvoArtView::valueLabelsFollowTheTransport()
{
    SarvoArtView *window = makeWindow();
    QGuiValueLabel *tempo = window->tempoLabel();
    QVERIFY(tempo);
    QVERIFY(!tempo->isEnabled());
    QCOMPARE(tempo->textColor(), QColor(QStringLiteral("#59AED7")));
    QCOMPARE(tempo->shadowColor(), QColor(QStringLiteral("#69bee7")));
    // Changed after the window was built, so the label has to follow the transport and not just
    // show the value it started with. The text has three decimals: 97.5 becomes "97.500".
    m_rig->transport.setTempo(97.5);
    QCOMPARE(tempo->text(), QStringLiteral("97.500"));

    QGuiValuePositionLabel *position = window->positionLabel();
    QVERIFY(!position->isEnabled());
    QVERIFY(position->isBarsFormat());
    // Compares pointers: the label is bound to the transport's own value object, not to another
    // one with an equal number.
    QCOMPARE(position->boundValue(), m_rig->transport.valueById(int(TransportValue::Position)));
    QCOMPARE(position->shadowColor(), QColor(QStringLiteral("#69bee7")));

    // The effects panel sits one pixel into the mixer, whatever its own height.
    QCOMPARE(window->effectsPanel()->pos(), QPoint(0, 198));
    QVERIFY(window->effectsPanel()->isVisibleTo(window));
    QVERIFY(!window->effectsPanel()->children().isEmpty());
    QVERIFY(!window->transportPanel()->children().isEmpty());
    QCOMPARE(window->transportPanel()->mapTo(window, QPoint(0, 0)), QPoint(342, 26));
}

void tst_SarvoArtView::withoutTransportTheTempoIsLeftOut()
{
    // Ends the rig that init() made, and with it the transport, so this window is built without
    // one.
    m_rig.reset();
    QVERIFY(!HxTransport::instance());
    // The rig's cameras are gone too, so the test brings its own, declared before the window so
    // that they are destroyed after it.
    FakeCameras cameras;
    SarvoArtView window(nullptr,
                        new WindowProcess(&cameras, NetConnectStandIn::factory(&m_standIn)));
    QVERIFY(!window.tempoLabel());
    // The position keeps a number of its own, which nothing moves.
    QCOMPARE(window.positionLabel()->boundValue()->id(), QGuiValue::FallbackId);
    QVERIFY(window.connectionLamp()->isVisibleTo(&window));
    QCOMPARE(window.mixerPanel()->geometry(), QRect(0, 0, 345, 199));
}

void tst_SarvoArtView::videoAreasShowTheIdlePicture()
{
    SarvoArtView *window = makeWindow();
    for (HxDynamicImage *area : {window->studioPicture(), window->localPreview()}) {
        QVERIFY(area->hasIdlePicture());
        // Nothing from the studio yet: the idle picture fills the area, not black.
        const QImage shot = area->grab().toImage();
        QVERIFY(!shot.isNull());
        bool anyLight = false;
        // Looks at every fourth pixel in both directions and stops at the first one lighter than
        // grey 40 of 255. An entirely black 640 by 480 area would take 160 times 120 samples
        // before the check fails.
        for (int y = 0; y < shot.height() && !anyLight; y += 4) {
            for (int x = 0; x < shot.width() && !anyLight; x += 4)
                anyLight = qGray(shot.pixel(x, y)) > 40;
        }
        QVERIFY(anyLight);
    }
}

void tst_SarvoArtView::loginViewTakesTheBrokerSettings()
{
    {
        QSettings settings = performerSettings();
        settings.remove(QLatin1String(ConnectViewSettings::BrokerHostKey));
        settings.sync();
    }
    // Borrowed from the window's process, which owns the client. The pointer is stale once the
    // window is reset, until openWindow() fills it in again.
    RecordingConnect *client = nullptr;
    // A window whose broker client records the login; the name and key are typed in.
    auto openWindow = [this, &client] {
        m_window = std::make_unique<SarvoArtView>(
            nullptr, new WindowProcess(&m_rig->cameras, [&client](HxMediaSocket *) {
                // The bare pointer is taken before ownership moves on, since the unique_ptr is
                // empty after the move.
                auto made = std::make_unique<RecordingConnect>();
                client = made.get();
                return std::unique_ptr<HxNetConnect>(std::move(made));
            }));
        m_window->setDialogRunner(m_answers.runner());
        const QList<HxQLineEdit *> edits = m_window->loginView()->findChildren<HxQLineEdit *>();
        QCOMPARE(edits.size(), 2);
        // findChildren() returns the edits in child order, so the name must be created before the
        // key in the login view for these indices to fit.
        edits[0]->setText(QStringLiteral("Mia"));
        edits[1]->setText(QStringLiteral("123 456"));
    };
    openWindow();
    HxMasterConnectView *view = m_window->loginView();
    QCOMPARE(view->parentWidget(), m_window->loginPanel());

    // Without a broker host nothing is sent and the status line says what is missing.
    view->loginClicked();
    QVERIFY(view->statusText().contains(QStringLiteral("net/brokerHost")));
    QVERIFY(client->seen.isEmpty());
    // The settings are changed only between two windows; the second one is built from the new
    // values.
    m_window.reset();

    {
        QSettings settings = performerSettings();
        settings.setValue(QLatin1String(ConnectViewSettings::BrokerHostKey),
                          QStringLiteral("127.0.0.3"));
        settings.setValue(QLatin1String(ConnectViewSettings::RelayHostKey),
                          QStringLiteral("127.0.0.4"));
        settings.setValue(QLatin1String(ConnectViewSettings::BrokerPasswordKey),
                          QStringLiteral("pass"));
        settings.sync();
    }
    openWindow();
    m_window->loginView()->loginClicked();
    // The test stored just the two hosts and the password, so the three port numbers are the ones
    // used when the settings name none.
    QCOMPARE(client->seen, QStringLiteral("127.0.0.3:51111 127.0.0.4:51112 51113 pass"));
}

// The strip at the window's foot holds the status line and the version: a status longer than
// its line is cut there, in the font the window draws it with, and never reaches the version.
void tst_SarvoArtView::statusLineStopsBeforeTheVersion()
{
    {
        QSettings settings = performerSettings();
        settings.setValue(QLatin1String(ConnectViewSettings::BrokerHostKey),
                          QStringLiteral("127.0.0.1"));
        settings.sync();
    }
    m_window = std::make_unique<SarvoArtView>(
        nullptr, new WindowProcess(&m_rig->cameras, [](HxMediaSocket *) {
            return std::unique_ptr<HxNetConnect>(std::make_unique<OwnAddressConnect>());
        }));
    m_window->show();
    // The status is measured in the font the window is drawn with, so the window has to be on the
    // screen before the login produces it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QList<HxQLineEdit *> edits = m_window->loginView()->findChildren<HxQLineEdit *>();
    QCOMPARE(edits.size(), 2);
    edits[0]->setText(QStringLiteral("Mia"));
    edits[1]->setText(QStringLiteral("123 456"));
    m_window->loginView()->loginClicked();
    const QString status = m_window->loginView()->statusText();
    QVERIFY2(status.contains(QStringLiteral("net/localAddress")), qPrintable(status));

    QLabel *version = nullptr;
    QLabel *line = nullptr;
    // Tells the labels apart by their text and assigns through the conditional expression: the one
    // starting with "Version: " goes to version, another one to line.
    for (QLabel *label : m_window->infoLine()->findChildren<QLabel *>())
        (label->text().startsWith(QStringLiteral("Version: ")) ? version : line) = label;
    QVERIFY(version && line);
    // Each label's text within its own rectangle, and the rectangles apart.
    for (const QLabel *label : {version, line}) {
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text())
                     <= label->contentsRect().width(),
                 qPrintable(label->text()));
    }
    // QRect::right() is the last column inside the rectangle, so "less than" means no shared
    // pixel: a line at 0 with width 100 has right 99, and a version label starting at 100 passes.
    QVERIFY2(line->geometry().right() < version->geometry().left(),
             qPrintable(QStringLiteral("status line ends at %1, the version begins at %2")
                            .arg(line->geometry().right())
                            .arg(version->geometry().left())));
    // The status was cut, the whole of it in the tooltip.
    QVERIFY2(line->text().endsWith(QChar(0x2026)), qPrintable(line->text()));
    QVERIFY(line->toolTip().contains(status));
}

void tst_SarvoArtView::privacyFlagFromSettings_data()
{
    // An invalid QVariant stands for a missing key. The match with "Yes" is exact, so other
    // spellings such as "yes" or "YES" count as no.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("shown");

    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("Yes") << QVariant(QStringLiteral("Yes")) << true;
    QTest::newRow("yes") << QVariant(QStringLiteral("yes")) << false;
    QTest::newRow("No") << QVariant(QStringLiteral("No")) << false;
    QTest::newRow("YES") << QVariant(QStringLiteral("YES")) << false;
}

void tst_SarvoArtView::privacyFlagFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, shown);
    {
        QSettings settings = performerSettings();
        // init() stored "No", so the row without a value has to remove the key; merely not writing
        // it would test "No" again.
        if (stored.isValid())
            settings.setValue(QLatin1String(SarvoArtView::PrivacySetting), stored);
        else
            settings.remove(QLatin1String(SarvoArtView::PrivacySetting));
        settings.sync();
    }
    SarvoArtView *window = makeWindow();
    // The flag is already known after construction, before the window is shown.
    QCOMPARE(window->showsPrivacyNotice(), shown);
    const QPoint before(5, 7);
    window->move(before);
    window->show();
    // The notice follows the window onto the screen, with the next pass of the event loop.
    if (shown) {
        QTRY_COMPARE_WITH_TIMEOUT(m_answers.privacyDialogs, 1, WaitMs);
    } else {
        // The notice is queued, not raised inside show(). Without this wait the count would be 0
        // even for a window that is about to raise it.
        QVERIFY(passQueuedCalls(window));
        QCOMPARE(m_answers.privacyDialogs, 0);
        // Centring belongs to the notice, so a window that shows none stays where it was put.
        QCOMPARE(window->pos(), before);
    }
    window->hide();
}

void tst_SarvoArtView::privacyDialogOncePerRun()
{
    {
        QSettings settings = performerSettings();
        settings.remove(QLatin1String(SarvoArtView::PrivacySetting));
        settings.sync();
    }
    // Set before show(), and run inside the dialog runner while the notice is up.
    m_answers.onPrivacy = [this](QDialog *dialog) {
        QVERIFY(dialog->isModal());
        // Over the window, which is up already.
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget *>(m_window.get()));
        QVERIFY(m_window->isVisible());
        auto *tick = dialog->findChild<QCheckBox *>(QStringLiteral("checkBox"));
        QVERIFY(tick);
        // Ticking the box is what turns the flag off; the checks below find it false in the window
        // and "No" in the settings.
        tick->setChecked(true);
    };
    SarvoArtView *window = makeWindow();
    window->move(3, 4);
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(m_answers.privacyDialogs, 1, WaitMs);
    QVERIFY(!window->showsPrivacyNotice());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // QRect edges are inclusive, hence the width less one. On a 1920 by 1080 screen at the origin,
    // x is 1919 / 2 - 991 / 2 = 959 - 495 = 464 and y is 539 - 292 = 247.
    const QPoint centred((screen.left() + screen.right()) / 2 - (window->width() - 1) / 2,
                         (screen.top() + screen.bottom()) / 2 - (window->height() - 1) / 2);
    // Up to the frame the platform draws around a window once it is on the screen.
    const int frame = window->frameGeometry().width() - window->width();
    QVERIFY2((window->pos() - centred).manhattanLength() <= 2 * frame,
             qPrintable(QStringLiteral("at %1,%2").arg(window->x()).arg(window->y())));

    // Minimised and restored, or hidden and shown again: no second notice, no move.
    m_answers.onPrivacy = nullptr;
    window->move(11, 12);
    window->showMinimized();
    window->showNormal();
    window->hide();
    window->show();
    // A second notice would be queued by the show() above, so the count is read only after that
    // pass.
    QVERIFY(passQueuedCalls(window));
    QCOMPARE(m_answers.privacyDialogs, 1);
    QCOMPARE(window->pos(), QPoint(11, 12));
    window->hide();

    // The flag reaches the settings when the window is destroyed, so it is read back after this.
    m_window.reset();
    QCOMPARE(performerSettings().value(QLatin1String(SarvoArtView::PrivacySetting)).toString(),
             QStringLiteral("No"));
}

void tst_SarvoArtView::lampFollowsConnectionAndErrors()
{
    // Time stands still unless the test moves it, so the length of the error frame does not depend
    // on how fast the machine is.
    auto now = std::make_shared<std::int64_t>(50000);
    auto ticks = std::make_shared<int>(0);
    SarvoArtView *window = makeWindow();
    window->setClock(countingClock(ticks, now));
    QGuiMovie *lamp = window->connectionLamp();
    QCOMPARE(lamp->frameCount(), 3);
    auto frame = [lamp] {
        return lamp->frameIndex(lamp->value());
    };

    // The lamp is changed by hand first, so that frame 0 comes from a tick of the window and not
    // from the state it was built in.
    lamp->setValue(1.0);
    QTRY_COMPARE_WITH_TIMEOUT(frame(), 0, WaitMs); // not connected

    connectStudio();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(frame(), 1, WaitMs);

    HxMediaSocket *socket = window->process()->mediaSocket();
    HxSyncMediaSocket *receiveSide = window->process()->receiveSide();
    // Errors in receiving, in sending and in the audio of the receive side must each light the
    // same frame.
    const std::function<void()> errors[] = {
        [socket] { socket->receiveError(1); },
        [socket] { socket->sendError(1); },
        [receiveSide] { receiveSide->audioError(1); },
    };
    for (const auto &raise : errors) {
        raise();
        QTRY_COMPARE_WITH_TIMEOUT(frame(), 2, WaitMs);
        // The error frame stays for 500 ms of the window's clock, however many ticks pass.
        *now += SarvoArtView::ErrorShownMs;
        // The clock is read somewhere inside a tick, so the first reading after this may belong to
        // a tick whose work is not finished. By the second reading, one complete tick has seen the
        // new time.
        const int seen = *ticks;
        QTRY_VERIFY_WITH_TIMEOUT(*ticks >= seen + 2, WaitMs);
        // The limit is inclusive: an error seen at 50000 still shows at 50500 and is gone at
        // 50501, where the next error of the loop then starts.
        QCOMPARE(frame(), 2);
        *now += 1;
        QTRY_COMPARE_WITH_TIMEOUT(frame(), 1, WaitMs);
    }
    // The ticks have used up the errors raised above, so nothing remains that could light the lamp
    // a second time.
    QCOMPARE(socket->takeReceiveErrors(false), 0);
    QCOMPARE(socket->takeSendErrors(false), 0);
    QCOMPARE(receiveSide->takeLostAudioPackets(false), 0);

    socket->disconnectPeer(false);
    QTRY_COMPARE_WITH_TIMEOUT(frame(), 0, WaitMs);
}

void tst_SarvoArtView::instrumentRebuildsTheMixerOnTheNextTick()
{
    SarvoArtView *window = makeWindow();
    // A QPointer turns null when the widget is deleted, which is the sign the test waits for.
    QPointer<HxGuiPanel> oldMixer = window->mixerPanel();
    // Counted now, because the old mixer no longer exists when the numbers are compared.
    const int oldControls = oldMixer->findChildren<QWidget *>().size();
    const QPoint effectsAt = window->effectsPanel()->pos();

    // Setting the value only asks for the rebuild; the old mixer is replaced on a later tick, so
    // the test has to wait before it fetches the new one.
    window->process()->valueById(ArtistValue::Instrument)->setValue(1.0);
    QTRY_VERIFY_WITH_TIMEOUT(oldMixer.isNull(), WaitMs);
    HxGuiPanel *mixer = window->mixerPanel();
    QCOMPARE(mixer->parentWidget(), window->rightPanel());
    QCOMPARE(mixer->geometry(), QRect(0, 0, 345, 199));
    QVERIFY(mixer->isVisibleTo(window));
    // The instrument strip joins the mixer; the effects stay where they were.
    QVERIFY(mixer->findChildren<QWidget *>().size() > oldControls);
    QCOMPARE(window->effectsPanel()->pos(), effectsAt);
}

void tst_SarvoArtView::configViewShowsTheSetupView()
{
    SarvoArtView *window = makeWindow();
    QGuiValue *configView = window->process()->valueById(ArtistValue::ConfigView);
    QGuiOnOffButton *prefs = window->preferencesButton();
    QVERIFY(!window->setupView()->isVisibleTo(window));

    QTest::mouseClick(prefs, Qt::LeftButton);
    // The button does not show the view directly: it changes this value, and the view and the
    // button's picture follow the value. The studio can therefore use the same route.
    QCOMPARE(configView->value(), 1.0);
    QVERIFY(window->setupView()->isVisibleTo(window));
    QVERIFY(prefs->isDrawnOn());

    // The studio may close it too.
    configView->setValue(0.0);
    // No wait is needed here: the window reacts within setValue().
    QVERIFY(!window->setupView()->isVisibleTo(window));
    QVERIFY(!prefs->isDrawnOn());

    configView->setValue(1.0);
    QTest::mouseClick(prefs, Qt::LeftButton);
    QCOMPARE(configView->value(), 0.0);
    QVERIFY(!window->setupView()->isVisibleTo(window));
    QVERIFY(!prefs->isDrawnOn());
}

void tst_SarvoArtView::rightPanelRebuildsWhole()
{
    SarvoArtView *window = makeWindow();
    QPointer<SarvoPanelView> oldPanel = window->rightPanel();
    QPointer<HxGuiPanel> oldEffects = window->effectsPanel();
    // The old widgets must be deleted inside this call. No event loop runs before the checks, so a
    // deferred delete would leave the pointers set.
    window->buildRightPanel();
    QVERIFY(oldPanel.isNull());
    QVERIFY(oldEffects.isNull());
    QCOMPARE(window->rightPanel()->geometry(), QRect(644, 84, 345, 496));
    QCOMPARE(window->mixerPanel()->parentWidget(), window->rightPanel());
    QCOMPARE(window->effectsPanel()->pos(), QPoint(0, 198));
    // Only direct children are counted, so an old panel left behind by the rebuild would show up
    // as a sixth.
    QCOMPARE(window->findChildren<SarvoPanelView *>(QString(), Qt::FindDirectChildrenOnly).size(),
             5);
    // The new buttons act as the old ones did.
    QTest::mouseClick(window->preferencesButton(), Qt::LeftButton);
    QVERIFY(window->setupView()->isVisibleTo(window));
}

void tst_SarvoArtView::rateNoticeOnlyWhileNotConnected()
{
    SarvoArtView *window = makeWindow();
    window->audioSystemChanged();
    // The notice is not raised inside audioSystemChanged(), so it has to be awaited.
    QTRY_COMPARE_WITH_TIMEOUT(m_answers.boxTexts.size(), 1, WaitMs);
    QCOMPARE(m_answers.boxTexts.first(), QStringLiteral("Info|The sample rate has changed to %1 Hz")
                                             .arg(int(m_rig->system->sampleRate())));

    connectStudio();
    if (QTest::currentTestFailed())
        return;
    auto ticks = std::make_shared<int>(0);
    // Installed once the connection is up and before the change is reported. No events run between
    // the two calls, so the first tick counted comes after the report.
    window->setClock(countingClock(ticks, std::make_shared<std::int64_t>(0)));
    window->audioSystemChanged();
    // A notice would come with the next tick.
    QTRY_VERIFY_WITH_TIMEOUT(*ticks >= 1, WaitMs);
    QCOMPARE(m_answers.boxTexts.size(), 1);
}

void tst_SarvoArtView::manualOpensAsLocalFile()
{
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/')
                         + QLatin1String(SarvoArtView::ManualFile);
    QFile manual(path);
    // Opening for writing creates an empty file beside the test program; its contents do not
    // matter, since the URL is caught and no viewer starts.
    QVERIFY(manual.open(QIODevice::WriteOnly));
    manual.close();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    SarvoArtView *window = makeWindow();
    QTest::mouseClick(window->manualButton(), Qt::LeftButton);
    // The handler and the file are removed before the checks, because a failing check returns from
    // the test and would leave both to the tests that follow.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QFile::remove(path);

    QCOMPARE(m_openedUrls.size(), 1);
    QCOMPARE(m_openedUrls.first(), QUrl::fromLocalFile(path));
    QCOMPARE(m_openedUrls.first().toLocalFile(), path);
    QVERIFY(m_warnings.isEmpty());
    // The button acts once per click and does not stay pressed.
    QVERIFY(!window->manualButton()->isDrawnOn());
}

void tst_SarvoArtView::missingManualGivesTheBox()
{
    // Removes a manual that may lie beside the program, so the missing case is certain.
    QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                  + QLatin1String(SarvoArtView::ManualFile));
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    SarvoArtView *window = makeWindow();
    window->helpClicked();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(m_warnings, QStringList{QStringLiteral(
                             "File not found|Sorry, the help file could not be found.")});
    QVERIFY(m_openedUrls.isEmpty());
}

void tst_SarvoArtView::destructionStoresTheFlagAndLetsGoOfTheValues()
{
    {
        QSettings settings = performerSettings();
        settings.remove(QLatin1String(SarvoArtView::PrivacySetting));
        settings.sync();
    }
    auto *process = new WindowProcess(&m_rig->cameras, NetConnectStandIn::factory(&m_standIn));
    // Starts as true, so a false at the end can only have been written by the process's
    // destructor.
    bool heardAtEnd = true;
    process->heardAtEnd = &heardAtEnd;
    m_window = std::make_unique<SarvoArtView>(nullptr, process);
    process->window = m_window.get();
    QPointer<SarvoArtAudioProcess> watched(process);
    m_window.reset();
    QVERIFY(watched.isNull());
    // The window must disconnect from the values before it lets the process go; otherwise a value
    // changing during the teardown could call into a half-destroyed window.
    QVERIFY(!heardAtEnd);
    // With no flag stored, the window starts from showing the notice and writes that out as "Yes".
    QCOMPARE(performerSettings().value(QLatin1String(SarvoArtView::PrivacySetting)).toString(),
             QStringLiteral("Yes"));
}

// Wheel and keys on a knob of the effects panel step from the value the knob shows, however
// the value got there (the settings, the studio, a Ctrl+click).
void tst_SarvoArtView::effectKnobsStepFromTheirValue_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("ctrlClick");
    QTest::addColumn<int>("key"); // 0: one wheel notch up, -1: one down
    QTest::addColumn<int>("presses");
    QTest::addColumn<double>("expected");
    // A wheel notch is three scroll lines of 0.01, an arrow key 0.01, a page 0.1.
    QTest::newRow("wheelUpFromMiddle") << 0.5 << false << 0 << 1 << 0.53;
    QTest::newRow("wheelDownFromMiddle") << 0.5 << false << -1 << 1 << 0.47;
    QTest::newRow("wheelUpFromHigh") << 0.9 << false << 0 << 1 << 0.93;
    // Ctrl+click puts the knob back to its middle, so the two steps count from 0.5, not from 0.9:
    // 0.5 + 2 * 0.01 = 0.52.
    QTest::newRow("twoUpAfterCtrlClick") << 0.9 << true << int(Qt::Key_Up) << 2 << 0.52;
    QTest::newRow("downFromLow") << 0.2 << false << int(Qt::Key_Down) << 1 << 0.19;
    QTest::newRow("pageUpFromLow") << 0.2 << false << int(Qt::Key_PageUp) << 1 << 0.3;
}

void tst_SarvoArtView::effectKnobsStepFromTheirValue()
{
    QFETCH(double, start);
    QFETCH(bool, ctrlClick);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(double, expected);
    SarvoArtView *window = makeWindow();
    QGuiKnob *knob = nullptr;
    // Found by the name of the bound value, so the order and position of the knobs in the panel
    // may change.
    for (QGuiKnob *candidate : window->effectsPanel()->findChildren<QGuiKnob *>()) {
        if (candidate->boundValue() && candidate->boundValue()->name() == QLatin1String("EqMid"))
            knob = candidate;
    }
    QVERIFY(knob);
    QGuiValue *value = knob->boundValue();
    // Set through the value, not the knob, as the settings or the studio would do it. A knob that
    // kept a position of its own would step from the wrong place.
    value->setValue(start);
    if (ctrlClick)
        QTest::mouseClick(knob, Qt::LeftButton, Qt::ControlModifier, knob->rect().center());
    for (int i = 0; i < presses; ++i) {
        if (key <= 0) {
            const QPoint at = knob->rect().center();
            // Qt gives the wheel angle in eighths of a degree, and 120 is one notch of a common
            // mouse. Key 0 turns it up, -1 down.
            QWheelEvent wheel(at, knob->mapToGlobal(at), QPoint(), QPoint(0, key == 0 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(knob, &wheel);
        } else {
            QTest::keyClick(knob, Qt::Key(key));
        }
    }
    // Steps of 0.01 are not exact in binary, so the result is compared with a small tolerance.
    QVERIFY2(qAbs(value->value() - expected) < 1e-6, qPrintable(QString::number(value->value())));
    QCOMPARE(window->process()->eq()->valueById(4)->value(), value->value());
}

// Window, process and audio system each keep settings; during the stop they gather in one
// object and the file is written once.
void tst_SarvoArtView::stopWritesTheSettingsFileOnce()
{
    const QSettings::Format counting
        = QSettings::registerFormat(QStringLiteral("ini"), readCounted, writeCounted);
    // Qt has a limited number of custom formats and returns InvalidFormat when none is left.
    QVERIFY(counting != QSettings::InvalidFormat);
    // The format shares the "ini" extension and the program's names with the normal one, so
    // without a directory of its own both would use the same file.
    QSettings::setPath(counting, QSettings::UserScope,
                       m_settingsDir.path() + QStringLiteral("/counted"));
    HxSettingsFile::setFormat(counting);
    // Restores the format when the test ends, including through a failed check, so later tests use
    // the plain INI file again.
    const auto restore = qScopeGuard([] { HxSettingsFile::setFormat(QSettings::IniFormat); });
    // The rig's audio system read its settings before the format changed: a new one.
    m_rig = std::make_unique<PerformerRig>();
    SarvoArtView *window = makeWindow();
    window->process()->valueByName(QStringLiteral("Volume"))->setValue(0.75);
    // Reset here so that writes made while building the rig and the window do not count.
    s_countedWrites = 0;
    {
        // Has to be a named object: it collects the settings for as long as it lives, and a
        // temporary would end before the window is reset.
        const HxSettingsFile::Stop stop;
        m_window.reset();
        // As the audio modules do when they end.
        m_rig->system->saveSettings();
        m_rig.reset();
        // Window, process and audio system have stored their settings by now, but the file stays
        // untouched until the Stop object ends.
        QCOMPARE(s_countedWrites, 0);
    }
    QCOMPARE(s_countedWrites, 1);
    const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
    // "Yes", although init() stored "No": that went into the plain INI file, and this format's
    // file has no flag when the window is built.
    QCOMPARE(settings->value(QLatin1String(SarvoArtView::PrivacySetting)).toString(),
             QStringLiteral("Yes"));
    QCOMPARE(settings->value(QStringLiteral("artist/Volume")).toDouble(), 0.75);
    QVERIFY(settings->contains(QStringLiteral("audio/driver")));
}

int main(int argc, char **argv)
{
    // The tests create widgets, so the application object must exist before the test object and
    // outlive it. The test has an identifier of its own here.
    HxSingleApplication application(argc, argv, QLatin1String(HxConstants::OrganisationName),
                                    QStringLiteral("tarnwick.example"),
                                    QStringLiteral("tst_sarvoartview"));
    tst_SarvoArtView test;
    // The result is the number of failed tests, so the exit code is 0 when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sarvoartview.moc"
