#pragma once

#include "audio/driver/ihxaudiosyslistener.h"
#include "gui/hxgenericplugview.h"

#include <QPointer>

#include <cstdint>
#include <functional>

class HxDynamicImage;
class HxGuiPanel;
class HxMasterConnectView;
class HxMediaSocket;
class HxObject;
class HxSyncMediaSocket;
class QDialog;
class QGuiMovie;
class QGuiOnOffButton;
class QGuiValue;
class QGuiValueLabel;
class QGuiValuePositionLabel;
class QLabel;
class SarvoArtAudioProcess;
class SarvoArtSetupView;
class SarvoPanelView;

// The performer's window: a fixed-size picture of the login panel, the transport's position
// and tempo, a connection lamp, the studio's picture with a local preview, the mixer and
// effects panels and the setup view. It owns the performer's audio process and asks for the
// privacy notice when it is first shown. GUI thread only.
class SarvoArtView : public HxGenericPlugView, public IHxAudioSysListener
{
    Q_OBJECT

public:
    static constexpr int TimerMs = 56;
    // A connection error keeps the lamp on its error frame at least this long.
    static constexpr std::int64_t ErrorShownMs = 500;
    static constexpr char PrivacySetting[] = "view/showInformationPrivacy";
    static constexpr char ManualFile[] = "Veltra_Orvo_Manual.pdf";

    // Runs a modal dialog to its end and returns its result.
    using DialogRunner = std::function<int(QDialog *dialog)>;
    // Milliseconds; only differences count.
    using Clock = std::function<std::int64_t()>;

    // owner is retained while the window lives. A given process is taken over; without one
    // the window makes the performer's own.
    explicit SarvoArtView(HxObject *owner, SarvoArtAudioProcess *process = nullptr);
    // Stops the timer, stores the privacy flag, lets go of the process's values and then
    // deletes the process, before the window's widgets go.
    ~SarvoArtView() override;
    Q_DISABLE_COPY_MOVE(SarvoArtView)

    // Any previous right panel goes with its children; then the panel with the mixer, the
    // effects, the logo and the preferences and manual buttons.
    void buildRightPanel();

    // Whether the privacy notice is still to be shown on later starts.
    bool showsPrivacyNotice() const { return m_showPrivacy; }
    // Where modal dialogs run; the default is QDialog::exec. An empty runner restores it.
    void setDialogRunner(DialogRunner runner);
    // The lamp's time source; the default (and an empty clock) is milliClock.
    void setClock(Clock clock);

    SarvoArtAudioProcess *process() const;
    SarvoPanelView *backgroundPanel() const { return m_background; }
    SarvoPanelView *loginPanel() const { return m_loginPanel; }
    SarvoPanelView *infoLine() const { return m_infoLine; }
    HxMasterConnectView *loginView() const { return m_loginView; }
    QGuiMovie *connectionLamp() const { return m_lamp; }
    QGuiValuePositionLabel *positionLabel() const { return m_positionLabel; }
    // Null without a transport.
    QGuiValueLabel *tempoLabel() const { return m_tempoLabel; }
    HxGuiPanel *transportPanel() const { return m_transportPanel; }
    HxDynamicImage *studioPicture() const { return m_studioPicture; }
    HxDynamicImage *localPreview() const { return m_localPreview; }
    SarvoPanelView *videoPanel() const { return m_videoPanel; }
    SarvoPanelView *rightPanel() const { return m_rightPanel; }
    HxGuiPanel *mixerPanel() const { return m_mixerPanel; }
    HxGuiPanel *effectsPanel() const { return m_effectsPanel; }
    QLabel *logo() const { return m_logo; }
    QGuiOnOffButton *preferencesButton() const { return m_prefsButton; }
    QGuiOnOffButton *manualButton() const { return m_manualButton; }
    SarvoArtSetupView *setupView() const { return m_setupView; }

    // IHxAudioSysListener. While not connected, the next tick tells the user the new rate.
    void audioSystemChanged() override;

public slots:
    // "Instrument" asks for a new mixer panel at the next tick; "ConfigView" shows or hides
    // the setup view and keeps the preferences button drawn pressed while it is shown.
    void valueChanged(QGuiValue *value);
    // Opens the manual with the desktop's viewer; a missing manual gets a warning box.
    void help();
    void setupClicked();
    void helpClicked();

protected:
    void buildGui() override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void updateLamp();
    // A new mixer panel in place of the old: which strips it shows follows the process.
    void rebuildMixer();
    void askPrivacy();
    void centreOnScreen();
    int runDialog(QDialog *dialog);
    QGuiValue *processValue(int id) const;

    QPointer<SarvoArtAudioProcess> m_process;
    QPointer<HxSyncMediaSocket> m_receiveSide;
    QPointer<HxMediaSocket> m_mediaSocket;

    SarvoPanelView *m_background = nullptr;
    SarvoPanelView *m_loginPanel = nullptr;
    SarvoPanelView *m_infoLine = nullptr;
    HxMasterConnectView *m_loginView = nullptr;
    HxGuiPanel *m_transportPanel = nullptr;
    QGuiValuePositionLabel *m_positionLabel = nullptr;
    QGuiValueLabel *m_tempoLabel = nullptr;
    QGuiMovie *m_lamp = nullptr;
    SarvoPanelView *m_videoPanel = nullptr;
    HxDynamicImage *m_studioPicture = nullptr;
    HxDynamicImage *m_localPreview = nullptr;
    SarvoPanelView *m_rightPanel = nullptr;
    HxGuiPanel *m_mixerPanel = nullptr;
    HxGuiPanel *m_effectsPanel = nullptr;
    QLabel *m_logo = nullptr;
    QGuiOnOffButton *m_prefsButton = nullptr;
    QGuiOnOffButton *m_manualButton = nullptr;
    SarvoArtSetupView *m_setupView = nullptr;

    DialogRunner m_runDialog;
    Clock m_clock;
    int m_timerId = 0;
    std::int64_t m_lastErrorMs = 0;
    bool m_showPrivacy = true;
    // The notice belongs to the first showing only: a restore from the task bar is a show
    // event too.
    bool m_privacyAsked = false;
    bool m_errorShown = false;
    bool m_rateNoticePending = false;
    bool m_mixerRebuildPending = false;
};

// GUI thread. The program's window, owned by owner; null when it cannot be made.
SarvoArtView *createMainWindow(HxObject *owner);
