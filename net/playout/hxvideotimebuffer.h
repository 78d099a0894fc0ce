#pragma once

#include "net/playout/hxpacketqueue.h"

#include <QtGlobal>

#include <memory>
#include <mutex>

struct TransportTimeInfo;

namespace VideoTimeBufferLimits {
inline constexpr int Items = 150;
inline constexpr int Bytes = 19661700;
inline constexpr double DefaultDelaySeconds = 0.125;
// A peer's frame rate of 0 is taken as this.
inline constexpr int FallbackFrameRate = 18;
} // namespace VideoTimeBufferLimits

// Playout buffer of the studio's VP8 packets: put on the socket thread, the packet due at
// the transport position taken on the decode thread. Every operation takes the buffer's
// own mutex.
class HxVideoTimeBuffer
{
public:
    HxVideoTimeBuffer();
    virtual ~HxVideoTimeBuffer();
    Q_DISABLE_COPY_MOVE(HxVideoTimeBuffer)

    // Socket thread. packet holds a whole video packet that passed the media check; length
    // is its size. False when it was not stored.
    virtual bool put(const char *packet, int length);
    // Decode thread only. The VP8 bytes of the packet due at the transport position within
    // window samples (null: none); *length gets their size. The bytes are a copy that stays
    // valid until the next takeDue.
    virtual const char *takeDue(const TransportTimeInfo *info, int window, int *length);

    // Any thread.
    void setSyncMode(bool synced);
    void setSampleRate(double rate);
    double sampleRate() const;
    void setDelay(double seconds);
    double delay() const;
    void reset();
    int count() const { return m_queue->count(); }
    // Any thread. Bytes of the packet ring that packets have reached so far: the memory the
    // ring has made resident.
    std::int64_t footprint() const { return m_queue->footprint(); }

private:
    int frameUnits(int frameRate) const;

    mutable std::mutex m_mutex;
    std::unique_ptr<HxPacketQueue> m_queue;
    std::unique_ptr<char[]> m_taken; // the bytes handed out by takeDue
    double m_sampleRate = 48000.0;
    double m_delay = VideoTimeBufferLimits::DefaultDelaySeconds;
    bool m_synced = false;
    bool m_studioPlayingSeen = false;
    bool m_localPlaying = false;
};
