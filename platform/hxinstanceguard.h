#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Tells the first running instance of a program from later ones. Held until destroyed.
// On Linux this is a lock file in the user's runtime folder rather than a shared-memory
// segment: System V segments outlive a crashed process and their keys (derived from a file's
// inode) can collide, either of which would keep later starts from running. The lock file
// records its holder's process id, so one left behind by a crashed run is recognised and
// taken over.
class HxInstanceGuard
{
public:
    enum class State {
        NotTried,
        Held,          // this process is the guard's only holder
        HeldElsewhere, // a live process holds it
        Failed,        // it cannot be made: problem() says why
    };

    HxInstanceGuard();
    ~HxInstanceGuard();

    HxInstanceGuard(const HxInstanceGuard &) = delete;
    HxInstanceGuard &operator=(const HxInstanceGuard &) = delete;

    // GUI thread. Tries once to take the guard for key, without waiting.
    State acquire(const QString &key);

    State state() const { return m_state; }
    // The lock file; empty before acquire().
    QString filePath() const { return m_filePath; }
    // HeldElsewhere: the holder's process id as its lock file gives it, 0 when unreadable.
    qint64 holderProcessId() const { return m_holder; }
    // Failed: why the lock file cannot be made or written (its folder cannot be written, a
    // full disk), in the system's words. Empty otherwise.
    QString problem() const { return m_problem; }

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_filePath;
    QString m_problem;
    qint64 m_holder = 0;
    State m_state = State::NotTried;
};
