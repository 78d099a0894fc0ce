#include "platform/hxinstanceguard.h"

#include "platform/hxwriteprobe.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

HxInstanceGuard::HxInstanceGuard() = default;

HxInstanceGuard::~HxInstanceGuard() = default;

HxInstanceGuard::State HxInstanceGuard::acquire(const QString &key)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // The key may hold any character; the file name is a digest of it.
    const QByteArray digest
        = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_filePath = folder + QStringLiteral("/instance-") + QString::fromLatin1(digest)
                 + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(m_filePath);
    // Only a lock whose process has ended is stale, however old it is.
    m_lock->setStaleLockTime(0);
    m_problem.clear();
    m_holder = 0;
    if (m_lock->tryLock(0)) {
        m_state = State::Held;
        return m_state;
    }
    // Only a lock file that is there and not stale (its process lives, or it names none)
    // means another instance; any other failure is this start's own, and taking it for
    // another instance would end the program without a word while none runs.
    if (m_lock->error() == QLockFile::LockFailedError) {
        QString host;
        QString application;
        if (!m_lock->getLockInfo(&m_holder, &host, &application))
            m_holder = 0;
        m_state = State::HeldElsewhere;
        return m_state;
    }
    // QLockFile reports only a kind of failure; a file made there the same way tells the
    // system's own reason.
    m_problem = HxPlatform::fileWriteProblem(folder + QStringLiteral("/instance-probe"));
    // Gone by now (a disk that has room again): the lock's own failure is all there is.
    if (m_problem.isEmpty())
        m_problem = QStringLiteral("the lock file could not be written");
    m_state = State::Failed;
    return m_state;
}
