#include "platform/hxstopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the handler: an int descriptor store/load is all it may do besides write().
std::atomic<int> s_writeEnd{-1};
int s_readEnd = -1;

constexpr int StopSignals[] = {SIGTERM, SIGINT};

extern "C" void onStopSignal(int signalNumber)
{
    // Only async-signal-safe calls: write() of one byte, errno kept for the interrupted code.
    const int savedErrno = errno;
    const int fd = s_writeEnd.load(std::memory_order_relaxed); // set before the handler
    if (fd >= 0) {
        const char byte = char(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct HxStopSignals::Saved
{
    struct sigaction actions[sizeof(StopSignals) / sizeof(StopSignals[0])];
};

HxStopSignals::HxStopSignals(QObject *parent)
    : QObject(parent)
    , m_saved(std::make_unique<Saved>())
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    s_readEnd = ends[0];
    s_writeEnd.store(ends[1], std::memory_order_relaxed); // no handler runs yet
    m_notifier = new QSocketNotifier(s_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HxStopSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal of a kind takes the default action and ends the
    // process. SA_RESTART keeps slow system calls of other threads from failing with EINTR.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (std::size_t i = 0; i < std::size(StopSignals); ++i)
        ::sigaction(StopSignals[i], &action, &m_saved->actions[i]);
}

HxStopSignals::~HxStopSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < std::size(StopSignals); ++i)
        ::sigaction(StopSignals[i], &m_saved->actions[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    const int writeEnd = s_writeEnd.exchange(-1, std::memory_order_relaxed); // handlers gone
    ::close(writeEnd);
    ::close(s_readEnd);
    s_readEnd = -1;
}

void HxStopSignals::readPipe()
{
    char bytes[16];
    ssize_t count;
    while ((count = ::read(s_readEnd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit stopRequested(int(static_cast<unsigned char>(bytes[i])));
    }
}
