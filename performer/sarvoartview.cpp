/*
 * Builds the performer's main window around an audio process and keeps its display current from
 * one timer. Construction takes over the process, builds the widgets on it and only then starts
 * the audio listener and the timer. Value and audio callbacks do little themselves: a mixer
 * rebuild or a rate notice is only flagged, and the next timer tick carries it out before setting
 * the connection lamp. The destructor goes the other way, silencing the timer and the listener
 * before it stores the privacy choice and deletes the process.
 */
#include "performer/sarvoartview.h"

#include "audio/driver/hxaudiosys.h"
#include "audio/transport/hxtransport.h"
#include "core/hxconstants.h"
#include "core/hxsettingsfile.h"
#include "core/hxtime.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "gui/hxguipanel.h"
#include "gui/qguimovie.h"
#include "gui/qguionoffbutton.h"
#include "gui/qguivaluelabel.h"
#include "gui/qguivaluepositionlabel.h"
#include "net/broker/hxmasterconnectview.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/pictures/hxcamera.h"
#include "net/pictures/hxdynamicimage.h"
#include "performer/sarvoartaudioprocess.h"
#include "performer/sarvoartsetupview.h"
#include "performer/sarvopanelview.h"
#include "performer/sarvoprivacydialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <new>

namespace {

const QString PictureFolder = QStringLiteral(":/images/tarnwick/");

constexpr int VideoWidth = 640;
constexpr int VideoHeight = 480;
constexpr int PreviewWidth = 160;
constexpr int PreviewHeight = 120;
constexpr int RightPanelWidth = 345;
constexpr int RightPanelHeight = 496;
constexpr int MixerHeight = 199;
constexpr int LabelWidth = 80;
constexpr int LabelHeight = 20;
constexpr int LampFrames = 3;
constexpr int TempoId = int(TransportValue::Tempo);

const QColor LabelTextColour(QStringLiteral("#59AED7"));
const QColor LabelShadowColour(QStringLiteral("#69bee7"));
const QColor VideoBackground(QStringLiteral("#101820"));
// Between the end of the status line and the version in the strip at the window's foot.
constexpr int StatusVersionGap = 12;

// The lamp's frames: off, connected, connected with recent errors.
constexpr double LampOff = 0.0;
// The three values divide 0 to 1 evenly over LampFrames, 0/2, 1/2 and 2/2, so another number of
// frames needs other values here.
constexpr double LampConnected = 0.5;
constexpr double LampErrors = 1.0;

// The default dialog runner: blocks in a nested event loop until the dialog closes, while the
// window's timer goes on ticking.
int execDialog(QDialog *dialog)
{
    return dialog->exec();
}

QImage picture(const char *name)
{
    return QImage(PictureFolder + QLatin1String(name));
}

SarvoPanelView *pictureView(QWidget *parent, const char *name, int x, int y)
{
    auto *view = new SarvoPanelView(parent);
    view->setBackgroundImage(picture(name));
    view->move(x, y);
    view->show();
    return view;
}

void styleValueLabel(QGuiLabel *label, int x, int y)
{
    label->setTextColor(LabelTextColour);
    label->setTextColorEnabled(true);
    label->setShadowColor(LabelShadowColour);
    label->setShadowEnabled(true);
    // Shown, not edited.
    label->setEnabled(false);
    label->setFixedSize(LabelWidth, LabelHeight);
    label->move(x, y);
    label->show();
}

HxDynamicImage *videoArea(QWidget *parent, HxFrameProvider *provider)
{
    auto *image = new HxDynamicImage(parent, provider);
    image->setIdlePicture(PictureFolder + QStringLiteral("videoLogo.png"),
                          SarvoArtView::tr("No Signal"));
    image->setBackgroundColor(VideoBackground);
    return image;
}

} // namespace

SarvoArtView::SarvoArtView(HxObject *owner, SarvoArtAudioProcess *process)
    : HxGenericPlugView(owner)
    , m_runDialog(execDialog)
    , m_clock(milliClock)
{
    setFixedSize(Width, Height);
    setWindowTitle(QString::fromLatin1(HxConstants::ApplicationName));

    // A process passed in is taken over: the destructor deletes it just like one made here.
    m_process = process ? process : new SarvoArtAudioProcess;
    m_receiveSide = m_process->receiveSide();
    m_mediaSocket = m_process->mediaSocket();
    m_process->setParentWidget(this);
    if (m_receiveSide && m_mediaSocket)
        m_mediaSocket->setBoxParent(this);

    // Needs the process, receive side and media socket set above, since buildGui() hands them to
    // the widgets.
    buildGuiOnce();

    // Without a stored setting m_showPrivacy keeps its initial value. The comparison is exact, so
    // any stored text other than "Yes" turns the notice off.
    const QVariant privacy = HxSettingsFile::open()->value(QLatin1String(PrivacySetting));
    if (privacy.isValid())
        m_showPrivacy = privacy.toString() == QLatin1String("Yes");

    if (HxAudioSys *audio = HxAudioSys::instance())
        audio->addListener(this);
    // The id is kept so that timerEvent() can tell this timer from those of the base class.
    m_timerId = startTimer(TimerMs, Qt::CoarseTimer);
}

SarvoArtView::~SarvoArtView()
{
    if (m_timerId)
        killTimer(m_timerId);
    // Done before anything is torn down, so that no rate change is reported to a window on its way
    // out.
    if (HxAudioSys *audio = HxAudioSys::instance())
        audio->removeListener(this);
    {
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        settings->setValue(QLatin1String(PrivacySetting),
                           m_showPrivacy ? QStringLiteral("Yes") : QStringLiteral("No"));
        HxSettingsFile::write(*settings);
    }
    if (m_process) {
        // The process changes its values while it saves and goes: none of that may reach a
        // window that is half gone.
        for (const int id : {ArtistValue::Instrument, ArtistValue::ConfigView}) {
            // The same two ids that buildGui() connects; an id added there has to be added here as
            // well.
            if (QGuiValue *value = processValue(id))
                disconnect(value, nullptr, this, nullptr);
        }
        delete m_process.data();
    }
}

void SarvoArtView::setDialogRunner(DialogRunner runner)
{
    // An empty runner brings the default back, so runDialog() can call m_runDialog without testing
    // it.
    m_runDialog = runner ? std::move(runner) : DialogRunner(execDialog);
}

void SarvoArtView::setClock(Clock clock)
{
    // An empty clock restores the default. m_lastErrorMs holds a reading of the clock in use at
    // the time, so a clock with another origin upsets the lamp's timing if it is set while an
    // error is showing.
    m_clock = clock ? std::move(clock) : Clock(milliClock);
}

SarvoArtAudioProcess *SarvoArtView::process() const
{
    return m_process.data();
}

QGuiValue *SarvoArtView::processValue(int id) const
{
    // Null once the process is gone, which is why the callers test the result.
    return m_process ? m_process->valueById(id) : nullptr;
}

void SarvoArtView::buildGui()
{
    m_background = pictureView(this, "artistConnect.png", 0, 0);
    m_loginPanel = pictureView(this, "loginBack.png", 644, 0);
    // Directly below the video area, which starts at 84 and is 480 high: 84 + 480 = 564.
    m_infoLine = pictureView(this, "infoline.png", 0, 564);

    auto *version = new QLabel(tr("Version: 1.3.0"), m_infoLine);
    // The status width below is derived from this position. In a strip 900 wide the version runs
    // from 800 to 896, and the status, starting at 8, gets 800 - 12 - 8 = 780 and ends at 788.
    version->move(m_infoLine->width() - 100, -2);
    version->setFixedSize(96, m_infoLine->height());
    version->show();

    m_loginView = new HxMasterConnectView(
        m_mediaSocket.data(), m_loginPanel, m_infoLine, QStringLiteral("switch.png"),
        QStringLiteral("loginBack.png"), QStringLiteral("connectBack.png"));
    // The status line shares the strip with the version and ends a gap before it: a long
    // status is cut there rather than drawn over the version.
    m_loginView->setStatusGeometry(
        QRect(8, -2, version->x() - StatusVersionGap - 8, m_infoLine->height()));
    // Broker and relay have no built-in address: both come from the settings.
    m_loginView->loadSettings(*HxSettingsFile::open());
    m_loginView->move(0, 0);
    m_loginView->show();

    HxTransport *transport = HxTransport::instance();
    m_transportPanel = new HxGuiPanel(transport, m_background);
    m_transportPanel->load(resourcePath(QStringLiteral("Skin"), QString()),
                           QStringLiteral("transport"));
    m_transportPanel->move(342, 26);
    m_transportPanel->show();

    // Made even without a transport, and then simply left unbound.
    m_positionLabel = new QGuiValuePositionLabel(m_background, true, nullptr);
    if (transport)
        m_positionLabel->bind(transport->valueByName(QStringLiteral("Position")));
    styleValueLabel(m_positionLabel, 464, 24);

    // A tempo label without a transport would show and edit a number of its own.
    if (transport) {
        m_tempoLabel = new QGuiValueLabel(m_background, transport->valueById(TempoId));
        m_tempoLabel->setPrecision(3);
        styleValueLabel(m_tempoLabel, 554, 24);
    }

    m_lamp = new QGuiMovie(m_background, PictureFolder + QStringLiteral("led.png"), LampFrames,
                           false, false);
    m_lamp->setMouseDisabled(true);
    m_lamp->move(20, 32);
    m_lamp->show();

    m_videoPanel = new SarvoPanelView(this);
    m_videoPanel->setGradient(false);
    // The two pictures cover it whole.
    m_videoPanel->setPaintOff(true);
    m_videoPanel->setFixedSize(VideoWidth, VideoHeight);
    m_videoPanel->move(0, 84);
    m_videoPanel->show();

    m_studioPicture = videoArea(m_videoPanel, m_receiveSide.data());
    m_studioPicture->setFixedSize(VideoWidth, VideoHeight);
    m_studioPicture->move(0, 0);
    m_studioPicture->show();

    // Created after the studio's picture, so Qt stacks it on top; made earlier, it would be hidden
    // behind that picture.
    m_localPreview = videoArea(m_videoPanel, m_process->camera());
    m_localPreview->setFixedSize(PreviewWidth, PreviewHeight);
    // The bottom right corner of the panel: 640 - 160 = 480 and 480 - 120 = 360.
    m_localPreview->move(m_videoPanel->width() - PreviewWidth,
                         m_videoPanel->height() - PreviewHeight);
    m_localPreview->show();

    buildRightPanel();

    // Has the video panel's place and size and is created later, so it covers the video when
    // ConfigView shows it.
    m_setupView = new SarvoArtSetupView(this, m_process.data());
    m_setupView->setFixedSize(VideoWidth, VideoHeight);
    m_setupView->move(0, 84);
    m_setupView->hide();

    // Connected last, when the widgets that valueChanged() works on exist.
    for (const int id : {ArtistValue::Instrument, ArtistValue::ConfigView}) {
        if (QGuiValue *value = processValue(id))
            value->connectReceiver(this);
    }
}

void SarvoArtView::buildRightPanel()
{
    // Takes the old mixer, effects, logo and buttons along as its children. The mixer pointer must
    // be cleared because rebuildMixer() deletes whatever it points to; the other pointers are
    // simply overwritten below.
    delete m_rightPanel;
    // Gone with the panel.
    m_mixerPanel = nullptr;
    m_rightPanel = new SarvoPanelView(this);
    m_rightPanel->setGradient(true);
    m_rightPanel->setFixedSize(RightPanelWidth, RightPanelHeight);
    m_rightPanel->move(644, 84);
    m_rightPanel->show();

    // Has to come before the effects panel, whose position is read from the mixer's height.
    rebuildMixer();

    m_effectsPanel = new HxGuiPanel(m_process.data(), m_rightPanel);
    m_effectsPanel->load(resourcePath(QStringLiteral("Skin"), QString()),
                         QStringLiteral("sarvoArtistFx"));
    // One pixel up, so the effects start on the mixer's last row: 199 - 1 = 198.
    m_effectsPanel->move(0, m_mixerPanel->height() - 1);
    m_effectsPanel->resize(m_effectsPanel->childrenRect().size());
    m_effectsPanel->adjustSize();
    m_effectsPanel->show();

    m_logo = new QLabel(m_rightPanel);
    const QPixmap logoPicture(PictureFolder + QStringLiteral("logo.png"));
    m_logo->setPixmap(logoPicture);
    m_logo->setFixedSize(logoPicture.size());
    m_logo->move(0, m_rightPanel->height() - m_logo->height());
    m_logo->show();

    m_prefsButton
        = new QGuiOnOffButton(m_logo, PictureFolder + QStringLiteral("prefs.png"), true, true);
    m_prefsButton->move(288, 15);
    m_prefsButton->show();
    // A second build does not connect twice, since the earlier button and its connection went with
    // the old panel.
    connect(m_prefsButton, &QGuiOnOffButton::buttonPressed, this, &SarvoArtView::setupClicked);

    m_manualButton
        = new QGuiOnOffButton(m_logo, PictureFolder + QStringLiteral("manual.png"), true, true);
    m_manualButton->move(251, 15);
    m_manualButton->show();
    connect(m_manualButton, &QGuiOnOffButton::buttonPressed, this, &SarvoArtView::helpClicked);
}

void SarvoArtView::rebuildMixer()
{
    // Reached from the timer rather than from valueChanged(): if a control in this panel raised
    // the change, deleting the panel there would destroy the control in the middle of its own
    // call.
    delete m_mixerPanel;
    m_mixerPanel = new HxGuiPanel(m_process.data(), m_rightPanel);
    m_mixerPanel->load(resourcePath(QStringLiteral("Skin"), QString()),
                       QStringLiteral("sarvoArtistMixer"));
    // After the load, which sizes the panel to its controls: the effects below count on
    // the mixer's height.
    m_mixerPanel->setFixedSize(RightPanelWidth, MixerHeight);
    m_mixerPanel->move(0, 0);
    m_mixerPanel->show();
    m_mixerPanel->update();
}

void SarvoArtView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        HxGenericPlugView::timerEvent(event);
        return;
    }
    // Pending flags stay set here. The test also covers updateLamp(), which uses the receive side
    // unchecked.
    if (!m_receiveSide)
        return;
    if (m_mixerRebuildPending && m_rightPanel) {
        rebuildMixer();
        // Cleared only after the rebuild, so an Instrument change raised while the skin loads does
        // not start another one.
        m_mixerRebuildPending = false;
    }
    if (m_rateNoticePending) {
        // Cleared before the box opens: ticks keep coming while it is up, and a flag still set
        // would open one more box on each of them.
        m_rateNoticePending = false;
        const HxAudioSys *audio = HxAudioSys::instance();
        // Read now, not when the change was reported, so several changes before one tick give a
        // single box with the latest rate. Without an audio system it shows 0.
        const int rate = audio ? int(audio->sampleRate()) : 0;
        QMessageBox box(QMessageBox::Information, tr("Info"),
                        tr("The sample rate has changed to %1 Hz").arg(rate), QMessageBox::Ok,
                        this);
        runDialog(&box);
    }
    updateLamp();
}

void SarvoArtView::updateLamp()
{
    if (!m_mediaSocket || !m_mediaSocket->isConnected()) {
        // Returns before the counters are read and leaves m_errorShown as it is; the age test on
        // the next connected tick decides whether that error still counts.
        m_lamp->setValue(LampOff);
        return;
    }
    const std::int64_t now = m_clock();
    // One counter per tick is enough to light the lamp; the others keep theirs for the next.
    if (m_mediaSocket->takeReceiveErrors(true) != 0 || m_mediaSocket->takeSendErrors(true) != 0
        || m_receiveSide->takeLostAudioPackets(true) != 0) {
        // Each new error restarts the period, so steady errors keep the lamp on its error frame.
        m_lastErrorMs = now;
        m_errorShown = true;
    }
    // The limit itself still counts as shown: with 1000 ms, an error at 5000 lights the lamp up to
    // and including 6000, and the first tick after that clears it.
    if (m_errorShown && now - m_lastErrorMs > ErrorShownMs)
        m_errorShown = false;
    m_lamp->setValue(m_errorShown ? LampErrors : LampConnected);
}

void SarvoArtView::showEvent(QShowEvent *event)
{
    HxGenericPlugView::showEvent(event);
    if (m_privacyAsked)
        return;
    // Set on the first showing even when the notice is off, so hiding and showing the window again
    // neither asks nor moves it.
    m_privacyAsked = true;
    if (!m_showPrivacy)
        return;
    // Placed before it appears, so it does not jump; the notice waits until the window is
    // on the screen, or it would stand alone on an empty desktop.
    centreOnScreen();
    // Bound to this window, so the call is dropped if the window is destroyed before the event
    // loop gets to it.
    QTimer::singleShot(0, this, &SarvoArtView::askPrivacy);
}

void SarvoArtView::askPrivacy()
{
    SarvoPrivacyDialog dialog(this, m_showPrivacy);
    runDialog(&dialog);
    // Kept in memory only; the destructor writes it to the settings.
    m_showPrivacy = dialog.showAgain();
}

void SarvoArtView::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The whole screen, task bars included. QRect::right() is left + width - 1, hence the - 1 on
    // the window's side: on a screen 1920 wide from 0, a window 1000 wide goes to 959 - 499 = 460.
    // Adding left() keeps this right for a screen that does not start at 0.
    const QRect area = screen->geometry();
    move((area.left() + area.right()) / 2 - (width() - 1) / 2,
         (area.top() + area.bottom()) / 2 - (height() - 1) / 2);
}

int SarvoArtView::runDialog(QDialog *dialog)
{
    return m_runDialog(dialog);
}

void SarvoArtView::closeEvent(QCloseEvent *event)
{
    HxGenericPlugView::closeEvent(event);
    QCoreApplication::quit();
}

void SarvoArtView::valueChanged(QGuiValue *value)
{
    // A value may report before the window is fully built, or after the process has gone.
    if (!value || !m_process || !m_setupView || !m_videoPanel)
        return;
    switch (value->id()) {
    case ArtistValue::Instrument:
        // Several changes before the next tick end in one rebuild.
        m_mixerRebuildPending = true;
        break;
    case ArtistValue::ConfigView: {
        // Within the value's range of 0 to 1 this agrees with the button's test below, so view and
        // button change together.
        const bool shown = value->value() > 0.0;
        m_setupView->setVisible(shown);
        if (m_prefsButton)
            m_prefsButton->setDisplayState(value->value() != 0.0);
        break;
    }
    default:
        break;
    }
}

void SarvoArtView::setupClicked()
{
    // Changes only the value; valueChanged() then shows the view and sets the button, so a change
    // of ConfigView from elsewhere has the same effect as a click.
    if (QGuiValue *configView = processValue(ArtistValue::ConfigView))
        configView->toggle();
}

void SarvoArtView::helpClicked()
{
    // Lit only while help() runs, then dropped back, so this on/off button behaves like a push
    // button.
    m_manualButton->setDisplayState(true);
    help();
    m_manualButton->setDisplayState(false);
}

void SarvoArtView::help()
{
    // Looked up beside the executable, so the directory the program was started from does not
    // matter.
    const QString path
        = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(ManualFile);
    if (QFileInfo::exists(path)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    warningBox(this, tr("File not found"), tr("Sorry, the help file could not be found."),
               QMessageBox::Ok);
}

void SarvoArtView::audioSystemChanged()
{
    // Only raises the flag; the box itself comes from timerEvent(). During a connection, or
    // without a socket, the change passes without a notice.
    if (m_mediaSocket && !m_mediaSocket->isConnected())
        m_rateNoticePending = true;
}

SarvoArtView *createMainWindow(HxObject *owner)
{
    // Null when there is no memory for the window object itself, so the caller has to test the
    // result. An exception thrown inside the constructor still gets out.
    return new (std::nothrow) SarvoArtView(owner);
}
