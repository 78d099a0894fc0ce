/*
 * Drives the login panel: it checks the name and key, registers at the broker, asks for the
 * studio's session, and mirrors the media connection's state in its controls and status line. A
 * click or Return leads to loginClicked(), which runs login() with the controls locked. A timer
 * polls the connection and calls updateStates() when it has come up or dropped, or when an attempt
 * has started or ended. Broker calls and message boxes can run the event loop, during which the
 * view may be destroyed, so a QPointer to itself is tested before members are used again.
 */
#include "net/broker/hxmasterconnectview.h"

#include "core/hxhelpers.h"
#include "core/hxlogger.h"
#include "core/hxtime.h"
#include "core/hxwarningbox.h"
#include "gui/hxqlineedit.h"
#include "gui/qguionoffbutton.h"
#include "net/broker/hxnetconnect.h"
#include "net/broker/hxnetvalidator.h"
#include "net/broker/hxudpconnect.h"
#include "net/connection/hxmediasocket.h"
#include "net/datagram/hxudpserver.h"

#include <QEvent>
#include <QHostAddress>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QTimerEvent>

using namespace ConnectViewSettings;

namespace {

const QString PictureFolder = QStringLiteral(":/images/tarnwick/");
constexpr int TimerMs = 120;
// A failure within this time of the last box opens no new one; connectionFailed() restarts the gap
// when a box closes.
constexpr std::int64_t FailureBoxGapMs = 2000;
constexpr int NameLength = 40;
constexpr int KeyLength = 16;
constexpr int MinKeyDigits = 3;
constexpr int MaxKeyDigits = 5;
// The same value as BrokerPacketType::Ok; both broker calls in login() return it on success.
constexpr int StatusOk = 127;

} // namespace

// The status line: one line in a strip it shares with other labels. A text wider than the
// line is cut at its end, never drawn past it over its neighbour; the whole text is then the
// tooltip. It is fitted again when the font changes (the style sheet sets it as the label is
// first shown) and when the line is resized.
class HxMasterConnectView::StatusLabel : public QLabel
{
public:
    explicit StatusLabel(QWidget *parent)
        : QLabel(parent)
    {
        // The line shows the studio's name as the broker sent it: characters, never markup.
        setTextFormat(Qt::PlainText);
    }

    void setWholeText(const QString &text)
    {
        // The whole text is kept apart from the drawn one, so a wider line or a smaller font can
        // bring back what was cut.
        m_whole = text;
        // Fitted in the font it will be drawn in.
        ensurePolished();
        fit();
    }
    // elidedText() returns a text that fits unchanged, so any difference means that the end was
    // cut.
    bool isCut() const { return text() != m_whole; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            fit();
    }

private:
    void fit()
    {
        setText(fontMetrics().elidedText(m_whole, Qt::ElideRight, contentsRect().width()));
        // A tooltip is read as markup whenever it looks like some, so the text goes in
        // escaped, inside markup that keeps its blanks.
        setToolTip(isCut() ? QStringLiteral("<p style=\"white-space:pre-wrap\">")
                                 + m_whole.toHtmlEscaped() + QStringLiteral("</p>")
                           : QString());
    }

    QString m_whole;
};

HxMasterConnectView::HxMasterConnectView(HxMediaSocket *socket, QWidget *parent,
                                         QWidget *statusParent, const QString &switchPicture,
                                         const QString &loginPicture,
                                         const QString &connectedPicture)
    : QWidget(parent)
    , m_switchPicture(switchPicture)
    , m_loginPicture(loginPicture)
    , m_connectedPicture(connectedPicture)
    , m_socket(socket)
    , m_statusParent(statusParent)
{
    // The rest needs the broker client. Returning here leaves the widgets null and the timer id 0,
    // which updateStates(), loginClicked() and the destructor allow for.
    if (!socket || !socket->netConnect())
        return;
    socket->setLogEnabled(true);
    if (HxLogger *logger = socket->logger())
        logger->hide();

    m_picture = new QLabel(this);
    m_picture->setGeometry(0, 0, 344, 84);
    m_picture->show();
    resize(344, 84);

    m_nameEdit = new HxQLineEdit(this);
    m_nameEdit->setGeometry(189, 19, 129, 16);
    m_nameEdit->setMaxLength(NameLength);
    m_nameEdit->setValidator(new HxNetValidator(m_nameEdit));
    m_nameEdit->setText(socket->netConnect()->userName());
    m_nameEdit->show();
    connect(m_nameEdit, &QLineEdit::returnPressed, this,
            &HxMasterConnectView::userNameReturnPressed);

    m_keyEdit = new HxQLineEdit(this);
    m_keyEdit->setGeometry(189, 50, 129, 16);
    m_keyEdit->setMaxLength(KeyLength);
    m_keyEdit->setValidator(new HxNetValidator(m_keyEdit));
    m_keyEdit->show();
    connect(m_keyEdit, &QLineEdit::returnPressed, this, &HxMasterConnectView::keywordReturnPressed);

    m_switch = new QGuiOnOffButton(this, PictureFolder + m_switchPicture, true, true);
    m_switch->move(58, 16);
    m_switch->show();
    connect(m_switch, &QGuiOnOffButton::buttonPressed, this, &HxMasterConnectView::loginClicked);

    if (statusParent) {
        // The label is a child of the strip, not of this panel, so its geometry is in the strip's
        // coordinates.
        m_statusLabel = new StatusLabel(statusParent);
        m_statusLabel->setGeometry(8, -2, statusParent->width() - 16, statusParent->height());
        setStatusText(tr("Not connected."));
        m_statusLabel->show();
    }

    // A connection that ends without a click on the switch takes the same path as a logout by the
    // user.
    connect(socket, &HxMediaSocket::connectionTerminated, this, &HxMasterConnectView::logOut);
    // Made once here: connecting at every login would deliver each failure once per login.
    if (auto *client = dynamic_cast<HxUdpConnect *>(socket->netConnect()))
        connect(client, &HxUdpConnect::connectionFailed, this,
                &HxMasterConnectView::connectionFailed, Qt::QueuedConnection);

    // Brings pictures, fields and switch in line with the connection before the first timer tick,
    // because timerEvent() acts on changes alone.
    updateStates();
    m_timerId = startTimer(TimerMs, Qt::CoarseTimer);
    focusFirstEmptyEdit();
}

HxMasterConnectView::~HxMasterConnectView()
{
    if (m_timerId)
        killTimer(m_timerId);
}

void HxMasterConnectView::setServerAddresses(const HxHostAddress &broker,
                                             const HxHostAddress &relay, quint16 localPort)
{
    m_brokerAddress.assign(broker);
    m_relayAddress.assign(relay);
    m_localPort = localPort;
}

void HxMasterConnectView::loadSettings(const QSettings &settings)
{
    const QString broker = settings.value(QLatin1String(BrokerHostKey)).toString().trimmed();
    const QString relay = settings.value(QLatin1String(RelayHostKey)).toString().trimmed();
    setServerAddresses(HxHostAddress(broker, BrokerPort), HxHostAddress(relay, RelayPort),
                       LocalPort);
    m_brokerPassword = settings.value(QLatin1String(BrokerPasswordKey)).toString();
    const QString local = settings.value(QLatin1String(LocalAddressKey)).toString().trimmed();
    // Any IPv4 address is the default, used when the setting is empty and again when its text
    // cannot be parsed.
    QHostAddress address(QHostAddress::AnyIPv4);
    if (!local.isEmpty() && !address.setAddress(local))
        address = QHostAddress(QHostAddress::AnyIPv4);
    if (m_socket && m_socket->udpServer())
        m_socket->udpServer()->setLocalAddress(address);
}

HxNetConnect *HxMasterConnectView::netConnect() const
{
    return m_socket ? m_socket->netConnect() : nullptr;
}

// Walks the key once, counting the digits of the current run; the blank is accepted only after a
// first run of at least 3 and starts the count again. "123 45678" passes with runs of 3 and 5. "12
// 345" fails at the blank, "123456" at its sixth digit, and "123 456 " at the second blank, so
// leading, trailing and double blanks are refused.
bool HxMasterConnectView::isKeyWellFormed(const QString &key)
{
    int run = 0;
    bool blankSeen = false;
    for (const QChar ch : key) {
        // Only ASCII digits: other scripts' digits would reach the broker as "?".
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) {
            if (++run > MaxKeyDigits)
                return false;
        } else if (ch == QLatin1Char(' ') && !blankSeen && run >= MinKeyDigits) {
            blankSeen = true;
            run = 0;
        } else {
            return false;
        }
    }
    // The first run was measured at the blank, so only the second is left to test. An empty key or
    // one without a blank fails here.
    return blankSeen && run >= MinKeyDigits;
}

void HxMasterConnectView::setStatusGeometry(const QRect &rect)
{
    if (m_statusLabel)
        m_statusLabel->setGeometry(rect);
}

void HxMasterConnectView::setStatusText(const QString &text)
{
    // The line is one line high: a line break in the studio's name would push "Connected to"
    // out of view and show what the broker wrote after it instead.
    m_statusText = oneLineText(text);
    if (!m_statusLabel)
        return;
    m_statusLabel->setWholeText(m_statusText);
    // What the line shows cut stays readable whole in the log (its tooltip goes with the next
    // text); once while it is the text last logged, so a status that comes back again and
    // again (a studio dropping and returning) adds no line each time.
    if (m_statusLabel->isCut() && m_statusText != m_lastLogged)
        writeLog(m_statusText);
}

void HxMasterConnectView::writeLog(const QString &text)
{
    // Stored in the same one-line form as m_statusText, so the comparison in setStatusText() also
    // works for a text with line breaks. The log itself gets the text as passed in.
    m_lastLogged = oneLineText(text);
    if (m_socket)
        m_socket->writeLog(text);
}

void HxMasterConnectView::focusFirstEmptyEdit()
{
    if (!m_nameEdit)
        return;
    // With both fields filled the focus stays where it is.
    if (m_nameEdit->text().isEmpty())
        m_nameEdit->setFocus(Qt::OtherFocusReason);
    else if (m_keyEdit->text().isEmpty())
        m_keyEdit->setFocus(Qt::OtherFocusReason);
}

void HxMasterConnectView::showError(const QString &text)
{
    // Set first, so that the status line already shows the error while the box waits for the user.
    setStatusText(text);
    warningBox(this, tr("Connection Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void HxMasterConnectView::setControlsEnabled(bool on)
{
    m_switch->setEnabled(on);
    m_keyEdit->setEnabled(on);
    // While connected this field shows the peer's name, so it stays disabled even when the other
    // controls are enabled.
    m_nameEdit->setEnabled(on && !m_shownConnected);
}

bool HxMasterConnectView::isAttemptRunning() const
{
    const HxNetConnect *client = netConnect();
    // An established connection never counts as an attempt, whatever the client reports, so the
    // switch stays usable for logging out.
    return client && m_socket && !m_socket->isConnected() && client->isConnecting();
}

void HxMasterConnectView::loginClicked()
{
    if (!m_socket || !m_switch || m_busy)
        return;
    if (m_socket->isConnected()) {
        logOut();
        return;
    }
    m_busy = true;
    setControlsEnabled(false);
    const QPointer<HxMasterConnectView> self(this);
    login();
    // The broker waits run the event loop; the view may have gone meanwhile.
    if (!self)
        return;
    // Cleared before updateStates(), which would otherwise leave the controls disabled.
    m_busy = false;
    updateStates();
}

// Runs in steps, each of which ends the login when it fails: input checks, registration at the
// broker, then the request for the studio. The input checks come first, so an empty name or a
// malformed key never leads to a registration. The caller holds m_busy throughout and refreshes
// the controls afterwards, so the early returns here need no cleanup of their own.
void HxMasterConnectView::login()
{
    m_switch->setValue(0.0);
    const QString name = m_nameEdit->text();
    const QString key = m_keyEdit->text();
    if (name.isEmpty() || key.isEmpty()) {
        showError(tr("Please enter your Name and the studio Key first."));
        return;
    }
    HxNetConnect *client = netConnect();
    if (!client)
        return;
    // Stored before the remaining checks, because updateStates() writes the client's user name
    // back into the field once the login has ended.
    client->setUserName(name);
    // Tested before the form of the key: a dotted address would fail that test at its first dot,
    // and the user would be told about digits and blanks instead of local connections.
    if (HxHostAddress(key, 0).isPrivate()) {
        showError(tr("Sorry, local connections are not supported by this version."));
        return;
    }
    if (!isKeyWellFormed(key)) {
        showError(tr("The Key you entered is invalid. It must contain 2 numbers with a space "
                     "(blank) in between. The numbers must have 3 to 5 digits each, and there "
                     "must be no other characters leading or trailing the Key."));
        return;
    }
    if (m_brokerAddress.isNull()) {
        setStatusText(tr("No broker host set: add net/brokerHost to the settings file."));
        return;
    }

    const QPointer<HxMasterConnectView> self(this);
    const int registered = client->registerUser(m_brokerAddress, m_relayAddress, m_localPort, name,
                                                m_brokerPassword);
    // The client was obtained from the socket, so a socket that vanished during the wait ends the
    // login before the client is used again.
    if (!self || !m_socket)
        return;
    if (registered != StatusOk) {
        QString text;
        // An attempt already runs (started by the earlier login): it goes on, nothing to say.
        if (registered == -5)
            return;
        // The own-address status is tested ahead of the general negative case so that it keeps its
        // own text. The values from 128 up are reply codes of BrokerPacketType, such as 131 for
        // NotAuthorized.
        if (registered == UdpConnectStatus::BrokerIsOwnAddress)
            text = tr("The broker's address is an address of this computer. To use a broker on "
                      "this computer, set net/localAddress in the settings file to another "
                      "address of this computer and start the program again.");
        else if (registered < 0)
            text = tr("Server not responding");
        else if (registered == 128)
            text = tr("Registration failed");
        else if (registered == 129)
            text = tr("You are already in a session.");
        else if (registered == 131)
            text = tr("Sorry, you are not authorized to establish a connection (check your "
                      "account and password).");
        else if (registered == 137)
            text = tr("Cannot open socket. Probably another program or plugin is already using "
                      "the port. You may try to close all other applications and try again.");
        else
            text = tr("Unknown error");
        // Logged before showError(), whose setStatusText() then finds the text already logged and
        // adds no second line when the label cuts it.
        writeLog(text);
        showError(text);
        return;
    }

    setStatusText(tr("Logged in. Connecting..."));
    const int result = client->connectToStudio(key);
    if (!self || !m_socket)
        return;
    QString text;
    // Set for the results after which the registration made above is withdrawn. For example, 128
    // (the studio is not logged in) withdraws it, while 129 (already in a session) leaves it in
    // place.
    bool unregister = false;
    switch (result) {
    case StatusOk:
        break;
    case -8:
        text = tr("Unknown server reply");
        break;
    case -7:
        unregister = true;
        text = tr("IP4 error");
        break;
    case -6:
        unregister = true;
        text = tr("No socket");
        break;
    // Leaves the text empty, so no box opens and the status line keeps its last text.
    case -5:
        break;
    case -4:
        text = tr("Already connected");
        break;
    case -3:
        text = tr("Server not responding");
        break;
    case -2:
        unregister = true;
        text = tr("Name, Key, or address missing");
        break;
    case 128:
        unregister = true;
        text = tr("Studio with Key %1 is not logged in!").arg(key);
        break;
    case 129:
        text = tr("You are already in a session");
        break;
    case 130:
        unregister = true;
        text = tr("Sorry, you can not connect within your local network.");
        break;
    case 131:
        unregister = true;
        text = tr("Sorry, you are not authorized to establish a connection (check your "
                  "account).");
        break;
    default:
        text = tr("Unknown error");
        break;
    }
    // Done before the box opens, so the withdrawal does not wait until the user confirms the
    // message.
    if (unregister)
        client->unregisterUser();
    if (!text.isEmpty()) {
        showError(text);
        return;
    }
    // The peer's name can still be empty here; timerEvent() sets the status again once it sees the
    // connection up.
    if (result == StatusOk && !client->peerName().isEmpty())
        setStatusText(QStringLiteral("%1 %2").arg(tr("Connected to"), client->peerName()));
}

void HxMasterConnectView::userNameReturnPressed()
{
    if (!m_keyEdit->text().isEmpty())
        loginClicked();
    else
        m_keyEdit->setFocus(Qt::OtherFocusReason);
}

// Return starts the login only when both fields are filled. An empty name gets the focus first,
// and an empty key leaves the focus where it is.
void HxMasterConnectView::keywordReturnPressed()
{
    if (m_nameEdit->text().isEmpty())
        m_nameEdit->setFocus(Qt::OtherFocusReason);
    else if (!m_keyEdit->text().isEmpty())
        loginClicked();
}

void HxMasterConnectView::connectionFailed()
{
    const std::int64_t now = milliClock();
    // Zero means that no box has been shown yet. With a box closed at 10000, a failure at 11500
    // only refreshes the controls, while one at 12001 opens a box again.
    if (m_lastFailureBox == 0 || now - m_lastFailureBox > FailureBoxGapMs) {
        setStatusText(QStringLiteral("Not connected."));
        // Set before the box opens: failures queued meanwhile fall inside the gap.
        m_lastFailureBox = now;
        const QPointer<HxMasterConnectView> self(this);
        warningBox(this, tr("Connection Error"),
                   tr("Sorry, connection failed: no reply. You may try again later."),
                   QMessageBox::Ok, QMessageBox::NoButton);
        if (!self)
            return;
        // The gap counts anew from the closing of the box. The user may leave it open for longer
        // than the gap, and failures handled right after it would otherwise open the next one at
        // once.
        m_lastFailureBox = milliClock();
    }
    updateStates();
}

// Serves both the switch and the end of a connection. A local peer is disconnected through the
// socket itself; for any other peer the broker client unregisters the user.
void HxMasterConnectView::logOut()
{
    if (m_socket) {
        HxUdpServer *server = m_socket->udpServer();
        HxNetConnect *client = netConnect();
        // The broker client knows which peers are local; without one, the address decides.
        const auto *udpClient = dynamic_cast<HxUdpConnect *>(client);
        // Without a server there is no peer address to ask about, so the peer counts as not local
        // and the broker path is taken.
        const bool local = server
                           && (udpClient ? udpClient->isPrivateAddress(*server->peerAddress())
                                         : server->peerAddress()->isPrivate());
        if (local)
            m_socket->disconnectPeer(true);
        else if (client)
            client->unregisterUser();
    }
    updateStates();
    setStatusText(QStringLiteral("Not connected."));
}

void HxMasterConnectView::updateStates()
{
    // Null when the constructor returned early. The picture and both edits are created before the
    // switch, so this one test covers them too.
    if (!m_switch)
        return;
    HxNetConnect *client = netConnect();
    if (m_socket && m_socket->isConnected()) {
        m_shownConnected = true;
        m_picture->setPixmap(QPixmap(PictureFolder + m_connectedPicture));
        m_nameEdit->setText(client ? client->peerName() : QStringLiteral("???"));
        m_nameEdit->setEnabled(false);
        m_keyEdit->hide();
        m_switch->setDisplayState(true);
    } else {
        m_shownConnected = false;
        m_picture->setPixmap(QPixmap(PictureFolder + m_loginPicture));
        // Puts the user's own name back in place of the peer's name, which the field shows during
        // a connection.
        if (client)
            m_nameEdit->setText(client->userName());
        m_keyEdit->show();
        m_switch->setDisplayState(false);
    }
    // While a login waits for the broker or an attempt to reach the studio runs, a second
    // login would register again under it.
    m_attemptShown = isAttemptRunning();
    // Has to follow the assignment of m_shownConnected, which setControlsEnabled() reads for the
    // name field. m_attemptShown keeps the attempt state used here, so that timerEvent() can tell
    // when it changes.
    setControlsEnabled(!m_busy && !m_attemptShown);
    repaint();
}

// Compares the connection with what the view last showed, so pictures are loaded and the panel
// repainted on a change and not at each tick. A running attempt is compared in the same way, which
// unlocks the controls when it ends without a connection.
void HxMasterConnectView::timerEvent(QTimerEvent *event)
{
    // Ticks of other timers are ignored, and once the socket is gone there is nothing left to
    // follow.
    if (event->timerId() != m_timerId || !m_socket)
        return;
    const bool up = m_socket->isConnected();
    if (up && !m_shownConnected) {
        QString text = tr("Connected");
        if (HxNetConnect *client = netConnect()) {
            if (!client->peerName().isEmpty())
                text += tr(" to ") + client->peerName();
        }
        setStatusText(text);
        // Records the new state in m_shownConnected, so the next tick does not report the same
        // connection again.
        updateStates();
    } else if (!up && m_shownConnected) {
        setStatusText(QStringLiteral("Not connected."));
        updateStates();
    } else if (isAttemptRunning() != m_attemptShown) {
        updateStates();
    }
}
