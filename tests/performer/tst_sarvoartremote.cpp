/*
 * Tests a performer's audio process driven from afar: what it sends on connecting, which received
 * values it accepts, and how its timer carries out the rest. A RemoteSession joins a test engine,
 * a clock moved by hand and a process whose menus are answered in code; some tests add a fake
 * studio on a second loopback address. Packets come either through the real socket, where a test
 * must wait with the event loop running, or straight through deliver(), where the sender can be
 * chosen freely. Received values, requests, peaks and warnings are stored first and acted on in a
 * later timerEvent(), so a test must tick the process before it checks a result. Fast ticks and
 * slow steps differ only by how far the clock has moved.
 */
#include "core/hxconstants.h"
#include "core/hxlogger.h"
#include "core/hxwarningbox.h"
#include "core/qguicontrol.h"
#include "core/qguivalue.h"
#include "net/datagram/hxudpserver.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/menumessage.h"
#include "net/records/valuemessage.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/performerrig.h"

#include <QAction>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// The upper limit of each wait on sockets or queued events. A wait ends as soon as its condition
// holds, so a large value costs time only when a test fails.
constexpr int WaitMs = 10000;
using Request = SarvoArtAudioProcess::Request;

// Walks the menu depth first and leaves out separators and the entries that open submenus. A
// position in the result therefore counts only the items that can be chosen, across all levels,
// and that is the number menuChoice refers to.
void collectLeaves(QMenu *menu, QList<QAction *> *leaves)
{
    for (QAction *action : menu->actions()) {
        if (action->menu())
            collectLeaves(action->menu(), leaves);
        else if (!action->isSeparator())
            leaves->append(action);
    }
}

// The process with its menus answered by the test: each menu's items are kept and the item
// at menuChoice is chosen (-1 closes the menu).
class RemoteProbe : public SarvoArtAudioProcess
{
public:
    RemoteProbe(IHxCaptureDeviceEnumerator *cameras, const HxMediaSocket::NetConnectFactory &make,
                Clock clock)
        : SarvoArtAudioProcess(cameras, make, std::move(clock))
    {}
    using SarvoArtAudioProcess::raisePeak;

    // Keeps its value from one menu to the next, so a test sets it before each press.
    int menuChoice = -1;
    QList<QStringList> menusShown;
    // Becomes null by itself when the menu is deleted, which lets a test check that the menu was
    // freed without touching it.
    QPointer<QMenu> lastMenu;

protected:
    // Stands in for showing the menu, so no test waits for a click. The texts are recorded before
    // the choice is made, so a menu that is closed without a choice is still listed in menusShown.
    // A choice past the last item counts as closing the menu.
    QAction *execMenu(QMenu *menu) override
    {
        lastMenu = menu;
        QList<QAction *> leaves;
        collectLeaves(menu, &leaves);
        QStringList texts;
        for (const QAction *leaf : qAsConst(leaves))
            texts << leaf->text();
        menusShown << texts;
        return menuChoice >= 0 && menuChoice < leaves.size() ? leaves.at(menuChoice) : nullptr;
    }
};

// A bound control that remembers what it was last told to show.
class ShownControl : public QGuiControl
{
public:
    void showValue(double value) override { shown = value; }
    // Starts at a value that no test here sets, so a control that was never told anything cannot
    // pass for one that was.
    double shown = -1.0;
};

// Only the id and the value are filled in. The name and class keep their defaults, so a name seen
// in an echo must come from the process.
QByteArray valuePacket(quint32 id, double v)
{
    ValueMessage message;
    message.id = id;
    message.value = v;
    return markedPacket(message.toBytes());
}

// Reads everything the studio has received since its last clear(), in the order of arrival.
// Messages that do not parse are left out, so a count taken here covers readable values only.
QVector<ValueMessage> valuesOf(const FakeStudio &studio)
{
    QVector<ValueMessage> values;
    for (const QByteArray &bytes : studio.packetsOfType(MediaPacketType::ValueMessage)) {
        ValueMessage message;
        if (ValueMessage::read(bytes.constData(), bytes.size(), &message))
            values << message;
    }
    return values;
}

QVector<MenuMessage> menusOf(const FakeStudio &studio)
{
    QVector<MenuMessage> menus;
    for (const QByteArray &bytes : studio.packetsOfType(MediaPacketType::MenuMessage)) {
        MenuMessage message;
        if (MenuMessage::read(bytes.constData(), bytes.size(), &message))
            menus << message;
    }
    return menus;
}

// The engine, a performer process on a clock the test moves and, once connected, a fake
// studio on 127.0.0.2 that completed the handshake with it.
struct RemoteSession
{
    // Members are destroyed in reverse order: the process goes first, then the studio, while the
    // clock and the rig that the process was built on still exist. Keep the process last.
    PerformerRig rig;
    FakeClock clock;
    NetConnectStandIn *standIn = nullptr;
    std::unique_ptr<FakeStudio> studio;
    std::unique_ptr<RemoteProbe> process;

    void make()
    {
        process = std::make_unique<RemoteProbe>(&rig.cameras, NetConnectStandIn::factory(&standIn),
                                                clock.clock());
        // The first slow step is due at once: taken here, so that every later one is the
        // test's own.
        process->timerEvent(nullptr);
    }

    // The process and a studio that can reach it, not yet connected.
    void open()
    {
        make();
        // Port 0 lets the system pick a free port, so the number has to be read back with port().
        studio = std::make_unique<FakeStudio>(QStringLiteral("127.0.0.2"), 0);
        QVERIFY(studio->isBound());
        HxUdpServer *server = process->mediaSocket()->udpServer();
        server->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(
            server->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), studio->port()), {}));
        // The studio aims at its own port number on the other address: both ends use one number on
        // two loopback addresses.
        studio->setTarget(QStringLiteral("127.0.0.1"), studio->port());
    }

    // Runs the three-part greeting: the studio's hello, the process's "hello ok", then the
    // studio's "hello ok ok". The connection is awaited only after the third part. Failures here
    // do not stop the calling test, so callers check currentTestFailed().
    void connect()
    {
        open();
        // A failed QVERIFY returns only from open() itself. Without this check the lines below
        // could use a studio that never got its port.
        if (QTest::currentTestFailed())
            return;
        studio->sendText(QStringLiteral("hello version 28"), true);
        QTRY_VERIFY_WITH_TIMEOUT(studio->texts().contains(QStringLiteral("hello ok version 28")),
                                 WaitMs);
        studio->sendText(QStringLiteral("hello ok ok version 28"));
        QTRY_VERIFY_WITH_TIMEOUT(process->mediaSocket()->isConnected(), WaitMs);
    }

    HxHostAddress peer() const
    {
        return HxHostAddress(QStringLiteral("127.0.0.2"), studio->port());
    }

    // One packet as the media connection hands it over.
    void deliver(const QByteArray &packet, const HxHostAddress &sender)
    {
        // Header and body are read from the same bytes, so a test can alter the type or length in
        // the packet and have the process see it. The call runs on the test's thread and passes no
        // socket, so the sender is whatever the test claims.
        process->receivePacket(MediaPacketHeader::read(packet.constData()), packet.constData(),
                               sender);
    }

    // Moves the clock just past the slow interval, so exactly one tick is enough to run a slow
    // step, however recent the previous one was.
    void slowStep()
    {
        clock.advance(ArtistTimer::SlowStepMs + 1);
        process->timerEvent(nullptr);
    }

    // The name must be one the process knows, because the result is used at once. The same holds
    // for text().
    double value(const char *name) const
    {
        return process->valueByName(QLatin1String(name))->value();
    }
    QString text(const char *name) const
    {
        return process->valueByName(QLatin1String(name))->text();
    }
};

} // namespace

class tst_SarvoArtRemote : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name and runs the tests in the order declared. init() runs
    // before each test and also before each row of a table, which is why it has to know about
    // receiveTable.
    void initTestCase();
    void init();
    void connectSendsEightListsThenTwentyTwoValues();
    void studioVolumeEchoesAndMovesTheFader();
    void receiveTable_data();
    void receiveTable();
    void requestsApplyInOrderAndResendTheLists();
    void slowStepGateAndMeterDecay();
    void timeBufferMeterShowsTheStudioAudioAhead_data();
    void timeBufferMeterShowsTheStudioAudioAhead();
    void warningsShowOutsideTheTimerStep_data();
    void warningsShowOutsideTheTimerStep();
    void aTextOpenOrWaitingIsNotQueuedAgain();
    void aMinuteOfWrongVersionHellosAsksOnce();
    void sampleRateOnlyWhereTheDriverTakesIt();
    void menusChooseByPositionAndAreFreed();
    void disconnectSwitchesFxToNetOff();
    void cleanupTestCase();

private:
    // Removes its directory when destroyed, so it is a member and outlives the sessions that are
    // held below it.
    QTemporaryDir m_settingsDir;
    // The receive table shares one process that never connects (its first rows), then one
    // connected process (the others).
    std::unique_ptr<RemoteSession> m_connected;
    std::unique_ptr<RemoteSession> m_unconnected;
};

void tst_SarvoArtRemote::initTestCase()
{
    // The path must be set before a QSettings object is created, since existing objects keep their
    // old one. From here on the tests write to the temporary directory and not to the user's own
    // settings.
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    // A studio that stays silent too long ends its connection with a box: it must never
    // wait for a click here.
    setWarningBoxHook([](QWidget *, const QString &, const QString &, QMessageBox::StandardButtons,
                         QMessageBox::StandardButton) { return int(QMessageBox::Ok); });
}

void tst_SarvoArtRemote::init()
{
    // The engine's parts are process-wide singletons: two engines never live at once.
    if (qstrcmp(QTest::currentTestFunction(), "receiveTable") != 0) {
        // receiveTable is the exception because its rows share a session: dropping it here would
        // mean a new handshake for each row.
        m_connected.reset();
        m_unconnected.reset();
    }
    QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                       QLatin1String(HxConstants::OrganisationName),
                       QLatin1String(HxConstants::ApplicationName));
    // Each test and row starts with empty settings, so a choice stored by an earlier one cannot
    // change the defaults that are checked.
    settings.clear();
    settings.sync();
}

void tst_SarvoArtRemote::cleanupTestCase()
{
    // The sessions go while the box hook is still in place, so a box raised during their teardown
    // cannot wait for a click.
    m_connected.reset();
    m_unconnected.reset();
    setWarningBoxHook(WarningBoxHook());
}

void tst_SarvoArtRemote::connectSendsEightListsThenTwentyTwoValues()
{
    RemoteSession session;
    session.connect();
    QVERIFY(!QTest::currentTestFailed());
    // A value sent after the connection's own: once it is in, everything before it is.
    QGuiValue *marker = session.process->valueByName(QStringLiteral("HideView"));
    QTRY_VERIFY_WITH_TIMEOUT(valuesOf(*session.studio).size() >= 22, WaitMs);
    // The class 7 sets the marker apart from the connection's own values, which all carry class 0.
    // It is sent only after 22 values are in, so a further value from the connection would show up
    // in the count below.
    session.process->sendValue(marker, 7);
    QTRY_VERIFY_WITH_TIMEOUT(!valuesOf(*session.studio).isEmpty()
                                 && valuesOf(*session.studio).last().valueClass == 7,
                             WaitMs);

    // Keeps only the types of value and menu packets, so greeting texts and other traffic do not
    // disturb the positions.
    QVector<quint8> order;
    for (const QByteArray &message : session.studio->messages()) {
        const quint8 type = packetType(message);
        if (type == quint8(MediaPacketType::ValueMessage)
            || type == quint8(MediaPacketType::MenuMessage))
            order << type;
    }
    // Eight lists, 22 values and the marker make 31. One list or value more or less fails here,
    // before the positions are looked at.
    QCOMPARE(order.size(), 8 + 22 + 1);
    // Positions 0 to 7 must be menus, type 10, and positions 8 to 30 values, type 9. The plain
    // numbers pin what goes over the wire, so renumbering the enum fails the test.
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order.at(i), quint8(i < 8 ? 10 : 9));

    const QVector<MenuMessage> menus = menusOf(*session.studio);
    QCOMPARE(menus.size(), 8);
    const QList<quint32> menuIds{19, 20, 21, 23, 24, 25, 26, 43};
    const QStringList titles{"Audio Devices",  "Mic Input",      "Instr Input",  "Audio Outputs",
                             "Audio Upstream", "Video Upstream", "Video Device", "Channel Mode"};
    const QStringList inputs = session.rig.devices.allInputPortNames(1, {});
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(menus.at(i).id, menuIds.at(i));
        QCOMPARE(menus.at(i).title, titles.at(i));
    }
    QCOMPARE(menus.at(0).items, session.rig.system->driver()->driverNames());
    // The current field is an index into the items sent with it, so it is checked by looking up
    // the name and not by a fixed number.
    QCOMPARE(menus.at(0).items.at(menus.at(0).current), session.rig.system->driver()->driverName());
    QCOMPARE(menus.at(1).items, inputs);
    QCOMPARE(menus.at(1).items.at(menus.at(1).current), session.process->micInputName());
    QCOMPARE(menus.at(3).items, session.rig.devices.allOutputPortNames(1, {}));
    QCOMPARE(menus.at(4).items, QStringList({"128 kBit/sec", "192 kBit/sec", "256 kBit/sec",
                                             "320 kBit/sec", "384 kBit/sec"}));
    QCOMPARE(menus.at(4).current, quint16(0));
    QCOMPARE(menus.at(5).items.size(), 8);
    QCOMPARE(menus.at(5).items.first(), QStringLiteral("64 kBit/sec"));
    QCOMPARE(menus.at(5).current, quint16(2));
    QCOMPARE(menus.at(6).items, session.process->videoDeviceNames());
    QCOMPARE(menus.at(6).current, quint16(1));
    QCOMPARE(menus.at(7).items, QStringList({"Stereo", "Mono", "Dual Mono"}));

    const QVector<ValueMessage> values = valuesOf(*session.studio);
    QList<quint32> ids;
    // Stops at 22 to leave out the marker, which sits at index 22 with class 7.
    for (int i = 0; i < 22; ++i) {
        ids << values.at(i).id;
        QCOMPARE(values.at(i).valueClass, quint16(0));
        QGuiValue *sent = session.process->valueById(int(values.at(i).id));
        QCOMPARE(values.at(i).name, sent->name());
        // Compares with what the process holds now. This works only because nothing has changed
        // these values since they were sent.
        QCOMPARE(values.at(i).value, sent->value());
    }
    QList<quint32> expected;
    // Ids 0 to 18 are 19 values, and 35, 36 and 37 bring them to 22. The comparison also fixes
    // their order.
    for (quint32 id = 0; id <= 18; ++id)
        expected << id;
    expected << 35 << 36 << 37;
    QCOMPARE(ids, expected);
}

void tst_SarvoArtRemote::studioVolumeEchoesAndMovesTheFader()
{
    RemoteSession session;
    session.connect();
    QVERIFY(!QTest::currentTestFailed());
    // The values sent on connecting must be in before clear(), or a late one could be taken for
    // the echo. The volume among them has id 0 as well.
    QTRY_VERIFY_WITH_TIMEOUT(valuesOf(*session.studio).size() >= 22, WaitMs);
    // Declared after the session, so it is destroyed before the value it is bound to.
    ShownControl fader;
    fader.bind(session.process->valueByName(QStringLiteral("Volume")));
    session.studio->clear();

    // Goes through the real socket, so the value, the fader and the echo each have to be awaited.
    session.studio->send(valuePacket(0, 0.7));
    QTRY_COMPARE_WITH_TIMEOUT(session.value("Volume"), 0.7, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fader.shown, 0.7, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!valuesOf(*session.studio).isEmpty(), WaitMs);
    const ValueMessage echo = valuesOf(*session.studio).first();
    QCOMPARE(echo.id, quint32(0));
    QCOMPARE(echo.value, 0.7);
    QCOMPARE(echo.valueClass, quint16(0));
    QCOMPARE(echo.name, QStringLiteral("Volume"));

    // A meter goes to the studio as a meter.
    session.studio->clear();
    // The clear just above matters: first() would otherwise still be the volume's echo.
    session.process->valueByName(QStringLiteral("StudioMeter"))->setValue(0.3);
    QTRY_VERIFY_WITH_TIMEOUT(!valuesOf(*session.studio).isEmpty(), WaitMs);
    QCOMPARE(valuesOf(*session.studio).first().id, quint32(31));
    QCOMPARE(valuesOf(*session.studio).first().valueClass, quint16(5));
}

// The unconnected rows must stay together at the top. receiveTable drops one session when a row
// needs the other kind, so a row out of place would cost another handshake. Rows about indexes
// still watch Volume, to show that it stays untouched.
void tst_SarvoArtRemote::receiveTable_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("valueName"); // the value watched; it starts at 0.5
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("request"); // the request expected, or -1
    QTest::addColumn<int>("index");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto value = [](quint32 id, double v) {
        return valuePacket(id, v);
    };
    // A well-formed value body under the type byte of a menu, so the row depends on the type
    // alone.
    QByteArray wrongType = value(0, 0.7);
    wrongType[1] = char(MediaPacketType::MenuMessage);
    QByteArray shortLength = value(0, 0.7);
    // Only this byte changes. The array keeps its full size, so the row depends on what the header
    // claims and not on missing data.
    shortLength[2] = 19;

    QTest::newRow("beforeConnect") << value(0, 0.7) << "unconnected"
                                   << "Volume" << 0.5 << -1 << -1;
    // An index that arrives before the connection must not be kept as a request, or it would be
    // applied later.
    QTest::newRow("indexBeforeConnect") << value(24, 2.0) << "unconnected"
                                        << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("volume") << value(0, 0.7) << "peer"
                            << "Volume" << 0.7 << -1 << -1;
    // Huge but finite, so it is clamped to 1. Infinity, a few rows below, is dropped and leaves
    // the value at 0.5.
    QTest::newRow("volumeAbove1Clamps") << value(0, 1e300) << "peer"
                                        << "Volume" << 1.0 << -1 << -1;
    QTest::newRow("volumeBelow0Clamps") << value(0, -3.0) << "peer"
                                        << "Volume" << 0.0 << -1 << -1;
    // Meters have a wider range than the volume: 7.5 ends at 2 and not at 1.
    QTest::newRow("meterClampsAt2") << value(31, 7.5) << "peer"
                                    << "StudioMeter" << 2.0 << -1 << -1;
    // NaN compares false with both limits, so a plain clamp could let it through. It has to be
    // turned away before that.
    QTest::newRow("volumeNaN") << value(0, nan) << "peer"
                               << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("volumeInfinite") << value(0, inf) << "peer"
                                    << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("wrongType") << wrongType << "peer"
                               << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("shortLength") << shortLength << "peer"
                                 << "Volume" << 0.5 << -1 << -1;
    // As a signed 32-bit number this id is -1, so it shows that the id is not used as an index
    // after a conversion.
    QTest::newRow("idFFFFFFFF") << value(0xFFFFFFFF, 0.7) << "peer"
                                << "Volume" << 0.5 << -1 << -1;
    // The low 16 bits are 0, the id of Volume. An id cut to 16 bits would wrongly set the volume
    // to 0.7.
    QTest::newRow("idWithVolumeInLow16") << value(0x10000, 0.7) << "peer"
                                         << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("unknownId40") << value(40, 0.7) << "peer"
                                 << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("foreignHost") << value(0, 0.7) << "foreignHost"
                                 << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("foreignPort") << value(0, 0.7) << "foreignPort"
                                 << "Volume" << 0.5 << -1 << -1;
    // The fraction is cut off and not rounded: 2.9 asks for position 2, not 3.
    QTest::newRow("bitrate2.9") << value(24, 2.9) << "peer"
                                << "Volume" << 0.5 << int(Request::AudioBitrate) << 2;
    // Position 0 is a real request and must be told apart from -1, which means that none is
    // waiting.
    QTest::newRow("channelMode0") << value(43, 0.0) << "peer"
                                  << "Volume" << 0.5 << int(Request::ChannelMode) << 0;
    // Position 9 is accepted here even if there is no such device. Whether it exists is decided
    // when the slow step applies the request.
    QTest::newRow("videoDeviceBeyondList") << value(26, 9.0) << "peer"
                                           << "Volume" << 0.5 << int(Request::VideoDevice) << 9;
    QTest::newRow("indexNaN") << value(24, nan) << "peer"
                              << "Volume" << 0.5 << -1 << -1;
    // Converting a double beyond the range of int is undefined in C++, so such a value must be
    // dropped before the conversion.
    QTest::newRow("index1e300") << value(24, 1e300) << "peer"
                                << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("indexNegative") << value(20, -1.0) << "peer"
                                   << "Volume" << 0.5 << -1 << -1;
    // A whole number that an int holds easily, yet still dropped: there is a limit on positions
    // apart from the length of the list. Compare the 9 accepted for the video device.
    QTest::newRow("indexBeyondAnyList") << value(19, 65535.0) << "peer"
                                        << "Volume" << 0.5 << -1 << -1;
    QTest::newRow("indexForeign") << value(24, 2.0) << "foreignHost"
                                  << "Volume" << 0.5 << -1 << -1;
}

// Delivers one packet, ticks once, then checks the watched value and every kind of request. The
// request list is checked in full so that a packet cannot set off a second request unnoticed.
void tst_SarvoArtRemote::receiveTable()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, from);
    QFETCH(QString, valueName);
    QFETCH(double, expected);
    QFETCH(int, request);
    QFETCH(int, index);

    const bool unconnected = from == QLatin1String("unconnected");
    std::unique_ptr<RemoteSession> &kept = unconnected ? m_unconnected : m_connected;
    (unconnected ? m_connected : m_unconnected).reset();
    // The other kind of session was dropped just above, before this one is built, because two
    // engines must not live at once.
    if (!kept) {
        kept = std::make_unique<RemoteSession>();
        if (&kept == &m_connected)
            kept->connect();
        else
            kept->make();
        QVERIFY(!QTest::currentTestFailed());
    }
    RemoteSession &session = *kept;
    // Whatever an earlier row asked for is taken by a slow step.
    session.slowStep();
    // Set after the slow step and not before, since a slow step lowers the meters and one row
    // watches a meter.
    QGuiValue *watched = session.process->valueByName(valueName);
    watched->setValue(0.5);

    // Without a studio there is no port to ask for, so the packet just carries a fixed one.
    const quint16 port = session.studio ? session.studio->port() : 40000;
    HxHostAddress sender(QStringLiteral("127.0.0.2"), port);
    // Each foreign sender differs from the real one in one part only, host or port, so both parts
    // must be compared to turn both away.
    if (from == QLatin1String("foreignHost"))
        sender.setHost(QStringLiteral("127.0.0.3"));
    else if (from == QLatin1String("foreignPort"))
        sender.setPort(quint16(port + 1));
    session.deliver(packet, sender);

    // Values are set on the process's own thread, by its next tick.
    session.process->timerEvent(nullptr);
    // The clock has not moved since slowStep(), so this last tick was no slow step. A meter has
    // not fallen, and the requests are still waiting to be read.
    QCOMPARE(watched->value(), expected);
    for (int r = 0; r < int(Request::Count); ++r)
        QCOMPARE(session.process->requestedIndex(Request(r)), r == request ? index : -1);
}

void tst_SarvoArtRemote::requestsApplyInOrderAndResendTheLists()
{
    RemoteSession session;
    session.connect();
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY_WITH_TIMEOUT(valuesOf(*session.studio).size() >= 22, WaitMs);
    // Connecting may already have opened cameras, so only the difference counts later.
    const int camerasOpened = session.rig.cameras.created.size();
    session.studio->clear();

    // Sent in the reverse of the order the timer takes them.
    session.deliver(valuePacket(26, 5.0), session.peer());
    session.deliver(valuePacket(25, 3.0), session.peer());
    session.deliver(valuePacket(24, 2.0), session.peer());
    session.deliver(valuePacket(43, 1.0), session.peer());
    session.deliver(valuePacket(23, 7.0), session.peer()); // no such output: dropped
    // One slow step takes all the waiting requests, so the single step here is enough for four of
    // them.
    session.slowStep();
    for (int r = 0; r < int(Request::Count); ++r)
        QCOMPARE(session.process->requestedIndex(Request(r)), -1);

    QCOMPARE(session.process->channelMode(), SarvoArtAudioProcess::ChannelMode::Mono);
    // Position 2 of 128, 192, 256 gives 256 kBit/s.
    QCOMPARE(session.process->mediaSocket()->audioBitrate(), 256);
    QCOMPARE(session.process->mediaSocket()->videoBitrate(), 192);
    QCOMPARE(session.text("ChannelMode"), QStringLiteral("Mono"));
    QCOMPARE(session.text("ArtistAudioUpstream"), QStringLiteral("256 kBit/s"));
    QCOMPARE(session.text("ArtistVideoUpstream"), QStringLiteral("192 kBit/s"));
    // A device beyond the list: the label says so and no camera opens.
    QCOMPARE(session.process->currentVideoDevice(), 5);
    QCOMPARE(session.text("ArtistVideoDevice"), QStringLiteral("(No Video Device)"));
    QCOMPARE(session.rig.cameras.created.size(), camerasOpened);

    // Each applied request re-sent the eight lists: mode, audio rate, video rate, device.
    QTRY_VERIFY_WITH_TIMEOUT(menusOf(*session.studio).size() >= 32, WaitMs);
    const QVector<MenuMessage> menus = menusOf(*session.studio);
    // Four applied requests times eight lists make exactly 32. The dropped output must not have
    // sent a batch of its own, which would make 40.
    QCOMPARE(menus.size(), 32);
    // Batch b covers the messages b * 8 to b * 8 + 7. The result is -1 when the batch lacks the
    // id, which matches no expected position.
    const auto currentOf = [&menus](int batch, quint32 id) {
        for (int i = batch * 8; i < batch * 8 + 8; ++i) {
            if (menus.at(i).id == id)
                return int(menus.at(i).current);
        }
        return -1;
    };
    // The columns are ids 43, 24 and 25: mode, audio rate, video rate. In the first batch only the
    // mode has moved, to 1; the audio rate turns from 0 to 2 in the second and the video rate from
    // 2 to 3 in the third. The fourth leaves all three alone, as it belongs to the device. This
    // proves the order in which they are applied.
    const int expected[4][3] = {{1, 0, 2}, {1, 2, 2}, {1, 2, 3}, {1, 2, 3}};
    for (int batch = 0; batch < 4; ++batch) {
        QCOMPARE(currentOf(batch, 43), expected[batch][0]);
        QCOMPARE(currentOf(batch, 24), expected[batch][1]);
        QCOMPARE(currentOf(batch, 25), expected[batch][2]);
    }
    // Device 5 is not in the list, so the list points at position 0 although the process still
    // holds 5.
    QCOMPARE(currentOf(3, 26), 0);
}

void tst_SarvoArtRemote::slowStepGateAndMeterDecay()
{
    RemoteSession session;
    session.make();
    RemoteProbe *process = session.process.get();
    QGuiValue *meter = process->valueByName(QStringLiteral("ArtistMeter"));
    meter->setValue(1.0);
    std::int64_t last = 0;
    // Takes a time counted from the start and advances the clock by the difference from the last
    // call, so the times must not go backwards.
    const auto tickAt = [&session, &last](std::int64_t ms) {
        // Ticks 56 ms apart, counted from the first slow step taken by make().
        session.clock.advance(ms - last);
        last = ms;
        session.process->timerEvent(nullptr);
    };
    const auto near = [meter](double wanted) {
        return std::fabs(meter->value() - wanted) < 1e-5;
    };
    // With ticks at 0, 56, 112, 168 and 224 ms the slow step runs at 0, 112 and 224 ms.
    tickAt(56);
    // 56 ms after the last slow step is too early, so the meter has not moved. At 112 ms the step
    // is due, and the meter falls by 0.2.
    QVERIFY(near(1.0));
    tickAt(112);
    QVERIFY(near(0.8));
    tickAt(168);
    QVERIFY(near(0.8));
    tickAt(224);
    QVERIFY(near(0.6));
    // The fall goes on by 0.2 a step and stops at 0. The second 0.0 shows that it does not go
    // below.
    for (const double wanted : {0.4, 0.2, 0.0, 0.0}) {
        session.slowStep();
        QVERIFY2(near(wanted), qPrintable(QString::number(meter->value())));
    }

    // A peak of 2.5 is above the meter's range and shows as 2.
    process->raisePeak(SarvoArtAudioProcess::Peak::Artist, 2.5f);
    session.slowStep();
    QVERIFY(near(2.0));
    meter->setValue(1.0);
    process->raisePeak(SarvoArtAudioProcess::Peak::Artist, 1.5f);
    session.slowStep();
    // The peak is higher than the meter, so the meter jumps to 1.5 instead of falling from 1.0 to
    // 0.8.
    QVERIFY(near(1.5));
    // The peak was taken: the next step falls.
    session.slowStep();
    QVERIFY(near(1.3));

    // The master meter follows its own peak, and without a transport playing the buffer meter
    // stays empty.
    process->raisePeak(SarvoArtAudioProcess::Peak::Master, 0.9f);
    session.slowStep();
    // The peak is a float, and 0.9f is not exactly 0.9, so the values are compared with a
    // tolerance.
    QVERIFY(std::fabs(session.value("MasterMeter") - 0.9) < 1e-5);
    QCOMPARE(session.value("ArtistMeterTimeBuffer"), 0.0);
}

// While connected and playing, the buffer meter shows how far the studio's audio reaches
// ahead of the transport: full at half a second.
void tst_SarvoArtRemote::timeBufferMeterShowsTheStudioAudioAhead_data()
{
    QTest::addColumn<double>("aheadSeconds");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<double>("shown");
    QTest::newRow("quarterSecond") << 0.25 << true << 0.5;
    QTest::newRow("tenthOfASecond") << 0.1 << true << 0.2;
    QTest::newRow("twoSecondsIsFull") << 2.0 << true << 1.0;
    QTest::newRow("atTheTransport") << 0.0 << true << 0.0;
    // The audio lies as far ahead as in the first row, but the transport stands still, so the
    // meter stays at 0.
    QTest::newRow("stopped") << 0.25 << false << 0.0;
}

void tst_SarvoArtRemote::timeBufferMeterShowsTheStudioAudioAhead()
{
    QFETCH(double, aheadSeconds);
    QFETCH(bool, playing);
    QFETCH(double, shown);
    RemoteSession session;
    session.connect();
    const double rate = session.rig.system->sampleRate();
    if (playing)
        session.rig.transport.start(0.0);
    // The transport must be started before its position is read, since the audio is placed
    // relative to it.
    const std::int64_t position = session.rig.transport.samplePosition();
    // One silent sample, used for both channels, is enough: the meter depends on where the audio
    // ends and not on its content.
    float sample = 0.0f;
    float *planes[] = {&sample, &sample};
    QVERIFY(session.process->receiveSide()->audioTimeBuffer()->write(
        planes, 2, 1, std::uint32_t(position + std::int64_t(aheadSeconds * rate))));
    // The meter is worked out in the slow step. At 48000 Hz, for example, 0.25 s ahead is 12000
    // samples, half of the 24000 that fill it, so it shows 0.5. The tolerance of 0.001 equals half
    // a millisecond of audio.
    session.slowStep();
    QVERIFY2(std::fabs(session.value("ArtistMeterTimeBuffer") - shown) < 1e-3,
             qPrintable(QString::number(session.value("ArtistMeterTimeBuffer"))));
}

void tst_SarvoArtRemote::warningsShowOutsideTheTimerStep_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<QStringList>("shown");

    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QStringLiteral("warning %1").arg(i);
    // Ten waiting texts are shown one by one, but with eleven only the newest is left. The two
    // rows pin the limit from both sides.
    QTest::newRow("tenInOrder") << 10 << ten;
    QTest::newRow("elevenCollapse") << 11 << QStringList{QStringLiteral("warning 11")};
    QTest::newRow("one") << 1 << QStringList{QStringLiteral("warning 1")};
}

void tst_SarvoArtRemote::warningsShowOutsideTheTimerStep()
{
    QFETCH(int, queued);
    QFETCH(QStringList, shown);
    RemoteSession session;
    session.make();
    QStringList boxes;
    QStringList titles;
    const WarningBoxHook previous = setWarningBoxHook(
        [&boxes, &titles](QWidget *, const QString &title, const QString &text,
                          QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            titles << title;
            boxes << text;
            return int(QMessageBox::Ok);
        });
    // Queued from a network thread, as the connection does.
    std::thread network([&session, queued] {
        for (int i = 1; i <= queued; ++i)
            session.process->showMessage(QStringLiteral("warning %1").arg(i));
    });
    // Joining before the step makes sure that all the texts are queued, so a single slow step sees
    // the full number.
    network.join();

    session.slowStep();
    // The step itself must not open a box, because a box would hold up the timer until it is
    // closed. The wait below runs the event loop, and that is where the boxes appear.
    QVERIFY(boxes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(boxes, shown, WaitMs);
    for (const QString &title : qAsConst(titles))
        QCOMPARE(title, QStringLiteral("Veltra Orvo Performer Warning"));
    // Taken: nothing is shown twice.
    session.slowStep();
    QCoreApplication::processEvents();
    QCOMPARE(boxes, shown);
    setWarningBoxHook(previous);
}

// The person leaves a box open while the connection repeats itself: the same text, waiting
// or open, is not lined up again; another text is, once.
void tst_SarvoArtRemote::aTextOpenOrWaitingIsNotQueuedAgain()
{
    RemoteSession session;
    session.make();
    const QString same = QStringLiteral("same");
    const QString other = QStringLiteral("other");
    QStringList boxes;
    const WarningBoxHook previous
        = setWarningBoxHook([&](QWidget *, const QString &, const QString &text,
                                QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              boxes << text;
              // This code runs while the first box counts as open. In the first round "same" is
              // refused because it is open, while "other" is queued; in the next two rounds both
              // are refused. Doing this only for the first box matters, since the second would
              // otherwise queue "same" again.
              if (boxes.size() == 1) {
                  for (int i = 0; i < 3; ++i) {
                      session.process->showMessage(same);
                      session.process->showMessage(other);
                      session.slowStep();
                  }
              }
              return int(QMessageBox::Ok);
          });
    // Takes the hook out however the test ends, also when a failed check returns early. The hook
    // refers to local variables and must not outlive them.
    const auto restore = qScopeGuard([&previous] { setWarningBoxHook(previous); });
    // The second call finds the text already waiting, so a single box comes of the two.
    session.process->showMessage(same);
    session.process->showMessage(same);
    session.slowStep();
    QTRY_COMPARE_WITH_TIMEOUT(boxes, (QStringList{same, other}), WaitMs);
    // One more step and one more round of events give a wrongly queued text the chance to appear
    // before the final check.
    session.slowStep();
    QCoreApplication::processEvents();
    QCOMPARE(boxes, (QStringList{same, other}));
}

// A studio of another version calls every five seconds for a minute, and the person closes
// each box at once: they are asked once.
void tst_SarvoArtRemote::aMinuteOfWrongVersionHellosAsksOnce()
{
    RemoteSession session;
    // Opened but not connected: the greeting itself is what this test repeats, with version 27
    // where connect() sends 28.
    session.open();
    if (QTest::currentTestFailed())
        return;
    HxMediaSocket *socket = session.process->mediaSocket();
    // The log is the test's only sign that a hello was handled, since the second and later ones
    // show no box.
    socket->setLogEnabled(true);
    HxLogger *logger = socket->logger();
    QVERIFY(logger);
    int boxes = 0;
    const WarningBoxHook previous
        = setWarningBoxHook([&boxes](QWidget *, const QString &, const QString &,
                                     QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              ++boxes;
              return int(QMessageBox::Ok);
          });
    const auto restore = qScopeGuard([&previous] { setWarningBoxHook(previous); });
    // Flushes before counting, so lines still held back by the logger are included.
    const auto heard = [logger] {
        logger->flush();
        return logger->toPlainText().count(QStringLiteral("HxMediaSocket: message wrong version"));
    };
    // 13 calls have 12 gaps of 5 seconds between them, which makes the full minute.
    constexpr int Calls = 13;
    constexpr int GapMs = 5000;
    for (int call = 1; call <= Calls; ++call) {
        session.studio->sendText(QStringLiteral("hello version 27"));
        // Waits until this hello has been logged before the clock moves, so that each call is
        // handled at its own time and none are bunched together.
        QTRY_COMPARE_WITH_TIMEOUT(heard(), call, WaitMs);
        session.clock.advance(GapMs);
        session.slowStep();
        QCoreApplication::processEvents();
    }
    QCOMPARE(boxes, 1);
}

void tst_SarvoArtRemote::sampleRateOnlyWhereTheDriverTakesIt()
{
    RemoteSession session;
    session.make();
    // The cast is unchecked: the rig's driver must be a LatentAudio.
    auto *driver = static_cast<LatentAudio *>(session.rig.driver());
    HxAudioSys *system = session.rig.system.get();
    RemoteProbe *process = session.process.get();
    // The engine may have set a rate while starting, so later checks count from here.
    const int changesBefore = driver->rateChanges;

    // Reported on the audio thread; the next tick sets it.
    std::thread audio([process] { process->remoteSampleRate(44100.0); });
    audio.join();
    process->timerEvent(nullptr);
    QCOMPARE(system->sampleRate(), 44100.0);
    QCOMPARE(driver->rateChanges, changesBefore + 1);

    // A rate the driver lists but refuses is tried once, however often it is reported.
    driver->refusedRate = 96000.0;
    for (int i = 0; i < 5; ++i) {
        process->remoteSampleRate(96000.0);
        process->timerEvent(nullptr);
    }
    // The counter includes refused attempts: 44100 was the first, and the five reports of 96000
    // add only one. The system's rate stays at 44100 because the driver refused.
    QCOMPARE(driver->rateChanges, changesBefore + 2);
    QCOMPARE(system->sampleRate(), 44100.0);

    // Rates the driver does not offer, and no number at all, are never tried.
    for (const double rate : {47000.0, std::numeric_limits<double>::quiet_NaN(), -48000.0}) {
        process->remoteSampleRate(rate);
        process->timerEvent(nullptr);
    }
    QCOMPARE(driver->rateChanges, changesBefore + 2);
    QCOMPARE(system->sampleRate(), 44100.0);

    // A new connection may try it again.
    process->peerDisconnected();
    process->remoteSampleRate(96000.0);
    process->timerEvent(nullptr);
    // The driver still refuses 96000, so the count rises by one only because disconnecting cleared
    // the memory of the earlier refusal.
    QCOMPARE(driver->rateChanges, changesBefore + 3);
}

void tst_SarvoArtRemote::menusChooseByPositionAndAreFreed()
{
    RemoteSession session;
    session.make();
    RemoteProbe *process = session.process.get();
    // Setting the value to 1 acts as pressing the button. The menu is opened, answered and deleted
    // inside setValue(), so when it returns the button is back at 0 and the menu is gone.
    const auto press = [process](const char *name, int choice) {
        process->menuChoice = choice;
        process->valueByName(QLatin1String(name))->setValue(1.0);
        QCOMPARE(process->valueByName(QLatin1String(name))->value(), 0.0);
        QVERIFY(process->lastMenu.isNull());
    };

    press("ChannelMode", 2);
    QCOMPARE(process->menusShown.last(), QStringList({"Stereo", "Mono", "Dual Mono"}));
    QCOMPARE(process->channelMode(), SarvoArtAudioProcess::ChannelMode::DualMono);
    QCOMPARE(session.text("ChannelMode"), QStringLiteral("Dual Mono"));

    press("ArtistAudioUpstream", 2);
    QCOMPARE(process->menusShown.last(), SarvoArtAudioProcess::bitrateList(true));
    QCOMPARE(process->mediaSocket()->audioBitrate(), 256);
    QCOMPARE(session.text("ArtistAudioUpstream"), QStringLiteral("256 kBit/s"));
    // Closed without a choice: nothing changes.
    press("ArtistVideoUpstream", -1);
    QCOMPARE(process->mediaSocket()->videoBitrate(), 128);
    QCOMPARE(session.text("ArtistVideoUpstream"), QStringLiteral("128 kBit/s"));

    const QStringList inputs = session.rig.devices.allInputPortNames(1, {});
    QVERIFY(inputs.size() >= 2);
    // Kept so that its address can be compared later: choosing the input already in use must not
    // replace the bus.
    HxAudioProcess *micBus = process->micBus();
    // Closed without a choice, just to learn what is offered. The menu may order the inputs
    // differently from the device list, so the two are compared as sets and positions are looked
    // up in the offered order.
    press("MicInput", -1);
    const QStringList offered = process->menusShown.last();
    QCOMPARE(QSet<QString>(offered.begin(), offered.end()),
             QSet<QString>(inputs.begin(), inputs.end()));
    // The input already in use: nothing changes.
    press("MicInput", int(offered.indexOf(inputs.at(0))));
    QCOMPARE(process->micInputName(), inputs.at(0));
    QCOMPARE(process->micBus(), micBus);
    press("MicInput", int(offered.indexOf(inputs.at(1))));
    QCOMPARE(process->micInputName(), inputs.at(1));
    QCOMPARE(session.text("MicInput"), session.rig.devices.stripDeviceName(inputs.at(1)));

    // Another driver: after the next tick both inputs sit on its first input.
    const QStringList drivers = session.rig.system->driver()->driverNames();
    // If there were no such driver this would be -1, which closes the menu, and the check of the
    // driver's name below would fail.
    const int beta = int(drivers.indexOf(QStringLiteral("Beta")));
    press("AudioDevice", beta);
    QCOMPARE(process->menusShown.last(), drivers);
    QCOMPARE(session.rig.system->driver()->driverName(), QStringLiteral("Beta"));
    QCOMPARE(session.text("AudioDevice"), QStringLiteral("Beta"));
    process->timerEvent(nullptr);
    // Read again, because the names fetched earlier belong to the previous driver.
    const QStringList newInputs = session.rig.devices.allInputPortNames(1, {});
    QCOMPARE(process->micInputName(), newInputs.first());
    QCOMPARE(process->instrumentInputName(), newInputs.first());
    QCOMPARE(session.text("InstrInput"), session.rig.devices.stripDeviceName(newInputs.first()));

    press("ArtistVideoDevice", 1);
    QCOMPARE(process->currentVideoDevice(), 1);
    QCOMPARE(session.text("ArtistVideoDevice"), QStringLiteral("Desk Camera"));
}

void tst_SarvoArtRemote::disconnectSwitchesFxToNetOff()
{
    RemoteSession session;
    session.make();
    QGuiValue *fxToNet = session.process->valueByName(QStringLiteral("FxToNet"));
    ShownControl button;
    // Bound before the value is switched on, so the button follows both the switching on and the
    // switching off.
    button.bind(fxToNet);
    fxToNet->setValue(1.0);
    QCOMPARE(button.shown, 1.0);
    // From a network thread: carried out on the process's own.
    std::thread network([&session] { session.process->peerDisconnected(); });
    network.join();
    // The other thread has ended, but the change is made by the process's own thread, so the event
    // loop has to run before the value drops.
    QTRY_COMPARE_WITH_TIMEOUT(fxToNet->value(), 0.0, WaitMs);
    QCOMPARE(button.shown, 0.0);
}

// The menus need a QApplication, which this macro creates when the widgets module is in use. The
// moc file has to be included below it because the test class, with its Q_OBJECT, is declared in a
// source file and not in a header.
QTEST_MAIN(tst_SarvoArtRemote)
#include "tst_sarvoartremote.moc"
