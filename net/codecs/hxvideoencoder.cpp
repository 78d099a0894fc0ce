/*
 * Turns packed 24-bit pictures into planar 4:2:0 frames and passes them to the codec that a
 * subclass supplies. configure stores the settings and runs the subclass's open, whose result
 * decides whether encodeImage does anything. A picture is then scaled if needed, converted into
 * one frame buffer that is reused between calls, and given to encodeFrame. Key frame requests
 * travel separately, through an atomic flag. The two static converters use no member state.
 */
#include "net/codecs/hxvideoencoder.h"

#include "net/codecs/yuvframe.h"

#include <QImage>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

// Defined here, where YuvFrame is a complete type, because unique_ptr needs that to delete the
// frame.
HxVideoEncoder::~HxVideoEncoder() = default;

void HxVideoEncoder::configure(IVideoEncoderPacketReceiver *receiver, int width, int height,
                               int fps, int bitrate, bool)
{
    close();
    // The buffer has the old size; the next encodeImage allocates one for the new size.
    m_frame.reset();
    m_receiver = receiver;
    m_width = width;
    m_height = height;
    m_frameRate = fps;
    m_bitrate = bitrate;
    // Runs last so that a subclass's open can read the new settings through the getters.
    m_open = open();
}

void HxVideoEncoder::encodeImage(const QImage *image, IVideoEncoderPacketReceiver *receiver)
{
    if (!m_open || !image || image->isNull())
        return;
    if (image->format() != QImage::Format_RGB888 && image->format() != QImage::Format_BGR888)
        return;
    const QSize size(m_width, m_height);
    // Declared outside the branch because source may point at it until the conversion is done.
    QImage scaled;
    const QImage *source = image;
    if (image->size() != size) {
        scaled = image->scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        source = &scaled;
    }
    if (!m_frame)
        m_frame = std::make_unique<YuvFrame>(m_width, m_height);
    if (m_frame->isNull())
        return;
    const YuvPlane *planes = m_frame->planes;
    // Read from source, the picture whose bytes are converted, whether or not it was scaled.
    const ByteOrder order
        = source->format() == QImage::Format_BGR888 ? ByteOrder::BlueFirst : ByteOrder::RedFirst;
    // The row distance is passed on because QImage pads rows to 4 bytes: 161 pixels fill 483
    // bytes, but the rows start 484 apart.
    if (!convertRgbToI420(m_width, m_height, source->constBits(), source->bytesPerLine(),
                          planes[YuvFrame::Y].data, planes[YuvFrame::Y].stride,
                          planes[YuvFrame::U].data, planes[YuvFrame::V].data,
                          planes[YuvFrame::U].stride, order))
        return;
    encodeFrame(m_frame.get(), receiver);
}

// Requests made before the next takeKeyFrameRequest merge into one.
void HxVideoEncoder::requestKeyFrame()
{
    m_keyFrameRequest.store(true, std::memory_order_relaxed); // a lone flag, publishes nothing
}

bool HxVideoEncoder::takeKeyFrameRequest()
{
    // One exchange: a request arriving between a read and a clear is never lost.
    return m_keyFrameRequest.exchange(false, std::memory_order_relaxed);
}

// Qt's RGB888 is R,G,B in memory, which libyuv calls RAW, and BGR888 is what libyuv calls
// RGB24; both use the same matrix as the way back, so colours survive a round trip.
bool HxVideoEncoder::convertRgbToI420(int width, int height, const uchar *rgb, int rgbRowBytes,
                                      uchar *y, int yStride, uchar *u, uchar *v, int uvStride,
                                      ByteOrder order)
{
    // A width of 321 needs rows of at least 963 RGB, 321 luma and 161 chroma bytes. A negative
    // height must not get through, as libyuv takes it as an order to flip the picture.
    if (width <= 0 || height <= 0 || !rgb || !y || !u || !v || rgbRowBytes < width * 3
        || yStride < width || uvStride < YuvFrame::chromaWidth(width))
        return false;
    const auto convert = order == ByteOrder::BlueFirst ? libyuv::RGB24ToI420 : libyuv::RAWToI420;
    return convert(rgb, rgbRowBytes, y, yStride, u, uvStride, v, uvStride, width, height) == 0;
}

bool HxVideoEncoder::convertI420ToRgb(uchar *rgbOut, const uchar *y, const uchar *u, const uchar *v,
                                      int width, int height, int rgbRowBytes, int yStride,
                                      int uvStride)
{
    if (width <= 0 || height <= 0 || !rgbOut || !y || !u || !v || yStride < width
        || uvStride < YuvFrame::chromaWidth(width))
        return false;
    // With a width of 161, an rgbRowBytes of 0 gives tightly packed rows of 483 bytes. The caller
    // provides rowBytes x height bytes at rgbOut.
    const int rowBytes = qMax(rgbRowBytes, width * 3);
    return libyuv::I420ToRAW(y, yStride, u, uvStride, v, uvStride, rgbOut, rowBytes, width, height)
           == 0;
}
