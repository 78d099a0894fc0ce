/*
 * Draws the pictures in memory and lists them in a table that pairs a relative file path with the
 * function to call. Pictures with several states have their frames stacked downwards in one image
 * at a fixed height, the resting state first. Panels start from brushed metal and then take wells,
 * captions and lamps at fixed pixel positions. The knob, the round meter and the scale dots share
 * one sweep, so their angles match.
 */
#include "pictures.h"

#include "artwork.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace Artwork;

namespace {

// Knob and round-meter sweep: 225 degrees (value 0) clockwise to -45 degrees (value 1).
constexpr double SweepStart = 225.0;
// Clockwise means subtracting: value 0.5 gives 225 - 135 = 90 degrees, straight up.
constexpr double Sweep = 270.0;

// Degrees run counterclockwise from the right while image y grows downwards, hence the minus:
// radius 10 at 90 degrees is ten pixels above the centre, and 225 degrees is lower left.
QPointF polar(const QPointF &centre, double radius, double degrees)
{
    const double r = qDegreesToRadians(degrees);
    return centre + QPointF(radius * std::cos(r), -radius * std::sin(r));
}

// Fader-meter geometry shared by the trough, the lit meter and the mixer panel.
namespace Meter {
constexpr int Width = 23;
constexpr int Height = 142;
constexpr int Top = 5;       // first segment row of the trough
constexpr int Pitch = 5;     // segment plus gap
constexpr int Segments = 26; // rows 5 .. 134
// This is added to y, so inside its own picture the lit column starts at row 8 where the trough
// starts at row 5. The two line up only when the lit picture is placed three rows higher. The last
// lit segment ends at row 136, still inside the 142 rows.
constexpr int LitShift = 3;  // the lit meter sits three rows higher than the trough

// Counted from the top, 0 to 3 are red, 4 to 8 amber and 9 to 25 green.
QColor zone(int segmentFromTop)
{
    if (segmentFromTop < 4)
        return Colour::Red;
    if (segmentFromTop < 9)
        return Colour::Amber;
    return Colour::Green;
}

// Paints both columns, at x 2 to 7 and 15 to 20, for either picture, so lit and dark segments keep
// the same grid and only shift and colours differ. Each segment fills four of its five rows; the
// fifth is left untouched as the gap.
void segments(QPainter &painter, int shift, bool lit)
{
    for (int s = 0; s < Segments; ++s) {
        const int y = Top + s * Pitch + shift;
        const QColor colour = zone(s);
        for (const int x : {2, 15}) {
            const QRect cell(x, y, 6, Pitch - 1);
            if (lit) {
                QLinearGradient g(cell.topLeft(), cell.topRight());
                g.setColorAt(0.0, colour.lighter(135));
                g.setColorAt(1.0, colour);
                painter.fillRect(cell, g);
                painter.fillRect(QRect(cell.left(), cell.top(), cell.width(), 1),
                                 colour.lighter(170));
            } else {
                painter.fillRect(cell, colour.darker(640));
                painter.fillRect(QRect(cell.left(), cell.top(), cell.width(), 1),
                                 colour.darker(480));
            }
        }
    }
}
} // namespace Meter

QImage meterBack()
{
    QImage image = blank(Meter::Width, Meter::Height);
    QPainter p(&image);
    p.fillRect(image.rect(), Colour::Recess);
    bevel(p, image.rect(), true);
    Meter::segments(p, 0, false);
    // The fader slot between the two columns.
    p.fillRect(QRect(10, 3, 3, Meter::Height - 6), QColor(0x00, 0x00, 0x02));
    p.fillRect(QRect(13, 3, 1, Meter::Height - 6), QColor(0x22, 0x2c, 0x48));
    return image;
}

QImage meter()
{
    QImage image = blank(Meter::Width, Meter::Height);
    QPainter p(&image);
    // Nothing else is painted, so the gaps and the middle stay transparent and whatever lies
    // behind shows through.
    Meter::segments(p, Meter::LitShift, true);
    return image;
}

QImage faderHandle()
{
    QImage image = blank(21, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF body(0.5, 0.5, 20, 39);
    p.setPen(Qt::NoPen);
    p.setBrush(Colour::Shadow);
    p.drawRoundedRect(body, 3, 3);
    QLinearGradient metal(0, 0, 0, 40);
    metal.setColorAt(0.00, QColor(0xd8, 0xde, 0xea));
    // The metal dips dark around the middle, rows 18 to 22 of 40, so the bright index line on rows
    // 19 and 20 stands out.
    metal.setColorAt(0.45, QColor(0x7c, 0x86, 0x9c));
    metal.setColorAt(0.50, QColor(0x4e, 0x58, 0x70));
    metal.setColorAt(0.55, QColor(0x8c, 0x96, 0xac));
    metal.setColorAt(1.00, QColor(0x4a, 0x52, 0x66));
    p.setBrush(metal);
    p.drawRoundedRect(body.adjusted(1, 1, -1, -1), 2.5, 2.5);
    // Grip ridges above and below the index line.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y : {6, 9, 12, 15, 25, 28, 31, 34}) {
        p.setPen(QColor(0x2a, 0x30, 0x40));
        p.drawLine(3, y, 17, y);
        p.setPen(QColor(0xe4, 0xea, 0xf4));
        p.drawLine(3, y + 1, 17, y + 1);
    }
    p.fillRect(QRect(2, 19, 17, 2), Colour::Accent.lighter(140));
    return image;
}

// Paints one knob with its pointer at value, from 0 to 1, in layers that shrink towards the
// centre: shadow 18.2, skirt 17.4, body 15.4 and cap 12 pixels in radius. Each layer hides the
// middle of the one before, so the order matters. Only the pointer depends on value.
QImage knobFrame(double value)
{
    QImage image = blank(38, 38);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(19, 19);
    p.setPen(Qt::NoPen);
    // Drop shadow and skirt.
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawEllipse(c + QPointF(0, 1.2), 18.2, 18.2);
    QLinearGradient skirt(0, 1, 0, 37);
    skirt.setColorAt(0.0, QColor(0x50, 0x5c, 0x7c));
    skirt.setColorAt(1.0, QColor(0x0a, 0x0e, 0x18));
    p.setBrush(skirt);
    p.drawEllipse(c, 17.4, 17.4);
    // Knurled body: fine ridges around the rim.
    p.setBrush(QColor(0x1a, 0x20, 0x30));
    p.drawEllipse(c, 15.4, 15.4);
    p.setPen(QPen(QColor(0x3a, 0x44, 0x60), 1.0));
    for (int i = 0; i < 48; ++i) {
        const double a = i * 7.5;
        p.drawLine(polar(c, 12.8, a), polar(c, 15.2, a));
    }
    // Brushed aluminium cap: the conical light stays put while the knob turns.
    p.setPen(Qt::NoPen);
    QConicalGradient alu(c, 60);
    // The first and last stops have the same colour, otherwise a seam would show where the cone
    // closes.
    alu.setColorAt(0.00, QColor(0xe6, 0xea, 0xf2));
    alu.setColorAt(0.12, QColor(0x8a, 0x94, 0xaa));
    alu.setColorAt(0.25, QColor(0xc4, 0xcc, 0xdc));
    alu.setColorAt(0.40, QColor(0x6c, 0x76, 0x8e));
    alu.setColorAt(0.50, QColor(0xe0, 0xe6, 0xf0));
    alu.setColorAt(0.62, QColor(0x84, 0x8e, 0xa4));
    alu.setColorAt(0.75, QColor(0xc0, 0xc8, 0xd8));
    alu.setColorAt(0.90, QColor(0x70, 0x7a, 0x92));
    alu.setColorAt(1.00, QColor(0xe6, 0xea, 0xf2));
    p.setBrush(alu);
    p.drawEllipse(c, 12.0, 12.0);
    QRadialGradient shade(c + QPointF(-4, -5), 16);
    shade.setColorAt(0.0, QColor(255, 255, 255, 40));
    shade.setColorAt(0.7, QColor(0, 0, 0, 0));
    shade.setColorAt(1.0, QColor(0, 0, 20, 110));
    p.setBrush(shade);
    p.drawEllipse(c, 12.0, 12.0);
    // Pointer: a dark groove with a lit index from the cap's centre to the rim.
    const double angle = SweepStart - Sweep * value;
    // The groove is wider and slightly longer than the index drawn over it, which leaves a dark
    // outline all round. Value 0 points to 225 degrees, lower left, and value 1 to -45, lower
    // right.
    p.setPen(QPen(QColor(0x08, 0x0c, 0x18), 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 4.5, angle), polar(c, 14.6, angle));
    p.setPen(QPen(Colour::Accent.lighter(150), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 5.0, angle), polar(c, 14.2, angle));
    return image;
}

QImage knobFilm()
{
    // 27 frames make 26 steps of about 10.4 degrees. Dividing by Frames - 1 puts frame 0 at value
    // 0, frame 13 at 0.5 and frame 26 at exactly 1.
    constexpr int Frames = 27;
    QImage film = blank(38, 38 * Frames);
    QPainter p(&film);
    for (int i = 0; i < Frames; ++i)
        p.drawImage(0, 38 * i, knobFrame(double(i) / (Frames - 1)));
    // Painting has to be over before the film is read back. The drop shadow's alpha of 170 is
    // above the limit of 90 in whiteKeyed(), so the shadow is kept and flattened, while the empty
    // corners turn white.
    p.end();
    // The knob control keys out pure white; the rim is flattened over the panel colour.
    return whiteKeyed(film, Colour::Panel);
}

// Each of the 32 frames is painted complete, with bezel, face, segments and hub, around its own
// centre 32 pixels further down. The outer radius of 15.6 keeps a frame inside its cell.
QImage roundMeter()
{
    constexpr int Frames = 32;
    constexpr int Steps = 15;
    QImage film = blank(32, 32 * Frames);
    QPainter p(&film);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int f = 0; f < Frames; ++f) {
        const QPointF c(16, 16 + 32 * f);
        p.setPen(Qt::NoPen);
        QLinearGradient bezel(c - QPointF(0, 15.5), c + QPointF(0, 15.5));
        bezel.setColorAt(0.0, Colour::Shadow);
        bezel.setColorAt(1.0, QColor(0x5a, 0x68, 0x88));
        p.setBrush(bezel);
        p.drawEllipse(c, 15.6, 15.6);
        QRadialGradient face(c - QPointF(3, 4), 16);
        face.setColorAt(0.0, QColor(0x14, 0x1c, 0x34));
        face.setColorAt(1.0, Colour::Recess);
        p.setBrush(face);
        p.drawEllipse(c, 14.4, 14.4);
        // Every frame lights a little more: the leading segment glows part way.
        const double lit = double(f) * Steps / (Frames - 1);
        for (int s = 0; s < Steps; ++s) {
            // The half centres each segment in its 18-degree share: segment 0 lies at 216 degrees
            // and segment 7 at 90, straight up.
            const double a = SweepStart - Sweep * (s + 0.5) / Steps;
            const QColor on = s < 8 ? Colour::Amber : Colour::Red;
            const QColor off = on.darker(600);
            // Frame 10 gives lit = 10 * 15 / 31, about 4.84: segments 0 to 3 get k = 1, segment 4
            // gets 0.84 and the rest 0. Frame 0 lights none and frame 31 all 15.
            const double k = std::clamp(lit - s, 0.0, 1.0);
            const QColor colour = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * k,
                                                   off.greenF() + (on.greenF() - off.greenF()) * k,
                                                   off.blueF() + (on.blueF() - off.blueF()) * k);
            p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(polar(c, 8.6, a), polar(c, 12.4, a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(f > 0 ? Colour::Amber : Colour::Amber.darker(500));
        p.drawEllipse(c, 2.2, 2.2);
    }
    return film;
}

QImage buttonLed()
{
    QImage image = blank(61, 50);
    QPainter p(&image);
    for (int frame = 0; frame < 2; ++frame) {
        const bool on = frame == 1;
        const QRectF face(0.5, 25 * frame + 0.5, 60, 24);
        buttonFace(p, face, 4, on);
        lamp(p, face.topLeft() + QPointF(12, 12), 4.2, Colour::Accent, on);
        caption(p, QRectF(face.left() + 22, face.top() + 1, 36, 22), QStringLiteral("ON"), 10,
                on ? Colour::Accent.lighter(150) : QColor(0x6a, 0x76, 0x90));
    }
    return image;
}

// Two frames of 22 rows, dark above lit. The flag chooses the colour, the icon and the word, while
// the layout is the same for both pictures.
QImage transportInfo(bool record)
{
    QImage image = blank(51, 44);
    QPainter p(&image);
    const QColor colour = record ? Colour::Red : Colour::Green;
    for (int frame = 0; frame < 2; ++frame) {
        const bool on = frame == 1;
        const QRectF face(0.5, 22 * frame + 0.5, 50, 21);
        recess(p, face, 3);
        // recess() has restored the painter to its earlier state, so antialiasing is turned on
        // here for the icon.
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor ink = on ? colour : colour.darker(420);
        if (on) {
            QRadialGradient glow(face.center(), 26);
            QColor g = colour;
            g.setAlpha(70);
            glow.setColorAt(0.0, g);
            g.setAlpha(0);
            glow.setColorAt(1.0, g);
            p.fillRect(face.adjusted(1, 1, -1, -1), glow);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const QPointF icon = face.topLeft() + QPointF(10, 10.5);
        if (record) {
            p.drawEllipse(icon, 4, 4);
        } else {
            QPainterPath tri;
            tri.moveTo(icon + QPointF(-3.5, -4.5));
            tri.lineTo(icon + QPointF(4.5, 0));
            tri.lineTo(icon + QPointF(-3.5, 4.5));
            tri.closeSubpath();
            p.drawPath(tri);
        }
        caption(p, QRectF(face.left() + 17, face.top(), 32, 21),
                record ? QStringLiteral("REC") : QStringLiteral("PLAY"), 9,
                on ? colour.lighter(130) : QColor(0x5a, 0x64, 0x7c));
    }
    return image;
}

// The table in pictures() holds functions that are called without arguments, so a small wrapper
// like this one fixes the parameter.
QImage playInfo()
{
    return transportInfo(false);
}

QImage recInfo()
{
    return transportInfo(true);
}

// Three lamps 21 rows apart: off, green, red. The off lamp is dark green and stands for both
// colours.
QImage led()
{
    QImage image = blank(21, 63);
    QPainter p(&image);
    lamp(p, QPointF(10.5, 10.5), 6.5, Colour::Green, false);
    lamp(p, QPointF(10.5, 31.5), 6.5, Colour::Green, true);
    lamp(p, QPointF(10.5, 52.5), 6.5, Colour::Red, true);
    return image;
}

// A brushed panel with a raised edge and screws in the corners.
QImage panel(int width, int height, unsigned seed, bool screws = true)
{
    // brushed() covers the whole image, so its uninitialised pixels need no fill. Callers pass a
    // different seed for each panel, which gives each its own grain.
    QImage image(width, height, QImage::Format_RGB32);
    brushed(image, image.rect(), Colour::Panel, seed);
    QPainter p(&image);
    bevel(p, image.rect(), false);
    // A panel of 40 pixels or less in either direction gets no screws. The others sit six pixels
    // in from the edge pixels; the last column is width - 1, hence width - 7.
    if (screws && width > 40 && height > 40) {
        for (const QPointF &c : {QPointF(6, 6), QPointF(width - 7, 6), QPointF(6, height - 7),
                                 QPointF(width - 7, height - 7)})
            screw(p, c);
    }
    return image;
}

QImage mixerBack()
{
    QImage image = panel(345, 199, 11);
    QPainter p(&image);
    header(p, QRectF(14, 6, 228, 14), QStringLiteral("MONITOR MIX"));
    // Each x is the left edge of a strip as wide as the meter, 23 pixels. The well, 29 wide from x
    // - 3, leaves three pixels on both sides, and the caption, 51 wide from x - 14, has the same
    // centre, x + 11.5.
    const int xs[] = {32, 81, 131, 181, 231};
    const char *names[] = {"VOICE", "STUDIO", "MASTER", "CLICK", "INSTR"};
    for (int i = 0; i < 5; ++i) {
        const int x = xs[i];
        recess(p, QRectF(x - 3, 25, 29, 149), 3);
        // Scale ticks left of the strip, the longer one at unity.
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int t = 0; t <= 10; ++t) {
            const int y = 30 + t * 14;
            p.setPen(t == 3 ? Colour::Accent : QColor(0x5a, 0x68, 0x90));
            p.drawLine(x - 9, y, x - (t == 3 ? 4 : 6), y);
        }
        caption(p, QRectF(x - 14, 178, 51, 14), QString::fromLatin1(names[i]), 9, Colour::Caption);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Colour::Shadow);
    p.drawLine(258, 26, 258, 186);
    p.setPen(QColor(0x2c, 0x3c, 0x64));
    p.drawLine(259, 26, 259, 186);
    for (int y : {32, 112}) {
        recess(p, QRectF(261, y - 2, 64, 29), 5);
    }
    caption(p, QRectF(261, 60, 63, 14), QStringLiteral("INSTRUMENT"), 8, Colour::Caption);
    caption(p, QRectF(261, 140, 63, 14), QStringLiteral("REMOTE MON"), 8, Colour::Caption);
    return image;
}

QImage fxBack()
{
    QImage image = panel(345, 250, 23);
    QPainter p(&image);
    // The names are a vector because the rows have different numbers of knobs. y is the top of a
    // 38-pixel knob frame, and the rows are 80 pixels apart.
    struct Row
    {
        const char *title;
        int y;
        std::vector<const char *> names;
    };
    const Row rows[] = {
        {"EQUALIZER", 19, {"BASS", "MID", "MID FREQ", "TREBLE"}},
        {"COMPRESSOR", 99, {"THRESH", "ATTACK", "RELEASE", "RATIO", "OUTPUT"}},
        {"REVERB", 179, {"AMOUNT", "SIZE", "DAMP", "WIDTH"}},
    };
    for (const Row &row : rows) {
        header(p, QRectF(14, row.y - 16, 318, 12), QString::fromLatin1(row.title));
        for (size_t i = 0; i < row.names.size(); ++i) {
            // Columns are 60 pixels apart. Adding 19, half a knob frame, to x and y gives the
            // centre, and the caption, 60 wide from x - 11, is centred on it too.
            const int x = 33 + 60 * int(i);
            const QPointF c(x + 19, row.y + 19);
            // Socket and scale dots around the knob.
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x08, 0x0c, 0x18, 160));
            p.drawEllipse(c + QPointF(0, 1), 19.5, 19.5);
            for (int t = 0; t <= 10; ++t) {
                // Eleven dots at 27-degree steps along the knob's own sweep, so a pointer at value
                // 0.5 faces dot 5.
                const double a = SweepStart - Sweep * t / 10.0;
                p.setBrush(t == 0 || t == 10 || t == 5 ? Colour::Accent : QColor(0x6a, 0x7a, 0xa0));
                p.drawEllipse(polar(c, 22.5, a), 0.9, 0.9);
            }
            caption(p, QRectF(x - 11, row.y + 41, 60, 13), QString::fromLatin1(row.names[i]), 9,
                    Colour::Caption);
        }
    }
    // The gain-reduction meter's window.
    recess(p, QRectF(275, 18, 38, 38), 19);
    // The window above uses the fifth column, which the equalizer row with its four knobs leaves
    // free. Its 38 pixels hold a 32-pixel round meter frame with three to spare on each side.
    caption(p, QRectF(264, 60, 60, 13), QStringLiteral("GAIN RED."), 9, Colour::Caption);
    return image;
}

// Both login pictures come from here, so wells and labels stay on the same pixels in either. The
// flag changes the seed and the caption with its colour, and adds the lamp.
QImage loginPanel(bool connected)
{
    QImage image = panel(345, 84, connected ? 37 : 31);
    QPainter p(&image);
    recess(p, QRectF(54, 12, 45, 31), 5);
    caption(p, QRectF(46, 46, 61, 13),
            connected ? QStringLiteral("LOGOUT") : QStringLiteral("LOGIN"), 9,
            connected ? Colour::Accent : Colour::Caption);
    for (int y : {19, 50})
        recess(p, QRectF(186, y - 3, 135, 22), 3);
    caption(p, QRectF(112, 19, 70, 16), QStringLiteral("NAME"), 9, Colour::Caption,
            Qt::AlignRight | Qt::AlignVCenter);
    caption(p, QRectF(112, 50, 70, 16), QStringLiteral("STUDIO KEY"), 9, Colour::Caption,
            Qt::AlignRight | Qt::AlignVCenter);
    if (connected)
        lamp(p, QPointF(22, 27), 4, Colour::Green, true);
    return image;
}

QImage loginBack()
{
    return loginPanel(false);
}

QImage connectBack()
{
    return loginPanel(true);
}

QImage artistConnect()
{
    QImage image = panel(643, 85, 41);
    QPainter p(&image);
    recess(p, QRectF(16, 28, 29, 29), 14);
    caption(p, QRectF(6, 60, 49, 13), QStringLiteral("LINK"), 9, Colour::Caption);
    caption(p, QRectF(68, 20, 250, 28), QStringLiteral("VELTRA ORVO"), 22, Colour::Caption,
            Qt::AlignLeft | Qt::AlignVCenter);
    caption(p, QRectF(70, 48, 250, 14), QStringLiteral("PERFORMER"), 10, Colour::Accent,
            Qt::AlignLeft | Qt::AlignVCenter);
    caption(p, QRectF(340, 8, 114, 13), QStringLiteral("TRANSPORT"), 9, Colour::Header);
    recess(p, QRectF(338, 22, 119, 30), 4);
    // The position and tempo wells lie one pixel inside their captions on the left and right,
    // which centres the labels over them.
    caption(p, QRectF(460, 8, 88, 13), QStringLiteral("POSITION"), 9, Colour::Header);
    recess(p, QRectF(461, 21, 86, 26), 3);
    caption(p, QRectF(550, 8, 88, 13), QStringLiteral("TEMPO"), 9, Colour::Header);
    recess(p, QRectF(551, 21, 86, 26), 3);
    return image;
}

QImage infoline()
{
    QImage image(644, 21, QImage::Format_RGB32);
    brushed(image, image.rect(), Colour::PanelDark, 53);
    QPainter p(&image);
    p.setPen(Colour::Highlight);
    p.drawLine(0, 0, 643, 0);
    p.setPen(Colour::Shadow);
    p.drawLine(0, 20, 643, 20);
    return image;
}

QImage connectSwitch()
{
    QImage image = blank(37, 47);
    QPainter p(&image);
    for (int frame = 0; frame < 2; ++frame) {
        const bool on = frame == 1;
        const QRectF face(2.5, 23 * frame + 1.5, 32, 20);
        buttonFace(p, face, 5, on);
        // A power symbol, lit while pressed.
        p.setRenderHint(QPainter::Antialiasing, true);
        const QPointF c = face.center() + QPointF(0, 0.5);
        const QColor ink = on ? Colour::Accent.lighter(150) : QColor(0x8a, 0x96, 0xb0);
        p.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from the right.
        // Starting at 120 and spanning 300 the arc ends at 420, that is 60, which leaves a
        // 60-degree opening at the top for the stroke drawn next.
        p.drawArc(QRectF(c.x() - 6, c.y() - 6, 12, 12), 120 * 16, 300 * 16);
        p.drawLine(c + QPointF(0, -7.5), c + QPointF(0, -1.5));
    }
    return image;
}

QImage videoLogo()
{
    QImage image = blank(640, 480);
    QPainter p(&image);
    QRadialGradient back(QPointF(320, 220), 420);
    back.setColorAt(0.0, QColor(0x1c, 0x2a, 0x4a));
    back.setColorAt(1.0, QColor(0x08, 0x0c, 0x16));
    // The opaque backdrop covers the whole picture, so the half-transparent grid and outline blend
    // into it and the conversion to RGB32 at the end loses no transparency.
    p.fillRect(image.rect(), back);
    p.setPen(QColor(0x22, 0x30, 0x50, 90));
    for (int x = 0; x < 640; x += 32)
        p.drawLine(x, 0, x, 479);
    for (int y = 0; y < 480; y += 32)
        p.drawLine(0, y, 639, y);
    // A camera outline above the name, with the middle band left free for the caption the
    // video widget writes across it.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x59, 0xae, 0xd7, 150), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(262, 112, 92, 64), 10, 10);
    QPainterPath lens;
    lens.moveTo(354, 132);
    lens.lineTo(384, 116);
    lens.lineTo(384, 172);
    lens.lineTo(354, 156);
    // The path stays open on its left, where it starts and ends on the camera body's right edge at
    // x 354.
    p.drawPath(lens);
    caption(p, QRectF(0, 282, 640, 44), QStringLiteral("VELTRA ORVO"), 36, Colour::Caption);
    caption(p, QRectF(0, 326, 640, 24), QStringLiteral("PERFORMER"), 15, Colour::Accent);
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage logo()
{
    QImage image(345, 51, QImage::Format_RGB32);
    brushed(image, image.rect(), Colour::PanelDark, 61);
    QPainter p(&image);
    bevel(p, image.rect(), false);
    caption(p, QRectF(14, 8, 200, 24), QStringLiteral("VELTRA ORVO"), 18, Colour::Caption,
            Qt::AlignLeft | Qt::AlignVCenter);
    caption(p, QRectF(15, 31, 200, 12), QStringLiteral("TARNWICK"), 8, Colour::Accent,
            Qt::AlignLeft | Qt::AlignVCenter);
    // Each well measures 29 pixels, which leaves two on each side around a 25-pixel frame as drawn
    // by iconButton().
    for (int x : {251, 288})
        recess(p, QRectF(x - 2, 13, 29, 29), 6);
    return image;
}

// Each tooth is the same upright block turned by a further 45 degrees; save and restore keep the
// rotations from adding up. The teeth reach inwards to 3.8, below the disc's radius of 5.2, so no
// gap shows between them.
void gear(QPainter &p, const QPointF &c, const QColor &ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 45.0);
        p.drawRect(QRectF(-1.4, -7.2, 2.8, 3.4));
        p.restore();
    }
    p.drawEllipse(c, 5.2, 5.2);
    p.setBrush(QColor(0x10, 0x16, 0x2a));
    p.drawEllipse(c, 2.0, 2.0);
}

void book(QPainter &p, const QPointF &c, const QColor &ink)
{
    p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath left;
    left.moveTo(c + QPointF(0, -3.5));
    left.cubicTo(c + QPointF(-2.5, -5.5), c + QPointF(-5.5, -5.5), c + QPointF(-7, -4.5));
    left.lineTo(c + QPointF(-7, 5));
    left.cubicTo(c + QPointF(-5.5, 4), c + QPointF(-2.5, 4), c + QPointF(0, 6));
    left.lineTo(c + QPointF(0, -3.5));
    p.drawPath(left);
    // The right page is the left one mirrored about the spine: x becomes 2 * c.x() - x, so with
    // the centre at 12.5 a point at 5.5 lands on 18 + 1.5 = 19.5.
    p.drawPath(QTransform(-1, 0, 0, 1, 2 * c.x(), 0).map(left));
}

// Takes the icon as a plain function, so the icon buttons share frame size, face and colours. The
// pressed frame moves the icon down one pixel to follow the face.
QImage iconButton(void (*icon)(QPainter &, const QPointF &, const QColor &))
{
    QImage image = blank(25, 50);
    QPainter p(&image);
    for (int frame = 0; frame < 2; ++frame) {
        const bool on = frame == 1;
        const QRectF face(0.5, 25 * frame + 0.5, 24, 24);
        buttonFace(p, face, 5, on);
        // buttonFace() has restored the painter, and gear() and book() leave antialiasing to their
        // caller.
        p.setRenderHint(QPainter::Antialiasing, true);
        icon(p, face.center() + QPointF(0, on ? 1 : 0),
             on ? Colour::Accent.lighter(140) : QColor(0xb0, 0xba, 0xd0));
    }
    return image;
}

QImage prefs()
{
    return iconButton(gear);
}

QImage manual()
{
    return iconButton(book);
}

QImage infoBack()
{
    QImage image = panel(345, 84, 71);
    QPainter p(&image);
    header(p, QRectF(14, 6, 318, 14), QStringLiteral("INFORMATION"));
    recess(p, QRectF(12, 24, 321, 50), 4);
    return image;
}

QImage artistConfBack()
{
    QImage image = panel(345, 250, 83);
    QPainter p(&image);
    header(p, QRectF(14, 6, 318, 14), QStringLiteral("CONFIGURATION"));
    recess(p, QRectF(12, 26, 321, 212), 4);
    return image;
}

QImage artistConfInstr()
{
    // The strip is brushed and bevelled directly rather than through panel(), so it has no screws.
    QImage image(333, 28, QImage::Format_RGB32);
    brushed(image, image.rect(), Colour::Panel, 97);
    QPainter p(&image);
    bevel(p, image.rect(), false);
    caption(p, QRectF(10, 0, 200, 28), QStringLiteral("INSTRUMENT INPUT"), 9, Colour::Caption,
            Qt::AlignLeft | Qt::AlignVCenter);
    lamp(p, QPointF(318, 14), 4, Colour::Accent, false);
    return image;
}

QImage menuArrow()
{
    QImage image = blank(7, 5);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Colour::Caption);
    QPainterPath tri;
    tri.moveTo(0, 0.5);
    tri.lineTo(7, 0.5);
    tri.lineTo(3.5, 4.8);
    tri.closeSubpath();
    p.drawPath(tri);
    return image;
}

} // namespace

const std::vector<Picture> &pictures()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. It stores functions, not images; nothing is drawn until a caller runs draw. The
    // generator goes through the list twice, to save the files and to name them in the resource
    // list, so a new entry reaches both, and its path also becomes the resource's alias.
    static const std::vector<Picture> all = {
        {QStringLiteral("menuarrow.png"), menuArrow},
        {QStringLiteral("tarnwick/mixerBack.png"), mixerBack},
        {QStringLiteral("tarnwick/fxBack.png"), fxBack},
        {QStringLiteral("tarnwick/meterBack.png"), meterBack},
        {QStringLiteral("tarnwick/meter.png"), meter},
        {QStringLiteral("tarnwick/faderhandle.png"), faderHandle},
        {QStringLiteral("tarnwick/knobfilm.png"), knobFilm},
        {QStringLiteral("tarnwick/roundMeter.png"), roundMeter},
        {QStringLiteral("tarnwick/buttonLED.png"), buttonLed},
        {QStringLiteral("tarnwick/playInfo.png"), playInfo},
        {QStringLiteral("tarnwick/recInfo.png"), recInfo},
        {QStringLiteral("tarnwick/led.png"), led},
        {QStringLiteral("tarnwick/loginBack.png"), loginBack},
        {QStringLiteral("tarnwick/connectBack.png"), connectBack},
        {QStringLiteral("tarnwick/artistConnect.png"), artistConnect},
        {QStringLiteral("tarnwick/infoline.png"), infoline},
        {QStringLiteral("tarnwick/switch.png"), connectSwitch},
        {QStringLiteral("tarnwick/videoLogo.png"), videoLogo},
        {QStringLiteral("tarnwick/logo.png"), logo},
        {QStringLiteral("tarnwick/prefs.png"), prefs},
        {QStringLiteral("tarnwick/manual.png"), manual},
        {QStringLiteral("tarnwick/infoBack.png"), infoBack},
        {QStringLiteral("tarnwick/artistConfBack.png"), artistConfBack},
        {QStringLiteral("tarnwick/artistConfInstr.png"), artistConfInstr},
    };
    return all;
}
