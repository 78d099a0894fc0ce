#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

// The drawing kit shared by the program's pictures: one dark blue scheme, brushed metal,
// recessed displays, lamps and captions. Everything is drawn from a fixed seed, so a build
// gives the same pictures every time on the same fonts.
namespace Artwork {

namespace Colour {
inline const QColor Panel{0x16, 0x1f, 0x38};
inline const QColor PanelDark{0x0c, 0x12, 0x24};
inline const QColor Recess{0x05, 0x08, 0x12};
inline const QColor Caption{0xc9, 0xcb, 0xd0};
inline const QColor Header{0x8f, 0xb4, 0xe8};
inline const QColor Accent{0x59, 0xae, 0xd7};
inline const QColor Highlight{0x4a, 0x5e, 0x8c};
inline const QColor Shadow{0x02, 0x03, 0x08};
inline const QColor Green{0x4c, 0xf0, 0x6a};
inline const QColor Amber{0xff, 0xc2, 0x3a};
inline const QColor Red{0xff, 0x40, 0x34};
} // namespace Colour

// A transparent ARGB picture of the given size.
QImage blank(int width, int height);

// Brushed metal over rect: fine horizontal streaks over a soft top-to-bottom light fall.
void brushed(QImage &image, const QRect &rect, const QColor &base, unsigned seed);
// One-pixel light edge top and left, dark edge bottom and right (swapped when sunk).
void bevel(QPainter &painter, const QRect &rect, bool sunk);
// A display cut into the panel: dark glass with a sunk edge.
void recess(QPainter &painter, const QRectF &rect, qreal radius);
// A readable caption: bold, with a one-pixel dark shadow below it.
void caption(QPainter &painter, const QRectF &rect, const QString &text, int pixelSize,
             const QColor &colour, Qt::Alignment align = Qt::AlignCenter);
// A section header with a thin rule running on to the right edge of rect.
void header(QPainter &painter, const QRectF &rect, const QString &text);
// A countersunk screw head.
void screw(QPainter &painter, const QPointF &centre);
// A round lamp: dark glass when off, a lit core with a halo when on.
void lamp(QPainter &painter, const QPointF &centre, qreal radius, const QColor &colour, bool lit);
// Raised rounded button face.
void buttonFace(QPainter &painter, const QRectF &rect, qreal radius, bool pressed);

// Replaces fully transparent pixels by pure white and flattens the rest over backdrop:
// for pictures whose white is keyed out by the control that shows them.
QImage whiteKeyed(const QImage &image, const QColor &backdrop);

} // namespace Artwork
