#pragma once

// Thread names as the system's tools show them (top -H, gdb, /proc/<pid>/task/*/comm): each
// thread the program starts carries the name the architecture gives it ("audio thread",
// "capture thread", ...), so that its time and its stack can be told from the others'.
#include <thread>

namespace HxPlatform {

// The thread itself, first thing. The system keeps at most 15 bytes; the rest is cut.
void setCurrentThreadName(const char *name);
// Any thread, for a thread that has not ended yet. A thread another makes takes its maker's
// name, so a thread that makes library threads may have to be named later.
void setThreadName(std::thread &thread, const char *name);

} // namespace HxPlatform
