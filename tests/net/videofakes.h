/*
 * Stands on both sides of a video codec test: one receiver keeps what an encoder puts out, the
 * other turns decoded planes into images, and the free functions make the source pictures and
 * judge the result. A test feeds a generated picture to the codec, then reads the sink's lists,
 * which grow in order of arrival and are not cleared here. The quadrant picture goes with a coarse
 * check of colour and orientation, the smooth one suits a numeric comparison by signal-to-noise
 * ratio.
 */
#pragma once

#include "net/codecs/hxvideoencoder.h"
#include "net/codecs/ivideodecoderpacketreceiver.h"
#include "net/codecs/ivideoencoderpacketreceiver.h"
#include "net/codecs/yuvframe.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QVector>

#include <cmath>

// Keeps every encoded frame.
class FrameSink : public IVideoEncoderPacketReceiver
{
public:
    void receiveEncodedVideo(const char *data, int size, int, int, int kind) override
    {
        // The explicit size makes a deep copy that keeps zero bytes inside the data and stays
        // valid after the caller's buffer is reused. Both lists grow together, so kinds[i] belongs
        // to frames[i].
        frames.append(QByteArray(data, size));
        kinds.append(kind);
    }
    // VP8: bit 0 of the first byte is clear on key frames.
    static bool isKeyFrame(const QByteArray &frame)
    {
        return !frame.isEmpty() && (uchar(frame.at(0)) & 1) == 0;
    }
    QVector<QByteArray> frames;
    QVector<int> kinds;
};

// Turns every decoded picture back into an RGB888 image.
class PictureSink : public IVideoDecoderPacketReceiver
{
public:
    void rgbFrameDecoded(const uchar *, int, int) override {}
    void yuvFrameDecoded(YuvFrame *frame, int width, int height) override
    {
        QImage image(width, height, QImage::Format_RGB888);
        const YuvPlane *p = frame->planes;
        // The conversion takes a single stride for both chroma planes, so it runs only when theirs
        // agree. The target stride comes from the image because QImage pads rows to four bytes: a
        // width of 5 needs 15 bytes but takes 16.
        if (p[YuvFrame::U].stride == p[YuvFrame::V].stride)
            HxVideoEncoder::convertI420ToRgb(image.bits(), p[0].data, p[1].data, p[2].data, width,
                                             height, image.bytesPerLine(), p[0].stride,
                                             p[1].stride);
        pictures.append(image);
    }
    void videoDecodeError(int code) override { errors.append(code); }
    QVector<QImage> pictures;
    QVector<int> errors;
};

// Red, green / blue, white: any swap of channels or flip of the picture shows.
inline QImage quadrantPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With an odd size the middle column and row fall to the right and bottom: width 5
            // gives columns 0 to 1 left and 2 to 4 right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            QColor colour
                = !bottom ? (right ? Qt::green : Qt::red) : (right ? Qt::white : Qt::blue);
            image.setPixelColor(x, y, colour);
        }
    }
    return image;
}

inline bool colourNear(QColor seen, QColor wanted, int tolerance)
{
    return std::abs(seen.red() - wanted.red()) <= tolerance
           && std::abs(seen.green() - wanted.green()) <= tolerance
           && std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

// Centre of each quadrant compared with the colour it should have.
inline bool quadrantsIntact(const QImage &image, int tolerance)
{
    // The samples lie far from the quadrant borders, where subsampled chroma mixes neighbouring
    // colours. For a width of 64 they are columns 16 and 48.
    const int w = image.width();
    const int h = image.height();
    return colourNear(image.pixelColor(w / 4, h / 4), Qt::red, tolerance)
           && colourNear(image.pixelColor(3 * w / 4, h / 4), Qt::green, tolerance)
           && colourNear(image.pixelColor(w / 4, 3 * h / 4), Qt::blue, tolerance)
           && colourNear(image.pixelColor(3 * w / 4, 3 * h / 4), Qt::white, tolerance);
}

inline QImage smoothPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Both ramps end below 255: at width 64 the last column gets 255 * 63 / 64 = 251. Blue
            // swings between 28 and 228, so no channel wraps in its byte.
            row[3 * x] = uchar(255 * x / width);
            row[3 * x + 1] = uchar(255 * y / height);
            row[3 * x + 2] = uchar(128 + 100 * std::sin(x / 20.0) * std::cos(y / 15.0));
        }
    }
    return image;
}

// Both images must have three bytes per pixel, and b must be at least as large as a, whose size
// sets the loops.
inline double psnr(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *ra = a.constScanLine(y);
        const uchar *rb = b.constScanLine(y);
        // Counts colour bytes only, leaving out the row padding, whose content is undefined.
        for (int x = 0; x < a.width() * 3; ++x) {
            const double d = double(ra[x]) - double(rb[x]);
            sum += d * d;
        }
    }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    // Identical images would divide by zero, so 99 stands for a perfect match. A mean squared
    // error of 1 gives about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
