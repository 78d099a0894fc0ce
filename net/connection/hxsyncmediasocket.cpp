/*
 * Takes media packets from the HxMediaSocket it owns, decodes Vorbis audio and VP8 video, and
 * holds both in time buffers until playback needs them. Audio is decoded on the delivering thread
 * and read back block by block through readStudioAudio. Video headers are decoded on arrival,
 * while other frames wait in the video buffer until this object's own thread finds them due. The
 * decoders are used under m_decodeMutex and the last picture under m_pictureMutex. Work that the
 * playback path must not do itself is left as atomic flags, which the decode thread polls. Packets
 * of other types go on to the owner.
 */
#include "net/connection/hxsyncmediasocket.h"

#include "audio/driver/hxaudiosys.h"
#include "audio/transport/hxtransport.h"
#include "audio/transport/transporttimeinfo.h"
#include "core/hxtime.h"
#include "net/codecs/hxvideoencoder.h"
#include "net/codecs/hxvpxdecoder.h"
#include "net/codecs/yuvframe.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/playout/hxvideotimebuffer.h"
#include "net/records/audiopacket.h"
#include "net/records/audiostreaminfo.h"
#include "net/records/mediapacketheader.h"
#include "net/records/videopacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace SyncMediaLimits;

namespace {

// Falls back to 48000 while there is no audio system, so the audio buffer can be built in any
// case.
double audioSystemRate()
{
    HxAudioSys *system = HxAudioSys::instance();
    return system ? system->sampleRate() : 48000.0;
}

// Both sides must be positive because callers turn them into unsigned byte counts; the upper limit
// bounds the memory one picture can claim.
bool pictureSizeAllowed(int width, int height)
{
    return width > 0 && height > 0 && width <= MaxPictureSide && height <= MaxPictureSide;
}

} // namespace

// The order matters: opening a decoder reports failure through m_socket, and setPlayoutDelay
// writes to both buffers, so all of these exist first. The clock is copied here and then moved
// into the socket, so both measure time with the same function.
HxSyncMediaSocket::HxSyncMediaSocket(IHxMediaPacketReceiver *owner,
                                     const HxMediaSocket::NetConnectFactory &makeConnect,
                                     HxMediaSocket::Clock clock)
    : m_clock(clock)
    , m_owner(owner)
{
    setClassName("HxSyncMediaSocket");
    setObjectName(QStringLiteral("decode thread")); // Qt names the thread after it on start
    m_socket = std::make_unique<HxMediaSocket>(this, makeConnect, std::move(clock));
    m_audioBuffer = std::make_unique<HxAudioTimeBuffer>(audioSystemRate(), this);
    // Direct: the slot only stores atomics, so the socket thread runs it at once.
    connect(m_socket.get(), &HxMediaSocket::remoteDelayChanged, this,
            &HxSyncMediaSocket::remoteDelayChanged, Qt::DirectConnection);
    m_vpx = std::make_unique<HxVpxDecoder>();
    m_videoBuffer = std::make_unique<HxVideoTimeBuffer>();
    m_videoBuffer->setSampleRate(48000.0);
    setPlayoutDelay(DefaultPlayoutDelay);
    openVideo();
    openVorbis();
    // Started last, because run() uses the socket, both buffers and the video decoder from its
    // first pass.
    startThread(QThread::NormalPriority);
}

// The decode thread is stopped while the socket still exists, since carryOutAudioFlags sends
// through it. Decoders and buffers are freed only after that thread and the connection are gone,
// so no lock is taken here.
HxSyncMediaSocket::~HxSyncMediaSocket()
{
    m_socket->clearPacketReceiver();
    stopThread();
    // The connection goes first: it stops every delivery into this object.
    m_socket.reset();
    m_vorbis.close();
    m_vpx->close();
    m_streamCodec = -1;
    m_audioBuffer.reset();
    m_videoBuffer.reset();
    m_vpx.reset();
    removeAllFrameReceivers();
}

std::int64_t HxSyncMediaSocket::now() const
{
    return m_clock ? m_clock() : milliClock();
}

// m_socket is still null while the connection is being constructed and is null again while it is
// being destroyed; a report made then is dropped.
void HxSyncMediaSocket::report(quint32 category, quint32 code, quint32 value)
{
    if (m_socket)
        m_socket->sendStatusReport(category, code, value, 0.0);
}

// A failed open is reported but not retried here. Readiness is refreshed either way, so the atomic
// copy never keeps the state of the previous decoder. Callers handling packets or a disconnect
// hold m_decodeMutex.
void HxSyncMediaSocket::openVorbis()
{
    if (!m_vorbis.open())
        report(ReceiveStatus::AudioCategory, ReceiveStatus::DecoderOpenFailed,
               AudioPacket::VorbisCodec);
    refreshDecoderReady();
}

void HxSyncMediaSocket::openVideo()
{
    if (!m_vpx->open())
        report(ReceiveStatus::VideoCategory, ReceiveStatus::VideoOpenFailed, 0);
}

// Copies the decoder's state into an atomic so that the playback side can ask for it without
// waiting for m_decodeMutex. It has to follow each open, close or decode that may change the
// state.
void HxSyncMediaSocket::refreshDecoderReady()
{
    m_decoderReady.store(m_vorbis.isReady());
}

// Returns what the audio buffer's read returns. Without a transport the buffer is read with no
// time information, and the starvation count is left alone.
int HxSyncMediaSocket::readStudioAudio(float **planes, int channels, std::int64_t position,
                                       int frames, int *channelsOut)
{
    if (channelsOut)
        *channelsOut = channels;
    // The buffer gets a local copy of the channel count, so whatever it writes there does not
    // reach the caller, who is told the count it asked for.
    int readChannels = channels;
    HxTransport *transport = HxTransport::instance();
    if (!transport)
        return m_audioBuffer->read(nullptr, planes, &readChannels, frames);
    TransportTimeInfo info = transport->fillTimeInfo();
    // The caller's position replaces the transport's own, so the buffer looks up the block being
    // asked for.
    info.samplePosition = double(position);
    // noteUnderrun adds this length for each underrun to measure how long audio has been missing.
    m_blockFrames.store(frames);
    const int result = m_audioBuffer->read(&info, planes, &readChannels, frames);
    // A full block from a ready decoder ends the gap. This also clears the -1 that noteUnderrun
    // leaves after giving up, so the next gap is counted from zero.
    if (result == frames && isAudioDecoderReady())
        m_starvation.store(0);
    return result;
}

// With video false, the video buffer keeps the mode it had. The stored flag also makes
// peerDisconnected stop the transport.
void HxSyncMediaSocket::enableTransportSync(bool first, bool video)
{
    (void)first;
    m_transportSync = true;
    m_audioBuffer->setSyncMode(true, true);
    if (video)
        m_videoBuffer->setSyncMode(true);
}

// Reading and clearing are one exchange, so a loss counted at the same moment on another thread is
// not dropped.
int HxSyncMediaSocket::takeLostAudioPackets(bool clear)
{
    return clear ? m_lostAudio.exchange(0) : m_lostAudio.load();
}

void HxSyncMediaSocket::setPlayoutDelay(double seconds)
{
    m_playoutDelay.store(seconds);
    m_audioBuffer->setPrefill(seconds);
    m_videoBuffer->setDelay(seconds);
}

// A quarter of the limited delay becomes the buffer's latency: 0.4 s gives 0.1 s, where neither
// pair of limits cuts in.
void HxSyncMediaSocket::remoteDelayChanged(double seconds)
{
    const double remote = std::clamp(seconds, MinRemoteDelay, MaxRemoteDelay);
    m_remoteDelay.store(remote);
    m_audioBuffer->setLatency(std::clamp(remote * 0.25, MinLatency, MaxLatency));
}

void HxSyncMediaSocket::log(const QString &text)
{
    if (m_socket)
        m_socket->writeLog(QStringLiteral("HxSyncMediaSocket: ") + text);
}

// Callers pass a function instead of a finished text, so they build no string themselves for a
// line that a flood of packets can trigger.
template<typename MakeText> void HxSyncMediaSocket::logLimited(PacketLine line, MakeText makeText)
{
    m_packetLog.write(line, now(), makeText);
}

// Both conditions are needed: after a disconnect the decoder is opened again at once, but the
// codec stays at -1 until an audio packet names one.
bool HxSyncMediaSocket::isAudioDecoderReady() const
{
    return m_streamCodec.load() == AudioPacket::VorbisCodec && m_decoderReady.load();
}

// Gives null when there is no picture or the last one is older than PictureMaxAgeMs. Otherwise the
// result points to m_image, which stays owned here and is overwritten by the next call; the lock
// covers only the copying, not the caller's use of the image.
QImage *HxSyncMediaSocket::currentImage()
{
    if (!m_hasPicture.load() || now() - m_lastPictureMs.load() > PictureMaxAgeMs)
        return nullptr;
    const std::lock_guard<std::mutex> guard(m_pictureMutex);
    const int width = m_pictureWidth;
    const int height = m_pictureHeight;
    if (m_image.isNull() || m_image.width() != width || m_image.height() != height
        || m_image.format() != QImage::Format_RGB888) {
        m_image = QImage(width, height, QImage::Format_RGB888);
        m_image.fill(0);
    }
    // The stored picture is packed, but QImage pads each line to a multiple of four bytes: at
    // width 638 a row has 1914 bytes of pixels in a line of 1916. Hence the copy row by row.
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(m_image.scanLine(y), m_picture.data() + row * std::size_t(y), row);
    return &m_image;
}

void HxSyncMediaSocket::receivePacket(const MediaPacketHeader &header, const char *data,
                                      const HxHostAddress &sender)
{
    switch (MediaPacketType(header.type)) {
    case MediaPacketType::AudioStreamInfo:
        handleAudioInfo(data, header.length);
        return;
    case MediaPacketType::Audio:
        handleAudio(data, header.length);
        return;
    case MediaPacketType::Video:
        if (m_vpx) {
            handleVideo(data, header.length);
            return;
        }
        break;
    default:
        break;
    }
    if (m_owner)
        m_owner->receivePacket(header, data, sender);
}

void HxSyncMediaSocket::handleAudioInfo(const char *data, int length)
{
    AudioStreamInfo info;
    if (length < AudioStreamInfo::Size || !AudioStreamInfo::read(data, length, &info))
        return;
    logLimited(PacketLine::AudioInfo, [] { return QStringLiteral("received audio info"); });
    // Headers are made only for a stream at exactly the local audio rate: a 44100 Hz stream on a
    // 48000 Hz system stops here.
    HxAudioSys *system = HxAudioSys::instance();
    if (info.codec != AudioPacket::VorbisCodec || !system
        || system->sampleRate() != info.sampleRate)
        return;
    // The headers are built by a local encoder: only settings it can take are passed on.
    const bool usable = (info.channels == 1 || info.channels == 2) && std::isfinite(info.sampleRate)
                        && info.sampleRate >= MinStreamRate && info.sampleRate <= MaxStreamRate
                        && info.bitrate > 0 && info.bitrate <= MaxStreamBitrate;
    if (!usable) {
        logLimited(PacketLine::UnusableInfo,
                   [] { return QStringLiteral("unusable audio info ignored"); });
        return;
    }
    logLimited(PacketLine::HeadersMade, [] { return QStringLiteral("create vorbis headers"); });
    const std::lock_guard<std::mutex> guard(m_decodeMutex);
    m_vorbis.makeHeaders(info.channels, info.sampleRate, int(info.bitrate), info.flags & 1);
}

// The codec switch comes before the checks of rate and channels, so a packet refused by those may
// already have changed the decoder. A packet with a head but no payload is ignored entirely.
void HxSyncMediaSocket::handleAudio(const char *data, int length)
{
    AudioPacket packet;
    if (length <= AudioPacket::HeadSize || !AudioPacket::read(data, length, &packet))
        return;
    const std::lock_guard<std::mutex> guard(m_decodeMutex);
    if (int(packet.codec) != m_streamCodec.load()) {
        if (m_streamCodec.load() == AudioPacket::VorbisCodec)
            m_vorbis.close();
        m_streamCodec = packet.codec;
        if (packet.codec == AudioPacket::VorbisCodec) {
            logLimited(PacketLine::NewCodec,
                       [] { return QStringLiteral("new audio format: vorbis"); });
            openVorbis();
        }
        refreshDecoderReady();
    }
    if (packet.sampleRate < quint32(MinStreamRate) || packet.sampleRate > quint32(MaxStreamRate)) {
        logLimited(PacketLine::UnusableRate, [&packet] {
            return QStringLiteral("unusable sample rate: %1").arg(packet.sampleRate);
        });
        return;
    }
    // noteUnderrun uses this rate to turn frames into seconds. The playout delay is kept in
    // seconds and is handed to both buffers again when the rate changes.
    if (double(packet.sampleRate) != m_streamRate.load()) {
        m_streamRate = double(packet.sampleRate);
        setPlayoutDelay(m_playoutDelay.load());
        m_videoBuffer->setSampleRate(double(packet.sampleRate));
        logLimited(PacketLine::NewRate, [&packet] {
            return QStringLiteral("received sample rate: %1").arg(double(packet.sampleRate));
        });
    }
    if (packet.channels > 2 || packet.channels == 0) {
        logLimited(PacketLine::Channels, [&packet] {
            return QStringLiteral("too many audio channels: %1").arg(packet.channels);
        });
        // The owner is called with m_decodeMutex held, so it must not call back into anything here
        // that takes that lock.
        if (m_owner)
            m_owner->audioError(TooManyChannels);
        return;
    }
    if (packet.codec != AudioPacket::VorbisCodec)
        return;
    if (packet.headerNumber >= 1 && packet.headerNumber <= 3) {
        logLimited(PacketLine::VorbisHeader, [&packet] {
            return QStringLiteral("vorbis header, index: %1").arg(packet.headerNumber);
        });
        // A header for a decoder that is already ready means the stream is starting over, so the
        // old decoder and the audio buffered from it are dropped first. While the decoder is not
        // ready, headers are simply fed to it.
        if (m_vorbis.isReady()) {
            logLimited(PacketLine::VorbisReopen, [] { return QStringLiteral("vorbis re-open"); });
            m_vorbis.close();
            m_audioBuffer->reset();
            openVorbis();
        }
    } else {
        // The buffer learns of the packet's head before the decoder delivers its samples through
        // audioDecoded.
        m_audioBuffer->takeStreamHeader(packet);
    }
    m_vorbis.decode(data + AudioPacket::HeadSize, length - AudioPacket::HeadSize,
                    int(packet.startGranule), this);
    // Decoding a header can make the decoder ready, so the atomic copy is renewed after each
    // packet.
    refreshDecoderReady();
}

// Packets that carry a codec header are decoded at once; the rest are stored and the decode thread
// is woken. The size check runs before the lock is taken, so a refused packet does not hold up the
// decoders.
void HxSyncMediaSocket::handleVideo(const char *data, int length)
{
    VideoPacket packet;
    if (length <= VideoPacket::HeadSize || !VideoPacket::read(data, length, &packet)
        || packet.codec != VideoPacket::Vp8Codec)
        return;
    // A key frame decodes to the size it states itself: one that differs from what its
    // packet says (a small packet may claim megapixels) is refused before the decoder
    // allocates and spends time on it.
    if (!HxVpxDecoder::fitsPictureSize(data + VideoPacket::HeadSize, length - VideoPacket::HeadSize,
                                       packet.width, packet.height)) {
        videoDecodeError(HxVpxDecoder::DecodeError);
        return;
    }
    const std::lock_guard<std::mutex> guard(m_decodeMutex);
    if (packet.codecHeader != 0) {
        logLimited(PacketLine::VideoHeader, [&packet] {
            return QStringLiteral("video header, index: %1").arg(packet.codecHeader);
        });
        if (m_vpx->needsReopen()) {
            m_vpx->close();
            // Frames stored for the old decoder are discarded, so that the new one is not fed
            // pictures from before its header.
            m_videoBuffer->reset();
            if (!m_vpx->open()) {
                logLimited(PacketLine::VideoOpenError,
                           [] { return QStringLiteral("video open error"); });
                report(ReceiveStatus::VideoCategory, ReceiveStatus::VideoOpenFailed, 0);
            }
        }
        m_vpx->decode(data + VideoPacket::HeadSize, length - VideoPacket::HeadSize, 0, this);
        return;
    }
    m_videoBuffer->put(data, length);
    wakeUp();
}

// Wakes when a video frame is stored, and otherwise after FlagPollMs. The timeout matters because
// noteUnderrun sets its flags without waking this thread. Activity is checked again after the
// wait, since a stop may be what ended it.
void HxSyncMediaSocket::run()
{
    while (isActive()) {
        waitForWork(FlagPollMs);
        if (!isActive())
            break;
        carryOutAudioFlags();
        decodeDueVideo();
        // A flood of packets that stopped sends nothing more that would carry its count.
        m_packetLog.flush(now());
    }
    markFinished();
}

// Without a transport nothing is taken and the frames stay buffered. All frames of one pass are
// judged against the same transport time.
void HxSyncMediaSocket::decodeDueVideo()
{
    HxTransport *transport = HxTransport::instance();
    if (!transport)
        return;
    const TransportTimeInfo info = transport->fillTimeInfo();
    HxAudioSys *system = HxAudioSys::instance();
    // Until a driver is loaded the driver reports blocks of 1024 frames.
    const int window = system ? system->blockSize() : 1024;
    for (int i = 0; i < VideoPerWakeUp; ++i) {
        // Locked anew for each frame, so that arriving packets can get in between. The lock lasts
        // from takeDue to the end of decode because the packet and disconnect handlers change the
        // buffer and decoder under it.
        const std::lock_guard<std::mutex> guard(m_decodeMutex);
        int length = 0;
        const char *bytes = m_videoBuffer->takeDue(&info, window, &length);
        if (!bytes || !m_vpx)
            break;
        // Converting a position that is not finite to an integer would be undefined, so 0 is
        // passed instead; 1000.7 becomes 1000.
        const auto position = std::trunc(info.samplePosition);
        m_vpx->decode(bytes, length, std::isfinite(position) ? int(std::int64_t(position)) : 0,
                      this);
    }
}

// Each flag is cleared before its work starts, so a request raised meanwhile is carried out on the
// next pass.
void HxSyncMediaSocket::carryOutAudioFlags()
{
    if (m_restartAudioPending.exchange(false)) {
        const int codec = m_streamCodec.load();
        {
            const std::lock_guard<std::mutex> guard(m_decodeMutex);
            if (codec == AudioPacket::VorbisCodec) {
                m_vorbis.close();
                if (!m_vorbis.open())
                    report(ReceiveStatus::AudioCategory, ReceiveStatus::DecoderOpenFailed,
                           quint32(codec));
                refreshDecoderReady();
            }
        }
        // Sent after m_decodeMutex is released, so queuing the text does not hold up decoding.
        if (m_socket)
            m_socket->sendMessage(QStringLiteral("restart audio"), false);
    }
    if (m_noAudioPending.exchange(false))
        log(QStringLiteral("no audio!"));
    m_flagPasses.fetch_add(1);
}

// Whatever its code, each message counts as a lost packet and marks the next packet sent; the code
// only decides what is reported. With no codec yet, -1 is reported as 4294967295.
void HxSyncMediaSocket::timeBufferMessage(int code)
{
    m_lostAudio.fetch_add(1);
    if (m_socket)
        m_socket->addPlayoutError();
    const auto codec = quint32(m_streamCodec.load());
    switch (code) {
    case Underrun:
        noteUnderrun(int(codec));
        break;
    case Overflow:
    case SampleRateMismatch:
        report(ReceiveStatus::AudioCategory, ReceiveStatus::Overflow, codec);
        break;
    case 0:
        report(ReceiveStatus::AudioCategory, ReceiveStatus::ZeroMessage, codec);
        break;
    default:
        break;
    }
}

// Measures a gap in frames: at 48000 Hz with blocks of 480, 100 underruns make one second. A short
// gap is only reported, a longer one asks once for a restart, and one that reaches NoAudioSeconds
// gives up with -1. From then on underruns are just reported until readStudioAudio delivers a full
// block.
void HxSyncMediaSocket::noteUnderrun(int codec)
{
    const auto value = quint32(codec);
    int counter = m_starvation.load();
    if (counter < 0) {
        report(ReceiveStatus::AudioCategory, ReceiveStatus::Underrun, value);
        return;
    }
    // The floor of 1.0 keeps the division defined if the stored rate is zero.
    const double rate = std::max(1.0, m_streamRate.load());
    counter += m_blockFrames.load();
    const double seconds = counter / rate;
    if (seconds < RestartAfterSeconds) {
        m_starvation.store(counter);
        report(ReceiveStatus::AudioCategory, ReceiveStatus::Underrun, value);
    } else if (seconds < NoAudioSeconds) {
        // Raising the counter to the mark is what limits the restart to one per gap: at an
        // unchanged rate later counts lie above the mark, so they neither ask again nor report.
        const int mark = int(rate * RestartMarkSeconds);
        if (counter < mark) {
            counter = mark;
            report(ReceiveStatus::AudioCategory, ReceiveStatus::Underrun, value);
            // The decoder restart and the text need locks and memory: the decode thread
            // carries them out.
            m_restartAudioPending.store(true);
        }
        m_starvation.store(counter);
    } else {
        m_starvation.store(-1);
        report(ReceiveStatus::AudioCategory, ReceiveStatus::NoAudio, value);
        m_noAudioPending.store(true);
    }
}

void HxSyncMediaSocket::sampleRateMismatch(double localRate, double streamRate)
{
    (void)localRate;
    if (m_owner)
        m_owner->remoteSampleRate(streamRate);
}

// Writes the text as it comes, without the class prefix that log() adds.
void HxSyncMediaSocket::logMessage(const QString &text)
{
    if (m_socket)
        m_socket->writeLog(text);
}

void HxSyncMediaSocket::audioError(int code)
{
    m_lostAudio.fetch_add(1);
    if (!m_socket)
        return;
    m_socket->addPlayoutError();
    report(ReceiveStatus::AudioCategory, ReceiveStatus::DecoderError, quint32(code));
}

void HxSyncMediaSocket::peerConnected()
{
    if (m_owner)
        m_owner->peerConnected();
}

// Decoders are closed and reopened and both buffers emptied, so the next connection starts without
// remains of this one. Setting the codec to -1 sends the next Vorbis packet through the codec
// switch in handleAudio.
void HxSyncMediaSocket::peerDisconnected()
{
    {
        const std::lock_guard<std::mutex> guard(m_decodeMutex);
        m_vorbis.close();
        m_streamCodec = -1;
        m_audioBuffer->reset();
        m_vpx->close();
        m_videoBuffer->reset();
        HxTransport *transport = HxTransport::instance();
        if (transport && m_transportSync.load())
            transport->stop();
        openVideo();
        openVorbis();
    }
    // Told only after the lock is released, so the owner may call back into methods that take
    // m_decodeMutex.
    if (m_owner)
        m_owner->peerDisconnected();
}

void HxSyncMediaSocket::showMessage(const QString &text)
{
    if (m_owner)
        m_owner->showMessage(text);
}

// Fills the buffer that readStudioAudio empties; the position decides where the samples belong in
// time.
void HxSyncMediaSocket::audioDecoded(float **planes, int channels, int frames,
                                     std::uint32_t position)
{
    m_audioBuffer->write(planes, channels, frames, position);
}

// Keeps a private copy, so the decoder may reuse its memory afterwards. A 640 by 480 picture takes
// 921,600 bytes; storage is renewed only when the size changes.
void HxSyncMediaSocket::rgbFrameDecoded(const uchar *rgb, int width, int height)
{
    if (!rgb || !pictureSizeAllowed(width, height))
        return;
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 3;
    {
        const std::lock_guard<std::mutex> guard(m_pictureMutex);
        if (m_picture.size() != bytes || m_pictureWidth != width || m_pictureHeight != height) {
            m_picture.assign(bytes, 0);
            m_pictureWidth = width;
            m_pictureHeight = height;
        }
        std::memcpy(m_picture.data(), rgb, bytes);
        // Set under the lock after the pixels are in place, so a reader that sees the flag and
        // then takes the lock finds a complete picture.
        m_lastPictureMs.store(now());
        m_hasPicture.store(true);
    }
    // Outside the lock, because a receiver that fetches the picture through currentImage takes the
    // same mutex.
    deliverImage(nullptr);
}

// The conversion takes a single stride for both chroma planes, so a frame whose U and V strides
// differ is dropped.
void HxSyncMediaSocket::yuvFrameDecoded(YuvFrame *frame, int width, int height)
{
    if (!frame || frame->isNull() || !pictureSizeAllowed(width, height)
        || frame->planes[YuvFrame::U].stride != frame->planes[YuvFrame::V].stride)
        return;
    // Callers hold the decode mutex, which guards the conversion buffer.
    m_converted.resize(std::size_t(width) * std::size_t(height) * 3);
    if (!HxVideoEncoder::convertI420ToRgb(
            m_converted.data(), frame->planes[YuvFrame::Y].data, frame->planes[YuvFrame::U].data,
            frame->planes[YuvFrame::V].data, width, height, width * 3,
            frame->planes[YuvFrame::Y].stride, frame->planes[YuvFrame::U].stride))
        return;
    rgbFrameDecoded(m_converted.data(), width, height);
}

// Also reached from handleVideo for a frame refused because of its size. Unlike audioError, it
// leaves the count of lost audio packets alone.
void HxSyncMediaSocket::videoDecodeError(int code)
{
    if (!m_socket)
        return;
    m_socket->addPlayoutError();
    report(ReceiveStatus::VideoCategory, ReceiveStatus::VideoDecodeError, quint32(code));
}
