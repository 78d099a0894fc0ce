// The socket thread's own-address check, with the socket bound to any address: peers that
// take turns sending from the socket's own port number (which the check must look at),
// beside datagrams from another port (which it never sees), and one ask of the system, all
// in the same run. Reports the socket thread's CPU time per datagram of each kind, their
// ratio, the asks per datagram and the cost of one ask against a datagram's receipt.
// The socket stands in a network namespace of its own (tests/shared/ownnetwork.h), whose
// routed addresses give it senders beyond the loopback network, where the check never asks.
#include "bench/briefrun.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/ibasesocketreceiver.h"
#include "platform/hxlocaladdress.h"
#include "tests/shared/ownnetwork.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QVector>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

// Datagrams of each kind per iteration.
constexpr int Batch = 64;
constexpr int DatagramBytes = 400;
// Asks timed for the cost of one.
const int TimedAsks = BriefRun::length(2000, 20);

// Made before main, while the process has a single thread (a user namespace is refused to a
// process with more): every thread made later shares the network namespace.
const QString g_networkProblem = OwnNetwork::make();

// Counts what the socket delivers and learns the CPU clock of the thread it runs on.
class CountingReceiver : public IBaseSocketReceiver
{
public:
    void receiveDatagram(const QByteArray &, HxUdpBaseSocket *) override
    {
        if (!m_hasClock.load(std::memory_order_acquire)) {
            clockid_t clock{};
            if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
                m_clock = clock;
                // Release: the clock is written before the flag that publishes it.
                m_hasClock.store(true, std::memory_order_release);
            }
        }
        m_received.fetch_add(1, std::memory_order_release);
    }
    void logSocketMessage(const QString &) override {}

    int received() const { return m_received.load(std::memory_order_acquire); }
    // The socket thread's CPU time in nanoseconds; -1 before its first datagram.
    double threadNanoseconds() const
    {
        if (!m_hasClock.load(std::memory_order_acquire))
            return -1;
        timespec time{};
        if (clock_gettime(m_clock, &time) != 0)
            return -1;
        return double(time.tv_sec) * 1e9 + double(time.tv_nsec);
    }
    // Waits, with a bound, until count datagrams have been delivered in all.
    bool waitFor(int count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return true;
    }

private:
    std::atomic<int> m_received{0};
    std::atomic<bool> m_hasClock{false};
    clockid_t m_clock{};
};

// A port that was free a moment ago, released for a socket that binds it on any address.
quint16 releasedFreePort()
{
    QUdpSocket holder;
    return holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0) ? holder.localPort() : 0;
}

double askNanoseconds()
{
    const quint32 host = QHostAddress(OwnNetwork::routedHost(0)).toIPv4Address();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < TimedAsks; ++i)
        benchmark::DoNotOptimize(HxPlatform::isDeliveredLocally(host));
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - begin).count() / TimedAsks;
}

// state.range(0) senders take turns, one datagram each, from the socket's own port number.
// They are the routed hosts the socket sends to, whose datagrams come back to it from there.
// The check still asks the system (and pays for it) but takes every host for another's, so
// that these datagrams are delivered like a peer's and can be counted.
void BM_OwnPortSendersTakingTurns(benchmark::State &state)
{
    if (!g_networkProblem.isEmpty()) {
        state.SkipWithError(qPrintable(g_networkProblem));
        return;
    }
    const int senders = int(state.range(0));
    const quint16 port = releasedFreePort();
    std::atomic<long> asks{0};
    CountingReceiver receiver;
    HxUdpBaseSocket socket;
    socket.setLocalDeliveryCheck([&asks](quint32 host) {
        // Relaxed: read only after the delivery that follows, whose count is acquired.
        asks.fetch_add(1, std::memory_order_relaxed);
        HxPlatform::isDeliveredLocally(host);
        return false;
    });
    socket.setReceiver(&receiver);
    QUdpSocket otherPort;
    if (port == 0 || !socket.open(HxHostAddress(OwnNetwork::OtherHost, port)) || !socket.isUp()
        || !otherPort.bind(QHostAddress(OwnNetwork::InterfaceAddress), 0)) {
        state.SkipWithError("no socket");
        return;
    }
    const QByteArray datagram(DatagramBytes, 'd');
    const QHostAddress ownAddress(OwnNetwork::InterfaceAddress);
    QVector<HxHostAddress> turns;
    for (int i = 0; i < senders; ++i)
        turns.append(HxHostAddress(OwnNetwork::routedHost(i), port));
    // One from another port first, which tells the socket thread's clock.
    otherPort.writeDatagram(datagram, ownAddress, port);
    if (!receiver.waitFor(1)) {
        state.SkipWithError("datagram lost");
        return;
    }
    int expected = 1;
    const long asksBefore = asks.load();
    double turnNs = 0;
    double otherPortNs = 0;
    long turnDatagrams = 0;
    for (auto _ : state) {
        double begin = receiver.threadNanoseconds();
        for (int i = 0; i < Batch; ++i) {
            if (!socket.sendUdpTo(datagram.constData(), DatagramBytes, turns[i % senders])) {
                state.SkipWithError("send failed");
                return;
            }
        }
        expected += Batch;
        if (!receiver.waitFor(expected)) {
            state.SkipWithError("datagram lost");
            return;
        }
        turnNs += receiver.threadNanoseconds() - begin;
        turnDatagrams += Batch;

        begin = receiver.threadNanoseconds();
        for (int i = 0; i < Batch; ++i)
            otherPort.writeDatagram(datagram, ownAddress, port);
        expected += Batch;
        if (!receiver.waitFor(expected)) {
            state.SkipWithError("datagram lost");
            return;
        }
        otherPortNs += receiver.threadNanoseconds() - begin;
    }
    socket.stopSocket();
    const double ask = askNanoseconds();
    const double perTurn = turnNs / double(turnDatagrams);
    const double perOtherPort = otherPortNs / double(turnDatagrams);
    state.counters["turn_ns"] = perTurn;
    state.counters["other_port_ns"] = perOtherPort;
    state.counters["turn_vs_other_port"] = perTurn / perOtherPort;
    state.counters["asks_per_datagram"] = double(asks.load() - asksBefore) / double(turnDatagrams);
    state.counters["ask_ns"] = ask;
    state.counters["ask_vs_other_port"] = ask / perOtherPort;
}

} // namespace

BENCHMARK(BM_OwnPortSendersTakingTurns)
    ->Arg(1)
    ->Arg(2)
    ->Arg(HxUdpBaseSocket::OwnHostAnswers + 1)
    ->Iterations(BriefRun::length(300, 2))
    ->UseRealTime();
