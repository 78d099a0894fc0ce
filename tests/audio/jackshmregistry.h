#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

// The table in which every JACK server of the machine signs in: at most 8 servers, with the
// shared-memory segments each made. A server that is killed (or, now and then, one stopped
// cleanly) keeps its place for good, and the ninth server refuses to start ("Too many servers
// already active"). JACK frees a dead server's place only for a server of the same name, and
// test servers have names of their own: the rig frees the places of its own dead servers.
//
// The layout is the one of jackd2 1.9 with POSIX shared memory, checked field by field against
// the header the table carries; a table of any other layout is left alone.
class JackShmRegistry
{
public:
    // The names of the servers that hold a place, whether their processes run or not.
    static QStringList signedIn()
    {
        QStringList names;
        Table table;
        if (!table.open(O_RDONLY))
            return names;
        for (int i = 0; i < ServerCount; ++i) {
            const Slot slot = table.server(i);
            if (slot.pid > 0)
                names << slot.name;
        }
        return names;
    }

    // A zombie counts as gone: it never runs again, though signals still find it.
    static bool processGone(std::int32_t pid)
    {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = status.readAll();
        const int end = line.lastIndexOf(')');
        return end < 0 || line.mid(end + 2, 1) == "Z";
    }

    // Frees what servers whose names start with prefix and whose processes are gone left:
    // their places in the table, their shared memory, and their files in /dev/shm (sockets
    // and semaphores, also those of their clients, and the notice sockets of a client named
    // clientPrefix and the server's name). Nothing of a server that still runs is touched,
    // nor anything of a server of another name. False, with the reason in *why, when the
    // table could not be looked at (its files are then left too).
    static bool clearDeadServers(const QString &prefix, const QString &clientPrefix, QString *why)
    {
        QDir shm(QStringLiteral("/dev/shm"));
        const auto jackFiles = [&] {
            return shm.entryList({QStringLiteral("jack_*")},
                                 QDir::Files | QDir::System | QDir::Hidden);
        };
        // A server's files come after it has signed in, and it signs in under the lock: the
        // files listed under the lock are those of the servers seen, or of servers gone.
        QStringList files;
        QSet<QString> live;
        Table table;
        if (table.open(O_RDWR)) {
            if (!table.lock()) {
                *why = table.problem;
                return false;
            }
            for (int i = 0; i < ServerCount; ++i) {
                const Slot slot = table.server(i);
                if (slot.pid <= 0)
                    continue;
                if (!processGone(slot.pid))
                    live.insert(slot.name);
                else if (slot.name.startsWith(prefix))
                    table.release(i, slot.pid);
            }
            files = jackFiles();
            table.unlock();
        } else if (!QFile::exists(QString::fromLatin1(Path))) {
            // Without the table no server runs, for each signs in before it makes a file; one
            // that made the table meanwhile may have had its files listed: leave them all.
            files = jackFiles();
            if (QFile::exists(QString::fromLatin1(Path)))
                files.clear();
        } else {
            *why = table.problem;
            return false;
        }
        for (const QString &file : qAsConst(files)) {
            QString server = serverOfFile(file);
            if (server.startsWith(clientPrefix + prefix))
                server.remove(0, clientPrefix.size());
            if (server.startsWith(prefix) && !live.contains(server))
                shm.remove(file);
        }
        return true;
    }

    // JACK takes no more servers than this at a time.
    static constexpr int ServerCount = 8;

private:
    static constexpr const char *Path = "/dev/shm/jack-shm-registry";
    static constexpr key_t LockKey = 0x282929;
    static constexpr std::uint32_t Magic = 0x4a41434b; // "JACK"
    static constexpr std::int32_t PosixType = 1;
    static constexpr int SegmentCount = 256;
    // A server's place: process id, then its name "jack-UID:NAME:" in 257 bytes.
    static constexpr int ServerSize = 264;
    static constexpr int ServerNameSize = 257;
    static constexpr int HeaderSize = 24 + ServerCount * ServerSize;
    // A segment's entry: index (16 bits), maker's process id, size, then its name.
    static constexpr int SegmentSize = 268;
    static constexpr int SegmentAllocator = 4;
    static constexpr int SegmentName = 12;
    static constexpr int SegmentNameSize = 255;
    static constexpr int TableSize = HeaderSize + SegmentCount * SegmentSize;
    // A wait for JACK's own lock on the table, which a process holds only while it changes it.
    static constexpr int LockWaitMs = 10000;

    struct Slot
    {
        std::int32_t pid = 0;
        QString name;
    };

    class Table
    {
    public:
        Table() = default;
        ~Table()
        {
            if (m_locked)
                unlock();
            if (m_data != MAP_FAILED)
                munmap(m_data, TableSize);
        }
        Table(const Table &) = delete;
        Table &operator=(const Table &) = delete;

        bool open(int mode)
        {
            const int fd = ::open(Path, mode | O_CLOEXEC);
            if (fd < 0) {
                problem = QStringLiteral("cannot open %1: %2")
                              .arg(QLatin1String(Path), QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            struct stat info
            {};
            if (fstat(fd, &info) == 0 && info.st_size >= TableSize)
                m_data = mmap(nullptr, TableSize,
                              mode == O_RDONLY ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                              0);
            ::close(fd);
            if (m_data == MAP_FAILED) {
                problem = QStringLiteral("%1 is too short or cannot be mapped")
                              .arg(QLatin1String(Path));
                return false;
            }
            if (read<std::uint32_t>(0) != Magic || read<std::int32_t>(8) != PosixType
                || read<std::int32_t>(12) != TableSize || read<std::int32_t>(16) != HeaderSize
                || read<std::int32_t>(20) != SegmentSize) {
                problem = QStringLiteral("%1 has a layout this rig does not know")
                              .arg(QLatin1String(Path));
                munmap(m_data, TableSize);
                m_data = MAP_FAILED;
                return false;
            }
            return true;
        }

        // JACK's own lock: a semaphore that the system gives back when its holder dies.
        bool lock()
        {
            m_lock = semget(LockKey, 0, 0);
            sembuf take{0, -1, SEM_UNDO};
            timespec wait{LockWaitMs / 1000, 0};
            if (m_lock < 0 || semtimedop(m_lock, &take, 1, &wait) != 0) {
                problem = QStringLiteral("JACK's lock on %1 could not be taken: %2")
                              .arg(QLatin1String(Path), QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            m_locked = true;
            return true;
        }

        void unlock()
        {
            sembuf give{0, 1, SEM_UNDO};
            semop(m_lock, &give, 1);
            m_locked = false;
        }

        Slot server(int i) const
        {
            const int at = 24 + i * ServerSize;
            Slot slot;
            slot.pid = read<std::int32_t>(at);
            const QByteArray signedIn = text(at + 4, ServerNameSize);
            // "jack-UID:NAME:"; the name itself holds no colon.
            const QList<QByteArray> parts = signedIn.split(':');
            if (parts.size() == 3 && parts[0].startsWith("jack-") && parts[2].isEmpty())
                slot.name = QString::fromUtf8(parts[1]);
            return slot;
        }

        // Removes the segments the process pid made, then its place. Locked.
        void release(int i, std::int32_t pid)
        {
            auto *bytes = static_cast<unsigned char *>(m_data);
            for (int s = 0; s < SegmentCount; ++s) {
                const int at = HeaderSize + s * SegmentSize;
                if (read<std::int32_t>(at + SegmentAllocator) != pid)
                    continue;
                const QByteArray name = text(at + SegmentName, SegmentNameSize);
                if (name.startsWith('/'))
                    shm_unlink(name.constData());
                // The index stays: it is the entry's own position.
                std::memset(bytes + at + SegmentAllocator, 0, SegmentSize - SegmentAllocator);
            }
            std::memset(bytes + 24 + i * ServerSize, 0, ServerSize);
        }

        QString problem;

    private:
        template<typename T> T read(int at) const
        {
            T value;
            std::memcpy(&value, static_cast<const char *>(m_data) + at, sizeof value);
            return value;
        }

        QByteArray text(int at, int room) const
        {
            const char *begin = static_cast<const char *>(m_data) + at;
            return QByteArray(begin, int(qstrnlen(begin, uint(room))));
        }

        void *m_data = MAP_FAILED;
        int m_lock = -1;
        bool m_locked = false;
    };

    // The server or client a file in /dev/shm belongs to: "jack_NAME_..." (the sockets of a
    // server, or of a client, which are named after the client alone) and
    // "jack_sem.UID_NAME_..." (a server's and its clients' semaphores).
    static QString serverOfFile(const QString &file)
    {
        QString rest = file.mid(5);
        if (rest.startsWith(QLatin1String("sem."))) {
            const int uidEnd = rest.indexOf(QLatin1Char('_'));
            if (uidEnd < 0)
                return QString();
            rest = rest.mid(uidEnd + 1);
        }
        const int nameEnd = rest.indexOf(QLatin1Char('_'));
        return nameEnd < 0 ? QString() : rest.left(nameEnd);
    }
};
