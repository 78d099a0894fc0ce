/*
 * Tests by really writing; the flush pushes the buffered byte to the system.
 */
#include "platform/hxwriteprobe.h"

#include <QTemporaryFile>

QString HxPlatform::fileWriteProblem(const QString &path)
{
    QTemporaryFile probe(path);
    if (!probe.open() || probe.write("\n", 1) != 1 || !probe.flush())
        return probe.errorString();
    return QString();
}
