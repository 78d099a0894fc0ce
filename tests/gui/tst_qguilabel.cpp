/*
 * Runs the text labels through real Qt events and checks text fitting, in-place editing, following
 * a bound QGuiValue, press flags, drag and drop, images and painting. A case builds a label, feeds
 * it an event or a value change, and compares its text, size or signals, or the value behind it.
 * The helpers fitted() and textWidth() hand the label a painter for the checks that depend on the
 * font, and PaintCounter watches repaints from outside the widget. The cases share only the
 * picture rig. Declaration order matters wherever a value has to die before its label, or a filter
 * before the widget it watches.
 */
#include "audio/transport/hxtransport.h"
#include "gui/qbackgroundlabel.h"
#include "gui/qguilabel.h"
#include "gui/qguivaluelabel.h"
#include "gui/qguivaluepositionlabel.h"

#include "controlrig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

class tst_QGuiLabel : public QObject
{
    Q_OBJECT

private slots:
    void fittedTextShortensToWidth();
    void fittedTextStopsAtSix();
    void shrinkFontBeforeShortening();
    void fitTextOffKeepsText();
    void editSendsTextThenTrigger();
    void editorFollowsTextEditFlag();
    void valueTextAndEnabledFollow();
    void boundValueGoneFirst();
    void pressAndClickFlags_data();
    void pressAndClickFlags();
    void dragDataGoesToTheDrag();
    void dropOfAcceptedFormat();
    void dropOfOtherFormatRefused();
    void missingImageGivesNoSize();
    void disabledLabelPaintsAtHalfOpacity();
    void backgroundLabelPress_data();
    void backgroundLabelPress();
    void backgroundLabelSizeAndText();
    void valueLabelPrecision();
    void valueLabelEntry_data();
    void valueLabelEntry();
    void positionLabelShowsTimeUnlessFocused();
    void valueLabelsRepaintOnlyForNewText_data();
    void valueLabelsRepaintOnlyForNewText();

private:
    PictureRig m_rig;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // The widget does not own the filter. Declare the counter after the widget so that it goes
    // first; QObject then takes it off the widget's filter list. Paints delivered before this
    // point are not counted.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt merges several update() calls into one paint, so this counts paints delivered, not
        // updates asked for.
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning true would swallow the event, and the watched label would never draw.
        return false;
    }
    int paints = 0;
};

// Paints the label once and returns what fittedText() gives for its width.
static QString fitted(QGuiLabel &label)
{
    // The pixels are never read. The image only gives the painter a device whose font metrics
    // fittedText() can measure with.
    QImage image(label.size(), QImage::Format_ARGB32);
    QPainter painter(&image);
    // The font that fittedText() settles on can be read from labelFont() afterwards, so call this
    // before textWidth() or before checking the point size.
    return label.fittedText(&painter);
}

// Measures the text in the font the label last chose. The empty rectangle and zero flags mean no
// wrapping, so the result is the width of the text on one line.
static int textWidth(const QGuiLabel &label, const QString &text)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setFont(label.labelFont());
    return painter.boundingRect(QRect(), 0, text).width();
}

// Covers both sides of the limit on one label: a text that is too long loses its middle, and one
// that fits comes back unchanged.
void tst_QGuiLabel::fittedTextShortensToWidth()
{
    QGuiLabel label(nullptr, false);
    label.setFixedSize(80, 20);
    const QString text = "A rather long channel name that will not fit";
    label.setText(text);
    const QString shown = fitted(label);
    QVERIFY(shown.length() < text.length());
    QVERIFY(shown.contains("..."));
    QVERIFY(shown.startsWith("A "));
    // The label keeps 4 pixels free, so in a width of 80 the shortened text may take at most 76.
    QVERIFY(textWidth(label, shown) <= 80 - 4);

    // Reusing the label shows that nothing of the earlier shortening is carried into the next
    // text.
    label.setText("Short");
    QCOMPARE(fitted(label), QString("Short"));
}

void tst_QGuiLabel::fittedTextStopsAtSix()
{
    QGuiLabel label(nullptr, false);
    label.setFixedSize(6, 20);
    // In 6 pixels not even a few of these wide letters fit, so shortening runs down to its lower
    // limit instead of ending on a text that fits.
    label.setText("WWWWWWWWWWWWWWWWWWWW");
    // The last limit tried is 6, which elideMiddle never goes below 7 characters for.
    QCOMPARE(fitted(label).length(), 7);
}

// Shrinking comes first and shortening second. Twenty wide letters are too much for 60 pixels even
// at the smallest size, so this text needs both steps.
void tst_QGuiLabel::shrinkFontBeforeShortening()
{
    QGuiLabel label(nullptr, false);
    label.setShrinkFont(true);
    label.setFixedSize(60, 20);
    label.setText("WWWWWWWWWWWWWWWWWWWW");
    const QString shown = fitted(label);
    QCOMPARE(label.labelFont().pointSize(), 7);
    // Fewer than 20 characters proves that the text was also cut after the font had reached 7
    // points.
    QVERIFY(shown.length() < 20);

    // Every paint starts again at 11 points.
    label.setText("W");
    QCOMPARE(fitted(label), QString("W"));
    QCOMPARE(label.labelFont().pointSize(), 11);
}

void tst_QGuiLabel::fitTextOffKeepsText()
{
    QGuiLabel label(nullptr, false);
    // At 10 pixels this text would be shortened if fitting were on, so getting it back whole shows
    // that the flag is honoured.
    label.setFixedSize(10, 20);
    label.setFitText(false);
    label.setText("A long text that is left as it is");
    QCOMPARE(fitted(label), label.text());
}

void tst_QGuiLabel::editSendsTextThenTrigger()
{
    // With true as the second argument the label has an editor from the start; with false,
    // editor() is null until text editing is enabled.
    QGuiLabel label(nullptr, true);
    label.setFixedSize(100, 20);
    label.setText("old");
    QGuiValue v(1);
    label.bindValue(&v);
    // Both signals write into one list because their relative order is what matters; two separate
    // spies would only give counts.
    QStringList order;
    connect(&v, &QGuiValue::textChangedSignal, this,
            [&](QGuiValue *value) { order << "text:" + value->text(); });
    connect(&v, &QGuiValue::valueChangedSignal, this,
            [&](QGuiValue *value) { order << QString::number(value->value()); });
    // textChanged is overloaded, so qOverload has to pick the variant that passes the label.
    QSignalSpy changed(&label, qOverload<QGuiLabel *>(&QGuiLabel::textChanged));
    QSignalSpy done(&label, &QGuiLabel::textChangedDone);
    // A child widget counts as visible only while its parent is shown, so without this the editor
    // check below would fail.
    label.show();
    label.startEditing();
    QVERIFY(label.editor()->isVisible());
    // The editor takes the full width of the label but is 2 pixels lower: 20 - 2 = 18.
    QCOMPARE(label.editor()->size(), QSize(100, 18));
    // QLineEdit::setText() does not emit editingFinished, so the end of the edit is triggered by
    // hand on the next line.
    label.editor()->setText("new");
    label.textEdited();
    QVERIFY(!label.editor()->isVisible());
    QCOMPARE(label.text(), QString("new"));
    // The text has to arrive before the value goes to 1, so that a receiver woken by the trigger
    // already reads "new".
    QCOMPARE(order, (QStringList{"text:new", "1"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(done.count(), 1);

    // The same text again still fires the trigger (the value is reset by its owner).
    v.setValue(0.0);
    order.clear();
    label.startEditing();
    label.textEdited();
    QCOMPARE(order, QStringList{"1"});
}

void tst_QGuiLabel::editorFollowsTextEditFlag()
{
    QGuiLabel label(nullptr, false);
    QVERIFY(!label.editor());
    // Without an editor this call must simply do nothing.
    label.startEditing();
    // The text is set while no editor exists, so the editor created on the next line has to pick
    // it up from the label.
    label.setText("abc");
    label.setTextEditEnabled(true);
    QVERIFY(label.editor());
    QCOMPARE(label.editor()->text(), QString("abc"));
    QVERIFY(!label.editor()->isVisible());
    label.setTextEditEnabled(false);
    QVERIFY(!label.editor());
}

void tst_QGuiLabel::valueTextAndEnabledFollow()
{
    QGuiLabel label(nullptr, false);
    QGuiValue v(1);
    v.setText("before");
    label.bindValue(&v);
    QCOMPARE(label.text(), QString()); // taken over only at the next change
    v.setText("after");
    QCOMPARE(label.text(), QString("after"));
    v.setEnabled(false);
    QVERIFY(!label.isEnabled());
    v.setEnabled(true);
    QVERIFY(label.isEnabled());

    // A rebound label no longer hears the previous value.
    QGuiValue other(2);
    // Binding a second value must drop the connections to the first. The label keeps "after",
    // since binding alone does not take over a text.
    label.bindValue(&other);
    v.setText("stale");
    QCOMPARE(label.text(), QString("after"));
}

// Visits the places that could still reach for the value once it is gone: finishing an edit, and
// entering the label with the value tool tip on. The edit must still change the label's own text.
void tst_QGuiLabel::boundValueGoneFirst()
{
    // Declared outside the inner block so that the label outlives the value bound to it.
    QGuiLabel label(nullptr, true);
    label.setValueToolTip(true);
    {
        QGuiValue v(1);
        label.bindValue(&v);
    }
    QVERIFY(!label.labelValue());
    label.startEditing();
    label.editor()->setText("x");
    label.textEdited();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&label, &enter);
    QCOMPARE(label.text(), QString("x"));
}

void tst_QGuiLabel::pressAndClickFlags_data()
{
    // The first three columns are the setup and the last three the expected result: labelClicked
    // emitted, editor open, event accepted.
    QTest::addColumn<bool>("clickable");
    QTest::addColumn<bool>("editOnClick");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("clicked");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("clickableLeft") << true << false << Qt::LeftButton << true << false << true;
    QTest::newRow("clickableRight") << true << false << Qt::RightButton << true << false << true;
    // The two flags cancel each other: with both set the press neither clicks nor opens the
    // editor, and it is left ignored, just as for a label with neither flag.
    QTest::newRow("clickableEditOnClick")
        << true << true << Qt::LeftButton << false << false << false;
    QTest::newRow("editOnClick") << false << true << Qt::LeftButton << false << true << true;
    QTest::newRow("inert") << false << false << Qt::LeftButton << false << false << false;
}

void tst_QGuiLabel::pressAndClickFlags()
{
    QFETCH(bool, clickable);
    QFETCH(bool, editOnClick);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, clicked);
    QFETCH(bool, editing);
    QFETCH(bool, accepted);
    QGuiLabel label(nullptr, true);
    label.setFixedSize(60, 20);
    label.setClickable(clickable);
    label.setEditOnClick(editOnClick);
    label.show();
    QSignalSpy spy(&label, &QGuiLabel::labelClicked);
    // The event is built by hand because its accepted state is checked afterwards, which
    // QTest::mousePress() does not give back. A mouse event starts out accepted, so the false rows
    // need it to be ignored on the way.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), button, button, Qt::NoModifier);
    QApplication::sendEvent(&label, &press);
    QCOMPARE(spy.count(), clicked ? 1 : 0);
    QCOMPARE(label.editor()->isVisible(), editing);
    QCOMPARE(press.isAccepted(), accepted);
}

void tst_QGuiLabel::dragDataGoesToTheDrag()
{
    // Leak detection checks that replaced, dragged and undelivered data are all freed.
    QGuiLabel label(nullptr, false);
    label.setFixedSize(60, 20);
    label.show();
    auto *first = new QMimeData;
    // The guarded pointer turns null when the object is deleted. That shows the label owns its
    // drag data and frees the old set when a new one replaces it.
    QPointer<QMimeData> watch(first);
    label.setDragData(first);
    label.setDragData(new QMimeData);
    QVERIFY(watch.isNull());
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    sendMove(&label, QPoint(6, 5)); // below the drag distance: nothing happens
    // Moving by exactly the drag distance is enough. With a distance of 10, the press at x = 5
    // makes this a move to x = 15.
    sendMove(&label, QPoint(5 + QApplication::startDragDistance(), 5));
    // The drag took the data; a second move finds none to drag.
    sendMove(&label, QPoint(40, 5));
    // Set after the drag and never dragged, so it falls to the label's destructor to free it.
    label.setDragData(new QMimeData);
}

void tst_QGuiLabel::dropOfAcceptedFormat()
{
    QGuiLabel label(nullptr, false);
    label.setAcceptedFormat("x-take");
    QMimeData data;
    data.setData("x-take", "payload");
    // A second format in the same data, to show that only the accepted one is copied for the
    // receiver.
    data.setText("ignored");
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &enter);
    QVERIFY(enter.isAccepted());
    QMimeData *received = nullptr;
    // The receiver keeps the bare pointer and reads it after sendEvent() has returned, so the copy
    // has to outlive the drop handler.
    connect(&label, &QGuiLabel::itemDropped, this, [&](QMimeData *d) { received = d; });
    QDropEvent drop(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(received);
    // The label must pass on a copy, because the data of a drop belongs to the source of the drag.
    QVERIFY(received != &data);
    QCOMPARE(received->data("x-take"), QByteArray("payload"));
    QVERIFY(!received->hasText());
    // A receiver that keeps nothing leaves the copy to the label (leak detection checks).
    QCOMPARE(received->parent(), &label);
}

void tst_QGuiLabel::dropOfOtherFormatRefused()
{
    QGuiLabel label(nullptr, false);
    QSignalSpy dropped(&label, &QGuiLabel::itemDropped);
    QMimeData data;
    data.setData("x-other", "payload");
    // The empty string stands for a label that accepts no format at all, the other for one that
    // wants a different format from the one offered.
    for (const QString &format : {QString(), QString("x-take")}) {
        label.setAcceptedFormat(format);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Ignored beforehand, so that an accepted state could only come from the label.
        enter.ignore();
        QApplication::sendEvent(&label, &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(&label, &drop);
        QVERIFY(!drop.isAccepted());
    }
    QCOMPARE(dropped.count(), 0);
}

void tst_QGuiLabel::missingImageGivesNoSize()
{
    QGuiLabel label(nullptr, false);
    label.setImage(m_rig.flat("labelImage", QSize(30, 12), Qt::red));
    QCOMPARE(label.size(), QSize(30, 12));
    // A picture that cannot be loaded must also take away the old size; the label does not stay at
    // 30 x 12.
    label.setImage(m_rig.missing());
    QVERIFY(label.image().isNull());
    QCOMPARE(label.size(), QSize(0, 0));
}

// Half opacity over black halves each channel: red 200 becomes 100 and green 100 becomes 50. The
// tolerance of 1 allows for rounding in the blend.
void tst_QGuiLabel::disabledLabelPaintsAtHalfOpacity()
{
    QGuiLabel label(nullptr, false);
    label.setFixedSize(40, 20);
    label.setSolidBackground(true);
    label.setBackgroundColor(QColor(200, 100, 0));
    label.setEnabled(false);
    QImage canvas(label.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the canvas first. Otherwise
    // the label would blend with the window colour instead of black.
    label.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor pixel = canvas.pixelColor(20, 15);
    QVERIFY(qAbs(pixel.red() - 100) <= 1);
    QVERIFY(qAbs(pixel.green() - 50) <= 1);
}

void tst_QGuiLabel::backgroundLabelPress_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<double>("value");
    QTest::newRow("left") << Qt::LeftButton << 1.0;
    // A fresh value already holds 0.0, so this row expects the right button to leave it there.
    QTest::newRow("right") << Qt::RightButton << 0.0;
}

void tst_QGuiLabel::backgroundLabelPress()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(double, value);
    QBackgroundLabel label(nullptr, m_rig.flat("bg", QSize(50, 16), Qt::darkBlue));
    // labelClicked is still expected once for either button, so a background label reports presses
    // without being clickable.
    label.setClickable(false);
    QGuiValue v(1);
    label.bindValue(&v);
    label.show();
    QSignalSpy clicked(&label, &QGuiLabel::labelClicked);
    QTest::mousePress(&label, button, {}, QPoint(3, 3));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(v.value(), value);
}

void tst_QGuiLabel::backgroundLabelSizeAndText()
{
    QBackgroundLabel label(nullptr, m_rig.flat("bg2", QSize(50, 16), QColor(0, 0, 128)));
    QCOMPARE(label.size(), QSize(50, 16));
    QCOMPARE(label.textInset(), 8);
    label.resize(70, 16); // not fixed
    QCOMPARE(label.size(), QSize(70, 16));
    QGuiValue v(1);
    v.setText("Input 1");
    label.bindValue(&v);
    label.setSolidBackground(true);
    // grab() paints the label at once, even though it was never shown. The text is fetched during
    // that paint, so the checks on text and inset have to follow it.
    const QImage image = label.grab().toImage();
    QCOMPARE(label.text(), QString("Input 1")); // taken from the value when painted
    QCOMPARE(label.textInset(), 0);
    // The last column of the 50 pixel wide picture, in its top row, still has the picture's own
    // colour although the label is now 70 wide.
    QCOMPARE(image.pixelColor(49, 0), QColor(0, 0, 128));

    QBackgroundLabel missing(nullptr, m_rig.missing());
    QVERIFY(missing.background().isNull());
}

void tst_QGuiLabel::valueLabelPrecision()
{
    QGuiValue v(1);
    v.setValue(120.0);
    QGuiValueLabel label(nullptr, &v);
    QCOMPARE(label.text(), QString("120.00000"));
    // A new precision rewrites the text immediately, without waiting for the value to change.
    label.setPrecision(3);
    QCOMPARE(label.text(), QString("120.000"));
    v.setValue(-1.5);
    QCOMPARE(label.text(), QString("-1.500"));
}

void tst_QGuiLabel::valueLabelEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Typed numbers go to the value and come back with five decimals, so "7.5" is shown as
    // "7.50000".
    QTest::newRow("number") << "7.5" << 7.5 << "7.50000";
    QTest::newRow("negative") << "-2" << -2.0 << "-2.00000";
    // Rejected input leaves the value at 120 but stays in the label as typed, with no return to
    // the old number.
    QTest::newRow("letters") << "abc" << 120.0 << "abc";
    QTest::newRow("empty") << "" << 120.0 << "";
    // Qt's number parsing accepts "nan" and "inf", so a successful conversion is not enough; the
    // result has to be finite as well.
    QTest::newRow("nan") << "nan" << 120.0 << "nan";
    QTest::newRow("inf") << "inf" << 120.0 << "inf";
    QTest::newRow("minusInf") << "-inf" << 120.0 << "-inf";
    // This is beyond the largest double, about 1.8e308, so it must not reach the value as
    // infinity.
    QTest::newRow("overflow") << "1e400" << 120.0 << "1e400";
}

void tst_QGuiLabel::valueLabelEntry()
{
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(QString, text);
    QGuiValue v(1);
    v.setValue(120.0);
    QGuiValueLabel label(nullptr, &v);
    label.setFixedSize(80, 20);
    label.show();
    label.startEditing();
    label.editor()->setText(typed);
    // Emitting the editor's own signal also tests its connection to the label, which calling
    // textEdited() directly would bypass.
    emit label.editor()->editingFinished();
    QCOMPARE(v.value(), value);
    QVERIFY(std::isfinite(v.value()));
    QCOMPARE(label.text(), text);
}

void tst_QGuiLabel::positionLabelShowsTimeUnlessFocused()
{
    // The second argument picks the format: false for time code, true for bars.
    QGuiValuePositionLabel timeCode(nullptr, false, nullptr);
    QCOMPARE(timeCode.text(), QString("00:00:00:00"));
    QCOMPARE(timeCode.className(), std::string("QGuiValuePositionLabel"));
    QGuiValuePositionLabel bars(nullptr, true, nullptr);
    QCOMPARE(bars.text(), QString("ABCDEFGHIJKLMN"));
    QVERIFY(timeCode.boundValue()); // its own value until one is bound
    QCOMPARE(timeCode.id(), QGuiValue::FallbackId);

    // Expected texts come from the transport's own formatter, so the test checks that the label
    // agrees with it and does not fix the format itself. 3661.5 is one hour, one minute and 1.5
    // seconds.
    HxTransport transport;
    QGuiValue seconds(1);
    timeCode.bind(&seconds);
    bars.bind(&seconds);
    seconds.setValue(3661.5);
    QCOMPARE(timeCode.text(), transport.formatTime(3661.5, false, false, false));
    QCOMPARE(bars.text(), transport.formatTime(3661.5, true, false, false));

    // Typing goes to the text only, and a focused label keeps what was typed.
    timeCode.setFixedSize(100, 20);
    timeCode.show();
    // A widget gets keyboard focus only in an active window, so activation is awaited before
    // setFocus().
    QApplication::setActiveWindow(&timeCode);
    QVERIFY(QTest::qWaitForWindowActive(&timeCode));
    timeCode.setFocus();
    QTRY_VERIFY(timeCode.hasFocus());
    timeCode.startEditing();
    timeCode.editor()->setText("01:02:03:04");
    timeCode.textEdited();
    // Focus has to be back on the label once the editor closes, or the next value would overwrite
    // the typed text.
    QTRY_VERIFY(timeCode.hasFocus());
    seconds.setValue(10.0);
    QCOMPARE(timeCode.text(), QString("01:02:03:04"));
    QCOMPARE(seconds.value(), 10.0);
    // Losing the focus lets the next value change through again; the check is made after that
    // change, not right after the focus is gone.
    timeCode.clearFocus();
    seconds.setValue(20.0);
    QCOMPARE(timeCode.text(), transport.formatTime(20.0, false, false, false));
}

void tst_QGuiLabel::valueLabelsRepaintOnlyForNewText_data()
{
    QTest::addColumn<bool>("position");
    QTest::addColumn<double>("sameText");
    QTest::addColumn<double>("newText");
    // Five decimals; a millionth changes no digit shown.
    QTest::newRow("valueLabel") << false << 120.000001 << 121.0;
    // Hundredths of a second in the time code; a millisecond changes none.
    QTest::newRow("positionLabel") << true << 3661.501 << 3662.5;
}

// A value that changes without changing the shown text leaves the label unpainted: the
// transport and the meters move their values far more often than the texts change.
void tst_QGuiLabel::valueLabelsRepaintOnlyForNewText()
{
    QFETCH(bool, position);
    QFETCH(double, sameText);
    QFETCH(double, newText);

    HxTransport transport;
    QGuiValue v(1);
    v.setValue(position ? 3661.5 : 120.0);
    std::unique_ptr<QGuiLabel> label;
    if (position) {
        // bind() is called through the derived type before the base class pointer takes ownership.
        auto *timeCode = new QGuiValuePositionLabel(nullptr, false, nullptr);
        timeCode->bind(&v);
        label.reset(timeCode);
    } else {
        label.reset(new QGuiValueLabel(nullptr, &v));
    }
    label->setFixedSize(100, 20);
    label->show();
    // The first paints of a new window have to be over before the counter is installed, or they
    // would be counted as repaints.
    QVERIFY(QTest::qWaitForWindowExposed(label.get()));
    QCoreApplication::processEvents();
    const QString before = label->text();

    PaintCounter counter(label.get());
    v.setValue(sameText);
    // The second round catches a paint that the first one only scheduled.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(label->text(), before);
    QCOMPARE(counter.paints, 0);

    v.setValue(newText);
    QVERIFY(label->text() != before);
    // The text changes at once but the paint comes through the event loop, so it is polled for up
    // to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 10000);
}

// Supplies main() with a QApplication. The moc include after it is needed because the Q_OBJECT
// class is declared in a source file, not in a header.
QTEST_MAIN(tst_QGuiLabel)
#include "tst_qguilabel.moc"
