#pragma once

#include <QProcess>

#include <csignal>

// Sends signal to process's child. False when there is none (it never started, or has ended
// and been reaped): its process id then reads 0, which kill() takes for the caller's whole
// process group, CTest and every test it runs among them.
inline bool signalChild(const QProcess &process, int signal)
{
    const qint64 pid = process.processId();
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}
