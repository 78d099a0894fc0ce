/*
 * Loads pictures through the application-wide pixmap cache and rewrites the alpha of whole
 * pictures pixel by pixel.
 */
#include "gui/guipictures.h"

#include <QImage>
#include <QPixmapCache>

// An empty name leaves the pixmap untouched; a failed load is not cached, so the next call tries
// the file again.
void loadCachedPixmap(const QString &file, QPixmap &pixmap)
{
    if (file.isEmpty())
        return;
    if (QPixmapCache::find(file, &pixmap))
        return;
    if (pixmap.load(file))
        QPixmapCache::insert(file, pixmap);
}

QPixmap whiteToTransparent(const QPixmap &pixmap)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The old alpha is dropped first: 0xffffffff becomes 0x00ffffff, fully transparent,
            // while 0x80102030 becomes opaque 0xff102030.
            const QRgb rgb = line[x] & 0x00ffffffu;
            line[x] = rgb == 0x00ffffffu ? rgb : (rgb | 0xff000000u);
        }
    }
    return QPixmap::fromImage(image);
}

QPixmap makeHandleTransparent(const QPixmap &pixmap, int alpha)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Clamping keeps the value within eight bits: 300 becomes 255, where unclamped the shift would
    // leave 0x2c.
    const QRgb alphaBits = QRgb(qBound(0, alpha, 255)) << 24;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = (line[x] & 0x00ffffffu) | alphaBits;
    }
    return QPixmap::fromImage(image);
}
