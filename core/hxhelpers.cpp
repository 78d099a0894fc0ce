/*
 * Locates the program's folders and fits text to a single line or a given length.
 */
#include "core/hxhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString dataFolder()
{
    // The path contains the organisation and application names, so those must be set before the
    // first call.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString applicationFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString elideMiddle(const QString &text, int maxLength)
{
    if (text.size() <= maxLength || maxLength < 8)
        return text;
    // A maxLength of 10 keeps 3 characters at each end, 9 in all with the dots.
    const int keep = (maxLength - 3) / 2;
    return text.left(keep) + QStringLiteral("...") + text.right(keep);
}

QString oneLineText(const QString &text)
{
    QString line = text;
    for (QChar &ch : line) {
        // Replaced one for one, so the length stays the same; tabs count as control characters.
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator
            || ch == QChar::ParagraphSeparator)
            ch = QChar::ReplacementCharacter;
    }
    return line;
}
