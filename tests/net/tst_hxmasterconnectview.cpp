#include "core/hxlogger.h"
#include "gui/hxqlineedit.h"
#include "gui/qguionoffbutton.h"
#include "net/broker/hxmasterconnectview.h"
#include "net/broker/hxudpconnect.h"
#include "net/connection/hxmediasocket.h"
#include "net/datagram/hxudpserver.h"
#include "tests/shared/brokerfakes.h"
#include "tests/shared/mediasocketfakes.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QValidator>

#include <memory>

namespace {

const QString Local = QStringLiteral("127.0.0.1");
const QString BrokerHost = QStringLiteral("127.0.0.2");
const QString StudioHost = QStringLiteral("127.0.0.3");
constexpr quint32 StudioIpv4 = 0x7F000003;
const QString KeyText = QStringLiteral(
    "The Key you entered is invalid. It must contain 2 numbers with a space (blank) in "
    "between. The numbers must have 3 to 5 digits each, and there must be no other "
    "characters leading or trailing the Key.");
const QString LocalText
    = QStringLiteral("Sorry, local connections are not supported by this version.");
constexpr int WaitMs = 10000;
const QString NoBrokerText
    = QStringLiteral("No broker host set: add net/brokerHost to the settings file.");

// The status line's label in its strip.
QLabel *statusLabel(const QWidget &strip)
{
    return strip.findChild<QLabel *>();
}

// The text a label's tooltip shows, or empty when it has none. Markup in it must be the
// tooltip's own: outside text inside reads as the characters it is.
QString tooltipText(const QLabel &label)
{
    const QString tip = label.toolTip();
    if (tip.isEmpty() || !Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The label shows all of whole or, when it is wider than the label, its beginning with an
// ellipsis that ends inside the label; a cut text's tooltip is the whole text.
void verifyShownWithin(const QLabel &label, const QString &whole, bool cut)
{
    const QString shown = label.text();
    QVERIFY2(label.fontMetrics().horizontalAdvance(shown) <= label.contentsRect().width(),
             qPrintable(shown));
    if (!cut) {
        QCOMPARE(shown, whole);
        QCOMPARE(label.toolTip(), QString());
        return;
    }
    QVERIFY2(shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)),
             qPrintable(shown));
    QVERIFY(shown.size() < whole.size());
    QCOMPARE(tooltipText(label), whole);
}

// A login view in a window over a real media connection, its warning boxes recorded instead
// of shown.
struct ViewRig
{
    ViewRig()
    {
        socket = std::make_unique<HxMediaSocket>(&owner);
        socket->udpServer()->setLocalAddress(QHostAddress(Local));
        window = new QWidget;
        view = new HxMasterConnectView(socket.get(), window, &strip, QStringLiteral("switch.png"),
                                       QStringLiteral("loginBack.png"),
                                       QStringLiteral("connectBack.png"));
        const auto edits = view->findChildren<HxQLineEdit *>();
        nameEdit = edits.value(0);
        keyEdit = edits.value(1);
        button = view->findChild<QGuiOnOffButton *>();
    }
    ~ViewRig()
    {
        delete window;
        socket.reset();
    }

    void useBroker(const QString &password = QStringLiteral("pass"))
    {
        view->setServerAddresses(HxHostAddress(BrokerHost, broker.port()), HxHostAddress(), 51113);
        view->setBrokerPassword(password);
    }
    void login(const QString &name, const QString &key)
    {
        nameEdit->setText(name);
        keyEdit->setText(key);
        view->loginClicked();
    }
    HxUdpConnect *client() const { return dynamic_cast<HxUdpConnect *>(socket->netConnect()); }

    BoxRecorder recorder;
    QStringList &boxes = recorder.boxes;
    QWidget strip;
    RecordingOwner owner;
    FakeBroker broker{BrokerHost};
    std::unique_ptr<HxMediaSocket> socket;
    // Owned by the window, which a test may close and delete at any point.
    QPointer<QWidget> window;
    QPointer<HxMasterConnectView> view;
    QPointer<HxQLineEdit> nameEdit;
    QPointer<HxQLineEdit> keyEdit;
    QPointer<QGuiOnOffButton> button;
};

} // namespace

class tst_HxMasterConnectView : public QObject
{
    Q_OBJECT

private slots:
    void keyTable_data();
    void keyTable();
    void validatorRefusesSpecialCharacters();
    void registrationTexts_data();
    void registrationTexts();
    void connectionTexts_data();
    void connectionTexts();
    void settingsGiveTheAddresses();
    void controlsDisabledWhileWaiting();
    void oneBoxForRepeatedFailures();
    void localPeerLogsOutWithoutTheBroker();
    void closedDuringReplyWait_data();
    void closedDuringReplyWait();
    void studioNamesArePlainText_data();
    void studioNamesArePlainText();
    void longStatusIsCutAndLoggedWhole_data();
    void longStatusIsCutAndLoggedWhole();
    void returnInTheEdits_data();
    void returnInTheEdits();
    void firstEmptyEditHasFocus_data();
    void firstEmptyEditHasFocus();
    void secondLoginDuringAttemptIsSilent();
};

void tst_HxMasterConnectView::keyTable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("status");
    QTest::newRow("threeAndThree") << QStringLiteral("123 456") << NoBrokerText;
    QTest::newRow("fiveAndThree") << QStringLiteral("12345 678") << NoBrokerText;
    QTest::newRow("firstRunTwo") << QStringLiteral("12 456") << KeyText;
    QTest::newRow("secondRunTwo") << QStringLiteral("123 45") << KeyText;
    QTest::newRow("firstRunSix") << QStringLiteral("123456 789") << KeyText;
    QTest::newRow("secondRunSix") << QStringLiteral("123 456789") << KeyText;
    QTest::newRow("twoBlanks") << QStringLiteral("123  456") << KeyText;
    QTest::newRow("leadingBlank") << QStringLiteral(" 123 456") << KeyText;
    QTest::newRow("trailingBlank") << QStringLiteral("123 456 ") << KeyText;
    QTest::newRow("hyphen") << QStringLiteral("123-456") << KeyText;
    QTest::newRow("oneRun") << QStringLiteral("123456") << KeyText;
    QTest::newRow("arabicIndicDigits")
        << QString::fromUtf8("\u0661\u0662\u0663 \u0664\u0665\u0666") << KeyText;
    QTest::newRow("fullwidthDigits") << QString::fromUtf8("\uff11\uff12\uff13 456") << KeyText;
    QTest::newRow("privateTen") << QStringLiteral("10.1.2.3") << LocalText;
    QTest::newRow("privateClassC") << QStringLiteral("192.168.0.5") << LocalText;
}

void tst_HxMasterConnectView::keyTable()
{
    QFETCH(QString, key);
    QFETCH(QString, status);
    ViewRig rig;
    QVERIFY(rig.keyEdit && rig.button);
    rig.login(QStringLiteral("anna"), key);
    QCOMPARE(rig.view->statusText(), status);
    // The missing broker is told in the status line alone; every refusal also in a box.
    if (status == NoBrokerText)
        QVERIFY(rig.boxes.isEmpty());
    else
        QCOMPARE(rig.boxes, QStringList{QStringLiteral("Connection Error: ") + status});
    QVERIFY(!rig.socket->netConnect()->isRegistered());
    QVERIFY(rig.broker.packets().isEmpty());
}

void tst_HxMasterConnectView::validatorRefusesSpecialCharacters()
{
    ViewRig rig;
    for (HxQLineEdit *edit : {rig.nameEdit, rig.keyEdit}) {
        const QString forbidden = QStringLiteral("\\$&#><?!/;%@~|\"'{}[]+=*");
        QCOMPARE(forbidden.size(), 23);
        for (const QChar ch : forbidden) {
            QString text = QStringLiteral("ab") + ch;
            int pos = 0;
            QCOMPARE(edit->validator()->validate(text, pos), QValidator::Invalid);
        }
        QString plain = QStringLiteral("Anna 123-456");
        int pos = 0;
        QCOMPARE(edit->validator()->validate(plain, pos), QValidator::Acceptable);
    }
    QCOMPARE(rig.nameEdit->maxLength(), 40);
    QCOMPARE(rig.keyEdit->maxLength(), 16);
}

void tst_HxMasterConnectView::registrationTexts_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<QString>("text");
    QTest::newRow("128") << 128 << QStringLiteral("Registration failed");
    QTest::newRow("129") << 129 << QStringLiteral("You are already in a session.");
    QTest::newRow("131") << 131
                         << QStringLiteral("Sorry, you are not authorized to establish a "
                                           "connection (check your account and password).");
    QTest::newRow("137") << 137
                         << QStringLiteral(
                                "Cannot open socket. Probably another program or plugin is "
                                "already using the port. You may try to close all other "
                                "applications and try again.");
    QTest::newRow("133") << 133 << QStringLiteral("Unknown error");
    QTest::newRow("unexpected") << 50 << QStringLiteral("Server not responding");
}

void tst_HxMasterConnectView::registrationTexts()
{
    QFETCH(int, reply);
    QFETCH(QString, text);
    ViewRig rig;
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        return brokerType(request) == 1 ? brokerReply(reply, 1) : QByteArray();
    };
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    QCOMPARE(rig.view->statusText(), text);
    QCOMPARE(rig.boxes, QStringList{QStringLiteral("Connection Error: ") + text});
    QCOMPARE(rig.broker.packetsOfType(2).size(), 0);
}

void tst_HxMasterConnectView::connectionTexts_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unregisters");
    QTest::newRow("128") << 128 << QStringLiteral("Studio with Key 123 456 is not logged in!")
                         << true;
    QTest::newRow("129") << 129 << QStringLiteral("You are already in a session") << false;
    QTest::newRow("130") << 130
                         << QStringLiteral("Sorry, you can not connect within your local "
                                           "network.")
                         << true;
    QTest::newRow("131") << 131
                         << QStringLiteral("Sorry, you are not authorized to establish a "
                                           "connection (check your account).")
                         << true;
    QTest::newRow("134") << 134 << QStringLiteral("Unknown error") << false;
    QTest::newRow("unknownType") << 50 << QStringLiteral("Unknown server reply") << false;
    QTest::newRow("ok") << 127 << QStringLiteral("Logged in. Connecting...") << false;
}

void tst_HxMasterConnectView::connectionTexts()
{
    QFETCH(int, reply);
    QFETCH(QString, text);
    QFETCH(bool, unregisters);
    ViewRig rig;
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == 1 || type == 8)
            return brokerReply(127, type);
        return type == 2 ? brokerReply(reply, 2) : QByteArray();
    };
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    QCOMPARE(rig.view->statusText(), text);
    if (reply == 127)
        QVERIFY(rig.boxes.isEmpty());
    else
        QCOMPARE(rig.boxes, QStringList{QStringLiteral("Connection Error: ") + text});
    QCOMPARE(rig.socket->netConnect()->isRegistered(), !unregisters);
    QTRY_COMPARE(rig.broker.packetsOfType(8).size(), unregisters ? 1 : 0);
    // The password went to the broker alone: never into a status text or a box.
    QVERIFY(!rig.view->statusText().contains(QStringLiteral("pass")));
}

void tst_HxMasterConnectView::settingsGiveTheAddresses()
{
    ViewRig rig;
    const QString file = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                             .filePath(QStringLiteral("connectview.ini"));
    QFile::remove(file);
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("net/brokerHost"), BrokerHost);
        settings.setValue(QStringLiteral("net/brokerPassword"), QStringLiteral("word"));
        settings.setValue(QStringLiteral("net/localAddress"), Local);
    }
    QSettings settings(file, QSettings::IniFormat);
    rig.view->loadSettings(settings);
    // The broker's port is fixed; a fake on it answers what reaches it.
    auto fixed = std::make_unique<QUdpSocket>();
    if (!fixed->bind(QHostAddress(BrokerHost), ConnectViewSettings::BrokerPort))
        QSKIP("the broker's port is taken on this machine");
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    QTRY_VERIFY(fixed->hasPendingDatagrams());
    QByteArray request(fixed->pendingDatagramSize(), '\0');
    fixed->readDatagram(request.data(), request.size());
    QCOMPARE(brokerType(request), quint8(1));
    QCOMPARE(request.mid(128, 4), QByteArray("word"));
    QCOMPARE(rig.view->statusText(), QStringLiteral("Server not responding"));
}

void tst_HxMasterConnectView::controlsDisabledWhileWaiting()
{
    ViewRig rig;
    rig.useBroker();
    bool disabledDuringWait = false;
    rig.broker.answer = [&](const QByteArray &request) {
        disabledDuringWait
            = !rig.button->isEnabled() && !rig.keyEdit->isEnabled() && !rig.nameEdit->isEnabled();
        // A second click while the broker is awaited changes nothing.
        rig.view->loginClicked();
        return brokerReply(128, brokerType(request));
    };
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    QVERIFY(disabledDuringWait);
    QCOMPARE(rig.broker.packets().size(), 1);
    QVERIFY(rig.button->isEnabled() && rig.keyEdit->isEnabled() && rig.nameEdit->isEnabled());
}

void tst_HxMasterConnectView::oneBoxForRepeatedFailures()
{
    ViewRig rig;
    auto *client = dynamic_cast<HxUdpConnect *>(rig.socket->netConnect());
    QVERIFY(client);
    // Logins before the failure must not multiply its delivery.
    rig.useBroker();
    rig.broker.answer = [](const QByteArray &request) {
        return brokerType(request) == 1 ? brokerReply(128, 1) : QByteArray();
    };
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    rig.boxes.clear();
    for (int i = 0; i < 3; ++i)
        emit client->connectionFailed();
    const QString failure = QStringLiteral(
        "Connection Error: Sorry, connection failed: no reply. You may try again later.");
    QTRY_COMPARE(rig.boxes, QStringList{failure});
    QCoreApplication::processEvents();
    QCOMPARE(rig.boxes, QStringList{failure});
    QCOMPARE(rig.view->statusText(), QStringLiteral("Not connected."));
}

void tst_HxMasterConnectView::localPeerLogsOutWithoutTheBroker()
{
    ViewRig rig;
    FakeStudio studio(StudioHost, 0);
    QVERIFY(studio.isBound());
    studio.answerHandshake = true;
    const quint16 studioPort = studio.port();
    // Only loopback may be used, so the studio's loopback address stands for a local one.
    rig.client()->setPrivateCheck(
        [](const HxHostAddress &address) { return address.host() == StudioHost; });
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == 2)
            return sessionIdPacket(StudioIpv4, studioPort, studioPort, QStringLiteral("Studio A"));
        return type == 1 || type == 8 ? brokerReply(127, type) : QByteArray();
    };
    rig.window->show();
    rig.nameEdit->setText(QStringLiteral("anna"));
    rig.keyEdit->setText(QStringLiteral("123 456"));
    QTest::mouseClick(rig.button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.view->statusText(), QStringLiteral("Connected to Studio A"),
                              WaitMs);
    HxLogger *logger = rig.socket->logger();
    QVERIFY(logger);
    // The view keeps the log window hidden; shown, it takes the lines it holds back.
    logger->show();
    QTRY_VERIFY_WITH_TIMEOUT((logger->flush(), logger->toPlainText().contains(QStringLiteral(
                                                   "HxUdpConnect: Local connection established."))),
                             WaitMs);
    QCOMPARE(rig.nameEdit->text(), QStringLiteral("Studio A"));
    QVERIFY(!rig.nameEdit->isEnabled());

    // The switch while connected ends the connection with notice to the studio, and the
    // registration stays.
    QTest::mouseClick(rig.button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(studio.texts().contains(QStringLiteral("disconnect")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.socket->isConnected(), WaitMs);
    QCOMPARE(rig.view->statusText(), QStringLiteral("Not connected."));
    QVERIFY(rig.client()->isRegistered());
    QVERIFY(rig.boxes.isEmpty());
    // An unregister now shows what the broker heard before it: nothing of the connection.
    rig.client()->unregisterUser();
    QTRY_COMPARE_WITH_TIMEOUT(rig.broker.packetsOfType(8).size(), 1, WaitMs);
    QCOMPARE(rig.broker.packetsOfType(4).size(), 0);
    QCOMPARE(rig.broker.packetsOfType(5).size(), 0);
}

void tst_HxMasterConnectView::closedDuringReplyWait_data()
{
    QTest::addColumn<int>("awaited");
    QTest::addColumn<QString>("closing");
    for (int awaited : {1, 2}) {
        const QString request = awaited == 1 ? QStringLiteral("register") : QStringLiteral("start");
        for (const char *closing : {"closeWindow", "deleteWindow", "deleteView", "deleteMedia"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1_%2").arg(closing, request)))
                << awaited << QString::fromLatin1(closing);
        }
    }
}

// The window may go while the view waits for the broker (the wait keeps events flowing):
// nothing of it may be touched afterwards, and the login goes no further.
void tst_HxMasterConnectView::closedDuringReplyWait()
{
    QFETCH(int, awaited);
    QFETCH(QString, closing);
    ViewRig rig;
    FakeStudio studio(StudioHost, 0);
    QVERIFY(studio.isBound());
    const quint16 studioPort = studio.port();
    rig.window->setAttribute(Qt::WA_DeleteOnClose);
    rig.window->show();
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == awaited) {
            if (closing == QLatin1String("closeWindow"))
                rig.window->close();
            else if (closing == QLatin1String("deleteWindow"))
                delete rig.window;
            else if (closing == QLatin1String("deleteView"))
                delete rig.view;
            else
                rig.socket.reset();
        }
        // The reply still comes, after the close.
        if (type == 2)
            return sessionIdPacket(StudioIpv4, studioPort, studioPort, QStringLiteral("Studio A"));
        return type == 1 || type == 8 ? brokerReply(127, type) : QByteArray();
    };
    rig.nameEdit->setText(QStringLiteral("anna"));
    rig.keyEdit->setText(QStringLiteral("123 456"));
    // The press runs the login; the release goes only to a switch that is still there.
    QTest::mousePress(rig.button.data(), Qt::LeftButton);
    if (rig.button)
        QTest::mouseRelease(rig.button.data(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.view || closing == QLatin1String("deleteMedia"), WaitMs);
    QCOMPARE(!rig.window, closing.endsWith(QLatin1String("Window")));
    QVERIFY(rig.boxes.isEmpty());

    if (closing == QLatin1String("deleteMedia")) {
        // The view stays, usable and inert.
        QVERIFY(rig.view && rig.button->isEnabled() && rig.keyEdit->isEnabled());
        rig.view->loginClicked();
        rig.view->logOut();
        QCOMPARE(rig.view->statusText(), QStringLiteral("Not connected."));
        QCOMPARE(rig.broker.packetsOfType(awaited).size(), 1);
        return;
    }
    // A login whose view went before the start request sends none. A closed window goes
    // at the event loop's pleasure, before or after that request.
    if (closing != QLatin1String("closeWindow"))
        QCOMPARE(rig.broker.packetsOfType(2).size(), awaited == 2 ? 1 : 0);
    QVERIFY(rig.socket->netConnect()->isRegistered());
}

void tst_HxMasterConnectView::studioNamesArePlainText_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("bold") << QStringLiteral("<b>Studio</b>");
    QTest::newRow("image") << QStringLiteral("<img src=/dev/zero>");
    QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc/passwd\">Studio</a>");
    QTest::newRow("entity") << QStringLiteral("R&amp;D &lt;studio&gt;");
    // The longest name the broker's field holds.
    QTest::newRow("name63") << QStringLiteral("<i>") + QString(56, QLatin1Char('x'))
                                   + QStringLiteral("</i>");
    QTest::newRow("controls") << QStringLiteral("Stu\x01dio\x1b[1m\tB\x7f");
    // A line break would push "Connected to" out of the one-line label and show the rest.
    QTest::newRow("newline") << QStringLiteral("Studio\nNot connected.");
    QTest::newRow("carriageReturn") << QStringLiteral("Studio\r\nLogged in.");
    QTest::newRow("nextLine") << QString::fromLatin1("Studio\x85Logged in.");
    // Placeholders of a format: the name is never one.
    QTest::newRow("placeholders") << QStringLiteral("Studio %1 %2 %n %L1 %99");
}

// The studio's name comes from the broker: the status line and the log show its characters,
// whatever markup or format they spell, on one line.
void tst_HxMasterConnectView::studioNamesArePlainText()
{
    QFETCH(QString, name);
    QCOMPARE(name.toLatin1().size() < 64, true);
    // Control characters show as replacement characters.
    QString shown = name;
    for (QChar &ch : shown) {
        if (ch.category() == QChar::Other_Control)
            ch = QChar::ReplacementCharacter;
    }
    ViewRig rig;
    // Wide enough for the longest name, and shown, so that the label lays out and paints
    // what it is given.
    rig.strip.resize(1200, 24);
    rig.view->setStatusGeometry(QRect(8, -2, 1184, 24));
    rig.strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.strip));
    FakeStudio studio(StudioHost, 0);
    QVERIFY(studio.isBound());
    studio.answerHandshake = true;
    const quint16 studioPort = studio.port();
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == 2)
            return sessionIdPacket(StudioIpv4, studioPort, studioPort, name);
        return type == 1 || type == 8 ? brokerReply(127, type) : QByteArray();
    };
    HxLogger *logger = rig.socket->logger();
    QVERIFY(logger);
    logger->show();
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    const QString status = QStringLiteral("Connected to ") + shown;
    QTRY_COMPARE_WITH_TIMEOUT(rig.view->statusText(), status, WaitMs);
    QLabel *label = statusLabel(rig.strip);
    QVERIFY(label);
    QCOMPARE(label->text(), status);
    // The characters the label lays out: markup taken as such would leave others (the tags
    // gone, an image one placeholder character), and would load its image here.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSelection(0, status.size());
    QCOMPARE(label->selectedText(), status);
    QVERIFY(rig.boxes.isEmpty());
    // Too narrow for it, the line shows the name's beginning; the tooltip, read as markup,
    // still shows the name's characters.
    rig.view->setStatusGeometry(
        QRect(8, 0, label->fontMetrics().horizontalAdvance(status) / 2, rig.strip.height()));
    verifyShownWithin(*label, status, true);
    // The log keeps one line per entry, with the name as it came.
    const QString entry = QStringLiteral("HxUdpConnect: Connection request, name: ") + shown
                          + QStringLiteral(" ip: ");
    QTRY_VERIFY_WITH_TIMEOUT((logger->flush(), logger->toPlainText().contains(entry)), WaitMs);
    rig.client()->unregisterUser();
}

void tst_HxMasterConnectView::longStatusIsCutAndLoggedWhole_data()
{
    QTest::addColumn<int>("registration");
    QTest::addColumn<int>("connection");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("logged");
    // A registration failure is logged as it comes, cut or not.
    QTest::newRow("registrationCut") << 137 << 0 << 150 << true << 1;
    QTest::newRow("registrationWhole") << 137 << 0 << 2000 << false << 1;
    // A failed request for the studio is logged only when the line cannot show it whole.
    QTest::newRow("connectionCut") << 127 << 128 << 150 << true << 1;
    QTest::newRow("connectionWhole") << 127 << 128 << 2000 << false << 0;
}

// A status text wider than its line is cut with an ellipsis inside the line, never drawn
// past it over the label beside it; the whole text is the line's tooltip and is in the log,
// once.
void tst_HxMasterConnectView::longStatusIsCutAndLoggedWhole()
{
    QFETCH(int, registration);
    QFETCH(int, connection);
    QFETCH(int, width);
    QFETCH(bool, cut);
    QFETCH(int, logged);
    ViewRig rig;
    rig.strip.resize(width + 16, 20);
    rig.view->setStatusGeometry(QRect(8, -2, width, 20));
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == 1)
            return brokerReply(registration, 1);
        if (type == 2)
            return brokerReply(connection, 2);
        return type == 8 ? brokerReply(127, 8) : QByteArray();
    };
    HxLogger *logger = rig.socket->logger();
    QVERIFY(logger);
    logger->show();
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    const QString whole = rig.view->statusText();
    QCOMPARE(rig.boxes, QStringList{QStringLiteral("Connection Error: ") + whole});
    QLabel *label = statusLabel(rig.strip);
    QVERIFY(label);
    verifyShownWithin(*label, whole, cut);
    logger->flush();
    const QStringList lines = logger->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines
                 .filter(QRegularExpression(QStringLiteral(": ") + QRegularExpression::escape(whole)
                                            + QStringLiteral("$")))
                 .size(),
             logged);
}

void tst_HxMasterConnectView::returnInTheEdits_data()
{
    QTest::addColumn<bool>("inKeyEdit");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<bool>("logsIn");
    QTest::newRow("nameWithoutKeyFocusesKey") << false << "anna"
                                              << ""
                                              << "key" << false;
    QTest::newRow("nameWithKeyLogsIn") << false << "anna"
                                       << "123 456"
                                       << "" << true;
    QTest::newRow("keyWithoutNameFocusesName") << true << ""
                                               << "123 456"
                                               << "name" << false;
    QTest::newRow("keyBothEmptyFocusesName") << true << ""
                                             << ""
                                             << "name" << false;
    QTest::newRow("keyWithNameLogsIn") << true << "anna"
                                       << "123 456"
                                       << "" << true;
}

void tst_HxMasterConnectView::returnInTheEdits()
{
    QFETCH(bool, inKeyEdit);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(QString, focused);
    QFETCH(bool, logsIn);
    ViewRig rig;
    rig.useBroker();
    rig.broker.answer = [](const QByteArray &request) {
        return brokerType(request) == 1 ? brokerReply(128, 1) : QByteArray();
    };
    rig.nameEdit->setText(name);
    rig.keyEdit->setText(key);
    // Focus on the other edit first, so that a move is seen.
    HxQLineEdit *edit = inKeyEdit ? rig.keyEdit : rig.nameEdit;
    HxQLineEdit *other = inKeyEdit ? rig.nameEdit : rig.keyEdit;
    other->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_Return);
    if (logsIn) {
        QCOMPARE(rig.broker.packetsOfType(1).size(), 1);
        QCOMPARE(rig.view->statusText(), QStringLiteral("Registration failed"));
        return;
    }
    QCOMPARE(rig.window->focusWidget(),
             focused == QLatin1String("key") ? rig.keyEdit.data() : rig.nameEdit.data());
    QVERIFY(rig.boxes.isEmpty());
    QVERIFY(rig.broker.packets().isEmpty());
}

void tst_HxMasterConnectView::firstEmptyEditHasFocus_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("focused");
    QTest::newRow("noNameYet") << ""
                               << "name";
    QTest::newRow("nameKnown") << "anna"
                               << "key";
}

void tst_HxMasterConnectView::firstEmptyEditHasFocus()
{
    QFETCH(QString, userName);
    QFETCH(QString, focused);
    ViewRig rig;
    rig.client()->setUserName(userName);
    QWidget window;
    auto *view = new HxMasterConnectView(
        rig.socket.get(), &window, nullptr, QStringLiteral("switch.png"),
        QStringLiteral("loginBack.png"), QStringLiteral("connectBack.png"));
    const auto edits = view->findChildren<HxQLineEdit *>();
    QCOMPARE(edits.size(), 2);
    QCOMPARE(edits[0]->text(), userName);
    QCOMPARE(window.focusWidget(), focused == QLatin1String("name") ? edits[0] : edits[1]);
}

// While the broker client tries to reach the studio the switch is off limits, and a login
// that comes anyway (the attempt already runs) is refused without a word.
void tst_HxMasterConnectView::secondLoginDuringAttemptIsSilent()
{
    ViewRig rig;
    FakeStudio studio(StudioHost, 0);
    QVERIFY(studio.isBound());
    const quint16 studioPort = studio.port();
    rig.useBroker();
    rig.broker.answer = [&](const QByteArray &request) {
        const int type = brokerType(request);
        if (type == 2)
            return sessionIdPacket(StudioIpv4, studioPort, studioPort, QStringLiteral("Studio A"));
        return type == 1 || type == 8 ? brokerReply(127, type) : QByteArray();
    };
    rig.login(QStringLiteral("anna"), QStringLiteral("123 456"));
    const QString connecting = QStringLiteral("Logged in. Connecting...");
    QCOMPARE(rig.view->statusText(), connecting);
    QVERIFY(rig.client()->isConnecting());
    QVERIFY(!rig.button->isEnabled());
    QVERIFY(!rig.nameEdit->isEnabled() && !rig.keyEdit->isEnabled());

    rig.view->loginClicked();
    QVERIFY(rig.boxes.isEmpty());
    QCOMPARE(rig.view->statusText(), connecting);
    QCOMPARE(rig.broker.packetsOfType(1).size(), 1);
    QCOMPARE(rig.broker.packetsOfType(2).size(), 1);
    QVERIFY(rig.client()->isConnecting());

    // The attempt's end gives the controls back.
    rig.client()->unregisterUser();
    QTRY_VERIFY_WITH_TIMEOUT(rig.button->isEnabled() && rig.keyEdit->isEnabled(), WaitMs);
}

QTEST_MAIN(tst_HxMasterConnectView)
#include "tst_hxmasterconnectview.moc"
