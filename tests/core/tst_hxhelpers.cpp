/*
 * Checks the core helper functions: shortening text, asking through a warning box, reading the
 * clocks and finding the data folder. Slots ending in _data supply rows, and the slot of the same
 * name runs once per row. Two tests work through the hook set by setWarningBoxHook: one answers in
 * place of a dialog, the other clears the hook so that a real modal box opens and a timer has to
 * press its button.
 */
#include "core/hxhelpers.h"
#include "core/hxtime.h"
#include "core/hxwarningbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

class tst_HxHelpers : public QObject
{
    Q_OBJECT

private slots:
    void elideMiddle_data();
    void elideMiddle();
    void warningBoxResult_data();
    void warningBoxResult();
    void realBoxShowsPlainText_data();
    void realBoxShowsPlainText();
    void clocksAgree();
    void dataFolderIsCreated();
};

void tst_HxHelpers::elideMiddle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
    // Each side keeps (limit - 3) / 2 characters, rounded down, around three dots: limit 8 gives 2
    // + 3 + 2 = 7 characters, limit 11 gives 4 + 3 + 4 = 11. Limit 10 therefore gives the same
    // nine characters as limit 9.
    QTest::newRow("limit8") << twenty << 8 << "ab...st";
    QTest::newRow("limit9") << twenty << 9 << "abc...rst";
    QTest::newRow("limit10") << twenty << 10 << "abc...rst";
    QTest::newRow("limit11") << twenty << 11 << "abcd...qrst";
    // Limits 7 and 6 return the text whole, so a result can be longer than a small limit.
    QTest::newRow("limit7KeepsAll") << twenty << 7 << twenty;
    QTest::newRow("limit6KeepsAll") << twenty << 6 << twenty;
    QTest::newRow("fitsExactly") << "0123456789" << 10 << "0123456789";
}

void tst_HxHelpers::elideMiddle()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    // The :: is needed because this slot hides the free function of the same name.
    QCOMPARE(::elideMiddle(text, limit), expected);
}

void tst_HxHelpers::warningBoxResult_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("boxResult");
    QTest::addColumn<int>("messageResult");
    QTest::newRow("ok") << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    // A negative answer separates the two functions: warningBox turns it into Cancel,
    // warningMessage hands it on unchanged.
    QTest::newRow("negativeIsCancel") << -1 << int(QMessageBox::Cancel) << -1;
}

void tst_HxHelpers::warningBoxResult()
{
    QFETCH(int, answer);
    QFETCH(int, boxResult);
    QFETCH(int, messageResult);
    QString seenTitle;
    const WarningBoxHook previous
        = setWarningBoxHook([&](QWidget *, const QString &title, const QString &,
                                QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              seenTitle = title;
              return answer;
          });
    QCOMPARE(warningBox(nullptr, QStringLiteral("T"), QStringLiteral("x")), boxResult);
    QCOMPARE(seenTitle, QStringLiteral("T"));
    QCOMPARE(warningMessage(nullptr, QStringLiteral("U"), QStringLiteral("x")), messageResult);
    QCOMPARE(seenTitle, QStringLiteral("U"));
    setWarningBoxHook(previous);
}

void tst_HxHelpers::realBoxShowsPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << QStringLiteral("<img src=/dev/zero>");
    QTest::newRow("bold") << QStringLiteral("<b>Studio</b> says hi");
    QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc\">click</a>");
}

// The box itself, not a hook: it must take its text as characters, never as markup.
void tst_HxHelpers::realBoxShowsPlainText()
{
    QFETCH(QString, text);
    const WarningBoxHook previous = setWarningBoxHook(WarningBoxHook());
    int format = -1;
    QString shown;
    QTimer closer;
    closer.setInterval(10);
    // warningBox blocks until the box closes, so the inspection must run from a timer inside the
    // modal loop. A tick that finds no message box yet returns, and the next one tries again.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        closer.stop();
        format = int(box->textFormat());
        // The characters the box's label lays out. Markup read as such leaves fewer (the
        // tags gone, an image one placeholder), so selecting as many as the text has fails.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            // QLabel holds a selection only while its text is selectable.
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setSelection(0, text.size());
            shown = label->selectedText();
        }
        box->button(QMessageBox::Ok)->click();
    });
    closer.start();
    QCOMPARE(warningBox(nullptr, QStringLiteral("T"), text), int(QMessageBox::Ok));
    setWarningBoxHook(previous);
    QCOMPARE(shown, text);
    QCOMPARE(format, int(Qt::PlainText));
}

void tst_HxHelpers::clocksAgree()
{
    const double n0 = nanoClock();
    const std::int64_t m0 = milliClock();
    sleepMs(30);
    const double n1 = nanoClock();
    const std::int64_t m1 = milliClock();
    QVERIFY(n0 > 0);
    // Nanoseconds here, milliseconds below: both bounds allow 1 ms less than the 30 ms asked for.
    QVERIFY(n1 - n0 >= 29e6);
    QVERIFY(m1 - m0 >= 29);
    // Both clocks read one counter.
    QVERIFY(qAbs(double(m1) - n1 * 1e-6) < 50);
}

void tst_HxHelpers::dataFolderIsCreated()
{
    QTemporaryDir home;
    // Must be set before dataFolder() is called, so that the path falls inside the temporary
    // folder.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltra Orvo Performer"));
    const QString folder = dataFolder();
    QCOMPARE(folder, home.path() + QStringLiteral("/Tarnwick/Veltra Orvo Performer"));
    // The temporary folder starts empty, so only the call above can have made this one.
    QVERIFY(QFileInfo(folder).isDir());
}

QTEST_MAIN(tst_HxHelpers)
#include "tst_hxhelpers.moc"
