#pragma once

#include "callwithin.h"
#include "jackserverprocess.h"
#include "jackshmregistry.h"
#include "platform/hxjackrequests.h"
#include "tests/shared/childsignal.h"

#include <jack/jack.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#ifdef QT_TESTLIB_LIB
#include <QTest>
#endif

#include <functional>
#include <optional>

#include <dlfcn.h>
#include <signal.h>

// A JACK server of its own for a test or benchmark: the dummy back-end (no sound card),
// without real-time scheduling, under a name no other run uses. Clients of this process
// reach it through JACK_DEFAULT_SERVER once it answers; it is stopped by its process id.
// The server is tied to the thread that starts it (the parent-death signal follows the
// thread): start it from one that outlives it, such as the main thread.
//
// A run that was killed left its server's place in JACK's table of servers, and JACK takes
// no more than 8: the rig frees what its own servers that are gone left, before each start
// and after each stop. In a run that has installed all the tests need (VO_SETUP_INSTALLED
// set, as CI does), a server that cannot start fails the test as well as returning false,
// so that a test cannot pass by skipping.
//
// Runs side by side can fill that table with live servers: a start that finds no place
// waits for one, at most PlaceWaitMs.
//
// The rig looks at and changes the server's graph through a client of its own, in this
// process, named after the server ("rig-" and the server's name). A JACK client's notice
// socket is named after the client alone, whatever its server, so clients of one name in
// runs side by side (the command-line tools' "lsp", say) take each other's sockets: the
// servers then lose them, or wait on a stranger for ever. For the same reason a test gives
// its own clients names no other run uses. Its calls take the process's turn, as the
// driver's requests do (see HxJackRequests): a call of the rig's that ran beside a request
// that closes a client could lose one of the library's locks for good. Each call is waited
// for at most AnswerLimitMs (the library can hold a call for as long as its server, or
// another call of the process, does not answer): one that does not come back fails
// clearly, and the rig's client is let go with it.
class JackServerRig
{
public:
    static constexpr const char *NamePrefix = "vo-test-";
    // How long a call into the library may take.
    static constexpr int AnswerLimitMs = 20000;
    // How long a start waits for a place among JACK's servers.
    static constexpr int PlaceWaitMs = 180000;
    // The rig's client is named after its server with this in front.
    static constexpr const char *ClientPrefix = "rig-";
    // Said once by a start that finds no place and waits.
    static constexpr const char *WaitingForPlace
        = "JACK's places for servers are all taken: waiting for one";

    JackServerRig() = default;
    ~JackServerRig() { stop(); }

    JackServerRig(const JackServerRig &) = delete;
    JackServerRig &operator=(const JackServerRig &) = delete;

    // False, with the reason in failure(), when jackd or the JACK library is missing or the
    // server does not come up.
    bool start(int frames = 256, int rate = 48000)
    {
        if (launch(frames, rate))
            return true;
        if (qEnvironmentVariableIsSet("VO_SETUP_INSTALLED"))
            failTest(QStringLiteral("JACK is installed for this run, but its server did not "
                                    "start: ")
                     + m_failure);
        return false;
    }

    // Ends the server as a user or the system would, by signal to its process id.
    void stop()
    {
        resume();
        if (m_client) {
            const auto close = m_jack.clientClose;
            jack_client_t *client = m_client;
            m_client = nullptr;
            if (!callWithin<int>(AnswerLimitMs, [close, client] {
                    return inTurn<int>([&] { return close(client); });
                }))
                giveUp(QStringLiteral("jack_client_close"));
        }
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(15000)) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
        // A server stopped cleanly keeps its place now and then, and a client that outlived
        // its server leaves its semaphore.
        QString notFreed;
        if (!m_name.isEmpty()
            && !JackShmRegistry::clearDeadServers(QLatin1String(NamePrefix),
                                                  QLatin1String(ClientPrefix), &notFreed))
            qWarning("What the JACK server left was not freed: %s", qPrintable(notFreed));
    }

    // The server stops answering (as one stuck on another client would) until resume().
    // Nothing of the rig's own may ask it anything meanwhile.
    void pause()
    {
        if (signalChild(m_server, SIGSTOP))
            m_paused = true;
    }

    void resume()
    {
        if (m_paused && signalChild(m_server, SIGCONT))
            m_paused = false;
    }

    bool connect(const QString &from, const QString &to)
    {
        const auto connect = m_jack.connect;
        const QByteArray source = from.toUtf8();
        const QByteArray target = to.toUtf8();
        return ask<bool>(QStringLiteral("jack_connect"), false,
                         [connect, source, target](jack_client_t *client) {
                             return connect(client, source.constData(), target.constData()) == 0;
                         });
    }

    bool hasClient(const QString &client)
    {
        const Library jack = m_jack;
        const QByteArray name = client.toUtf8();
        return ask<bool>(QStringLiteral("jack_get_uuid_for_client_name"), false,
                         [jack, name](jack_client_t *own) {
                             char *uuid = jack.clientUuid(own, name.constData());
                             jack.freeMemory(uuid);
                             return uuid != nullptr;
                         });
    }

    // The ports connected to port, by full name.
    QStringList connections(const QString &port)
    {
        const Library jack = m_jack;
        const QByteArray name = port.toUtf8();
        return ask<QStringList>(QStringLiteral("jack_port_get_all_connections"), QStringList(),
                                [jack, name](jack_client_t *client) {
                                    QStringList connected;
                                    jack_port_t *found = jack.portByName(client, name.constData());
                                    if (!found)
                                        return connected;
                                    const char **names = jack.allConnections(client, found);
                                    for (int i = 0; names && names[i]; ++i)
                                        connected << QString::fromUtf8(names[i]);
                                    jack.freeMemory(names);
                                    return connected;
                                });
    }

    QString name() const { return m_name; }
    QString failure() const { return m_failure; }

    // Waits until no request of this process is with a server: one left on a server ends
    // when that server answers at last or dies, and closes what it leaves then. False when
    // the wait had no end within AnswerLimitMs.
    static bool requestsEnded()
    {
        return callWithin<bool>(AnswerLimitMs,
                                [] {
                                    HxJackRequests::callInTurn([] {});
                                    return true;
                                })
            .has_value();
    }

private:
    // The few entry points the rig uses, looked up like the driver's: a machine without
    // JACK skips the tests instead of failing to start them.
    struct Library
    {
        decltype(&::jack_client_open) clientOpen = nullptr;
        decltype(&::jack_client_close) clientClose = nullptr;
        decltype(&::jack_connect) connect = nullptr;
        decltype(&::jack_port_by_name) portByName = nullptr;
        decltype(&::jack_get_uuid_for_client_name) clientUuid = nullptr;
        decltype(&::jack_port_get_all_connections) allConnections = nullptr;
        decltype(&::jack_free) freeMemory = nullptr;

        bool load()
        {
            // Never closed, as the driver's is not.
            void *handle = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return false;
            clientOpen = reinterpret_cast<decltype(clientOpen)>(dlsym(handle, "jack_client_open"));
            clientClose
                = reinterpret_cast<decltype(clientClose)>(dlsym(handle, "jack_client_close"));
            connect = reinterpret_cast<decltype(connect)>(dlsym(handle, "jack_connect"));
            portByName = reinterpret_cast<decltype(portByName)>(dlsym(handle, "jack_port_by_name"));
            clientUuid = reinterpret_cast<decltype(clientUuid)>(
                dlsym(handle, "jack_get_uuid_for_client_name"));
            allConnections = reinterpret_cast<decltype(allConnections)>(
                dlsym(handle, "jack_port_get_all_connections"));
            freeMemory = reinterpret_cast<decltype(freeMemory)>(dlsym(handle, "jack_free"));
            return clientOpen && clientClose && connect && portByName && clientUuid
                   && allConnections && freeMemory;
        }
    };

    bool launch(int frames, int rate)
    {
        const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
        if (jackd.isEmpty()) {
            m_failure = QStringLiteral("jackd is not installed");
            return false;
        }
        if (!m_jack.load()) {
            m_failure = QStringLiteral("the JACK library is not installed");
            return false;
        }
        // What runs that were killed left would take the places this server needs.
        QString leftovers;
        if (!JackShmRegistry::clearDeadServers(QLatin1String(NamePrefix),
                                               QLatin1String(ClientPrefix), &leftovers))
            leftovers = QStringLiteral(" (what killed runs left was not freed: %1)").arg(leftovers);
        static int serial = 0;
        m_name = QLatin1String(NamePrefix)
                 + QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        m_server.setProcessEnvironment(environment());
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // Runs side by side that both saw the last place free race for it; the server of the
        // one that loses says so as it ends, and that one waits for the next place like any
        // other.
        QElapsedTimer placeWait;
        placeWait.start();
        for (;;) {
            if (!waitForPlace(placeWait))
                return false;
            m_server.start(jackd,
                           {QStringLiteral("--no-realtime"), QStringLiteral("-n"), m_name,
                            QStringLiteral("-d"), QStringLiteral("dummy"), QStringLiteral("-r"),
                            QString::number(rate), QStringLiteral("-p"), QString::number(frames)});
            if (!m_server.waitForStarted(10000)) {
                m_failure = QStringLiteral("jackd did not start: ") + m_server.errorString();
                return false;
            }
            const Answer answer = waitForAnswer();
            if (answer == Answer::Answered)
                return true;
            if (answer == Answer::Ended) {
                const QByteArray said = m_server.readAll();
                if (said.contains("Too many servers already active")
                    && !placeWait.hasExpired(PlaceWaitMs))
                    continue;
                m_failure = QStringLiteral("jackd ended at once: ")
                            + QString::fromLocal8Bit(said).trimmed() + leftovers;
            } else if (answer == Answer::Silent) {
                m_failure = QStringLiteral("jackd did not answer within 30 s") + leftovers;
            }
            stop();
            return false;
        }
    }

    // Waits while JACK's places are all taken, at most until PlaceWaitMs have passed since
    // waited began; false, with the reason in failure(), when none came free. The places of
    // the rig's own servers that have gone are freed at each look: a server killed meanwhile
    // (one of another test, say) keeps its place until then.
    bool waitForPlace(const QElapsedTimer &waited)
    {
        bool told = false;
        while (!placeFree()) {
            if (waited.hasExpired(PlaceWaitMs)) {
                m_failure = QStringLiteral("JACK's %1 places for servers stayed taken for %2 s: %3")
                                .arg(JackShmRegistry::ServerCount)
                                .arg(PlaceWaitMs / 1000)
                                .arg(JackShmRegistry::signedIn().join(QLatin1String(", ")));
                return false;
            }
            if (!told) {
                told = true;
                qInfo("%s", WaitingForPlace);
            }
            QThread::msleep(200);
        }
        return true;
    }

    // Whether a server may sign in now, once the places of the rig's own servers that have
    // gone are freed. A table that cannot be looked at is left to the server to judge.
    static bool placeFree()
    {
        QString notFreed;
        return !JackShmRegistry::clearDeadServers(QLatin1String(NamePrefix),
                                                  QLatin1String(ClientPrefix), &notFreed)
               || JackShmRegistry::signedIn().size() < JackShmRegistry::ServerCount;
    }

    enum class Answer { Answered, Ended, Silent, CallNotBack };

    // Opens the rig's client on the server just started, trying until it answers.
    Answer waitForAnswer()
    {
        const QByteArray name = m_name.toUtf8();
        const QByteArray clientName = ClientPrefix + name;
        const auto open = m_jack.clientOpen;
        const auto close = m_jack.clientClose;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            const std::optional<jack_client_t *> opened = callWithin<jack_client_t *>(
                AnswerLimitMs,
                [open, name, clientName] {
                    return inTurn<jack_client_t *>([&] {
                        jack_status_t status{};
                        return open(clientName.constData(),
                                    jack_options_t(JackNoStartServer | JackServerName), &status,
                                    name.constData());
                    });
                },
                [close](jack_client_t *late) {
                    if (late)
                        inTurn<int>([&] { return close(late); });
                });
            if (!opened) {
                m_failure = notBack(QStringLiteral("jack_client_open"));
                return Answer::CallNotBack;
            }
            m_client = *opened;
            if (m_client) {
                qputenv("JACK_DEFAULT_SERVER", name);
                qputenv("JACK_NO_START_SERVER", "1");
                return Answer::Answered;
            }
            // Waiting on the process itself is what notices its end: no event loop runs here.
            if (m_server.waitForFinished(100))
                return Answer::Ended;
        }
        return Answer::Silent;
    }

    // Runs call on the rig's client within the limit. A call that does not come back keeps
    // the client: it is not closed (the call may still be inside it) and goes with the server.
    template<typename Result>
    Result ask(const QString &what, const Result &none, std::function<Result(jack_client_t *)> call)
    {
        jack_client_t *client = m_client;
        if (!client)
            return none;
        const std::optional<Result> answer = callWithin<Result>(
            AnswerLimitMs, [call, client] { return inTurn<Result>([&] { return call(client); }); });
        if (answer)
            return *answer;
        m_client = nullptr;
        giveUp(what);
        return none;
    }

    template<typename Result, typename Call> static Result inTurn(Call call)
    {
        Result result{};
        HxJackRequests::callInTurn([&] { result = call(); });
        return result;
    }

    QString notBack(const QString &what) const
    {
        return QStringLiteral("%1 did not come back within %2 ms: the JACK library holds it "
                              "(its server, or another call of this process, does not answer)")
            .arg(what)
            .arg(AnswerLimitMs);
    }

    void giveUp(const QString &what)
    {
        m_failure = notBack(what);
        failTest(m_failure);
    }

    static void failTest(const QString &why)
    {
#ifdef QT_TESTLIB_LIB
        if (QTest::currentTestFunction()) {
            QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            return;
        }
#endif
        qWarning("%s", qPrintable(why));
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No D-Bus session to ask for the sound card, and none to be had.
        env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        return env;
    }

    Library m_jack;
    jack_client_t *m_client = nullptr;
    JackServerProcess m_server;
    QString m_name;
    QString m_failure;
    bool m_paused = false;
};
