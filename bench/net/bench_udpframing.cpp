// Framing and reassembly cost of the datagram layer, without sockets: a 60 KB video-sized
// message (123 datagrams) and a stream of 128 kbit/s audio messages (one datagram each).
// Reports time per message, its ratio to a memcpy of the same bytes, and heap allocations
// per datagram counted by a replaced operator new.
#include "bench/allocationcounter.h"

#include "net/datagram/datagramheader.h"
#include "net/datagram/hxhostaddress.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpreader.h"
#include "net/datagram/hxudpserver.h"
#include "net/datagram/iudpdatareader.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QVector>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// 123 datagrams of at most 496 payload bytes.
constexpr int VideoMessageBytes = 61000;
// 128 kbit/s in blocks of 1024 frames at 48 kHz: about 341 Vorbis bytes, plus the 32-byte
// packet head and the 32-byte record head.
constexpr int AudioMessageBytes = 64 + 341;

class CountingSink : public IUdpDataReader, public IBaseSocketReceiver
{
public:
    void receiveMessage(const char *data, int length, const HxHostAddress &) override
    {
        checksum += quint8(data[length - 1]);
        ++messages;
    }
    void receiveError(int) override { ++errors; }
    void sendError(int) override {}
    void receiveDatagram(const QByteArray &, HxUdpBaseSocket *) override {}
    void logSocketMessage(const QString &) override {}

    long messages = 0;
    long errors = 0;
    unsigned checksum = 0;
};

class BenchReader : public HxUdpReader
{
public:
    using HxUdpReader::HxUdpReader;
};

double memcpyNanoseconds(int bytes)
{
    std::vector<char> from(size_t(bytes), 'a');
    std::vector<char> to(static_cast<size_t>(bytes));
    constexpr int Rounds = 2000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        std::memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - begin).count() / Rounds;
}

// Frames one message and feeds every datagram straight to the reassembly, as sender and
// receiver would do on either side of a socket.
void frameAndReassemble(benchmark::State &state, int messageBytes)
{
    CountingSink sink;
    BenchReader reader(&sink);
    HxHostAddress sender(QStringLiteral("127.0.0.2"), 5000);
    const QByteArray message(messageBytes, 'm');
    char buffer[DatagramHeader::MaxDatagram];
    quint16 id = 1;
    long datagrams = 0;
    const long allocationsBefore = BenchAllocations::count();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DatagramHeader base;
        base.id = id++;
        quint32 offset = 0;
        while (offset < quint32(messageBytes)) {
            const int length
                = frameFragment(buffer, base, quint16(offset), message.constData() + offset,
                                quint32(messageBytes) - offset);
            DatagramHeader header;
            DatagramHeader::read(buffer, length, &header);
            reader.receiveFragment(header, buffer + DatagramHeader::Size, sender);
            offset += quint32(length - DatagramHeader::Size);
            ++datagrams;
        }
    }
    const auto end = std::chrono::steady_clock::now();
    const long allocations = BenchAllocations::count() - allocationsBefore;
    if (sink.messages != long(state.iterations()) || sink.errors != 0)
        state.SkipWithError("messages lost in reassembly");
    const double perMessage = std::chrono::duration<double, std::nano>(end - begin).count()
                              / double(state.iterations());
    state.counters["datagrams_per_msg"] = double(datagrams) / double(state.iterations());
    state.counters["allocs_per_datagram"] = double(allocations) / double(datagrams);
    state.counters["x_memcpy"] = perMessage / memcpyNanoseconds(messageBytes);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * messageBytes);
}

// A peer socket that is addressed but never bound: the benchmark hands it datagrams itself.
class UnboundPeerSocket : public HxUdpBaseSocket
{
public:
    bool startSocket() override { return true; }
    bool sendUdpTo(const char *, int, const HxHostAddress &) override { return true; }
};

class BenchServer : public HxUdpServer
{
public:
    using HxUdpServer::HxUdpServer;
    HxUdpBaseSocket *peerSocket = nullptr;

protected:
    HxUdpBaseSocket *createPeerSocket() override
    {
        peerSocket = new UnboundPeerSocket;
        return peerSocket;
    }
};

// Makes the socket of the first message the active one, as the media connection does on
// the peer's first answer.
class ActivatingSink : public CountingSink
{
public:
    HxUdpServer *server = nullptr;
    void receiveMessage(const char *data, int length, const HxHostAddress &sender) override
    {
        if (!server->hasActivePeerSocket())
            server->selectActivePeer();
        CountingSink::receiveMessage(data, length, sender);
    }
};

// The whole receive handler of the server (checks, sender filter, reassembly) for datagrams
// already read from the active peer's socket. Media reach the server on a peer socket only:
// the broker socket refuses them unless a relay is in use.
void serverReceive(benchmark::State &state, int messageBytes)
{
    ActivatingSink sink;
    BenchServer server(&sink, &sink);
    sink.server = &server;
    const HxHostAddress peer(QStringLiteral("127.0.0.2"), 5000);
    if (!server.setPeerAddress(peer, {}) || !server.peerSocket) {
        state.SkipWithError("no peer socket");
        return;
    }
    HxUdpBaseSocket *socket = server.peerSocket;
    socket->assignLastSender(peer);
    const QByteArray message(messageBytes, 'm');
    char buffer[DatagramHeader::MaxDatagram];
    QVector<QByteArray> datagrams;
    quint32 offset = 0;
    while (offset < quint32(messageBytes)) {
        DatagramHeader base;
        const int length
            = frameFragment(buffer, base, quint16(offset), message.constData() + offset,
                            quint32(messageBytes) - offset);
        datagrams.append(QByteArray(buffer, length));
        offset += quint32(length - DatagramHeader::Size);
    }
    // One message before timing: the peer's first answer chooses the active socket.
    quint16 id = 1;
    for (QByteArray &d : datagrams) {
        d[4] = char(id & 0xFF);
        d[5] = char(id >> 8);
        server.receiveDatagram(d, socket);
    }
    ++id;
    if (!server.hasActivePeerSocket() || sink.messages != 1) {
        state.SkipWithError("the peer socket did not become active");
        return;
    }
    sink.messages = 0;
    long count = 0;
    const long allocationsBefore = BenchAllocations::count();
    for (auto _ : state) {
        for (QByteArray &d : datagrams) {
            d[4] = char(id & 0xFF);
            d[5] = char(id >> 8);
            server.receiveDatagram(d, socket);
            ++count;
        }
        ++id;
    }
    const long allocations = BenchAllocations::count() - allocationsBefore;
    if (sink.messages != long(state.iterations()) || sink.errors != 0)
        state.SkipWithError("messages lost in reassembly");
    state.counters["allocs_per_datagram"] = double(allocations) / double(count);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * messageBytes);
}

void BM_Memcpy60K(benchmark::State &state)
{
    std::vector<char> from(VideoMessageBytes, 'a');
    std::vector<char> to(VideoMessageBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * VideoMessageBytes);
}

void BM_FrameAndReassemble60K(benchmark::State &state)
{
    frameAndReassemble(state, VideoMessageBytes);
}

void BM_FrameAndReassembleAudio128k(benchmark::State &state)
{
    frameAndReassemble(state, AudioMessageBytes);
}

void BM_ServerReceive60K(benchmark::State &state)
{
    serverReceive(state, VideoMessageBytes);
}

void BM_ServerReceiveAudio128k(benchmark::State &state)
{
    serverReceive(state, AudioMessageBytes);
}

} // namespace

BENCHMARK(BM_Memcpy60K);
BENCHMARK(BM_FrameAndReassemble60K);
BENCHMARK(BM_FrameAndReassembleAudio128k);
BENCHMARK(BM_ServerReceive60K);
BENCHMARK(BM_ServerReceiveAudio128k);

BENCHMARK_MAIN();
