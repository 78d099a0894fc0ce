/*
 * Checks the look and behaviour of a panel, a settings page, a privacy dialog and the tabbed view
 * that joins page and notice. The panel tests render the widget into an image and compare pixels,
 * while the others build real widgets and find their labels by position or opening words. The
 * views are fed by one process that initTestCase() builds and the later tests share, so a test
 * that changes a value's text or the driver's set-up puts it back before it ends. Settings are
 * sent to a temporary directory before that process exists.
 */
#include "core/qguivalue.h"
#include "gui/qbackgroundlabel.h"
#include "performer/sarvoartsetupview.h"
#include "performer/sarvoconfigview.h"
#include "performer/sarvopanelview.h"
#include "performer/sarvoprivacydialog.h"
#include "tests/shared/performerrig.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Compared bit for bit, which works because ARGB32 stores unmultiplied channels; a premultiplied
// format would lose these small values at alpha 4.
const QRgb Untouched = qRgba(1, 2, 3, 4);

// The panel painted alone over a canvas of a colour it never uses, so every pixel it leaves
// alone is recognisable.
QImage paint(SarvoPanelView &panel)
{
    QImage image(panel.size(), QImage::Format_ARGB32);
    image.fill(Untouched);
    // Empty render flags leave out the window background and child widgets, both of which render()
    // would draw by default. With them, no pixel would keep the fill colour. The empty region
    // stands for the whole widget.
    panel.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Within one step per channel: the painter and QColor round the lightened colours apart.
bool near(QRgb a, QRgb b)
{
    // Alpha gets no tolerance, so an untouched pixel with alpha 4 can never pass for an opaque
    // colour.
    return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1
           && qAbs(qBlue(a) - qBlue(b)) <= 1 && qAlpha(a) == qAlpha(b);
}

// A plain channel sum from 0 to 765, not a perceptual weight. It is enough to order shades derived
// from one colour.
int brightness(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

// Searches all descendants, not just direct children, and returns the first match. The result is
// null when no label starts with these words, so callers verify it before use.
QLabel *noticeOf(QWidget *holder)
{
    const QList<QLabel *> labels = holder->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text().startsWith(QLatin1String("Please be aware")))
            return label;
    }
    return nullptr;
}

// Needs an exact match. pos() is relative to the label's own parent, so the given point is in view
// coordinates only for labels that sit directly on the view. Returns null when nothing is there.
QBackgroundLabel *labelAt(QWidget *view, QPoint pos)
{
    const QList<QBackgroundLabel *> labels = view->findChildren<QBackgroundLabel *>();
    for (QBackgroundLabel *label : labels) {
        if (label->pos() == pos)
            return label;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() first and
// cleanupTestCase() last. A slot with a partner ending in _data runs once per row of that
// partner's table.
class tst_SarvoViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void panelDrawsItsPictureOneToOne();
    void panelWithNullPictureIsEmpty();
    void panelPaintsGradientAndBevel();
    void panelWithoutBorderDrawsTwoLines();
    void panelPaintingOffPaintsNothing();

    void configFields_data();
    void configFields();
    void pressingAValueFieldTriggersItsValue();
    void configViewSaysWhenTheChosenDriverCannotStart_data();
    void configViewSaysWhenTheChosenDriverCannotStart();

    void privacyTickSurvivesClosing_data();
    void privacyTickSurvivesClosing();
    void privacyDialogIsAFixedModalDialog();
    void privacyTextsDifferOnlyInLineBreaks();

    void setupViewHasConfigThenPrivacy();

private:
    // Declared before the rig so that it is destroyed after it, and the directory outlasts
    // whatever the rig holds.
    QTemporaryDir m_settingsDir;
    std::unique_ptr<PerformerRig> m_rig;
    // Comes from the rig's make() and is not deleted here. Use it only between initTestCase() and
    // cleanupTestCase().
    SarvoArtAudioProcess *m_process = nullptr;
};

void tst_SarvoViews::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // Must come before the rig is built, because setPath() has no effect on QSettings objects that
    // already exist. It redirects only the INI format in user scope.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    // One process for every view test: building one per row would dominate the run.
    m_rig = std::make_unique<PerformerRig>();
    m_process = m_rig->make();
}

void tst_SarvoViews::cleanupTestCase()
{
    m_rig.reset();
}

void tst_SarvoViews::panelDrawsItsPictureOneToOne()
{
    // Every pixel has its own colour, so a shift, flip or scaling would show. The factors keep the
    // channels in range: 29 * 8 = 232 and 19 * 12 = 228.
    QImage picture(30, 20, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 8, y * 12, 200));
    }
    SarvoPanelView panel;
    // Starts larger than the picture, so the size checks prove that the picture shrinks the panel
    // and pins its minimum and maximum.
    panel.resize(345, 496);
    panel.setBackgroundImage(picture);
    QCOMPARE(panel.size(), QSize(30, 20));
    QCOMPARE(panel.minimumSize(), QSize(30, 20));
    QCOMPARE(panel.maximumSize(), QSize(30, 20));
    QCOMPARE(paint(panel), picture);
}

void tst_SarvoViews::panelWithNullPictureIsEmpty()
{
    QWidget parent;
    auto *panel = new SarvoPanelView(&parent);
    // Fixes the panel at 30x20 first, so the null picture has a size to undo. The pixels are never
    // set, as only the size matters here.
    panel->setBackgroundImage(QImage(30, 20, QImage::Format_ARGB32));
    panel->setBackgroundImage(QImage());
    QCOMPARE(panel->size(), QSize(0, 0));
    QCOMPARE(panel->maximumSize(), QSize(0, 0));
}

// The right panel of the window: gradient, a light top and left edge and a right and bottom
// band of eight lines, each darker than the one inside it.
void tst_SarvoViews::panelPaintsGradientAndBevel()
{
    SarvoPanelView panel;
    panel.resize(345, 496);
    const QImage image = paint(panel);
    const int w = 345;
    const int h = 496;
    const int b = 8;

    // Lightening by 180 per cent raises the largest channel from 32 to about 57, the others in
    // proportion.
    const QRgb edge = QColor(0x18, 0x18, 0x20).lighter(180).rgba();
    // The samples skip the corner at 0 and stop at h - b - 1 = 487, the last row above the bottom
    // band. Across the top they stop at 336 in the same way.
    for (int y : {1, 100, h / 2, h - b - 1})
        QVERIFY(near(image.pixel(0, y), edge));
    for (int x : {1, 100, w / 2, w - b - 1})
        QVERIFY(near(image.pixel(x, 0), edge));

    QColor line = QColor::fromRgba(edge);
    // The first band line has the edge colour itself, and each later one is the previous line
    // darkened by a factor of 1.1. Blue thus falls from about 57 to about 29 over columns 337 to
    // 344, and likewise over the bottom rows.
    for (int i = 0; i < b; ++i) {
        QVERIFY(near(image.pixel(w - b + i, h / 2), line.rgba()));
        QVERIFY(near(image.pixel(w / 2, h - b + i), line.rgba()));
        if (i > 0) {
            // The tolerance in near() could hide two equal neighbours, so this strict comparison
            // proves that each line really is darker than the one before.
            QVERIFY(brightness(image.pixel(w - b + i, h / 2))
                    < brightness(image.pixel(w - b + i - 1, h / 2)));
            QVERIFY(brightness(image.pixel(w / 2, h - b + i))
                    < brightness(image.pixel(w / 2, h - b + i - 1)));
        }
        line = line.darker(110);
    }

    // The gradient goes dark, light, dark, light down the panel, sampled at rows 1, 124, 248 and
    // 372. Row 1 is used because row 0 belongs to the edge. The last check repeats row 372 at
    // another column to show that the colour does not change sideways.
    const QRgb dark = qRgb(0x04, 0x0c, 0x10);
    const QRgb light = qRgb(0x08, 0x10, 0x20);
    QVERIFY(near(image.pixel(w / 2, 1), dark));
    QVERIFY(near(image.pixel(w / 2, h / 4), light));
    QVERIFY(near(image.pixel(w / 2, h / 2), dark));
    QVERIFY(near(image.pixel(w / 2, h * 3 / 4), light));
    QVERIFY(near(image.pixel(100, h * 3 / 4), light));
}

void tst_SarvoViews::panelWithoutBorderDrawsTwoLines()
{
    SarvoPanelView panel;
    panel.resize(40, 30);
    panel.setGradient(false);
    panel.setBorderWidth(0);
    const QImage image = paint(panel);
    const QRgb colour = qRgb(0x18, 0x18, 0x20);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Only the first row and column are drawn, in the plain colour. Since nothing is
            // lightened, the match is exact instead of going through near(), and the rest must
            // keep the canvas colour, so no background fill is allowed.
            const QRgb expected = (x == 0 || y == 0) ? colour : Untouched;
            QVERIFY2(image.pixel(x, y) == expected,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
}

void tst_SarvoViews::panelPaintingOffPaintsNothing()
{
    SarvoPanelView panel;
    panel.resize(64, 48);
    panel.setPaintOff(true);
    QImage expected(64, 48, QImage::Format_ARGB32);
    expected.fill(Untouched);
    QCOMPARE(paint(panel), expected);

    // The same size as the panel, because setting a picture resizes it and the expected image must
    // still fit. Switching painting off has to suppress the picture as well as the gradient and
    // border.
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    panel.setBackgroundImage(picture);
    QCOMPARE(paint(panel), expected);
}

// Two columns of fields, 174 apart: 164 of width and a gap of 10. Rows are 55 apart: a caption of
// 25, a value label of 25 and a gap of 5, so 20 is followed by 75, 130 and so on.
void tst_SarvoViews::configFields_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QPoint>("pos");

    QTest::newRow("audioDevice") << "Audio Device"
                                 << "AudioDevice" << QPoint(20, 20);
    QTest::newRow("audioOutput") << "Audio Output"
                                 << "AudioOutputs" << QPoint(20, 75);
    QTest::newRow("micInput") << "Mic Input"
                              << "MicInput" << QPoint(20, 130);
    QTest::newRow("instrumentInput") << "Instrument Input"
                                     << "InstrInput" << QPoint(20, 185);
    QTest::newRow("transmitMode") << "Transmit Mode"
                                  << "ChannelMode" << QPoint(20, 240);
    QTest::newRow("audioUpstream") << "Audio Upstream"
                                   << "ArtistAudioUpstream" << QPoint(194, 20);
    QTest::newRow("videoUpstream") << "Video Upstream"
                                   << "ArtistVideoUpstream" << QPoint(194, 75);
    QTest::newRow("videoDevice") << "Video Device"
                                 << "ArtistVideoDevice" << QPoint(194, 130);
}

// Each field: the caption at its place, the value's label 25 pixels below, bound to the
// process's value of that name and following its text.
void tst_SarvoViews::configFields()
{
    QFETCH(QString, caption);
    QFETCH(QString, valueName);
    QFETCH(QPoint, pos);

    SarvoConfigView view(m_process);
    // Eight fields with two labels each. A new field needs both this count and a row in the table
    // changed.
    QCOMPARE(view.findChildren<QBackgroundLabel *>().size(), 16);
    QGuiValue *value = m_process->valueByName(valueName);
    QVERIFY(value);

    QBackgroundLabel *label = labelAt(&view, pos);
    QVERIFY(label);
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->size(), QSize(164, 25));
    // The caption is bound to no value; only the label beneath it is.
    QVERIFY(!label->labelValue());
    QCOMPARE(label->textColor(), QColor(0xb9, 0xbb, 0xc0));
    QCOMPARE(label->backgroundColor(), QColor(20, 20, 50, 200));
    QCOMPARE(label->frameColor(), QColor(0, 0, 0, 200));

    QBackgroundLabel *field = labelAt(&view, pos + QPoint(0, 25));
    QVERIFY(field);
    QCOMPARE(field->size(), QSize(164, 25));
    QCOMPARE(field->labelValue(), value);
    QCOMPARE(field->text(), value->text());
    QCOMPARE(field->alignment(), Qt::AlignCenter);
    QCOMPARE(field->textColor(), QColor(0xc9, 0xcb, 0xd0));
    QCOMPARE(field->shadowColor(), QColor(0x10, 0x08, 0x08));
    QCOMPARE(field->backgroundColor(), QColor(20, 50, 60, 200));
    QCOMPARE(field->frameColor(), QColor(10, 20, 30, 200));

    const QString before = value->text();
    // Set on the value, not on the label, so the new text can only appear if the field listens for
    // changes.
    value->setText(QStringLiteral("Shown Choice"));
    QCOMPARE(field->text(), QStringLiteral("Shown Choice"));
    // The process is shared with the other rows and tests, which would otherwise start with the
    // made-up text.
    value->setText(before);
}

// The press itself: the process answers a menu value by opening its menu, which a test
// without a user cannot close, so the field is given a value of its own.
void tst_SarvoViews::pressingAValueFieldTriggersItsValue()
{
    SarvoConfigView view(nullptr);
    QGuiValue value(7);
    value.setText(QStringLiteral("Stereo"));
    view.addField(QStringLiteral("Transmit Mode"), 300, 300, &value);
    QBackgroundLabel *caption = labelAt(&view, QPoint(300, 300));
    QBackgroundLabel *field = labelAt(&view, QPoint(300, 325));
    QVERIFY(caption);
    QVERIFY(field);
    QCOMPARE(field->text(), QStringLiteral("Stereo"));

    // The clicks that must do nothing come first, each checked to leave 0, so the final 1 can only
    // come from the left click on the field.
    QTest::mouseClick(caption, Qt::LeftButton);
    QCOMPARE(value.value(), 0.0);
    QTest::mouseClick(field, Qt::RightButton);
    QCOMPARE(value.value(), 0.0);
    QTest::mouseClick(field, Qt::LeftButton);
    QCOMPARE(value.value(), 1.0);
}

void tst_SarvoViews::configViewSaysWhenTheChosenDriverCannotStart_data()
{
    QTest::addColumn<bool>("restorePrevious");
    QTest::addColumn<QString>("secondLine");
    QTest::newRow("standInRuns") << true
                                 << "Your audio interface is not in use: the program runs on "
                                    "\"Software Clock\" in its place. \"Beta\" stays your "
                                    "choice: the next start tries it again, or choose it above "
                                    "once it is ready.";
    QTest::newRow("nothingRuns") << false
                                 << "No audio device runs now. \"Beta\" stays your choice: the "
                                    "next start tries it again, or choose it above once it is "
                                    "ready.";
}

// The chosen driver fails while the page is open, and the page is opened while it has
// failed; a choice that runs takes the line away.
void tst_SarvoViews::configViewSaysWhenTheChosenDriverCannotStart()
{
    QFETCH(bool, restorePrevious);
    QFETCH(QString, secondLine);
    HxAudioSys *system = m_rig->system.get();
    FakeAudio *driver = m_rig->driver();
    const QString running = driver->driverName();
    QCOMPARE(running, QStringLiteral("Software Clock"));
    // A copy of the fake driver's set-up, put back at the end because the rig is shared.
    const FakeAudio::Config config = driver->config;
    driver->config.failing = {QStringLiteral("Beta")};
    driver->config.restorePrevious = restorePrevious;

    SarvoConfigView before(m_process);
    QVERIFY(before.driverNotice());
    // isHidden() tells whether the label itself was hidden. The views are never shown, so
    // isVisible() would be false in either state.
    QVERIFY(before.driverNotice()->isHidden());
    QVERIFY(!system->setDriverName(QStringLiteral("Beta")));
    SarvoConfigView after(m_process);
    const QString expected
        = QStringLiteral("\"Beta\" could not start: Beta refused to start\n") + secondLine;
    for (SarvoConfigView *view : {&before, &after}) {
        QLabel *notice = view->driverNotice();
        QVERIFY(!notice->isHidden());
        QCOMPARE(notice->text(), expected);
        // The text carries a driver name and an error message, and plain text keeps any markup in
        // them from being interpreted.
        QCOMPARE(notice->textFormat(), Qt::PlainText);
    }

    // A successful choice must clear the notice in both views. It also returns to the driver that
    // the next row expects to find running.
    QVERIFY(system->setDriverName(running));
    QVERIFY(before.driverNotice()->isHidden());
    QVERIFY(after.driverNotice()->isHidden());
    driver->config = config;
}

void tst_SarvoViews::privacyTickSurvivesClosing_data()
{
    // Two clicks undo each other, so showAgain is false only for a single click. The way out must
    // not matter: tickedClosed is rejected and still reports false.
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("viaOk");
    QTest::addColumn<bool>("showAgain");

    QTest::newRow("untouchedOk") << 0 << true << true;
    QTest::newRow("tickedOk") << 1 << true << false;
    QTest::newRow("tickedClosed") << 1 << false << false;
    QTest::newRow("tickedUntickedClosed") << 2 << false << true;
    QTest::newRow("tickedUntickedOk") << 2 << true << true;
}

// Run as the window runs it: modally, read after exec() returns, however it was closed.
void tst_SarvoViews::privacyTickSurvivesClosing()
{
    QFETCH(int, clicks);
    QFETCH(bool, viaOk);
    QFETCH(bool, showAgain);

    SarvoPrivacyDialog dialog(nullptr, true);
    // Found by object name, so renaming either widget in the dialog makes these lookups return
    // null.
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("checkBox"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QVERIFY(buttons);
    QVERIFY(!box->isChecked());
    QCOMPARE(box->text(), QStringLiteral("Don't show again."));
    QCOMPARE(box->geometry(), QRect(20, 230, 151, 20));
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok);
    QCOMPARE(buttons->geometry(), QRect(30, 270, 341, 32));

    // Queued before exec() blocks and run once its event loop starts. Capturing by reference works
    // because the locals live until exec() has returned.
    QTimer::singleShot(0, &dialog, [&] {
        for (int i = 0; i < clicks; ++i)
            box->click();
        if (viaOk)
            buttons->button(QDialogButtonBox::Ok)->click();
        else
            dialog.close();
        // A dialog that ignored the way out must fail the row, not hang it.
        if (dialog.isVisible())
            dialog.done(-1);
    });
    // The fallback result of -1 equals neither Accepted (1) nor Rejected (0), so a dialog that
    // stayed open fails the next comparison.
    const int result = dialog.exec();
    QCOMPARE(result, int(viaOk ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(dialog.showAgain(), showAgain);
}

void tst_SarvoViews::privacyDialogIsAFixedModalDialog()
{
    QWidget window;
    SarvoPrivacyDialog dialog(&window, false);
    QVERIFY(!dialog.showAgain());
    QVERIFY(dialog.isWindow());
    // Checked without calling exec(), so the modality has to be set by the constructor.
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    // Qt adds the title and system menu a close button needs; nothing else may appear.
    const Qt::WindowFlags hints = dialog.windowFlags() & ~Qt::WindowType_Mask;
    QCOMPARE(hints & ~(Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
             Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    QCOMPARE(dialog.size(), QSize(400, 320));
    QCOMPARE(dialog.minimumSize(), QSize(400, 320));
    QCOMPARE(dialog.maximumSize(), QSize(400, 320));

    QLabel *notice = noticeOf(&dialog);
    QVERIFY(notice);
    // Mapped into dialog coordinates, so the check holds even if the label sits inside another
    // widget.
    QCOMPARE(notice->mapTo(&dialog, QPoint(0, 0)), QPoint(20, 20));
    QCOMPARE(notice->size(), QSize(360, 200));
    QVERIFY(notice->wordWrap());
}

// Both forms are the same words; the dialog breaks once, the setup page four times.
void tst_SarvoViews::privacyTextsDifferOnlyInLineBreaks()
{
    SarvoPrivacyDialog dialog(nullptr, true);
    SarvoArtSetupView setup(nullptr, m_process);
    QLabel *short_ = noticeOf(&dialog);
    QLabel *long_ = noticeOf(&setup);
    QVERIFY(short_);
    QVERIFY(long_);
    QString dialogText = short_->text();
    QString setupText = long_->text();
    // The breaks are counted before the final comparison, because replace() edits both strings in
    // place.
    QCOMPARE(dialogText.count(QLatin1Char('\n')), 1);
    QCOMPARE(setupText.count(QLatin1Char('\n')), 4);
    // The double space is part of the wording. The final comparison needs two blanks there in the
    // setup text too, though one may be a line break.
    QVERIFY(dialogText.contains(QLatin1String("chosen to  use with Veltra.\nAll other")));
    QVERIFY(setupText.contains(QLatin1String("your IP address,\nname")));
    QVERIFY(dialogText != setupText);
    // Each break stands in place of a space, not beside one: "address,\nname" becomes "address,
    // name". A break added next to a space would leave two blanks and fail.
    QCOMPARE(dialogText.replace(QLatin1Char('\n'), QLatin1Char(' ')),
             setupText.replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void tst_SarvoViews::setupViewHasConfigThenPrivacy()
{
    SarvoArtSetupView setup(nullptr, m_process);
    QTabWidget *tabs = setup.tabs();
    QCOMPARE(tabs->pos(), QPoint(0, 0));
    QCOMPARE(tabs->maximumSize(), QSize(640, 480));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Config"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Privacy"));
    auto *config = qobject_cast<SarvoConfigView *>(tabs->widget(0));
    QVERIFY(config);
    // The value label of the first field, 25 below its caption at (20, 20). It shows that the page
    // inside the tab is bound to the process given to the setup view.
    QCOMPARE(labelAt(config, QPoint(20, 45))->labelValue(),
             m_process->valueByName(QStringLiteral("AudioDevice")));
    QWidget *privacy = tabs->widget(1);
    QCOMPARE(privacy->maximumSize(), QSize(640, 480));
    QLabel *notice = noticeOf(privacy);
    QVERIFY(notice);
    // Centred in the 640x480 page: (640 - 400) / 2 = 120 and (480 - 300) / 2 = 90.
    QCOMPARE(notice->geometry(), QRect(120, 90, 400, 300));
    QCOMPARE(notice->alignment(), Qt::AlignCenter);
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class, for the slots to be found and the program to link.
QTEST_MAIN(tst_SarvoViews)
#include "tst_sarvoviews.moc"
