#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns the requests to stop that the system sends a process (SIGTERM when the desktop
// session ends, SIGINT for Ctrl+C in a terminal) into a Qt signal on the thread that made
// this object, so the program can end through its event loop like any other quit. The
// handler itself only writes the signal's number to a pipe. Each signal is caught once: a
// second one of the same kind ends the process at once, should the orderly stop hang.
// At most one object exists at a time.
class HxStopSignals : public QObject
{
    Q_OBJECT

public:
    // GUI thread. Installs the handlers; without a pipe (the system refused one) the
    // defaults stay and isActive() is false.
    explicit HxStopSignals(QObject *parent = nullptr);
    // GUI thread. Restores the previous handlers.
    ~HxStopSignals() override;
    Q_DISABLE_COPY_MOVE(HxStopSignals)

    // GUI thread.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    // signalNumber is SIGTERM or SIGINT.
    void stopRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};
