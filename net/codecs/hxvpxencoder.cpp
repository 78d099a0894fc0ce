/*
 * Compresses I420 pictures to VP8 with libvpx and passes the results to a receiver within the same
 * call. open() sets up the codec from the configured size and bit rate; until it succeeds,
 * encodeFrame() returns without doing anything. One image descriptor is kept between frames and
 * pointed at each frame's own planes, so this code copies no pixels.
 */
#include "net/codecs/hxvpxencoder.h"

#include "core/hxtime.h"
#include "net/codecs/ivideoencoderpacketreceiver.h"
#include "net/codecs/yuvframe.h"

#include <vpx/vp8cx.h>

HxVpxEncoder::HxVpxEncoder()
    : m_clock(milliClock)
{}

HxVpxEncoder::~HxVpxEncoder()
{
    close();
}

void HxVpxEncoder::setClock(std::function<std::int64_t()> clock)
{
    // Calling an empty std::function throws, so an empty clock falls back to the default.
    m_clock = clock ? std::move(clock) : std::function<std::int64_t()>(milliClock);
}

bool HxVpxEncoder::open()
{
    close();
    m_frameCounter = 0;
    m_framePeriod = 1.0 / qMax(1, frameRate());
    if (width() <= 0 || height() <= 0 || width() > YuvFrame::MaxSide
        || height() > YuvFrame::MaxSide)
        return false;
    vpx_codec_enc_cfg_t config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        return false;
    config.g_w = unsigned(width());
    config.g_h = unsigned(height());
    // libvpx counts in kbit/s: 128000 becomes 128, and 500, which divides to 0, is raised to 1.
    config.rc_target_bitrate = unsigned(qMax(1, bitrate() / 1000));
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    if (vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
        vpx_codec_destroy(&m_codec); // frees what a failed initialisation left behind
        m_codec = vpx_codec_ctx_t{};
        return false;
    }
    setOpen(true);
    return true;
}

void HxVpxEncoder::close()
{
    if (isOpen()) {
        vpx_codec_destroy(&m_codec);
        m_codec = vpx_codec_ctx_t{};
        setOpen(false);
    }
    // The next open may have another size, so the descriptor must be wrapped afresh.
    m_imageWrapped = false;
}

void HxVpxEncoder::encodeFrame(YuvFrame *frame, IVideoEncoderPacketReceiver *receiver)
{
    if (!isOpen() || !frame || frame->isNull() || frame->width() != width()
        || frame->height() != height())
        return;
    if (!m_imageWrapped) {
        if (!vpx_img_wrap(&m_image, VPX_IMG_FMT_I420, unsigned(width()), unsigned(height()), 1,
                          frame->planes[YuvFrame::Y].data))
            return;
        m_imageWrapped = true;
    }
    // The wrap rounds odd sizes up to even strides; the frame's own planes are tightly packed
    // with (w + 1) / 2 chroma, so take them as they are.
    for (int plane = 0; plane < 3; ++plane) {
        m_image.planes[plane] = frame->planes[plane].data;
        m_image.stride[plane] = frame->planes[plane].stride;
    }

    vpx_enc_frame_flags_t flags = 0;
    if (takeKeyFrameRequest()) {
        const std::int64_t now = m_clock();
        if (!m_keyFrameSeen || now - m_lastKeyFrameMs > KeyFrameSpacingMs) {
            flags |= VPX_EFLAG_FORCE_KF;
            m_lastKeyFrameMs = now;
            m_keyFrameSeen = true;
            ++m_forcedKeyFrames;
        }
    }
    if (vpx_codec_encode(&m_codec, &m_image, m_frameCounter, 1, flags, VPX_DL_REALTIME)
        != VPX_CODEC_OK)
        return;
    // Advances only after a successful encode, so a failed frame's timestamp goes to the next one
    // and accepted frames stay one tick apart.
    ++m_frameCounter;

    // A null iterator starts at the first packet; the loop runs until the codec has none left for
    // now.
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *packet = vpx_codec_get_cx_data(&m_codec, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        if (packet->data.frame.sz > std::size_t(MaxFrameBytes)) {
            // It could not be sent whole; the following frames refer to it, so ask for a
            // fresh key frame instead.
            ++m_droppedFrames;
            // This frame's flags are already spent, so the request can take effect at the next
            // encodeFrame() at the earliest.
            requestKeyFrame();
            continue;
        }
        if (receiver)
            receiver->receiveEncodedVideo(static_cast<const char *>(packet->data.frame.buf),
                                          int(packet->data.frame.sz), 0, 0,
                                          IVideoEncoderPacketReceiver::Frame);
    }
}
