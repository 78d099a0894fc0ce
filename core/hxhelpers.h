#pragma once

#include <QString>

// Per-user writable data folder, created with its parents when missing.
QString dataFolder();
// Folder of the program file.
QString applicationFolder();
// Shortens text longer than maxLength to its first and last (maxLength - 3) / 2
// characters around "..."; never below 7 characters.
QString elideMiddle(const QString &text, int maxLength);
