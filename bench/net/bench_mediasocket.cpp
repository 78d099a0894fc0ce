// The media connection's costs: the loopback latency of one packet from queuePacket to the
// peer's receiveMessage, beside a bare UDP send and receive of the same size, and beside the
// same thread hops done bare (eventfd, sendto, recvfrom) in the same run, with the
// allocations each packet costs;
// and the receive path of one audio packet (reassembly, Vorbis decode, time-buffer write) as
// a share of the audio it carries.
#include "bench/allocationcounter.h"
#include "bench/briefrun.h"
#include "core/hxtime.h"
#include "net/codecs/hxvorbisencoder.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/connection/ihxmediapacketreceiver.h"
#include "net/datagram/datagramheader.h"
#include "net/datagram/hxudpreader.h"
#include "net/datagram/hxudpserver.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"
#include "net/records/mediapacketheader.h"

#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int PacketBytes = 400; // an audio packet at 128 kbit/s
constexpr quint16 Port = 47211;
// Packets each loopback benchmark times.
const int LoopbackPackets = BriefRun::length(5000, 5);

void reportPercentiles(benchmark::State &state, std::vector<double> &latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&latencies](double share) {
        return latencies[std::min(latencies.size() - 1, std::size_t(share * latencies.size()))];
    };
    state.counters["p50_us"] = at(0.50) / 1000.0;
    state.counters["p99_us"] = at(0.99) / 1000.0;
}

QByteArray valuePacket()
{
    QByteArray bytes(PacketBytes, '\x55');
    MediaPacketHeader header;
    header.type = quint8(MediaPacketType::ValueMessage);
    header.length = PacketBytes;
    header.write(bytes.data());
    return bytes;
}

void BM_BareUdpLoopback(benchmark::State &state)
{
    QUdpSocket sender;
    QUdpSocket receiver;
    if (!sender.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0)
        || !receiver.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0)) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    const QByteArray payload(PacketBytes + DatagramHeader::Size, '\x55');
    QByteArray in(2048, '\0');
    std::vector<double> latencies;
    for (auto _ : state) {
        const double start = nanoClock();
        sender.writeDatagram(payload, receiver.localAddress(), receiver.localPort());
        while (!receiver.hasPendingDatagrams())
            receiver.waitForReadyRead(100);
        receiver.readDatagram(in.data(), in.size());
        latencies.push_back(nanoClock() - start);
    }
    reportPercentiles(state, latencies);
}

class ArrivalOwner : public IHxMediaPacketReceiver
{
public:
    void receivePacket(const MediaPacketHeader &, const char *, const HxHostAddress &) override
    {
        receiveAllocations.store(BenchAllocations::heapCountOnThisThread());
        arrived.store(nanoClock());
    }
    std::atomic<double> arrived{0.0};
    // The receiving socket thread's own count at the latest arrival.
    std::atomic<long> receiveAllocations{0};
};

// Waits for a stamp newer than zero, at most a second; 0 when none came.
double awaitArrival(const std::atomic<double> &arrived, double start)
{
    double at = 0.0;
    while ((at = arrived.load()) == 0.0 && nanoClock() < start + 1e9)
        QThread::yieldCurrentThread();
    return at;
}

// A performer's and a studio's media connection on 127.0.0.1 and 127.0.0.2, each the
// other's peer.
struct MediaSocketPair
{
    ArrivalOwner performerOwner;
    ArrivalOwner studioOwner;
    HxMediaSocket performer{&performerOwner};
    HxMediaSocket studio{&studioOwner};

    bool open()
    {
        performer.udpServer()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        studio.udpServer()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        return performer.udpServer()->setPeerAddress(
                   HxHostAddress(QStringLiteral("127.0.0.2"), Port), {})
               && studio.udpServer()->setPeerAddress(
                   HxHostAddress(QStringLiteral("127.0.0.1"), Port), {});
    }
};

void BM_MediaSocketLoopback(benchmark::State &state)
{
    MediaSocketPair pair;
    if (!pair.open()) {
        state.SkipWithError("port in use");
        return;
    }
    const QByteArray packet = valuePacket();
    std::vector<double> latencies;
    for (auto _ : state) {
        pair.studioOwner.arrived.store(0.0);
        const double start = nanoClock();
        pair.performer.enqueuePacket(packet.constData(), packet.size());
        const double arrived = awaitArrival(pair.studioOwner.arrived, start);
        if (arrived == 0.0) {
            state.SkipWithError("packet lost");
            break;
        }
        latencies.push_back(arrived - start);
    }
    reportPercentiles(state, latencies);
}

// The thread hops of the media connection done bare: the caller wakes a sender thread
// through an eventfd, the sender calls sendto, and a receiver thread blocked in recvfrom
// stamps the arrival. No framing, no locks, no Qt.
class BareHops
{
public:
    BareHops()
    {
        m_wake = eventfd(0, 0);
        m_out = socket(AF_INET, SOCK_DGRAM, 0);
        m_in = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from = address("127.0.0.1");
        m_to = address("127.0.0.2");
        socklen_t length = sizeof(m_to);
        // A receive timeout lets the receiver look at the stop flag now and then.
        const timeval wait{0, 100000};
        m_ok = m_wake >= 0 && m_out >= 0 && m_in >= 0
               && bind(m_out, reinterpret_cast<sockaddr *>(&from), sizeof(from)) == 0
               && bind(m_in, reinterpret_cast<sockaddr *>(&m_to), sizeof(m_to)) == 0
               && getsockname(m_in, reinterpret_cast<sockaddr *>(&m_to), &length) == 0
               && setsockopt(m_in, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) == 0;
        if (!m_ok)
            return;
        m_sender = std::thread([this] { send(); });
        m_receiver = std::thread([this] { receive(); });
    }
    ~BareHops()
    {
        m_stop.store(true);
        if (m_sender.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(m_wake, &one, sizeof(one));
            m_sender.join();
        }
        if (m_receiver.joinable())
            m_receiver.join();
        for (int fd : {m_wake, m_out, m_in}) {
            if (fd >= 0)
                close(fd);
        }
    }
    bool ok() const { return m_ok; }
    // Caller's thread: wakes the sender.
    void wake()
    {
        const std::uint64_t one = 1;
        (void)!write(m_wake, &one, sizeof(one));
    }
    std::atomic<double> arrived{0.0};

private:
    static sockaddr_in address(const char *host)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = 0;
        inet_pton(AF_INET, host, &a.sin_addr);
        return a;
    }
    void send()
    {
        char payload[PacketBytes + DatagramHeader::Size];
        std::fill(std::begin(payload), std::end(payload), '\x55');
        std::uint64_t count = 0;
        while (read(m_wake, &count, sizeof(count)) == sizeof(count) && !m_stop.load())
            sendto(m_out, payload, sizeof(payload), 0, reinterpret_cast<sockaddr *>(&m_to),
                   sizeof(m_to));
    }
    void receive()
    {
        char in[2048];
        while (!m_stop.load()) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            if (recvfrom(m_in, in, sizeof(in), 0, reinterpret_cast<sockaddr *>(&from), &length) > 0)
                arrived.store(nanoClock());
        }
    }

    int m_wake = -1;
    int m_out = -1;
    int m_in = -1;
    sockaddr_in m_to{};
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::thread m_sender;
    std::thread m_receiver;
};

// The media connection's loopback (queuePacket to the peer's receiveMessage) and the same
// thread hops done bare take turns packet by packet, so that both see the same load. Reports
// the p50 of each and their ratio, and the heap blocks taken per packet: in the whole process
// (the bare hops take none) and on the receiving socket thread alone.
void BM_MediaSocketVsBareHops(benchmark::State &state)
{
    MediaSocketPair pair;
    if (!pair.open()) {
        state.SkipWithError("port in use");
        return;
    }
    BareHops bare;
    if (!bare.ok()) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    const QByteArray packet = valuePacket();
    std::vector<double> program;
    std::vector<double> reference;
    program.reserve(std::size_t(state.max_iterations));
    reference.reserve(std::size_t(state.max_iterations));
    long allocationsBefore = 0;
    long receiveAllocationsBefore = 0;
    for (auto _ : state) {
        // Counted from the first arrival on: the first packet pays for setting up.
        if (program.size() == 1) {
            allocationsBefore = BenchAllocations::heapCount();
            receiveAllocationsBefore = pair.studioOwner.receiveAllocations.load();
        }
        pair.studioOwner.arrived.store(0.0);
        double start = nanoClock();
        pair.performer.enqueuePacket(packet.constData(), packet.size());
        const double programAt = awaitArrival(pair.studioOwner.arrived, start);
        if (programAt == 0.0) {
            state.SkipWithError("packet lost");
            return;
        }
        program.push_back(programAt - start);

        bare.arrived.store(0.0);
        start = nanoClock();
        bare.wake();
        const double bareAt = awaitArrival(bare.arrived, start);
        if (bareAt == 0.0) {
            state.SkipWithError("bare datagram lost");
            return;
        }
        reference.push_back(bareAt - start);
    }
    const long allocations = BenchAllocations::heapCount() - allocationsBefore;
    const long receiveAllocations
        = pair.studioOwner.receiveAllocations.load() - receiveAllocationsBefore;
    const double counted = double(program.size() > 1 ? program.size() - 1 : 1);
    std::sort(program.begin(), program.end());
    std::sort(reference.begin(), reference.end());
    const double programP50 = program[program.size() / 2];
    const double referenceP50 = reference[reference.size() / 2];
    state.counters["p50_us"] = programP50 / 1000.0;
    state.counters["bare_p50_us"] = referenceP50 / 1000.0;
    state.counters["p50_vs_bare"] = programP50 / referenceP50;
    state.counters["allocs_per_packet"] = double(allocations) / counted;
    state.counters["receive_allocs_per_packet"] = double(receiveAllocations) / counted;
}

class NullOwner : public IHxMediaPacketReceiver
{
public:
    void receivePacket(const MediaPacketHeader &, const char *, const HxHostAddress &) override {}
};

class RecordCollector : public IAudioEncoderPacketReceiver
{
public:
    void receiveEncodedAudio(const unsigned char *record, int length, std::int64_t startGranule,
                             int samples, int kind, bool) override
    {
        AudioPacket head;
        head.header.marker = MediaPacketHeader::Marker;
        head.header.length = quint16(AudioPacket::HeadSize + length);
        head.startGranule = quint32(startGranule);
        head.headerNumber = quint16(kind == 2 && headers < 3 ? ++headers : 0);
        QByteArray bytes(AudioPacket::HeadSize, '\0');
        head.writeHead(bytes.data());
        bytes.append(reinterpret_cast<const char *>(record), length);
        bytes[0] = char(MediaPacketHeader::Marker);
        (head.headerNumber ? headerPackets : dataPackets).push_back(bytes);
        if (!head.headerNumber)
            dataSamples += samples;
    }
    std::vector<QByteArray> headerPackets;
    std::vector<QByteArray> dataPackets;
    std::int64_t dataSamples = 0;
    int headers = 0;
};

// Frames one message into datagrams as the peer's datagram server does.
std::vector<QByteArray> frame(const QByteArray &message, quint16 id)
{
    std::vector<QByteArray> datagrams;
    DatagramHeader base;
    base.id = id;
    char buffer[DatagramHeader::MaxDatagram];
    quint32 offset = 0;
    do {
        const int length
            = frameFragment(buffer, base, quint16(offset), message.constData() + offset,
                            quint32(message.size()) - offset);
        datagrams.emplace_back(buffer, length);
        offset += quint32(length - DatagramHeader::Size);
    } while (offset < quint32(message.size()));
    return datagrams;
}

void BM_ReceiveAudioPacket(benchmark::State &state)
{
    constexpr int Block = 256;
    constexpr double Rate = 48000.0;
    RecordCollector collector;
    HxVorbisEncoder encoder;
    encoder.open(&collector, 2, Rate, 128000, true);
    std::vector<float> left(Block), right(Block);
    float *planes[2] = {left.data(), right.data()};
    // The encoding is the costly part of the set-up, which runs again on each of the runner's
    // tries: a brief run, which times a few packets, encodes a quarter of a second.
    const int encoded = BriefRun::length(int(Rate) * 20, int(Rate) / 4);
    for (int start = 0; start < encoded; start += Block) {
        for (int i = 0; i < Block; ++i)
            left[std::size_t(i)] = right[std::size_t(i)]
                = 0.2f * float(std::sin(2.0 * M_PI * 440.0 * (start + i) / Rate));
        encoder.encode(planes, Block, &collector);
    }
    encoder.close();

    NullOwner owner;
    HxSyncMediaSocket sync(&owner);
    HxUdpReader reader(sync.mediaSocket());
    const HxHostAddress sender(QStringLiteral("127.0.0.2"), Port);
    quint16 id = 1;
    const auto receive = [&](const QByteArray &message) {
        for (const QByteArray &datagram : frame(message, id)) {
            DatagramHeader header;
            DatagramHeader::read(datagram.constData(), datagram.size(), &header);
            reader.receiveFragment(header, datagram.constData() + DatagramHeader::Size, sender);
        }
        ++id;
    };
    std::size_t next = 0;
    const auto restartStream = [&] {
        sync.audioTimeBuffer()->reset();
        for (const QByteArray &packet : collector.headerPackets)
            receive(packet);
        next = 0;
    };
    restartStream();
    double elapsed = 0.0;
    for (auto _ : state) {
        if (next == collector.dataPackets.size()) {
            state.PauseTiming();
            restartStream();
            state.ResumeTiming();
        }
        const double start = nanoClock();
        receive(collector.dataPackets[next++]);
        elapsed += nanoClock() - start;
    }
    const double samplesPerPacket
        = double(collector.dataSamples) / double(collector.dataPackets.size());
    state.counters["packet_ms"] = samplesPerPacket / Rate * 1000.0;
    // Wall time of the receive path against the audio it delivered.
    const double audioNs = double(state.iterations()) * samplesPerPacket / Rate * 1e9;
    state.counters["percent_of_packet"] = 100.0 * elapsed / audioNs;
}

} // namespace

BENCHMARK(BM_BareUdpLoopback)->Iterations(LoopbackPackets)->UseRealTime();
BENCHMARK(BM_MediaSocketLoopback)->Iterations(LoopbackPackets)->UseRealTime();
BENCHMARK(BM_MediaSocketVsBareHops)->Iterations(LoopbackPackets)->UseRealTime();
BENCHMARK(BM_ReceiveAudioPacket)->UseRealTime();
