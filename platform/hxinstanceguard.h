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
    HxInstanceGuard();
    ~HxInstanceGuard();

    HxInstanceGuard(const HxInstanceGuard &) = delete;
    HxInstanceGuard &operator=(const HxInstanceGuard &) = delete;

    // GUI thread. True when this process is now the only holder of the guard for key; false
    // while a live process holds it or the guard cannot be made.
    bool acquire(const QString &key);

private:
    std::unique_ptr<QLockFile> m_lock;
};
