#pragma once

#include "net/datagram/hxhostaddress.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class HxMediaSocket;
class HxNetConnect;
class HxQLineEdit;
class QGuiOnOffButton;
class QLabel;
class QRect;
class QSettings;

namespace ConnectViewSettings {
inline constexpr quint16 BrokerPort = 51111;
inline constexpr quint16 RelayPort = 51112;
inline constexpr quint16 LocalPort = 51113;
inline constexpr const char *BrokerHostKey = "net/brokerHost";
inline constexpr const char *RelayHostKey = "net/relayHost";
inline constexpr const char *BrokerPasswordKey = "net/brokerPassword";
inline constexpr const char *LocalAddressKey = "net/localAddress";
} // namespace ConnectViewSettings

// The login panel: the user's name, the studio's key and a switch that logs in and out,
// with a status line in a strip of the main window. Login registers at the broker and asks
// for the studio's session; the broker client and the media connection do the rest, and the
// view follows the media connection's state. GUI thread only.
class HxMasterConnectView : public QWidget
{
    Q_OBJECT

public:
    // Builds nothing but an empty widget without a media connection that has a broker client.
    HxMasterConnectView(HxMediaSocket *socket, QWidget *parent, QWidget *statusParent,
                        const QString &switchPicture, const QString &loginPicture,
                        const QString &connectedPicture);
    ~HxMasterConnectView() override;

    // Copies host and port of both addresses.
    void setServerAddresses(const HxHostAddress &broker, const HxHostAddress &relay,
                            quint16 localPort);
    // Takes the broker, relay, password and local-address settings; the password stays in
    // memory and is never written back, logged or shown.
    void loadSettings(const QSettings &settings);
    void setBrokerPassword(const QString &password) { m_brokerPassword = password; }

    // Where the status line sits in its strip: all of it but 8 pixels each side unless set.
    // A text wider than that is cut with an ellipsis; its whole text is the label's tooltip
    // and goes to the connection's log.
    void setStatusGeometry(const QRect &rect);
    // The status line's whole text: one line, control characters replaced.
    QString statusText() const { return m_statusText; }
    // Whether the key has the form of two runs of 3 to 5 ASCII digits around one blank.
    static bool isKeyWellFormed(const QString &key);

public slots:
    void loginClicked();
    void userNameReturnPressed();
    void keywordReturnPressed();
    void connectionFailed();
    void updateStates();
    void logOut();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    class StatusLabel;

    HxNetConnect *netConnect() const;
    void setStatusText(const QString &text);
    // A line for the connection's log, remembered as the one last logged.
    void writeLog(const QString &text);
    void focusFirstEmptyEdit();
    void showError(const QString &text);
    void setControlsEnabled(bool on);
    // Whether the broker client is trying to reach the studio (not yet connected).
    bool isAttemptRunning() const;
    void login();

    HxHostAddress m_brokerAddress;
    HxHostAddress m_relayAddress;
    QString m_statusText;
    QString m_lastLogged;
    QString m_switchPicture;
    QString m_loginPicture;
    QString m_connectedPicture;
    QString m_brokerPassword;
    QPointer<HxMediaSocket> m_socket;
    QPointer<QWidget> m_statusParent;
    QGuiOnOffButton *m_switch = nullptr;
    QLabel *m_picture = nullptr;
    StatusLabel *m_statusLabel = nullptr;
    HxQLineEdit *m_nameEdit = nullptr;
    HxQLineEdit *m_keyEdit = nullptr;
    int m_timerId = 0;
    std::int64_t m_lastFailureBox = 0;
    quint16 m_localPort = 0;
    bool m_shownConnected = false;
    // A login runs (it waits for the broker with the event loop going): no second one.
    bool m_busy = false;
    // The controls were last set for a running attempt (disabled).
    bool m_attemptShown = false;
};
