#include "tests/shared/childsignal.h"
#include "tests/shared/unwritablepath.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

// Each case runs the program's entry in a child process with its own temporary folder,
// which also keys the single-instance guard.
class tst_Main : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exitCodes_data();
    void exitCodes();
    void guardNotTaken_data();
    void guardNotTaken();
    void staleGuardDoesNotBlock();
    void stopSignalClosesCleanly_data();
    void stopSignalClosesCleanly();
    void stopEndsWhenSettingsCannotBeSaved_data();
    void stopEndsWhenSettingsCannotBeSaved();
    void windowTellsOnceThatSettingsCannotBeSaved_data();
    void windowTellsOnceThatSettingsCannotBeSaved();

private:
    // The settings file of the case; an unwritable one's guard goes into guard.
    QString makeSettings(const QString &fixture, std::unique_ptr<UnwritablePath> *guard);
    static void addUnwritableRows();
    // The disk is full for the program once it holds its guard in the "diskFull" case.
    static QString diskFullFrom(const QString &fixture);
    // diskFullFrom: when the child's disk becomes full (main_child.cpp), empty for never.
    QProcess *start(const QString &mode,
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel,
                    const QString &diskFullFrom = QString());
    static bool waitForWindow(QProcess *process);
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void tst_Main::init()
{
    m_processes.clear();
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
}

QProcess *tst_Main::start(const QString &mode, QProcess::ProcessChannelMode channels,
                          const QString &diskFullFrom)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), m_tmp->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_tmp->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_tmp->path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_tmp->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!diskFullFrom.isEmpty())
        env.insert(QStringLiteral("VO_CHILD_DISK_FULL"), diskFullFrom);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(channels);
    process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/tst_main_child"),
                   {mode});
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool tst_Main::waitForWindow(QProcess *process)
{
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains("window\n") && !deadline.hasExpired()) {
        if (!process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        out += process->readAllStandardOutput();
    }
    return out.contains("window\n");
}

void tst_Main::exitCodes_data()
{
    const QString failedBox = QStringLiteral(
        "box|Failed|Veltra Orvo Performer could not load an ASIO audio driver. Please make sure "
        "that an audio device is connected. The software will be closed now.<CR>If you still can "
        "not run the software, please get in contact with the support group.|1024\n");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("boxes");
    QTest::addColumn<bool>("window");
    QTest::newRow("normalQuit") << "quit" << 7 << QString() << true;
    QTest::newRow("noDriver") << "nodriver" << 0 << failedBox << false;
    QTest::newRow("noWindow") << "nowindow" << -1 << QString() << false;
    QTest::newRow("lookFails") << "lookfails" << 0 << QString() << false;
}

void tst_Main::exitCodes()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, boxes);
    QFETCH(bool, window);
    QProcess *child = start(mode);
    QVERIFY(child->waitForFinished(60000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), exitCode & 0xff);
    const QString out = QString::fromLocal8Bit(child->readAllStandardOutput());
    QString seenBoxes;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("box|")))
            seenBoxes += line + QLatin1Char('\n');
    }
    QCOMPARE(seenBoxes, boxes);
    QCOMPARE(out.contains(QStringLiteral("window\n")), window);
    // Every run ends with the audio system resumed once and its modules released.
    QVERIFY2(out.contains(QStringLiteral("resume,suspend,stopTransport")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("release media")));
}

void tst_Main::guardNotTaken_data()
{
    QTest::addColumn<bool>("anotherRuns");
    QTest::addColumn<int>("exitCode");
    // Another instance is no failure: what the person asked for runs.
    QTest::newRow("anotherInstanceRuns") << true << 0;
    // Its lock file is made, but cannot take its process id.
    QTest::newRow("runtimeFolderFull") << false << 1;
}

// A start without the single-instance guard ends before its window and leaves the settings
// alone; standard error says which of the two it is, and a guard that cannot be made is a
// failure that names the file and the system's reason.
void tst_Main::guardNotTaken()
{
    QFETCH(bool, anotherRuns);
    QFETCH(int, exitCode);
    QProcess *first = nullptr;
    if (anotherRuns) {
        first = start(QStringLiteral("hang"));
        QVERIFY(waitForWindow(first));
    }
    QProcess *second = start(QStringLiteral("quit"), QProcess::SeparateChannels,
                             anotherRuns ? QString() : QStringLiteral("start"));
    QVERIFY(second->waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(second->readAllStandardOutput());
    const QStringList told = QString::fromLocal8Bit(second->readAllStandardError())
                                 .split(QLatin1Char('\n'))
                                 .filter(QStringLiteral("HxSingleApplication: "));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), exitCode);
    QVERIFY(!out.contains(QStringLiteral("window")));
    // It ran the modules up and down, but left the settings alone.
    QVERIFY2(out.contains(QStringLiteral("create mixer"))
                 || out.contains(QStringLiteral("release mixer")),
             qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral(",save,")), qPrintable(out));
    const QString expected
        = anotherRuns
              ? QStringLiteral("HxSingleApplication: Veltra Orvo Performer already runs as "
                               "process %1; this start ends.")
                    .arg(first->processId())
              : QStringLiteral("HxSingleApplication: Veltra Orvo Performer cannot start: its "
                               "single-instance lock file %1/instance-[0-9a-f]{16}\\.lock "
                               "cannot be written \\([^)]+\\)\\.")
                    .arg(QRegularExpression::escape(m_tmp->path()));
    QCOMPARE(told.size(), 1);
    if (anotherRuns)
        QCOMPARE(told.constFirst(), expected);
    else
        QVERIFY2(QRegularExpression(QStringLiteral("^") + expected + QStringLiteral("$"))
                     .match(told.constFirst())
                     .hasMatch(),
                 qPrintable(told.constFirst()));
    if (first) {
        first->kill();
        QVERIFY(first->waitForFinished(10000));
        return;
    }
    // A lock file that could not take its data, or the probe that found why, is not left to
    // block the next start.
    const QStringList left
        = QDir(m_tmp->path()).entryList({QStringLiteral("instance-*")}, QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void tst_Main::staleGuardDoesNotBlock()
{
    QProcess *crashed = start(QStringLiteral("hang"));
    QVERIFY(waitForWindow(crashed));
    // SIGKILL leaves the guard behind.
    QVERIFY(signalChild(*crashed, SIGKILL));
    QVERIFY(crashed->waitForFinished(10000));
    QProcess *next = start(QStringLiteral("quit"));
    QVERIFY(next->waitForFinished(60000));
    QCOMPARE(next->exitCode(), 7);
    QVERIFY(next->readAllStandardOutput().contains("window"));
}

void tst_Main::stopSignalClosesCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("sigterm") << int(SIGTERM);
    QTest::newRow("sigint") << int(SIGINT);
}

// A stop from the system runs the shutdown that closing the window runs: the window closes,
// the modules stop and save in the same order as after a quit, and the guard is released.
void tst_Main::stopSignalClosesCleanly()
{
    QFETCH(int, signalNumber);
    QProcess *quitting = start(QStringLiteral("quit"));
    QVERIFY(quitting->waitForFinished(60000));
    const QString quitOut = QString::fromLocal8Bit(quitting->readAllStandardOutput());
    const auto callsOf = [](const QString &out) {
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QStringLiteral("calls|")))
                return line;
        }
        return QString();
    };
    QVERIFY2(callsOf(quitOut).contains(QStringLiteral(",save,")), qPrintable(quitOut));

    QProcess *running = start(QStringLiteral("hang"));
    QVERIFY(waitForWindow(running));
    const QStringList locks = {QStringLiteral("*.lock")};
    QVERIFY(!QDir(m_tmp->path()).entryList(locks, QDir::Files).isEmpty());
    QVERIFY(signalChild(*running, signalNumber));
    QVERIFY(running->waitForFinished(60000));
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);
    const QString out = QString::fromLocal8Bit(running->readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("close\n")), qPrintable(out));
    QCOMPARE(callsOf(out), callsOf(quitOut));
    // The guard's lock file went with the process.
    const QStringList left = QDir(m_tmp->path()).entryList(locks, QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    QProcess *next = start(QStringLiteral("quit"));
    QVERIFY(next->waitForFinished(60000));
    QCOMPARE(next->exitCode(), 7);
}

void tst_Main::addUnwritableRows()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("fileIsFolder") << "fileIsFolder";
    QTest::newRow("organisationFolderIsFile") << "organisationFolderIsFile";
    QTest::newRow("readOnlyFile") << "readOnlyFile";
    // The file opens and an empty one can be made beside it; no data finds room.
    QTest::newRow("diskFull") << "diskFull";
}

QString tst_Main::diskFullFrom(const QString &fixture)
{
    return fixture == QLatin1String("diskFull") ? QStringLiteral("window") : QString();
}

QString tst_Main::makeSettings(const QString &fixture, std::unique_ptr<UnwritablePath> *guard)
{
    const QString folder = m_tmp->path() + QStringLiteral("/config/Tarnwick");
    const QString file = folder + QStringLiteral("/Veltra Orvo Performer.ini");
    if (fixture == QLatin1String("fileIsFolder")) {
        [&] {
            QVERIFY(QDir().mkpath(file));
        }();
    } else if (fixture == QLatin1String("organisationFolderIsFile")) {
        [&] {
            QVERIFY(QDir().mkpath(m_tmp->path() + QStringLiteral("/config")));
            QFile plain(folder);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }();
    } else if (fixture != QLatin1String("noFile")) {
        [&] {
            QVERIFY(QDir().mkpath(folder));
            QFile settings(file);
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[child]\nclosed=false\n");
        }();
        if (fixture == QLatin1String("readOnlyFile"))
            *guard = std::make_unique<UnwritablePath>(file);
    }
    return file;
}

void tst_Main::stopEndsWhenSettingsCannotBeSaved_data()
{
    addUnwritableRows();
}

// A stop from the system (a session ending, a service manager) has nobody to answer a box:
// when the settings cannot be written it says so on standard error and ends on its own.
void tst_Main::stopEndsWhenSettingsCannotBeSaved()
{
    QFETCH(QString, fixture);
    std::unique_ptr<UnwritablePath> unwritable;
    const QString file = makeSettings(fixture, &unwritable);
    if (QTest::currentTestFailed())
        return;
    if (unwritable)
        VO_REQUIRE_UNWRITABLE(*unwritable);
    QProcess *running
        = start(QStringLiteral("hangsaving"), QProcess::SeparateChannels, diskFullFrom(fixture));
    QVERIFY(waitForWindow(running));
    QVERIFY(signalChild(*running, SIGTERM));
    const bool ended = running->waitForFinished(60000);
    const QString errors = QString::fromLocal8Bit(running->readAllStandardError());
    QVERIFY2(ended, qPrintable(errors));
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);
    QVERIFY2(errors.contains(QStringLiteral("could not be saved to ") + file), qPrintable(errors));
}

void tst_Main::windowTellsOnceThatSettingsCannotBeSaved_data()
{
    addUnwritableRows();
    QTest::newRow("writableFile") << "writableFile";
    QTest::newRow("noFile") << "noFile";
}

// Settings are written only at the stop, where nobody is asked: while the window is open a
// notice says they will be lost, once (a failed write while it runs asks nothing more), and
// it holds neither the window nor the stop.
void tst_Main::windowTellsOnceThatSettingsCannotBeSaved()
{
    QFETCH(QString, fixture);
    std::unique_ptr<UnwritablePath> unwritable;
    const QString file = makeSettings(fixture, &unwritable);
    if (QTest::currentTestFailed())
        return;
    if (unwritable)
        VO_REQUIRE_UNWRITABLE(*unwritable);
    const bool writable
        = fixture == QLatin1String("writableFile") || fixture == QLatin1String("noFile");
    QProcess *running
        = start(QStringLiteral("notice"), QProcess::SeparateChannels, diskFullFrom(fixture));
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!out.contains("ready\n") && running->waitForReadyRead(int(deadline.remainingTime())))
        out += running->readAllStandardOutput();
    QVERIFY2(out.contains("ready\n"), out.constData());
    QVERIFY(signalChild(*running, SIGTERM));
    QVERIFY(running->waitForFinished(60000));
    out += running->readAllStandardOutput();
    QCOMPARE(running->exitStatus(), QProcess::NormalExit);
    QCOMPARE(running->exitCode(), 0);
    const QStringList lines = QString::fromLocal8Bit(out).split(QLatin1Char('\n'));
    const QStringList notices = lines.filter(QRegularExpression(QStringLiteral("^notice\\|")));
    QCOMPARE(notices.size(), writable ? 0 : 1);
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^(box|other)\\||^modal$"))).isEmpty(),
             out.constData());
    if (!writable)
        QVERIFY2(notices.constFirst().contains(QStringLiteral("cannot be saved to ") + file),
                 qPrintable(notices.constFirst()));
}

QTEST_GUILESS_MAIN(tst_Main)
#include "tst_main.moc"
