#include "callwithin.h"
#include "jackserverrig.h"
#include "jackshmregistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

const bool SetUpInstalled = qEnvironmentVariableIsSet("VO_SETUP_INSTALLED");
// Dead servers the freeing test leaves for a rig to free: a few, not every free place.
constexpr int DeadServers = 2;

struct Server
{
    qint64 pid = 0;
    QString name;
};

// The JACK server the process parent started, if one runs: a jackd child named with -n.
Server serverOf(qint64 parent)
{
    const QStringList processes
        = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : processes) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (COMM) STATE PPID ...": the name may hold spaces, the rest does not.
        const QByteArray line = stat.readAll();
        const int commEnd = line.lastIndexOf(')');
        if (commEnd < 0 || !line.startsWith(pid.toLatin1() + " (jackd)"))
            continue;
        const QList<QByteArray> fields = line.mid(commEnd + 2).split(' ');
        if (fields.size() < 2 || fields[1].toLongLong() != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        const int flag = arguments.indexOf("-n");
        if (flag >= 0 && flag + 1 < arguments.size())
            return {pid.toLongLong(), QString::fromLocal8Bit(arguments[flag + 1])};
    }
    return {};
}

// What of the server name is left in /dev/shm: its sockets, its and its clients' semaphores,
// and the sockets of the rig's client, which are named after the client alone.
QStringList filesOf(const QString &name)
{
    return QDir(QStringLiteral("/dev/shm"))
        .entryList({QStringLiteral("jack*_") + name + QStringLiteral("_*"),
                    QStringLiteral("jack_") + QLatin1String(JackServerRig::ClientPrefix) + name
                        + QStringLiteral("_*")},
                   QDir::Files | QDir::System | QDir::Hidden);
}

// The JACK tests' executable, run as a person would run it, failing where it cannot start a
// server. Its temporary files go to temp, which a run that is killed cannot remove itself.
void prepare(QProcess *run, const QTemporaryDir &temp)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VO_SETUP_INSTALLED"), QStringLiteral("1"));
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    run->setProcessEnvironment(env);
    run->setProcessChannelMode(QProcess::MergedChannels);
    run->setProgram(QStringLiteral(VO_JACK_TESTS));
}

} // namespace

// The rig that gives the JACK tests their servers, met as a newcomer meets it: a run that is
// killed leaves nothing a later run trips on.
class tst_JackServerRig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void serverThatCannotStart_data();
    void serverThatCannotStart();
    void killedRunLeavesNothing();
    void placesOfDeadServersAreFreedForANewOne();
    void startWaitsForAPlaceAmongLiveServers();
    void callThatDoesNotComeBackIsLetGo();

private:
    QTemporaryDir m_temp;
    // Servers this test must not leave running, whatever fails.
    QList<qint64> m_servers;
};

void tst_JackServerRig::initTestCase()
{
    QVERIFY(m_temp.isValid());
    if (!QStandardPaths::findExecutable(QStringLiteral("jackd")).isEmpty())
        return;
    if (SetUpInstalled)
        QFAIL("JACK is installed for this run, but jackd is not found");
    QSKIP("jackd is not installed");
}

void tst_JackServerRig::cleanup()
{
    // Only a real process id: kill() takes 0 and -1 for whole process groups, CTest's among them.
    for (const qint64 pid : qAsConst(m_servers)) {
        if (pid > 0 && !JackShmRegistry::processGone(std::int32_t(pid)))
            ::kill(pid_t(pid), SIGKILL);
    }
    m_servers.clear();
}

// Where the run has installed what the tests need, a test whose server cannot start fails:
// a skip would be a green run that tested nothing. Elsewhere it is skipped, saying why.
void tst_JackServerRig::serverThatCannotStart_data()
{
    QTest::addColumn<bool>("setUpInstalled");
    QTest::addColumn<QByteArray>("seen");
    QTest::newRow("setUpInstalledFails") << true << QByteArray("FAIL!  : tst_HxAsioJack::");
    QTest::newRow("elsewhereSkips") << false << QByteArray("SKIP   : tst_HxAsioJack::");
}

void tst_JackServerRig::serverThatCannotStart()
{
    QFETCH(bool, setUpInstalled);
    QFETCH(QByteArray, seen);
    QProcess run;
    prepare(&run, m_temp);
    QProcessEnvironment env = run.processEnvironment();
    // No jackd on the path: the rig finds none to start.
    env.insert(QStringLiteral("PATH"), QDir::tempPath() + QStringLiteral("/no-jackd-here"));
    if (!setUpInstalled)
        env.remove(QStringLiteral("VO_SETUP_INSTALLED"));
    run.setProcessEnvironment(env);
    run.start();
    QVERIFY2(run.waitForStarted(), qPrintable(run.errorString()));
    QVERIFY(run.waitForFinished(240000));
    const QByteArray output = run.readAll();
    QVERIFY2(output.contains(seen), output.constData());
    QVERIFY2(output.contains("jackd is not installed"), output.constData());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2((run.exitCode() == 0) != setUpInstalled, output.constData());
}

void tst_JackServerRig::killedRunLeavesNothing()
{
    QProcess killed;
    prepare(&killed, m_temp);
    killed.start();
    QVERIFY2(killed.waitForStarted(), qPrintable(killed.errorString()));
    // Every JACK test starts a server of its own: the first seen is killed with its run, once
    // it has answered the rig (a server still starting up would end of the broken pipe its
    // messages go to, however it was started).
    Server server;
    // The rig's client has its semaphore once it has opened (its notice socket, named after
    // the client alone, comes and goes as it opens).
    const auto answered = [&] {
        return filesOf(server.name)
                   .filter(QRegularExpression(QStringLiteral("^jack_sem\\..*_")
                                              + QLatin1String(JackServerRig::ClientPrefix)))
                   .size()
               == 1;
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     if (server.name.isEmpty())
                         server = serverOf(killed.processId());
                     return (!server.name.isEmpty() && answered())
                            || killed.state() == QProcess::NotRunning;
                 },
                 120000),
             "the tests started no server within two minutes");
    QVERIFY2(answered(), killed.readAll().constData());
    m_servers << server.pid;
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));

    QVERIFY2(QTest::qWaitFor([&] { return JackShmRegistry::processGone(std::int32_t(server.pid)); },
                             30000),
             qPrintable(QStringLiteral("jackd -n %1 outlived its run").arg(server.name)));

    QProcess again;
    prepare(&again, m_temp);
    again.start();
    QVERIFY2(again.waitForStarted(), qPrintable(again.errorString()));
    QVERIFY(again.waitForFinished(240000));
    const QByteArray output = again.readAll();
    QVERIFY2(again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0,
             output.constData());
    QVERIFY2(output.contains("PASS   : tst_HxAsioJack::"), output.constData());

    QVERIFY2(!JackShmRegistry::signedIn().contains(server.name),
             qPrintable(JackShmRegistry::signedIn().join(QLatin1Char(','))));
    QVERIFY2(filesOf(server.name).isEmpty(),
             qPrintable(filesOf(server.name).join(QLatin1Char(','))));
}

void tst_JackServerRig::placesOfDeadServersAreFreedForANewOne()
{
    // Servers of killed runs, each killed once it holds its place (and the shared memory it
    // made). Not every free place: the other JACK tests of the same run need theirs.
    QStringList dead;
    for (int i = 0; i < DeadServers; ++i) {
        const QString name
            = QLatin1String(JackServerRig::NamePrefix)
              + QStringLiteral("%1-killed%2").arg(QCoreApplication::applicationPid()).arg(i);
        JackServerProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStandardPaths::findExecutable(QStringLiteral("jackd")),
                     {QStringLiteral("--no-realtime"), QStringLiteral("-n"), name,
                      QStringLiteral("-d"), QStringLiteral("dummy")});
        QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
        m_servers << server.processId();
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return !filesOf(name).isEmpty() || server.state() == QProcess::NotRunning; },
                30000),
            qPrintable(name));
        QVERIFY2(server.state() == QProcess::Running, server.readAll().constData());
        server.kill();
        QVERIFY(server.waitForFinished(30000));
        m_servers.removeLast();
        // The notice socket of a rig's client that was killed as it opened.
        QFile socket(QStringLiteral("/dev/shm/jack_%1%2_0_0")
                         .arg(QLatin1String(JackServerRig::ClientPrefix), name));
        QVERIFY2(socket.open(QIODevice::WriteOnly), qPrintable(socket.errorString()));
        socket.close();
        dead << name;
    }

    JackServerRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure()));
    rig.stop();
    for (const QString &name : qAsConst(dead)) {
        QVERIFY2(!JackShmRegistry::signedIn().contains(name), qPrintable(name));
        QVERIFY2(filesOf(name).isEmpty(), qPrintable(filesOf(name).join(QLatin1Char(','))));
    }
}

namespace {

std::atomic<bool> g_waitingSaid{false};
QtMessageHandler g_passOn = nullptr;

void noteWaiting(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String(JackServerRig::WaitingForPlace))
        g_waitingSaid.store(true);
    g_passOn(type, context, message);
}

} // namespace

// Suites run side by side can take all of JACK's places with live servers; a rig that starts
// then waits for a place instead of failing. The places are filled here with servers of the
// test's own, which are let go once the rig says it waits; killed, they keep their places until
// the rig frees them. (Servers of other tests running beside this one may come and go
// meanwhile: a rig that found a place without waiting is tried again.)
void tst_JackServerRig::startWaitsForAPlaceAmongLiveServers()
{
    g_passOn = qInstallMessageHandler(noteWaiting);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_passOn); });
    std::vector<std::unique_ptr<JackServerProcess>> fillers;
    const auto killFillers = qScopeGuard([&] {
        for (const std::unique_ptr<JackServerProcess> &server : fillers) {
            server->kill();
            server->waitForFinished(30000);
        }
    });
    int serial = 0;
    const auto fill = [&] {
        QString notFreed;
        while (JackShmRegistry::clearDeadServers(QLatin1String(JackServerRig::NamePrefix),
                                                 QLatin1String(JackServerRig::ClientPrefix),
                                                 &notFreed)
               && JackShmRegistry::signedIn().size() < JackShmRegistry::ServerCount) {
            auto server = std::make_unique<JackServerProcess>();
            const QString name = QLatin1String(JackServerRig::NamePrefix)
                                 + QStringLiteral("%1-fill%2")
                                       .arg(QCoreApplication::applicationPid())
                                       .arg(++serial);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
            server->setProcessEnvironment(env);
            server->setProcessChannelMode(QProcess::MergedChannels);
            server->start(QStandardPaths::findExecutable(QStringLiteral("jackd")),
                          {QStringLiteral("--no-realtime"), QStringLiteral("-n"), name,
                           QStringLiteral("-d"), QStringLiteral("dummy")});
            if (!server->waitForStarted())
                return false;
            m_servers << server->processId();
            // Signed in, or ended for want of a place (another test took the last one).
            if (!QTest::qWaitFor(
                    [&] {
                        return JackShmRegistry::signedIn().contains(name)
                               || server->state() == QProcess::NotRunning;
                    },
                    30000))
                return false;
            if (server->state() == QProcess::Running)
                fillers.push_back(std::move(server));
        }
        return true;
    };

    bool waited = false;
    for (int attempt = 0; attempt < 3 && !waited; ++attempt) {
        QVERIFY(fill());
        g_waitingSaid.store(false);
        std::promise<bool> started;
        std::future<bool> result = started.get_future();
        std::promise<void> done;
        // The rig's server lives as long as the thread that started it.
        std::thread starter([&started, finished = done.get_future()] {
            JackServerRig rig;
            started.set_value(rig.start());
            finished.wait();
        });
        const auto end = qScopeGuard([&] {
            done.set_value();
            starter.join();
        });
        QVERIFY(QTest::qWaitFor(
            [&] {
                return g_waitingSaid.load()
                       || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            60000));
        waited = g_waitingSaid.load();
        // All go: other tests beside this one may be waiting for places too.
        for (const std::unique_ptr<JackServerProcess> &filler : fillers) {
            filler->kill();
            QVERIFY(filler->waitForFinished(30000));
        }
        fillers.clear();
        QVERIFY(result.wait_for(std::chrono::seconds(JackServerRig::PlaceWaitMs / 1000))
                == std::future_status::ready);
        QVERIFY2(result.get(), "the rig did not start once a place was free");
    }
    QVERIFY2(waited, "the test's servers never kept every place taken");
}

// The rig's calls into the library (which waits on its server, or on another call, for as
// long as they do not answer) come back in time, and what a call given up makes at last is
// handed on, not lost.
void tst_JackServerRig::callThatDoesNotComeBackIsLetGo()
{
    auto held = std::make_shared<std::promise<void>>();
    std::shared_future<void> answer = held->get_future().share();
    auto late = std::make_shared<std::promise<int>>();
    std::future<int> handedOn = late->get_future();
    std::future<std::optional<int>> call = std::async(std::launch::async, [answer, late] {
        return callWithin<int>(
            100,
            [answer] {
                answer.wait();
                return 7;
            },
            [late](int made) { late->set_value(made); });
    });
    const bool cameBack = call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held->set_value();
    QVERIFY2(cameBack, "the wait for a call that did not answer had no end");
    QVERIFY(!call.get().has_value());
    QVERIFY(handedOn.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    QCOMPARE(handedOn.get(), 7);

    const std::optional<int> answered = callWithin<int>(30000, [] { return 8; });
    QCOMPARE(answered, std::optional<int>(8));
}

QTEST_GUILESS_MAIN(tst_JackServerRig)
#include "tst_jackserverrig.moc"
