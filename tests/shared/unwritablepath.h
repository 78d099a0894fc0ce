#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Makes a file or folder that exists unwritable for this process, root included, while the
// guard lives. A read-only mode stops other users; root passes modes, so where the mode does
// not hold the path is made immutable, which the guard undoes as it goes (also when a test
// fails), so that nothing is left that removing the test's folder cannot remove.
class UnwritablePath
{
public:
    explicit UnwritablePath(const QString &path)
        : m_path(path)
        , m_permissions(QFile::permissions(path))
    {
        QFileDevice::Permissions readOnly
            = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (QFileInfo(path).isDir())
            readOnly |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        QFile::setPermissions(path, readOnly);
        if (!isWritable())
            return;
        const int flagsError = setImmutable(true);
        if (flagsError != 0) {
            m_problem = QStringLiteral("%1 cannot be made immutable (%2), and this user writes "
                                       "read-only files")
                            .arg(path, QString::fromLocal8Bit(std::strerror(flagsError)));
            return;
        }
        m_immutable = true;
        if (isWritable())
            m_problem = QStringLiteral("%1 is still writable when immutable").arg(path);
    }
    ~UnwritablePath()
    {
        if (m_immutable)
            setImmutable(false);
        QFile::setPermissions(m_path, m_permissions);
    }
    Q_DISABLE_COPY_MOVE(UnwritablePath)

    // Empty when the path is unwritable; otherwise why it could not be made so.
    QString problem() const { return m_problem; }

private:
    bool isWritable() const
    {
        if (QFileInfo(m_path).isDir()) {
            QTemporaryFile probe(m_path + QStringLiteral("/probe"));
            return probe.open();
        }
        QFile file(m_path);
        return file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    // 0 or the error number.
    int setImmutable(bool immutable) const
    {
        const QByteArray name = QFile::encodeName(m_path);
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        int flags = 0;
        int error = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            error = errno;
        } else {
            flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                error = errno;
        }
        ::close(fd);
        return error;
    }

    const QString m_path;
    const QFileDevice::Permissions m_permissions;
    QString m_problem;
    bool m_immutable = false;
};

// Leaves the test function when the path could not be made unwritable: a failure where the
// set-up is installed (scripts/test, as root), a skip elsewhere.
#define VO_REQUIRE_UNWRITABLE(guard)                                                               \
    do {                                                                                           \
        if (!(guard).problem().isEmpty()) {                                                        \
            if (qEnvironmentVariableIsSet("VO_SETUP_INSTALLED"))                                   \
                QFAIL(qPrintable((guard).problem()));                                              \
            QSKIP(qPrintable((guard).problem()));                                                  \
        }                                                                                          \
    } while (false)
