#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// Pictures and colours shared by the toolkit's controls. GUI thread.

// Folder of the compiled-in skin pictures.
inline const QString SkinImageFolder = QStringLiteral(":/images/tarnwick/");

// Fixed colours that several controls use as defaults.
namespace ToolkitPalette {
inline const QColor Grey240(240, 240, 240);
inline const QColor Grey128(128, 128, 128);
inline const QColor Grey90(90, 90, 90);
inline const QColor Grey50(50, 50, 50);
inline const QColor GradientTop(200, 220, 240);
inline const QColor GradientMiddle(80, 110, 125);
inline const QColor GradientBottom(100, 115, 130);
} // namespace ToolkitPalette

// Looks file up in the application-wide QPixmapCache and loads it on a miss, so a picture
// is read once per run. An empty name does nothing; a file that does not load leaves
// pixmap null and is not cached.
void loadCachedPixmap(const QString &file, QPixmap &pixmap);

// Pure white (255,255,255) becomes fully transparent, every other pixel opaque.
QPixmap whiteToTransparent(const QPixmap &pixmap);
// Every pixel gets the given alpha.
QPixmap makeHandleTransparent(const QPixmap &pixmap, int alpha);

// A frame or segment count usable as a divisor: counts below 1 (a missing or non-numeric
// skin value reads as 0) count as one frame.
inline int frameCount(int count)
{
    return count < 1 ? 1 : count;
}
