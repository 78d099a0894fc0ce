/*
 * Builds the parts the pictures are assembled from: brushed metal, edges, wells, text, lamps and
 * button faces. The routines that take a painter save it on entry and restore it on exit, so the
 * pen, brush and hints they set do not reach the caller. Depth comes from painting order, with
 * larger shapes laid down first and smaller ones over them. brushed() and whiteKeyed() use no
 * painter and write 32-bit pixels row by row.
 */
#include "artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Artwork {

namespace {

// A small deterministic generator: the pictures must not change between builds.
class Noise
{
public:
    // The added constant keeps seed 0 from starting at state 0, which the shifts in next() would
    // turn into 0 again for ever.
    explicit Noise(unsigned seed)
        : m_state(seed * 2654435761u + 0x9e3779b9u)
    {}
    // -1 .. 1
    double next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        // The remainder lies in 0 to 20000, so 0 gives -1.0, 10000 gives 0.0 and 20000 gives 1.0.
        return double(m_state % 20001u) / 10000.0 - 1.0;
    }

private:
    unsigned m_state;
};

int clampByte(double v)
{
    // Rounding comes first, then the limit: 36.84 becomes 37, 260.4 becomes 255 and -3.2 becomes
    // 0.
    return std::clamp(int(std::lround(v)), 0, 255);
}

} // namespace

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Writes QRgb values straight into the scan lines, so the image must have a 32-bit format; the
// pixels come out opaque. One noise stream serves the whole area, so its width and the number of
// draws per row shape the rows that follow.
void brushed(QImage &image, const QRect &rect, const QColor &base, unsigned seed)
{
    Noise noise(seed);
    const QRect area = rect.intersected(image.rect());
    std::vector<double> row(size_t(area.width()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Streaks: per-pixel noise smeared along the row, plus a slow per-row swell.
        const double swell = noise.next() * 3.0;
        double smear = 0.0;
        for (int i = 0; i < area.width(); ++i) {
            // A running average: 86 percent of the last value stays and at most 1.26 is added, so
            // the smear keeps within 9 either way (1.26 / 0.14). Neighbouring pixels differ
            // little, which reads as a horizontal streak.
            smear = smear * 0.86 + noise.next() * 0.14 * 9.0;
            row[size_t(i)] = smear + swell;
        }
        // The light factor falls from 1.22 on the first row to just above 1 on the last; with 199
        // rows that is about 1.001.
        const double fall
            = 1.0 + 0.22 * (1.0 - double(y - area.top()) / std::max(1, area.height()));
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int i = 0; i < area.width(); ++i) {
            const double d = row[size_t(i)] + noise.next() * 1.5;
            // The streak is added after the light factor, so it is as strong on dark rows as on
            // bright ones. With base blue 56 on the top row and d at 10, 56 * 1.22 + 13 gives 81.
            line[area.left() + i]
                = qRgb(clampByte(base.red() * fall + d), clampByte(base.green() * fall + d),
                       clampByte(base.blue() * fall + d * 1.3));
        }
    }
}

void bevel(QPainter &painter, const QRect &rect, bool sunk)
{
    const QColor light = Colour::Highlight;
    const QColor dark = Colour::Shadow;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(sunk ? dark : light);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(sunk ? light : dark);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.restore();
}

void recess(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The lip: dark above, catching the light below.
    QLinearGradient lip(rect.topLeft(), rect.bottomLeft());
    lip.setColorAt(0.0, Colour::Shadow);
    lip.setColorAt(1.0, Colour::Highlight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lip);
    painter.drawRoundedRect(rect, radius, radius);
    QLinearGradient glass(rect.topLeft(), rect.bottomLeft());
    glass.setColorAt(0.0, Colour::Recess);
    glass.setColorAt(1.0, QColor(0x0b, 0x11, 0x22));
    painter.setBrush(glass);
    // Inset by one pixel on each side, so a ring of the lip stays visible. The radius shrinks with
    // it to keep the ring even, but not below 0.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), std::max<qreal>(0, radius - 1),
                            std::max<qreal>(0, radius - 1));
    painter.restore();
}

void caption(QPainter &painter, const QRectF &rect, const QString &text, int pixelSize,
             const QColor &colour, Qt::Alignment align)
{
    painter.save();
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize >= 14 ? 1.5 : 0.4);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QColor(0, 0, 0, 200));
    painter.drawText(rect.translated(0, 1), int(align), text);
    painter.setPen(colour);
    painter.drawText(rect, int(align), text);
    painter.restore();
}

void header(QPainter &painter, const QRectF &rect, const QString &text)
{
    painter.save();
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(9);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    painter.setFont(font);
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    caption(painter, rect, text, 9, Colour::Header, Qt::AlignLeft | Qt::AlignVCenter);
    // The half pixel puts the line through the middle of a pixel row: a rect from y 6 with height
    // 14 has its centre at 13, so the rule runs at 13.5.
    const qreal y = std::floor(rect.center().y()) + 0.5;
    const qreal x = rect.left() + width + 8;
    if (x < rect.right()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QColor(0x2c, 0x3c, 0x64));
        painter.drawLine(QPointF(x, y), QPointF(rect.right(), y));
        painter.setPen(Colour::Shadow);
        painter.drawLine(QPointF(x, y + 1), QPointF(rect.right(), y + 1));
    }
    painter.restore();
}

void screw(QPainter &painter, const QPointF &centre)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colour::Shadow);
    painter.drawEllipse(centre + QPointF(0, 0.6), 3.2, 3.2);
    QRadialGradient head(centre - QPointF(1, 1), 4);
    head.setColorAt(0.0, QColor(0x9c, 0xa8, 0xc0));
    head.setColorAt(1.0, QColor(0x3a, 0x44, 0x5c));
    painter.setBrush(head);
    painter.drawEllipse(centre, 2.7, 2.7);
    painter.setPen(QPen(QColor(0x1a, 0x20, 0x30), 0.9));
    painter.drawLine(centre + QPointF(-1.8, 1.2), centre + QPointF(1.8, -1.2));
    painter.restore();
}

void lamp(QPainter &painter, const QPointF &centre, qreal radius, const QColor &colour, bool lit)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    if (lit) {
        // The halo is painted before the bezel, which hides its middle. For radius 4.2 it reaches
        // 7.98 while the bezel ends at 5.4, so a soft ring about 2.6 wide remains.
        QRadialGradient halo(centre, radius * 1.9);
        QColor glow = colour;
        glow.setAlpha(110);
        halo.setColorAt(0.0, glow);
        glow.setAlpha(0);
        halo.setColorAt(1.0, glow);
        painter.setBrush(halo);
        painter.drawEllipse(centre, radius * 1.9, radius * 1.9);
    }
    // Bezel
    QLinearGradient ring(centre - QPointF(0, radius + 1), centre + QPointF(0, radius + 1));
    ring.setColorAt(0.0, Colour::Shadow);
    ring.setColorAt(1.0, QColor(0x5a, 0x68, 0x88));
    painter.setBrush(ring);
    painter.drawEllipse(centre, radius + 1.2, radius + 1.2);
    // Glass
    QRadialGradient glass(centre - QPointF(radius * 0.3, radius * 0.35), radius * 1.2);
    if (lit) {
        glass.setColorAt(0.0, colour.lighter(170));
        glass.setColorAt(0.45, colour);
        glass.setColorAt(1.0, colour.darker(190));
    } else {
        glass.setColorAt(0.0, colour.darker(330));
        glass.setColorAt(1.0, colour.darker(700));
    }
    painter.setBrush(glass);
    painter.drawEllipse(centre, radius, radius);
    // Specular spot
    painter.setBrush(QColor(255, 255, 255, lit ? 150 : 55));
    painter.drawEllipse(centre - QPointF(radius * 0.35, radius * 0.4), radius * 0.3, radius * 0.22);
    painter.restore();
}

void buttonFace(QPainter &painter, const QRectF &rect, qreal radius, bool pressed)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colour::Shadow);
    painter.drawRoundedRect(rect, radius, radius);
    QLinearGradient face(rect.topLeft(), rect.bottomLeft());
    if (pressed) {
        // Pressed, the gradient runs from dark to light, the reverse of the raised face, and the
        // bright top line is left out, so the face looks pushed in.
        face.setColorAt(0.0, QColor(0x10, 0x18, 0x2e));
        face.setColorAt(1.0, QColor(0x24, 0x32, 0x56));
    } else {
        face.setColorAt(0.0, QColor(0x3c, 0x4c, 0x76));
        face.setColorAt(0.5, QColor(0x22, 0x2e, 0x4e));
        face.setColorAt(1.0, QColor(0x16, 0x1e, 0x36));
    }
    painter.setBrush(face);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    if (!pressed) {
        painter.setPen(QPen(QColor(0x6a, 0x80, 0xb0, 140), 1));
        painter.setBrush(Qt::NoBrush);
        const QRectF inner = rect.adjusted(1.5, 1.5, -1.5, -1.5);
        painter.drawLine(QPointF(inner.left() + radius, inner.top()),
                         QPointF(inner.right() - radius, inner.top()));
    }
    painter.restore();
}

QImage whiteKeyed(const QImage &image, const QColor &backdrop)
{
    // ARGB32 holds colours not yet multiplied by alpha. The blend below does that multiplication
    // itself, so premultiplied values would come out too dark.
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(source.size(), QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int alpha = qAlpha(in[x]);
            // The cut is at alpha 90, not at 0: 0 to 89 become the key colour and 90 and above are
            // blended to opaque. A key colour cannot be partly transparent, so faint edge pixels
            // have to go one way or the other.
            if (alpha < 90) {
                line[x] = qRgb(255, 255, 255);
                continue;
            }
            const double a = alpha / 255.0;
            int r = clampByte(qRed(in[x]) * a + backdrop.red() * (1 - a));
            int g = clampByte(qGreen(in[x]) * a + backdrop.green() * (1 - a));
            int b = clampByte(qBlue(in[x]) * a + backdrop.blue() * (1 - a));
            // Pure white is the key colour: the knob itself never uses it.
            if (r == 255 && g == 255 && b == 255)
                b = 254;
            line[x] = qRgb(r, g, b);
        }
    }
    return out;
}

} // namespace Artwork
