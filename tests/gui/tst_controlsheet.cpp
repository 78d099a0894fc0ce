/*
 * Paints strips and pictures in memory, saves them as PNG files in a temporary folder and passes
 * their paths to the controls that show pictures. All controls sit at fixed positions on one
 * parent widget, which is grabbed and saved as a single image at the end. The painting helpers
 * share one PictureRig and tell their files apart by name alone, so two different pictures need
 * two names. Where a control is told a frame count, that count has to match the strip painted for
 * it. The only check is that the final image could be saved.
 */
#include "gui/hxfadermeter.h"
#include "gui/hxguipanknob.h"
#include "gui/hxqlineedit.h"
#include "gui/qbackgroundlabel.h"
#include "gui/qdragbutton.h"
#include "gui/qflipbutton.h"
#include "gui/qguidisabledoffonbutton.h"
#include "gui/qguifader.h"
#include "gui/qguifadermeter.h"
#include "gui/qguiknob.h"
#include "gui/qguilabel.h"
#include "gui/qguimovie.h"
#include "gui/qguionoffbutton.h"
#include "gui/qguivaluelabel.h"
#include "gui/qguivaluepositionlabel.h"
#include "gui/qguivumeter.h"

#include "controlrig.h"

#include <QLinearGradient>
#include <QTest>

#include <cmath>

// Draws one of each control from pictures made here and writes the result to the build
// folder for a person to look at. Nothing is compared: fonts differ between machines.
class tst_ControlSheet : public QObject
{
    Q_OBJECT

private slots:
    void writeSheet();

private:
    QString knobStrip(const QString &name, int frames, bool vertical, QColor cap);
    QString ledStrip();
    QString buttonStrip(const QString &name, const QList<QColor> &faces);
    QString meterPicture(const QString &name, QSize size, bool lit);
    QString faderBack(const QString &name, QSize size);
    QString handle(const QString &name, QSize size);
    // Its temporary folder is removed when the test object is destroyed. The sheet is a local of
    // writeSheet(), so the pictures outlive each control that was given a path to them.
    PictureRig m_rig;
};

// Paints the frames below each other or side by side, so 27 vertical frames of side 38 give an
// image of 38 x 1026. Each frame shows the same cap with the pointer turned a step further, from
// the lowest value in frame 0 to the highest in the last one.
QString tst_ControlSheet::knobStrip(const QString &name, int frames, bool vertical, QColor cap)
{
    const int side = 38;
    QImage image(vertical ? QSize(side, side * frames) : QSize(side * frames, side),
                 QImage::Format_ARGB32);
    // Knobs turn white into transparency, so the area around the cap has to start out white. The
    // pointer drawn below is an off-white (250, 250, 240), which differs from that colour.
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < frames; ++i) {
        const QPointF origin = vertical ? QPointF(0, i * side) : QPointF(i * side, 0);
        const QPointF centre = origin + QPointF(side / 2.0, side / 2.0);
        QRadialGradient body(centre - QPointF(5, 5), side * 0.6);
        body.setColorAt(0, cap.lighter(160));
        body.setColorAt(1, cap.darker(200));
        p.setPen(QPen(QColor(20, 20, 20), 1.5));
        p.setBrush(body);
        p.drawEllipse(centre, side / 2.0 - 3, side / 2.0 - 3);
        // Spreads the frames evenly over 0 to 1 with both ends included: of 27 frames, frame 13
        // gives 13 / 26 = 0.5. A single frame would divide by zero, hence the separate case.
        const double v = frames > 1 ? double(i) / (frames - 1) : 0.0;
        // Maps the value to an angle in radians, counted anticlockwise from the right. 0 gives
        // about 3.93 (225 degrees, lower left), 0.5 gives about 1.57 (straight up) and 1 gives
        // about -0.79 (lower right), a clockwise sweep of 270 degrees.
        const double angle = (v - 0.8333333333333334) / -0.2122065907891938;
        // The sine is negated because y grows downwards in an image. The tip lies 13 pixels from
        // the centre, inside the cap's radius of 16.
        const QPointF tip = centre + QPointF(std::cos(angle), -std::sin(angle)) * (side / 2.0 - 6);
        p.setPen(QPen(QColor(250, 250, 240), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre + (tip - centre) * 0.35, tip);
    }
    p.end();
    return m_rig.save(name, image);
}

// Three square frames of 21 pixels stacked in one 21 x 63 image, from dark to bright, with centres
// at y = 10.5, 31.5 and 52.5. Repeated calls write the same picture to the same file.
QString tst_ControlSheet::ledStrip()
{
    const QList<QColor> faces{QColor(60, 20, 20), QColor(150, 60, 20), QColor(255, 80, 40)};
    QImage image(21, 63, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        QRadialGradient glow(QPointF(10.5, i * 21 + 10.5), 10);
        glow.setColorAt(0, faces[i].lighter(150));
        glow.setColorAt(1, faces[i].darker(150));
        p.setBrush(glow);
        p.setPen(QPen(QColor(10, 10, 10), 1));
        p.drawEllipse(QPointF(10.5, i * 21 + 10.5), 8, 8);
    }
    p.end();
    return m_rig.save("sheetLed", image);
}

// One 44 x 22 frame per colour, stacked downwards in list order, so the position of a colour in
// the list is its frame index. Three colours give an image of 44 x 66.
QString tst_ControlSheet::buttonStrip(const QString &name, const QList<QColor> &faces)
{
    const QSize frame(44, 22);
    QImage image(frame.width(), frame.height() * faces.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < faces.size(); ++i) {
        // The inset of 1.5 leaves room for the outline: its one pixel pen covers 1 to 21 of the 22
        // rows, so no frame paints into the next.
        const QRectF r(1.5, i * frame.height() + 1.5, frame.width() - 3, frame.height() - 3);
        QLinearGradient face(r.topLeft(), r.bottomLeft());
        face.setColorAt(0, faces[i].lighter(140));
        face.setColorAt(1, faces[i].darker(140));
        p.setBrush(face);
        p.setPen(QPen(QColor(15, 15, 15), 1));
        p.drawRoundedRect(r, 4, 4);
    }
    p.end();
    return m_rig.save(name, image);
}

// Draws the lit or the unlit version of a meter. Both place their bars and colour limits by the
// same rule, so two pictures of equal size match bar for bar.
QString tst_ControlSheet::meterPicture(const QString &name, QSize size, bool lit)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(18, 18, 18));
    QPainter p(&image);
    // Starts two rows above the lower edge so that the first bar, two pixels high, ends on the
    // last row. The step of 3 leaves a gap of one pixel between bars.
    for (int y = size.height() - 2; y >= 0; y -= 3) {
        // Height of the bar as a share of the picture. With 110 rows, y = 39 gives 0.645 and stays
        // green, y = 36 gives 0.673 and is yellow, and y = 15 gives 0.864 and is red.
        const double level = 1.0 - double(y) / size.height();
        QColor c = level > 0.85   ? QColor(230, 50, 40)
                   : level > 0.65 ? QColor(230, 200, 40)
                                  : QColor(50, 210, 70);
        if (!lit)
            c = c.darker(400);
        p.fillRect(QRect(1, y, size.width() - 2, 2), c);
    }
    p.end();
    return m_rig.save(name, image);
}

QString tst_ControlSheet::faderBack(const QString &name, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(45, 48, 52));
    QPainter p(&image);
    // The slot is 4 pixels wide around the middle and stops 6 pixels short of both ends; for a
    // width of 26 it covers x = 11 to 14.
    p.fillRect(QRect(size.width() / 2 - 2, 6, 4, size.height() - 12), QColor(10, 10, 10));
    p.setPen(QColor(120, 120, 120));
    for (int y = 8; y < size.height() - 6; y += 10)
        p.drawLine(2, y, 6, y);
    p.end();
    return m_rig.save(name, image);
}

QString tst_ControlSheet::handle(const QString &name, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient face(0, 0, 0, size.height());
    face.setColorAt(0, QColor(220, 220, 225));
    face.setColorAt(0.5, QColor(150, 150, 160));
    face.setColorAt(1, QColor(90, 90, 100));
    p.setBrush(face);
    p.setPen(QColor(20, 20, 20));
    // An outline drawn with a one pixel pen covers one pixel more than the rectangle's size, so
    // the size is reduced by one to keep the right and lower edges inside the image.
    p.drawRect(QRect(QPoint(0, 0), size - QSize(1, 1)));
    p.setPen(QColor(30, 30, 30));
    p.drawLine(2, size.height() / 2, size.width() - 3, size.height() / 2);
    p.end();
    return m_rig.save(name, image);
}

void tst_ControlSheet::writeSheet()
{
    QWidget sheet;
    sheet.setFixedSize(640, 230);
    sheet.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(70, 74, 80));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    sheet.setPalette(palette);

    QList<QGuiValue *> values;
    // Makes a value numbered by the count so far, starting at 0. It is set before a control
    // receives it, so the control has to read the current value when it is built or bound; no
    // later change will announce it.
    const auto value = [&](double v) {
        auto *value = new QGuiValue(values.size(), &sheet);
        value->setValue(v);
        values << value;
        return value;
    };

    auto *label = new QGuiLabel(&sheet, false);
    label->setFixedSize(120, 22);
    label->setText("Channel one with a long name");
    label->setSolidBackground(true);
    label->setGradientBackground(false);
    label->setTextColor(QColor(240, 240, 240));
    label->setShadowEnabled(true);
    label->setShadowColor(QColor(20, 20, 20));
    label->move(10, 10);

    auto *background = new QBackgroundLabel(&sheet, buttonStrip("sheetBg", {QColor(40, 80, 140)}));
    background->setFixedSize(44, 22);
    background->setSolidBackground(true);
    background->setGradientBackground(false);
    background->setText("In 1");
    background->setTextColor(Qt::white);
    background->move(140, 10);

    auto *valueLabel = new QGuiValueLabel(&sheet, value(120.0));
    valueLabel->setPrecision(1);
    valueLabel->setFixedSize(70, 22);
    valueLabel->setSolidBackground(true);
    valueLabel->setTextColor(QColor(250, 220, 120));
    valueLabel->move(195, 10);

    auto *position = new QGuiValuePositionLabel(&sheet, false, nullptr);
    position->setFixedSize(100, 22);
    position->setSolidBackground(true);
    position->setTextColor(QColor(120, 230, 250));
    position->move(275, 10);

    auto *edit = new HxQLineEdit(&sheet);
    edit->setText("performer");
    edit->setGeometry(385, 10, 110, 22);

    // All three buttons use this strip. The last two also share the value 1, so they differ only
    // in being enabled or disabled.
    const QString onOff = buttonStrip("sheetOnOff", {QColor(90, 90, 90), QColor(60, 200, 90)});
    auto *off = new QGuiOnOffButton(&sheet, onOff, false, true);
    off->bind(value(0.0));
    off->move(10, 45);
    auto *on = new QGuiOnOffButton(&sheet, onOff, false, true);
    on->bind(value(1.0));
    on->move(60, 45);
    auto *disabled = new QGuiOnOffButton(&sheet, onOff, false, true);
    disabled->bind(value(1.0));
    disabled->setEnabled(false);
    disabled->move(110, 45);

    // Shared by the next three controls, which have the values 2, 1 and 0.
    const QString three = buttonStrip(
        "sheetThree", {QColor(50, 50, 50), QColor(90, 90, 160), QColor(230, 160, 40)});
    auto *offOn = new QGuiDisabledOffOnButton(&sheet, three);
    offOn->bind(value(2.0));
    offOn->move(160, 45);
    auto *flip = new QFlipButton(&sheet, three, false);
    flip->bind(value(1.0));
    flip->move(210, 45);
    auto *drag = new QDragButton(&sheet, three, value(0.0));
    drag->move(260, 45);

    for (int i = 0; i < 3; ++i) {
        auto *led = new QGuiMovie(&sheet, ledStrip(), 3, false, false);
        // The divisor is a double, so the values are 0, 0.5 and 1; integer division would give 0,
        // 0 and 1.
        led->bind(value(i / 2.0));
        led->move(315 + i * 25, 46);
    }

    auto *knob = new QGuiKnob(
        &sheet, value(0.3), knobStrip("sheetKnob", 27, true, QColor(70, 90, 120)), 27, false, true);
    // The strip already has a pointer in each frame. The second knob leaves this setting
    // untouched, so the two can be compared on the sheet.
    knob->setPointerLine(false);
    knob->move(10, 90);
    auto *lineKnob
        = new QGuiKnob(&sheet, value(0.75), knobStrip("sheetKnob2", 27, true, QColor(120, 70, 60)),
                       27, false, true);
    lineKnob->move(55, 90);
    auto *pan
        = new HxGuiPanKnob(&sheet, value(0.5),
                           knobStrip("sheetPan", 21, false, QColor(60, 110, 70)), 21, false, false);
    pan->setPointerLine(false);
    pan->move(100, 90);
    // Saves sheetKnob again with the same arguments, which leaves the picture unchanged. Another
    // cap colour would need another name.
    auto *disabledKnob = new QGuiKnob(
        &sheet, value(1.0), knobStrip("sheetKnob", 27, true, QColor(70, 90, 120)), 27, false, true);
    disabledKnob->setPointerLine(false);
    disabledKnob->setEnabled(false);
    disabledKnob->move(145, 90);

    auto *fader = new QGuiFader(&sheet, faderBack("sheetFaderBack", QSize(26, 120)),
                                handle("sheetHandle", QSize(26, 12)), false, 0, 0, -1, -1, 0, 0);
    fader->bind(value(0.7));
    fader->move(200, 95);

    auto *vu = new QGuiVuMeter(&sheet, meterPicture("sheetVuBack", QSize(8, 110), false),
                               meterPicture("sheetVu", QSize(8, 110), true));
    vu->bind(value(0.8));
    vu->move(240, 100);

    // The order in which function arguments are evaluated is not fixed, so value(0.5) may be
    // numbered before or after the braced pair. Inside the braces the order is left to right.
    auto *faderMeter = new QGuiFaderMeter(
        &sheet, faderBack("sheetFmBack", QSize(44, 125)), handle("sheetFmHandle", QSize(26, 12)),
        meterPicture("sheetFmMeter", QSize(6, 115), true), 1, value(0.5), {value(0.6), value(1.2)},
        2, false, 3, 0, 5, true);
    faderMeter->move(265, 95);

    auto *hxFaderMeter
        = new HxFaderMeter(&sheet, value(0.4), value(0.7), handle("sheetHxHandle", QSize(20, 10)),
                           meterPicture("sheetHxMeter", QSize(20, 110), true), 0, 0, 0, 0, -1, -1);
    hxFaderMeter->move(325, 100);

    // The children were created while the sheet was hidden, so this call shows them too. A child
    // added after it would need its own show().
    sheet.show();
    const QImage image = sheet.grab().toImage();
    // The macro must expand to a string literal, because it is joined to the file name at compile
    // time. The folder has to exist already: saving an image does not create it.
    const QString path = QStringLiteral(VO_REVIEW_DIR "/controlsheet.png");
    QVERIFY(image.save(path));
    qInfo("control sheet: %s", qPrintable(path));
}

QTEST_MAIN(tst_ControlSheet)
#include "tst_controlsheet.moc"
