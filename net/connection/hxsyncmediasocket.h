#pragma once

#include "core/hxeventthread.h"
#include "core/hxobject.h"
#include "net/codecs/hxvorbisdecoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"
#include "net/codecs/ivideodecoderpacketreceiver.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/ihxmediapacketreceiver.h"
#include "net/datagram/hxlogratelimiter.h"
#include "net/pictures/hxframeprovider.h"
#include "net/playout/iaudiotimebuffermessagereceiver.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class HxAudioTimeBuffer;
class HxVideoTimeBuffer;
class HxVpxDecoder;

namespace SyncMediaLimits {
inline constexpr double DefaultPlayoutDelay = 0.125;
inline constexpr double MinRemoteDelay = 0.1;
inline constexpr double MaxRemoteDelay = 5.0;
inline constexpr double MinLatency = 0.125;
inline constexpr double MaxLatency = 0.75;
inline constexpr int VideoPerWakeUp = 25;
// The decode thread looks at the audio thread's flags at least this often: that thread
// cannot wake it without a lock.
inline constexpr int FlagPollMs = 50;
inline constexpr std::int64_t PictureMaxAgeMs = 2000;
// A decoded picture larger than this on either side is dropped before any buffer grows.
inline constexpr int MaxPictureSide = 4096;
inline constexpr double RestartAfterSeconds = 3.0;
inline constexpr double RestartMarkSeconds = 3.1;
inline constexpr double NoAudioSeconds = 5.0;
inline constexpr int TooManyChannels = 4097;
inline constexpr int MinStreamRate = 8000;
inline constexpr int MaxStreamRate = 192000;
inline constexpr quint32 MaxStreamBitrate = 384000;
} // namespace SyncMediaLimits

namespace ReceiveStatus {
inline constexpr quint32 AudioCategory = 2;
inline constexpr quint32 VideoCategory = 8;
inline constexpr quint32 ZeroMessage = 0x100;
inline constexpr quint32 Underrun = 0x200;
inline constexpr quint32 NoAudio = 0x400;
inline constexpr quint32 DecoderOpenFailed = 0x800;
inline constexpr quint32 Overflow = 0x1000;
inline constexpr quint32 DecoderError = 0x4000;
inline constexpr quint32 VideoDecodeError = 0x1000000;
inline constexpr quint32 VideoOpenFailed = 0x2000000;
} // namespace ReceiveStatus

// The receiving end of the studio connection: owns the media connection and is its packet
// receiver; decodes the studio's Vorbis audio into the audio time buffer on the socket
// thread, queues its VP8 video and decodes the due pictures on its own thread, offers the
// newest picture, and asks the studio to restart audio that has starved.
//
// Threads: socket threads run receivePacket; the audio thread runs readStudioAudio and the
// time buffer's messages, which only set atomics (what they ask for is carried out by the
// decode thread); the GUI thread constructs, destroys and pulls pictures.
class HxSyncMediaSocket : public HxEventThread,
                          public HxObject,
                          public HxFrameProvider,
                          public IHxMediaPacketReceiver,
                          public IVideoDecoderPacketReceiver,
                          public IAudioDecoderPacketReceiver,
                          public IAudioTimeBufferMessageReceiver
{
    Q_OBJECT

public:
    // GUI thread. owner is not owned and gets the connection's events and other packets.
    explicit HxSyncMediaSocket(IHxMediaPacketReceiver *owner,
                               const HxMediaSocket::NetConnectFactory &makeConnect
                               = HxMediaSocket::NetConnectFactory(),
                               HxMediaSocket::Clock clock = HxMediaSocket::Clock());
    // GUI thread, after the audio thread stopped calling readStudioAudio.
    ~HxSyncMediaSocket() override;

    // Audio thread; wait-free on this object's side. One block of studio audio at position.
    int readStudioAudio(float **planes, int channels, std::int64_t position, int frames,
                        int *channelsOut);
    // GUI thread. Playout in step with the local transport.
    void enableTransportSync(bool first, bool video);
    // Any thread.
    HxAudioTimeBuffer *audioTimeBuffer() const { return m_audioBuffer.get(); }
    HxVideoTimeBuffer *videoTimeBuffer() const { return m_videoBuffer.get(); }
    HxMediaSocket *mediaSocket() const { return m_socket.get(); }
    int takeLostAudioPackets(bool clear);
    // Any thread. How often the decode thread has carried out what the audio thread flagged:
    // a flag raised while one pass runs is done by the next.
    int flagPasses() const { return m_flagPasses.load(); }
    // Any thread but the audio thread.
    void setPlayoutDelay(double seconds);
    double remoteDelay() const { return m_remoteDelay.load(); }
    // Any thread but the audio thread.
    virtual void log(const QString &text);
    // Any thread; wait-free.
    virtual bool isAudioDecoderReady() const;

    // HxFrameProvider. GUI thread: a copy owned by this object, null when no picture was
    // decoded in the last two seconds.
    QImage *currentImage() override;

    // IHxMediaPacketReceiver. Socket thread, except peerDisconnected (GUI thread).
    void receivePacket(const MediaPacketHeader &header, const char *data,
                       const HxHostAddress &sender) override;
    // Also IAudioDecoderPacketReceiver's. Socket or decode thread.
    void audioError(int code) override;
    void peerConnected() override;
    void peerDisconnected() override;
    void showMessage(const QString &text) override;

    // IAudioDecoderPacketReceiver. Socket thread.
    void audioDecoded(float **planes, int channels, int frames, std::uint32_t position) override;

    // IVideoDecoderPacketReceiver. Decoding thread.
    void rgbFrameDecoded(const uchar *rgb, int width, int height) override;
    void yuvFrameDecoded(YuvFrame *frame, int width, int height) override;
    void videoDecodeError(int code) override;

    // IAudioTimeBufferMessageReceiver. Audio thread: atomics only.
    void timeBufferMessage(int code) override;
    void sampleRateMismatch(double localRate, double streamRate) override;
    void logMessage(const QString &text) override;

public slots:
    // Any thread.
    void remoteDelayChanged(double seconds);

protected:
    void run() override;

private:
    // The log lines a studio's packet can cause, each held to a few a second.
    enum class PacketLine {
        AudioInfo,
        UnusableInfo,
        HeadersMade,
        NewCodec,
        UnusableRate,
        NewRate,
        Channels,
        VorbisHeader,
        VorbisReopen,
        VideoHeader,
        VideoOpenError,
        Count
    };

    std::int64_t now() const;
    // Builds and writes the line only when its kind is not being held back.
    template<typename MakeText> void logLimited(PacketLine line, MakeText makeText);
    void report(quint32 category, quint32 code, quint32 value);
    void openVorbis();
    void openVideo();
    void handleAudioInfo(const char *data, int length);
    void handleAudio(const char *data, int length);
    void handleVideo(const char *data, int length);
    void noteUnderrun(int codec);
    // Decode thread: what the audio thread flagged.
    void carryOutAudioFlags();
    void decodeDueVideo();
    void refreshDecoderReady();

    HxVorbisDecoder m_vorbis;
    // Serialises packet handling, decoder changes and the time-buffer writes they make.
    std::mutex m_decodeMutex;
    // Guards the picture buffer, its size and the cached image.
    std::mutex m_pictureMutex;
    std::atomic<double> m_streamRate{48000.0};
    std::atomic<double> m_playoutDelay{SyncMediaLimits::DefaultPlayoutDelay};
    std::atomic<double> m_remoteDelay{1.0};
    const HxMediaSocket::Clock m_clock;
    HxLogRateLimiter<PacketLine> m_packetLog{[this](const QString &line) {
        log(line);
    }};
    std::unique_ptr<HxAudioTimeBuffer> m_audioBuffer;
    std::unique_ptr<HxVideoTimeBuffer> m_videoBuffer;
    std::unique_ptr<HxVpxDecoder> m_vpx;
    std::unique_ptr<HxMediaSocket> m_socket;
    IHxMediaPacketReceiver *const m_owner;

    std::vector<uchar> m_picture;   // guarded by m_pictureMutex
    int m_pictureWidth = 0;         // guarded by m_pictureMutex
    int m_pictureHeight = 0;        // guarded by m_pictureMutex
    QImage m_image;                 // GUI thread, filled under m_pictureMutex
    std::vector<uchar> m_converted; // guarded by m_decodeMutex
    std::atomic<std::int64_t> m_lastPictureMs{0};
    std::atomic<bool> m_hasPicture{false};

    std::atomic<int> m_blockFrames{0};
    std::atomic<int> m_starvation{0}; // samples; -1 once reported
    std::atomic<int> m_lostAudio{0};
    std::atomic<int> m_streamCodec{-1};
    std::atomic<bool> m_decoderReady{false};
    std::atomic<bool> m_transportSync{false};
    // Set on the audio thread, carried out on the decode thread.
    std::atomic<bool> m_restartAudioPending{false};
    std::atomic<bool> m_noAudioPending{false};
    std::atomic<int> m_flagPasses{0};
};
