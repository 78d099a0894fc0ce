#pragma once

#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// The JACK server's process: it ends with the process that started it, however that one
// ends (a crash, a timeout's kill, SIGKILL), so that no test leaves a server running.
class JackServerProcess : public QProcess
{
protected:
    // In the child, between fork and exec: system calls only.
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the line above sends nothing: the child is already an
        // orphan then.
        if (::getppid() != m_parent)
            ::_exit(127);
    }

private:
    const pid_t m_parent = ::getpid();
};
