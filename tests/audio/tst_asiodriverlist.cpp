/*
 * Tests how audio drivers are found in a registry, offered to a host under shortened names, and
 * opened, switched and closed. A DriverRig supplies the registry and the class factory; a test
 * fills it first and only then constructs an AsioDriverList on both. The list and the free asio
 * functions share one current driver: loading through the list sets it, and a failed asioInit or
 * an asioExit clears it in the list too. The objects the rig hands back let a test choose how a
 * driver behaves and see whether it is live.
 */
#include "tests/shared/driverrig.h"

#include <QTest>

#include <cstring>

class tst_AsioDriverList : public QObject
{
    Q_OBJECT

private slots:
    void skipsBrokenEntries_data();
    void skipsBrokenEntries();
    void invalidClassIdIsListedButNotCreated();
    void longNamesAreShortened();
    void namesAreCutBetweenCharacters_data();
    void namesAreCutBetweenCharacters();
    void sharedShortNamePicksFirst();
    void hostCallsWithoutDriver();
    void openDriverErrors();
    void failedSwitchReopensPrevious();
    void failedInitLeavesNothingOpen();
};

// Each row names one way to damage a registration and the driver names that must still be listed,
// in order.
void tst_AsioDriverList::skipsBrokenEntries_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("expected");
    const QStringList good{QStringLiteral("Good")};
    // Nothing is added for this row, so the list has to cope with a registry that holds no drivers
    // at all.
    QTest::newRow("noDriversKey") << "noDriversKey" << QStringList();
    QTest::newRow("missingClassId") << "missingClassId" << good;
    QTest::newRow("missingServerFile") << "missingServerFile" << good;
    QTest::newRow("classIdNotRegistered") << "classIdNotRegistered" << good;
    QTest::newRow("unopenableKey") << "unopenableKey" << good;
    // A missing description is no reason to skip the entry: it is listed under the name of its
    // registry key.
    QTest::newRow("noDescriptionUsesKeyName")
        << "noDescription" << QStringList{QStringLiteral("Good"), QStringLiteral("KeyName")};
}

// Puts one damaged entry beside a working one and builds the list, so a fault that also hid the
// working neighbour would show as a missing "Good".
void tst_AsioDriverList::skipsBrokenEntries()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, expected);
    using Root = HxRegistry::Root;
    DriverRig rig;
    if (fault != QLatin1String("noDriversKey"))
        rig.add(QStringLiteral("Good"));
    const QString broken = DriverRig::driversKey(QStringLiteral("KeyName"));
    const QString id = QUuid::createUuid().toString();
    const QString server = QStringLiteral("clsid\\") + id + QStringLiteral("\\InprocServer32");
    // The running test program serves as the server file, because it is a path sure to exist on
    // disk.
    const QString exe = QCoreApplication::applicationFilePath();
    if (fault == QLatin1String("missingClassId")) {
        rig.registry.setValue(Root::LocalMachine, broken, QStringLiteral("description"), "X");
    } else if (fault == QLatin1String("missingServerFile")) {
        // The class id does lead to a server path here, but no file exists at that path.
        rig.registry.setValue(Root::LocalMachine, broken, QStringLiteral("clsid"), id);
        rig.registry.setValue(Root::ClassesRoot, server, QString(), exe + ".missing");
    } else if (fault == QLatin1String("classIdNotRegistered")) {
        // Nothing is written under ClassesRoot, so the class id leads nowhere.
        rig.registry.setValue(Root::LocalMachine, broken, QStringLiteral("clsid"), id);
    } else if (fault == QLatin1String("unopenableKey")) {
        // Class id and server file are both in order, as in the noDescription row. Only the
        // refusal to open the key can keep this entry out.
        rig.registry.setValue(Root::LocalMachine, broken, QStringLiteral("clsid"), id);
        rig.registry.setValue(Root::ClassesRoot, server, QString(), exe);
        rig.registry.setUnopenable(Root::LocalMachine, broken);
    } else if (fault == QLatin1String("noDescription")) {
        // Upper-case class id text: the lookup ignores case.
        rig.registry.setValue(Root::LocalMachine, broken, QStringLiteral("clsid"), id.toUpper());
        rig.registry.setValue(Root::ClassesRoot, server, QString(), exe);
    }
    AsioDriverList list(rig.registry, rig.factory);
    QStringList names;
    for (int i = 0; i < list.count(); ++i) {
        // Indices follow the position in the list, so a skipped entry leaves no gap in the
        // numbering.
        QCOMPARE(list.entry(i)->index, i);
        names << QString::fromLatin1(list.entry(i)->name);
    }
    QCOMPARE(names, expected);
    // Building the list opens no driver.
    QCOMPARE(list.currentIndex(), -1);
}

// Listing needs only a class id text that leads to an existing server file. The text is parsed as
// well, and one that is no UUID leaves a null classId, so the failure comes when the driver is
// opened, by index or by name.
void tst_AsioDriverList::invalidClassIdIsListedButNotCreated()
{
    using Root = HxRegistry::Root;
    DriverRig rig;
    const QString text = QStringLiteral("not-a-class-id");
    rig.registry.setValue(Root::LocalMachine, DriverRig::driversKey("Odd"), "clsid", text);
    rig.registry.setValue(Root::ClassesRoot, "clsid\\" + text + "\\InprocServer32", QString(),
                          QCoreApplication::applicationFilePath());
    AsioDriverList list(rig.registry, rig.factory);
    QCOMPARE(list.count(), 1);
    QVERIFY(list.entry(0)->classId.isNull());
    IHxAudioDriver *current = nullptr;
    QCOMPARE(list.openDriver(0, &current), HxClassFactory::ClassNotRegistered);
    QVERIFY(!current);
    QVERIFY(!list.loadDriver("Odd"));
    QCOMPARE(list.currentIndex(), -1);
}

void tst_AsioDriverList::longNamesAreShortened()
{
    DriverRig rig;
    // Forty characters fit the stored name but not the shortened one that driverNames hands out,
    // so this entry shows the difference between the two.
    const QString forty = QString(40, QLatin1Char('a'));
    rig.add(forty, QStringLiteral("k1"));
    rig.add(QString(200, QLatin1Char('b')), QStringLiteral("k2"));
    // 200 bytes of two-byte characters: the stored name ends before the one that would
    // straddle its last byte.
    rig.add(QString::fromUtf8("\xC3\xA9").repeated(100), QStringLiteral("k3"));
    AsioDriverList list(rig.registry, rig.factory);
    // The stored name holds at most 127 bytes before its terminator; the 200 given here are cut.
    QCOMPARE(int(std::strlen(list.entry(1)->name)), 127);
    // 63 characters take 126 bytes. A 64th would end at byte 128, one past the limit.
    QCOMPARE(QString::fromLocal8Bit(list.entry(2)->name),
             QString::fromUtf8("\xC3\xA9").repeated(63));

    char storage[2][64];
    char *names[2] = {storage[0], storage[1]};
    // The second argument is the number of slots: three drivers exist, two are filled, and the
    // return value is the number written.
    QCOMPARE(list.driverNames(names, 2), 2);
    // 28 bytes of the name, three dots and the terminator make 32 bytes.
    QCOMPARE(QByteArray(names[0]), QByteArray(28, 'a') + "...");
    QCOMPARE(list.driverNames(names, 1), 1);

    char exact[41];
    // driverName takes the size of the destination. 41 bytes hold all forty characters and the
    // terminator, so nothing is shortened.
    QCOMPARE(list.driverName(0, exact, 41), 0);
    QCOMPARE(QByteArray(exact), forty.toLatin1());
    QCOMPARE(list.driverName(0, nullptr, 32), AsioListResult::MissingArgument);
    QCOMPARE(list.driverName(5, exact, 32), AsioListResult::NotFound);

    // loadDriver compares with the shortened name, the one a host was given. The full forty
    // characters therefore match nothing.
    QVERIFY(!list.loadDriver(forty.toLatin1().constData()));
    QVERIFY(list.loadDriver((QByteArray(28, 'a') + "...").constData()));
    QCOMPARE(list.currentIndex(), 0);
}

// A name of more than 31 bytes is cut to at most 28 bytes plus "...", and the cut never splits a
// character. The rows place characters of two, three and four bytes on and across that limit.
void tst_AsioDriverList::namesAreCutBetweenCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("offered");
    const QString e = QString::fromUtf8("\xC3\xA9");            // two bytes
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");     // three
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // four
    QTest::newRow("twoByteEndsAtLimit") << e.repeated(20) << e.repeated(14) + "...";
    // One byte and 13 characters make 27 bytes; a 14th character would end at 29, so it is dropped
    // whole.
    QTest::newRow("twoByteAcrossLimit") << "a" + e.repeated(20) << "a" + e.repeated(13) + "...";
    // Nine characters take 27 bytes and a tenth would end at 30.
    QTest::newRow("threeByteAcrossLimit") << euro.repeated(15) << euro.repeated(9) + "...";
    QTest::newRow("fourByteEndsAtLimit") << face.repeated(10) << face.repeated(7) + "...";
    // Two bytes and six characters make 26; a seventh would end at 30.
    QTest::newRow("fourByteAcrossLimit")
        << "ab" + face.repeated(10) << "ab" + face.repeated(6) + "...";
    // 30 bytes are within the 31 available, so no dots are added.
    QTest::newRow("fitsWhole") << e.repeated(15) << e.repeated(15);
    QTest::newRow("plain") << QString(40, QLatin1Char('a'))
                           << QString(28, QLatin1Char('a')) + "...";
}

// The offered name must also work on the way back: what driverNames wrote is passed to loadDriver
// unchanged and has to find the same entry.
void tst_AsioDriverList::namesAreCutBetweenCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, offered);
    DriverRig rig;
    rig.add(name, QStringLiteral("k1"));
    AsioDriverList list(rig.registry, rig.factory);
    char storage[64];
    char *names[1] = {storage};
    QCOMPARE(list.driverNames(names, 1), 1);
    QCOMPARE(QString::fromLocal8Bit(names[0]), offered);
    QVERIFY(list.loadDriver(names[0]));
    QCOMPARE(list.currentIndex(), 0);
}

void tst_AsioDriverList::sharedShortNamePicksFirst()
{
    DriverRig rig;
    // Thirty equal characters reach past the 28 that are kept, so the different endings are lost
    // and both drivers are offered under one name.
    const QString stem = QString(30, QLatin1Char('x'));
    auto first = rig.add(stem + "-one", QStringLiteral("k1"));
    auto second = rig.add(stem + "-two", QStringLiteral("k2"));
    AsioDriverList list(rig.registry, rig.factory);
    QVERIFY(list.loadDriver((QByteArray(28, 'x') + "...").constData()));
    QCOMPARE(list.currentIndex(), 0);
    // Only by index can the second one be chosen.
    QVERIFY(list.loadDriverAt(1));
    QCOMPARE(list.currentIndex(), 1);
    // Switching releases the driver that was open before: only the second one is still live.
    QVERIFY(second->live);
    QVERIFY(!first->live);
}

// With no driver open the calls below return -1000, except asioExit, which succeeds. Outputs are
// seeded with nonzero values first, so that a cleared one can be told from one never written.
void tst_AsioDriverList::hostCallsWithoutDriver()
{
    QVERIFY(!asioCurrentDriver());
    HxDriverInfo info;
    info.driverVersion = 7;
    QCOMPARE(asioInit(&info), -1000);
    QCOMPARE(QByteArray(info.name), QByteArray("No ASIO Driver"));
    QCOMPARE(info.driverVersion, 0);
    QCOMPARE(asioExit(), 0);
    QCOMPARE(asioStart(), -1000);
    QCOMPARE(asioStop(), -1000);
    int a = 5, b = 5, c = 5, d = 5;
    QCOMPARE(asioGetChannels(&a, &b), -1000);
    QCOMPARE(a + b, 0);
    a = b = 5;
    QCOMPARE(asioGetLatencies(&a, &b), -1000);
    QCOMPARE(a + b, 0);
    a = b = 5;
    QCOMPARE(asioGetBufferSize(&a, &b, &c, &d), -1000);
    QCOMPARE(a + b + c + d, 0);
    QCOMPARE(asioCanSampleRate(48000.0), -1000);
    double rate = 12.0;
    QCOMPARE(asioGetSampleRate(&rate), -1000);
    // The rate is not cleared like the other outputs; the caller's value stays.
    QCOMPARE(rate, 12.0);
    QCOMPARE(asioSetSampleRate(48000.0), -1000);
    HxClockSource sources[2];
    // The count goes in as the capacity of the array and comes back as the number of sources, here
    // none.
    a = 2;
    QCOMPARE(asioGetClockSources(sources, &a), -1000);
    QCOMPARE(a, 0);
    QCOMPARE(asioSetClockSource(0), -1000);
    HxWide64 position{1, 2};
    HxWide64 time{3, 4};
    QCOMPARE(asioGetSamplePosition(&position, &time), -1000);
    // Position is left as it was. The first member is the high half, so {1, 2} reads as
    // 4294967298.
    QCOMPARE(hxWideValue(position), (std::uint64_t(1) << 32) | 2);
    HxChannelInfo channel;
    channel.sampleType = 19;
    QCOMPARE(asioGetChannelInfo(&channel), -1000);
    QCOMPARE(channel.channelGroup, -1);
    QCOMPARE(channel.sampleType, 0);
    QCOMPARE(QByteArray(channel.name), QByteArray("None"));
    int dummy = 0;
    HxBufferInfo buffers[2];
    // One pointer is set in each element, in a different half, so clearing only the first element
    // or only one half would be noticed.
    buffers[0].buffers[0] = buffers[1].buffers[1] = &dummy;
    QCOMPARE(asioCreateBuffers(buffers, 2, 64, nullptr), -1000);
    QVERIFY(!buffers[0].buffers[0] && !buffers[1].buffers[1]);
    QCOMPARE(asioDisposeBuffers(), -1000);
    QCOMPARE(asioControlPanel(), -1000);
    QCOMPARE(asioOutputReady(), -1000);
}

void tst_AsioDriverList::openDriverErrors()
{
    DriverRig rig;
    rig.add(QStringLiteral("A"));
    AsioDriverList list(rig.registry, rig.factory);
    IHxAudioDriver *current = nullptr;
    QCOMPARE(list.openDriver(0, nullptr), AsioListResult::MissingArgument);
    QCOMPARE(list.openDriver(3, &current), AsioListResult::NotFound);
    QCOMPARE(list.openDriver(0, &current), 0);
    QVERIFY(current);
    // An entry opened once refuses a second open until it is closed.
    QCOMPARE(list.openDriver(0, &current), AsioListResult::AlreadyOpen);
    QCOMPARE(list.closeDriver(0), 0);
    // Closing an index outside the list counts as success, whereas opening one gives NotFound.
    QCOMPARE(list.closeDriver(9), 0);
}

// Creating B fails, and the list must then go back to A instead of leaving the host with no
// driver.
void tst_AsioDriverList::failedSwitchReopensPrevious()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    rig.addFailing(QStringLiteral("B"), -1234);
    AsioDriverList list(rig.registry, rig.factory);
    QVERIFY(list.loadDriver("A"));
    QVERIFY(!list.loadDriver("B"));
    QCOMPARE(list.currentIndex(), 0);
    // One creation for the first load and one for the reopening after B failed.
    QCOMPARE(a->created, 2);
    QVERIFY(a->live);
    // The host functions must see the reopened instance, not the one from before the switch.
    QCOMPARE(asioCurrentDriver(), static_cast<IHxAudioDriver *>(a->live));
    QVERIFY(!list.loadDriver("missing"));
    QCOMPARE(list.currentIndex(), 0);
    list.unloadCurrentDriver();
    QVERIFY(!asioCurrentDriver());
}

// Loading succeeds and only asioInit fails. That failure has to release the driver, clear the
// list's entry and index, and hand the driver's own text to the host.
void tst_AsioDriverList::failedInitLeavesNothingOpen()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->initResult = false;
    a->errorText = "device unplugged";
    AsioDriverList list(rig.registry, rig.factory);
    QVERIFY(list.loadDriverAt(0));
    HxDriverInfo info;
    QCOMPARE(asioInit(&info), -1000);
    QCOMPARE(QByteArray(info.errorMessage), QByteArray("device unplugged"));
    QCOMPARE(list.currentIndex(), -1);
    QVERIFY(!list.entry(0)->driver);
    QVERIFY(!asioCurrentDriver());
    QVERIFY(!a->live);
    // Not "already open": the entry can be opened again.
    QVERIFY(list.loadDriverAt(0));
    // The driver is already loaded at this point: the result is looked up when asioInit runs.
    a->initResult = true;
    QCOMPARE(asioInit(&info), 0);
    QCOMPARE(QByteArray(info.name), QByteArray("A"));
    // The same info still holds the text of the failed attempt, so success must overwrite it.
    QCOMPARE(QByteArray(info.errorMessage), QByteArray("No ASIO Driver Error"));
    QCOMPARE(asioExit(), 0);
    QCOMPARE(list.currentIndex(), -1);
}

// Runs with a QCoreApplication, which applicationFilePath in the tests above depends on; no GUI is
// needed.
QTEST_GUILESS_MAIN(tst_AsioDriverList)
#include "tst_asiodriverlist.moc"
