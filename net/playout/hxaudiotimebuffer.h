#pragma once

#include "net/playout/hxpacketqueue.h"
#include "platform/hxloopwake.h"
#include "platform/hxseqlock.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

struct AudioPacket;
class IAudioTimeBufferMessageReceiver;
class QSocketNotifier;
struct TransportTimeInfo;

namespace AudioTimeBufferLimits {
inline constexpr int Items = 4096;
inline constexpr int Bytes = 3840000;
inline constexpr double DefaultPrefillSeconds = 0.125;
inline constexpr double DefaultLatencySeconds = 0.125;
inline constexpr double MinMaxFill = 0.5;
inline constexpr double MaxMaxFill = 0.7;
inline constexpr double MaxFillStep = 0.05;
// An overflow this soon after the previous one lets the buffer grow.
inline constexpr std::int64_t GrowWithinMs = 10000;
// This long without an overflow lets it shrink again.
inline constexpr std::int64_t ShrinkAfterMs = 20000;
inline constexpr double RestartWindowSeconds = 0.5;
inline constexpr std::uint32_t StudioPlaying = 0x02;
inline constexpr std::uint32_t StudioCycle = 0x04;
inline constexpr std::uint32_t StudioRecording = 0x08;
inline constexpr std::uint32_t StudioRestart = 0x40;
// How often the owner's thread passes the studio's "Record" on to the transport.
inline constexpr int RecordFollowPollMs = 20;
} // namespace AudioTimeBufferLimits

// Playout buffer of the studio's decoded audio. Written one decoded run at a time on the
// socket thread, read one audio block at a time on the audio thread, either
// free-running (fill kept between bounds) or in step with the local transport, which it
// then starts, stops and relocates so that it follows the studio's. The reading thread takes
// no lock and emits nothing: what it has for the GUI side waits in atomics that a timer on
// the owner's thread passes on. The timer runs only while the reads report: the first
// report after a pause wakes the owner's thread through a wake event its event loop
// watches, and a poll that finds nothing new stops the timer.
class HxAudioTimeBuffer : public QObject
{
    Q_OBJECT

public:
    // receiver is not owned and must outlive the buffer (null: no messages).
    HxAudioTimeBuffer(double sampleRate, IAudioTimeBufferMessageReceiver *receiver);
    ~HxAudioTimeBuffer() override;

    // Socket thread. Stores one decoded run at its stream position; channels above 2 are
    // cut. False when nothing was stored (no frames, no room).
    virtual bool write(float **planes, int channels, int frames, std::uint32_t position);
    // Audio thread only; wait-free, never allocates. Fills *channels (cut to 2) planes with
    // frames frames; returns the frames accounted, silence included.
    virtual int read(const TransportTimeInfo *info, float **planes, int *channels, int frames);

    // Socket thread. The reference, rate and transport flags of the next data packet.
    void takeStreamHeader(const AudioPacket &header);
    // Any thread. Studio transport position, in samples, of the newest buffered audio.
    double newestPosition() const;
    // Any thread. Sets the prefill from the stream rate and empties the buffer.
    void setPrefill(double seconds);
    // Any thread.
    void setLatency(double seconds) { m_latency.store(seconds, std::memory_order_relaxed); }
    // Relaxed: a lone mode value.
    double latency() const { return m_latency.load(std::memory_order_relaxed); }
    // Any thread. Empties the buffer and forgets the studio's transport state.
    void reset();
    // Any thread. On: the transport's "Record" follows the studio's, as the items read
    // report it; the owner's thread sets the value.
    void setRecordFollow(bool on) { m_recordFollow.store(on, std::memory_order_relaxed); }
    // Any thread. Also empties the buffer.
    void setSyncMode(bool synced, bool master);

    // Any thread.
    double streamSampleRate() const;
    // Relaxed: a lone mode value.
    bool isFollowing() const { return m_following.load(std::memory_order_relaxed); }
    // Audio thread (or while no read runs).
    double maxFill() const { return m_maxFill; }
    // Audio thread (or while no read runs).
    int bufferedFrames() const { return m_queue->bufferedUnits(); }
    int prefillFrames() const { return m_queue->prefill(); }

    // Owner's thread (the timer calls it). Sets the transport's "Record" to what the last
    // item read reported, if that differs. False when no item reported since the last call.
    bool passOnRecordFollow();

protected:
    // The millisecond clock; tests move their own.
    virtual std::int64_t milliseconds() const;
    void timerEvent(QTimerEvent *event) override;

private:
    // The stream header fields the reader uses, taken in one piece. generation is the
    // reset count when the header was taken: a reset since then has cleared the flags.
    struct StreamState
    {
        std::int64_t referencePosition = 0;
        std::int64_t referenceCounter = 0;
        double sampleRate = 48000.0;
        std::uint32_t flags = 0;
        std::uint32_t generation = 0;
    };
    static constexpr int NoRecordWish = -1;

    struct Output
    {
        float **planes;
        int channels;
        int offset;
        int remaining;
        int filled;
    };

    // Owner's thread: the reader's first report after a pause.
    void takeRecordWake();
    void publishStream(const StreamState &state);
    // False when a write kept the state busy for all attempts.
    bool tryStreamState(StreamState *state, int attempts) const;
    StreamState streamState() const;
    void clearState();
    void followRecord(std::uint32_t studioFlags);
    // Returns false when the read must end.
    bool controlTransport(const TransportTimeInfo &info, PacketQueueItem &item,
                          StreamState &stream);
    bool playSynced(const TransportTimeInfo &info, PacketQueueItem &item, const StreamState &stream,
                    Output &out);
    bool overflowed(Output &out);
    void copyOut(PacketQueueItem &item, Output &out);
    static void silence(Output &out, int frames);

    IAudioTimeBufferMessageReceiver *const m_receiver;
    std::unique_ptr<HxPacketQueue> m_queue;

    // Stream header: written by one thread (the socket thread), read whole by any; a reset
    // clears the flags by raising m_flagsCleared instead of writing.
    HxSeqLock<StreamState> m_stream;
    std::atomic<std::uint32_t> m_flagsCleared{0};
    // The studio's "Record" as the last item read reported it (NoRecordWish: nothing new).
    std::atomic<int> m_recordWish{NoRecordWish};
    // Signalled by the reader when it leaves a report where there was none.
    HxLoopWake m_recordWake;
    QSocketNotifier *m_recordNotifier = nullptr; // owner's thread, like the timer
    int m_recordTimerId = 0;

    // Mode fields set by any thread, read by the reader.
    std::atomic<double> m_latency{AudioTimeBufferLimits::DefaultLatencySeconds};
    std::atomic<double> m_cycleLength{0.0};
    std::atomic<double> m_cycleWrap{0.0};
    std::atomic<bool> m_synced{false};
    std::atomic<bool> m_master{false};
    std::atomic<bool> m_following{false};
    std::atomic<bool> m_recordFollow{false};

    // Writer's own.
    StreamState m_writerStream;
    bool m_restartPending = false;
    bool m_restartWindowOpen = false;
    std::int64_t m_restartWindowEnd = 0;

    // Reader's own.
    double m_maxFill = AudioTimeBufferLimits::MinMaxFill;
    std::int64_t m_overflowMs = 0;
    std::int64_t m_cycleStartSample = 0;
    std::int64_t m_cycleEndSample = 0;
    StreamState m_lastStream;
};
