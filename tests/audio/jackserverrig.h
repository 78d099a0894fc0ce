#pragma once

#include <jack/jack.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <dlfcn.h>
#include <signal.h>

// A JACK server of its own for a test or benchmark: the dummy back-end (no sound card),
// without real-time scheduling, under a name no other run uses. Clients of this process
// reach it through JACK_DEFAULT_SERVER once it answers; it is stopped by its process id.
//
// The rig looks at and changes the server's graph through a client of its own, in this
// process, named after the server. A JACK client's notice socket is named after the client
// alone, whatever its server, so clients of one name in runs side by side (the command-line
// tools' "lsp", say) take each other's sockets: the servers then lose them, or wait on a
// stranger for ever. For the same reason a test gives its own clients names no other run
// uses.
class JackServerRig
{
public:
    JackServerRig() = default;
    ~JackServerRig()
    {
        stop();
        // A client that outlived its server leaves its semaphore behind; it is named after
        // this server alone.
        if (m_name.isEmpty())
            return;
        QDir shm(QStringLiteral("/dev/shm"));
        const QStringList left = shm.entryList(
            {QStringLiteral("jack*_") + m_name + QStringLiteral("_*")}, QDir::Files | QDir::System);
        for (const QString &file : left)
            shm.remove(file);
    }

    JackServerRig(const JackServerRig &) = delete;
    JackServerRig &operator=(const JackServerRig &) = delete;

    // False, with the reason in failure(), when jackd or the JACK library is missing or the
    // server does not come up.
    bool start(int frames = 256, int rate = 48000)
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
        static int serial = 0;
        m_name
            = QStringLiteral("vo-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        m_server.setProcessEnvironment(environment());
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(jackd,
                       {QStringLiteral("--no-realtime"), QStringLiteral("-n"), m_name,
                        QStringLiteral("-d"), QStringLiteral("dummy"), QStringLiteral("-r"),
                        QString::number(rate), QStringLiteral("-p"), QString::number(frames)});
        if (!m_server.waitForStarted(10000)) {
            m_failure = QStringLiteral("jackd did not start: ") + m_server.errorString();
            return false;
        }
        const QByteArray name = m_name.toUtf8();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            jack_status_t status{};
            m_client = m_jack.clientOpen(("rig-" + name).constData(),
                                         jack_options_t(JackNoStartServer | JackServerName),
                                         &status, name.constData());
            if (m_client) {
                qputenv("JACK_DEFAULT_SERVER", name);
                qputenv("JACK_NO_START_SERVER", "1");
                return true;
            }
            // Waiting on the process itself is what notices its end: no event loop runs here.
            if (m_server.waitForFinished(100)) {
                m_failure = QStringLiteral("jackd ended at once: ")
                            + QString::fromLocal8Bit(m_server.readAll()).trimmed();
                return false;
            }
        }
        m_failure = QStringLiteral("jackd did not answer within 30 s");
        stop();
        return false;
    }

    // Ends the server as a user or the system would, by signal to its process id.
    void stop()
    {
        resume();
        if (m_client) {
            m_jack.clientClose(m_client);
            m_client = nullptr;
        }
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(15000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    // The server stops answering (as one stuck on another client would) until resume().
    // Nothing of the rig's own may ask it anything meanwhile.
    void pause()
    {
        if (m_server.state() != QProcess::NotRunning && ::kill(m_server.processId(), SIGSTOP) == 0)
            m_paused = true;
    }

    void resume()
    {
        if (m_paused && ::kill(m_server.processId(), SIGCONT) == 0)
            m_paused = false;
    }

    bool connect(const QString &from, const QString &to)
    {
        return m_client
               && m_jack.connect(m_client, from.toUtf8().constData(), to.toUtf8().constData()) == 0;
    }

    bool hasClient(const QString &client)
    {
        char *uuid = m_client ? m_jack.clientUuid(m_client, client.toUtf8().constData()) : nullptr;
        m_jack.freeMemory(uuid);
        return uuid != nullptr;
    }

    // The ports connected to port, by full name.
    QStringList connections(const QString &port)
    {
        QStringList connected;
        jack_port_t *found
            = m_client ? m_jack.portByName(m_client, port.toUtf8().constData()) : nullptr;
        if (!found)
            return connected;
        const char **names = m_jack.allConnections(m_client, found);
        for (int i = 0; names && names[i]; ++i)
            connected << QString::fromUtf8(names[i]);
        m_jack.freeMemory(names);
        return connected;
    }

    QString name() const { return m_name; }
    QString failure() const { return m_failure; }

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
    QProcess m_server;
    QString m_name;
    QString m_failure;
    bool m_paused = false;
};
