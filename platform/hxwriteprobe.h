#pragma once

#include <QString>

namespace HxPlatform {

// Any thread. Why no file can be written beside path, in the system's words; empty when one
// can. A file named after path is made there, given a byte and removed again: on a full disk
// an empty file is still made, since it needs no room for data, and only the data fails.
QString fileWriteProblem(const QString &path);

} // namespace HxPlatform
