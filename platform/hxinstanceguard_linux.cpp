#include "platform/hxinstanceguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

HxInstanceGuard::HxInstanceGuard() = default;

HxInstanceGuard::~HxInstanceGuard() = default;

bool HxInstanceGuard::acquire(const QString &key)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // The key may hold any character; the file name is a digest of it.
    const QByteArray digest
        = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/instance-")
                                         + QString::fromLatin1(digest) + QStringLiteral(".lock"));
    // Only a lock whose process has ended is stale, however old it is.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}
