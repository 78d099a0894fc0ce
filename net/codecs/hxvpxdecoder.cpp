/*
 * Decodes VP8 frames with libvpx and hands the pictures to the receiver as planar 4:2:0. open must
 * succeed before decode, which reports failures to the receiver as DecodeError instead of
 * returning a result. MaxSide is applied twice, to the size a key frame states before decoding and
 * to the picture that comes out. The static functions read frame heads without a codec context, so
 * a packet can be checked before any decoder is open.
 */
#include "net/codecs/hxvpxdecoder.h"

#include "net/codecs/ivideodecoderpacketreceiver.h"
#include "net/codecs/yuvframe.h"

#include <vpx/vp8dx.h>

namespace {

constexpr uchar StartCode[3] = {0x9d, 0x01, 0x2a};
constexpr int SizeBits = 0x3fff;

} // namespace

HxVpxDecoder::FrameHead HxVpxDecoder::readFrameHead(const char *data, int size, int *width,
                                                    int *height)
{
    if (!data || size <= 0)
        return FrameHead::Malformed;
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    // Bit 0 of the frame tag is clear on key frames.
    if (bytes[0] & 1)
        return FrameHead::InterFrame;
    if (size < KeyFrameHeadSize || bytes[3] != StartCode[0] || bytes[4] != StartCode[1]
        || bytes[5] != StartCode[2])
        return FrameHead::Malformed;
    // The size is little-endian with the scale in the top two bits: bytes 0x80 0x42 give 0x4280,
    // and the mask leaves 0x0280, which is 640.
    if (width)
        *width = (bytes[6] | (bytes[7] << 8)) & SizeBits;
    if (height)
        *height = (bytes[8] | (bytes[9] << 8)) & SizeBits;
    return FrameHead::KeyFrame;
}

bool HxVpxDecoder::fitsPictureSize(const char *data, int size, int width, int height)
{
    int frameWidth = 0;
    int frameHeight = 0;
    switch (readFrameHead(data, size, &frameWidth, &frameHeight)) {
    // Passes without a size check, because an inter frame keeps the size set by the last key
    // frame.
    case FrameHead::InterFrame:
        return true;
    case FrameHead::Malformed:
        return false;
    case FrameHead::KeyFrame:
        break;
    }
    // Zero needs its own test: a key frame stating 0 x 0 would otherwise match a requested 0 x 0.
    return frameWidth == width && frameHeight == height && frameWidth > 0 && frameHeight > 0
           && frameWidth <= MaxSide && frameHeight <= MaxSide;
}

HxVpxDecoder::~HxVpxDecoder()
{
    close();
}

bool HxVpxDecoder::open()
{
    // Reopening destroys the previous context first, since the init call below overwrites it.
    close();
    if (vpx_codec_dec_init(&m_codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        // m_initialised stays false here, so close will not destroy a context that was never set
        // up.
        m_codec = vpx_codec_ctx_t{};
        return false;
    }
    m_initialised = true;
    return true;
}

void HxVpxDecoder::close()
{
    if (m_initialised) {
        vpx_codec_destroy(&m_codec);
        m_codec = vpx_codec_ctx_t{};
        m_initialised = false;
    }
    m_width = 0;
    m_height = 0;
}

void HxVpxDecoder::decode(const char *data, int size, int, IVideoDecoderPacketReceiver *receiver)
{
    if (!m_initialised || !data || size <= 0) {
        if (receiver)
            receiver->videoDecodeError(DecodeError);
        return;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    // A key frame states its size up front: refuse a huge one before the codec allocates
    // frame buffers for it.
    vpx_codec_stream_info_t info{};
    // libvpx checks this field and refuses the peek when it is not set.
    info.sz = sizeof(info);
    // 4096 x 4096 passes and 4097 on either side is refused. A failed peek refuses nothing by
    // itself; the decode call below then judges the data.
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), bytes, unsigned(size), &info) == VPX_CODEC_OK
        && info.is_kf && (info.w > unsigned(MaxSide) || info.h > unsigned(MaxSide))) {
        if (receiver)
            receiver->videoDecodeError(DecodeError);
        return;
    }
    if (vpx_codec_decode(&m_codec, bytes, unsigned(size), nullptr, 0) != VPX_CODEC_OK) {
        if (receiver)
            receiver->videoDecodeError(DecodeError);
        return;
    }
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t *image = vpx_codec_get_frame(&m_codec, &iter)) {
        const int w = int(image->d_w);
        const int h = int(image->d_h);
        // Skips just this picture, and the loop goes on to fetch the others.
        if (w <= 0 || h <= 0 || w > MaxSide || h > MaxSide) {
            if (receiver)
                receiver->videoDecodeError(DecodeError);
            continue;
        }
        // Stored before the format and receiver checks, so width() and height() follow the decoded
        // picture even when it is not delivered.
        m_width = w;
        m_height = h;
        if (image->fmt != VPX_IMG_FMT_I420 || !receiver)
            continue;
        // The planes point into the codec's own buffers, which libvpx keeps valid only until the
        // next decode or destroy. A receiver that needs the picture longer must copy it.
        YuvFrame frame;
        frame.planes[YuvFrame::Y] = {w, h, image->stride[VPX_PLANE_Y], image->planes[VPX_PLANE_Y]};
        // Odd sizes round up: a 641 x 481 picture has chroma planes of 321 x 241.
        const int cw = YuvFrame::chromaWidth(w);
        const int ch = YuvFrame::chromaHeight(h);
        frame.planes[YuvFrame::U]
            = {cw, ch, image->stride[VPX_PLANE_U], image->planes[VPX_PLANE_U]};
        frame.planes[YuvFrame::V]
            = {cw, ch, image->stride[VPX_PLANE_V], image->planes[VPX_PLANE_V]};
        receiver->yuvFrameDecoded(&frame, w, h);
    }
}
