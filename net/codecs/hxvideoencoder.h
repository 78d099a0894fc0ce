#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

class QImage;
class YuvFrame;
class IVideoEncoderPacketReceiver;

// Encoder base: scales an RGB888 or BGR888 picture to the configured size, converts it to
// YUV 4:2:0 and
// hands it to the codec. Encoding runs on one thread (the GUI thread); requestKeyFrame may
// come from any thread.
class HxVideoEncoder
{
public:
    static constexpr int DefaultFrameRate = 12;
    static constexpr int DefaultBitrate = 128000;
    // The media record's 16-bit length field minus its 24-byte head: a longer frame cannot be
    // sent whole and is dropped.
    static constexpr int MaxFrameBytes = 0xFFFF - 24;

    HxVideoEncoder() = default;
    virtual ~HxVideoEncoder();
    Q_DISABLE_COPY_MOVE(HxVideoEncoder)

    // Encoder's thread. Ignored unless open and the picture is RGB888 or BGR888 (the camera's
    // order); other sizes are stretched to the configured one.
    virtual void encodeImage(const QImage *image, IVideoEncoderPacketReceiver *receiver);
    virtual void encodeFrame(YuvFrame *frame, IVideoEncoderPacketReceiver *receiver) = 0;
    virtual void close() {}
    virtual int minBitrate() const { return 32000; }
    virtual int maxBitrate() const { return 2000000; }
    virtual bool isOpen() const { return m_open; }
    virtual int width() const { return m_width; }
    virtual int height() const { return m_height; }
    virtual int frameRate() const { return m_frameRate; }
    virtual int bitrate() const { return m_bitrate; }
    virtual void flush() {}
    // Any thread.
    virtual void requestKeyFrame();
    // Encoder's thread. Returns the pending request and clears it in one step.
    virtual bool takeKeyFrameRequest();
    virtual bool open() = 0;

    // Encoder's thread. Closes, forgets the frame, stores the settings and opens again.
    // streamFlag is carried for the callers' sake; no encoder here has a use for it.
    void configure(IVideoEncoderPacketReceiver *receiver, int width, int height, int fps,
                   int bitrate, bool streamFlag);
    IVideoEncoderPacketReceiver *receiver() const { return m_receiver; }

    // The order of the bytes of a packed 24-bit pixel in memory.
    enum class ByteOrder { RedFirst, BlueFirst };

    // Any thread. Packed 24-bit rows (rgbRowBytes apart, at least width x 3) to planar 4:2:0
    // with chroma planes of (w + 1) / 2 x (h + 1) / 2 at the given strides. False for bad sizes.
    static bool convertRgbToI420(int width, int height, const uchar *rgb, int rgbRowBytes, uchar *y,
                                 int yStride, uchar *u, uchar *v, int uvStride, ByteOrder order);
    // Any thread. Planar 4:2:0 to packed R,G,B rows rgbRowBytes apart (width x 3 when
    // smaller). False for bad sizes.
    static bool convertI420ToRgb(uchar *rgbOut, const uchar *y, const uchar *u, const uchar *v,
                                 int width, int height, int rgbRowBytes, int yStride, int uvStride);

protected:
    void setOpen(bool open) { m_open = open; }

private:
    std::unique_ptr<YuvFrame> m_frame;
    IVideoEncoderPacketReceiver *m_receiver = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_frameRate = DefaultFrameRate;
    int m_bitrate = DefaultBitrate;
    bool m_open = false;
    // Set by the network thread, taken by the encoder's thread.
    std::atomic<bool> m_keyFrameRequest{false};
};
