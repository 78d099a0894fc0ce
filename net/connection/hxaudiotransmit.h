#pragma once

#include "core/hxeventthread.h"
#include "core/hxmutex.h"
#include "core/hxobject.h"
#include "net/codecs/iaudioencoderpacketreceiver.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/records/audiopacket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class HxAudioStreamEncoder;
class HxPacketQueue;
class IHxMediaPacketSink;

namespace AudioTransmitLimits {
inline constexpr int PacketBufferBytes = 131078;
// The largest record the packet buffer takes behind the head; the 16-bit length field
// narrows it further to MaxPacket - 32.
inline constexpr int MaxRecordBytes = PacketBufferBytes - AudioPacket::HeadSize;
inline constexpr int DefaultBlockSize = 4096;
inline constexpr double DefaultSampleRate = 48000.0;
inline constexpr int DefaultBitrateKbit = 128;
// The rates offered for the stream, in kbit/s; the transmitter takes no other.
inline constexpr int BitratesKbit[] = {128, 192, 256, 320, 384};
constexpr bool isOfferedBitrate(int kbit)
{
    for (const int offered : BitratesKbit) {
        if (offered == kbit)
            return true;
    }
    return false;
}
// bit/s of a rate in kbit/s, held where an int cannot overflow.
constexpr int bitsPerSecond(int kbit)
{
    constexpr int Largest = 2147483647 / 1000;
    return (kbit < 0 ? 0 : kbit > Largest ? Largest : kbit) * 1000;
}
inline constexpr int MinQueueItems = 8;
inline constexpr double QueueSeconds = 3.0;
// Blocks larger than this are refused rather than queued.
inline constexpr int MaxBlockSize = 262144;
inline constexpr double JumpSeconds = 0.25;
inline constexpr int StartPauseMs = 50;
inline constexpr int HighPriority = 4;
// Two float planes per frame.
inline constexpr int BytesPerFrame = 8;
// How often the GUI thread passes on what the audio thread has noted.
inline constexpr int ReportIntervalMs = 50;
} // namespace AudioTransmitLimits

namespace TransmitStatus {
inline constexpr quint32 Category = 1;
inline constexpr quint32 NotTransmitting = 2;
inline constexpr quint32 BlockTooLarge = 4;
inline constexpr quint32 EncoderOpenFailed = 8;
inline constexpr quint32 QueueFull = 16;
} // namespace TransmitStatus

// Sends the performer's audio: the audio thread copies each block into a preallocated
// one-writer/one-reader ring and returns; the transmitter's own thread encodes the blocks and
// hands each encoded packet, stamped with the transport position, to the media sink. What
// the audio thread notes for the user (status, jumps, skipped frames) is passed on by a
// timer on the owner's thread, which runs from setActive(true) until a tick after
// setActive(false): only the audio of a connection notes anything.
class HxAudioTransmit : public HxEventThread, public HxObject, public IAudioEncoderPacketReceiver
{
    Q_OBJECT

public:
    // sink is not owned and must outlive the transmitter.
    explicit HxAudioTransmit(IHxMediaPacketSink *sink, QObject *parent = nullptr);
    ~HxAudioTransmit() override;

    // The three setters below: any thread but the audio and transmit threads (the GUI thread,
    // or the socket thread that brings a connection up); calls are serialised.

    // Rebuilds the queue for three seconds of blocks of this size; a rate of 0 or less is
    // taken as 48000. While active, a new rate restarts the transmission at that rate (the
    // stream info, the codec headers, then audio), also one that failed to start at the old.
    // Called where no block is pushed meanwhile (the audio system's suspend bracket); a block
    // that meets the restart is reported as sent while not transmitting.
    void setAudioFormat(int blockSize, double sampleRate);
    // Starts or stops transmitting: the stream info, the codec headers, then audio; an
    // encoder that cannot be opened is reported and nothing is sent (the person is told once
    // a session). Returns once the transmission runs (or has failed to start).
    void setActive(bool on);
    // Starts transmitting for a new connection, from its beginning also where it ran: a
    // session of its own, in which the person is told again of an encoder that refuses.
    void startSession();
    // kbit/s, one of BitratesKbit (any other is refused: false); restarts a running
    // transmission with the new rate.
    bool setBitrate(int kbit);

    // Audio thread; wait-free, never allocates. Copies up to two planes of one block into
    // the ring; position -1 and playing -1 are taken from the transport. Returns the planes
    // copied. A block that meets a queue rebuild is dropped and counted. A position that is
    // not where the previous block ended (skipped periods, a locate) re-anchors at once, so
    // every block is stamped with its own position.
    int pushAudio(float **planes, int channels, int frames, std::int64_t position, int playing);

    // Any thread.
    bool isTransmitting() const { return m_transmitting.load(); }
    int blockSize() const { return m_blockSize.load(); }
    double sampleRate() const { return m_sampleRate.load(); }
    int bitrate() const { return m_bitrate; }
    int queueItems() const { return m_queueItems.load(std::memory_order_relaxed); } // a lone figure
    // Records too long for a packet, dropped.
    int droppedRecords() const { return m_droppedRecords.load(); }
    // Blocks dropped because they met a queue rebuild.
    int droppedBlocks() const { return m_droppedBlocks.load(std::memory_order_relaxed); }
    // Frames the position moved ahead of the blocks while playing (skipped periods).
    std::int64_t skippedFrames() const { return m_skippedFrames.load(std::memory_order_relaxed); }

    // Transmit thread (GUI thread during the encoder's open).
    void receiveEncodedAudio(const unsigned char *record, int length, std::int64_t startGranule,
                             int samples, int kind, bool restart) override;

protected:
    void run() override;
    void timerEvent(QTimerEvent *event) override;

private:
    // The log lines the audio thread's notes can cause, each held to a few a second.
    enum class ReportLine { Jump, SkippedFrames, Count };
    // Where a block's frames lie on the transport: position at running frame count counter.
    struct Reference
    {
        std::int64_t position = 0;
        std::int64_t counter = 0;
    };
    static constexpr int StampBytes = int(sizeof(Reference));

    void startEncoder();
    // Under the control lock.
    void startTransmitting();
    void stopTransmitting();
    // The transmit thread too, which never takes the control lock: a stop waits for it.
    void rebuildQueue(int blockSize, double sampleRate);
    void applyRequestedFormat();
    // Owner's thread: status, jumps and skipped frames noted by the audio thread. True while
    // the log still holds some of their lines back, to be counted in a later tick.
    bool passOnReports();
    // Under the control lock: the studio and, the first time in a session, the log and the
    // person hear that the encoder refused the stream.
    void reportEncoderRefusal(double rate);
    void raiseStatus(quint32 code);
    // Any thread, under the control lock: the report timer is started on the owner's thread.
    void wantReports(bool on);
    // Owner's thread: starts the report timer when reports are wanted.
    void followReports();
    // Audio thread: follows the transport position; re-anchors where it is not continuous.
    void followPosition(std::int64_t position, bool isPlaying);
    // Transmit thread. Copies the oldest block and its reference out; false when none.
    bool takeBlock(std::vector<float> &scratch, int *frames);

    IHxMediaPacketSink *const m_sink;
    // Serialises the setters: the connection starts a transmission on a socket thread while
    // the GUI thread may change the rate or restart it.
    std::mutex m_controlLock;
    std::unique_ptr<HxAudioStreamEncoder> m_encoder; // control lock; used by the thread only
    std::array<char, AudioTransmitLimits::PacketBufferBytes> m_packetBuffer{};
    int m_bitrate = AudioTransmitLimits::DefaultBitrateKbit;
    int m_codec = AudioPacket::VorbisCodec;
    int m_headerCounter = 0;
    Reference m_packetReference; // of the block being encoded
    // Control lock: from setActive(true), whether or not the encoder took the format, until
    // setActive(false).
    bool m_active = false;

    // The queue pointer: a rebuild holds both locks for the swap; the transmit thread holds
    // the reader's lock while it reads; the audio thread only ever tries the writer's lock.
    HxMutex m_writerMutex;
    HxMutex m_readerMutex;
    std::unique_ptr<HxPacketQueue> m_queue;
    std::atomic<int> m_queueItems{0};

    // Audio thread's own (reset by it when m_restartStream is raised).
    std::int64_t m_runningFrames = 0;
    Reference m_reference;
    bool m_lastPlaying = false;
    std::atomic<bool> m_restartStream{false};

    std::atomic<int> m_blockSize{0};
    std::atomic<double> m_sampleRate{AudioTransmitLimits::DefaultSampleRate};
    // The rate the open encoder runs at, which every packet of its stream carries.
    std::atomic<double> m_streamRate{AudioTransmitLimits::DefaultSampleRate};
    std::atomic<bool> m_transmitting{false};
    // A larger block seen by the audio thread; the transmit thread rebuilds for it.
    std::atomic<int> m_requestedBlockSize{0};
    // Noted by the audio thread, passed on by the owner's thread.
    std::atomic<int> m_pendingJumps{0};
    std::atomic<quint32> m_pendingStatus{0};
    std::atomic<std::int64_t> m_skippedFrames{0};
    std::int64_t m_reportedSkippedFrames = 0; // owner's thread
    std::atomic<bool> m_reportsWanted{false};
    int m_reportTimer = 0;                    // owner's thread
    HxLogRateLimiter<ReportLine> m_reportLog; // writes to the sink's log
    // Control lock: the person has heard that the encoder refused a stream in this session.
    // Once a session: every restart at such a rate fails the same way, but each new
    // connection is silent anew.
    bool m_refusalTold = false;
    std::atomic<int> m_droppedRecords{0};
    std::atomic<int> m_droppedBlocks{0};
};
