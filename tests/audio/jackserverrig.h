#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

// A JACK server of its own for a test or benchmark: the dummy back-end (no sound card),
// without real-time scheduling, under a name no other run uses. Clients of this process
// reach it through JACK_DEFAULT_SERVER once it answers; it is stopped by its process id.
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

    // False, with the reason in failure(), when jackd is missing or does not come up.
    bool start(int frames = 256, int rate = 48000)
    {
        const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
        if (jackd.isEmpty() || tool("jack_lsp").isEmpty() || tool("jack_connect").isEmpty()) {
            m_failure = QStringLiteral("jackd, jack_lsp or jack_connect is not installed");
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
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            if (m_server.state() == QProcess::NotRunning) {
                m_failure = QStringLiteral("jackd ended at once: ")
                            + QString::fromLocal8Bit(m_server.readAll()).trimmed();
                return false;
            }
            if (run("jack_lsp", {}).ok) {
                qputenv("JACK_DEFAULT_SERVER", m_name.toUtf8());
                qputenv("JACK_NO_START_SERVER", "1");
                return true;
            }
            QThread::msleep(100);
        }
        m_failure = QStringLiteral("jackd did not answer within 30 s");
        stop();
        return false;
    }

    // Ends the server as a user or the system would, by signal to its process id.
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(15000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    bool connect(const QString &from, const QString &to)
    {
        return run("jack_connect", {from, to}).ok;
    }

    // The ports connected to port, by full name.
    QStringList connections(const QString &port)
    {
        const Result listed = run("jack_lsp", {QStringLiteral("-c"), port});
        QStringList connected;
        for (const QString &line : listed.output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t')))
                connected << line.trimmed();
        }
        return connected;
    }

    QString name() const { return m_name; }
    QString failure() const { return m_failure; }

private:
    struct Result
    {
        bool ok = false;
        QString output;
    };

    static QString tool(const char *name)
    {
        return QStandardPaths::findExecutable(QLatin1String(name));
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No D-Bus session to ask for the sound card, and none to be had.
        env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
        env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
        return env;
    }

    Result run(const char *program, QStringList arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        arguments.prepend(m_name);
        arguments.prepend(QStringLiteral("-s"));
        process.start(tool(program), arguments);
        Result result;
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
            return result;
        }
        result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return result;
    }

    QProcess m_server;
    QString m_name;
    QString m_failure;
};
