#pragma once

#include <QString>

// Per-user writable data folder, created with its parents when missing.
QString dataFolder();
// Folder of the program file.
QString applicationFolder();
// Shortens text longer than maxLength to its first and last (maxLength - 3) / 2
// characters around "..."; never below 7 characters.
QString elideMiddle(const QString &text, int maxLength);
// Outside text (a peer's, a file's) for one line of a log or a label: control characters
// and line or paragraph separators become U+FFFD, so the text cannot break the line and
// forge what seems to follow it.
QString oneLineText(const QString &text);
