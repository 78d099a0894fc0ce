/*
 * Applies the program's style sheet and palette and reads the results back from the application
 * and from widgets that are never shown. All of this works on state shared by the whole process:
 * the application's style sheet, its palette and the current folder. Only the style sheet is reset
 * between tests, so a test that depends on the palette or the folder first sets up its own
 * starting point.
 */
#include "core/hxmain.h"
#include "gui/hxapplicationlook.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_HxApplicationLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerResources(); }
    // QTest calls this after each test function, also after a failed one. Without it, a rule such
    // as the #010203 label colour would still be in force in the next test.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void styleColoursReachWidgets();
    void transportLabelRulesMatchByName();
    void styleSheetStopsAtNul();
    void missingStyleSheetAppliesNothing();
    void windowPaletteSetsItsRolesOnly();
    void setUpUsesTheProgramFolder();
};

void tst_HxApplicationLook::styleColoursReachWidgets()
{
    QVERIFY(HxApplicationLook::applyStyleSheet());
    QVERIFY(qApp->styleSheet().startsWith(QLatin1String("/*")));

    QWidget widget;
    // Style sheet colours and fonts reach a widget when it is polished, which normally happens on
    // first show. These widgets stay hidden, so it has to be forced before the palette is read.
    widget.ensurePolished();
    QCOMPARE(widget.palette().color(QPalette::WindowText), QColor(0xc9, 0xcb, 0xd0));
    QCOMPARE(widget.palette().color(QPalette::Window), QColor(0x06, 0x04, 0x04));
    QCOMPARE(widget.font().pixelSize(), 11);

    QLabel label;
    label.ensurePolished();
    QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0xc9, 0xcb, 0xd0));

    QLineEdit edit;
    edit.ensurePolished();
    QCOMPARE(edit.palette().color(QPalette::Text), QColor(0xc9, 0xcb, 0xd0));
    QCOMPARE(edit.palette().color(QPalette::Highlight), QColor(0xf0, 0xf0, 0xff));
    QCOMPARE(edit.palette().color(QPalette::HighlightedText), QColor(0x08, 0x08, 0x10));

    QPushButton button;
    button.ensurePolished();
    QCOMPARE(button.palette().color(QPalette::ButtonText), QColor(0xb0, 0xa0, 0xa0));
}

void tst_HxApplicationLook::transportLabelRulesMatchByName()
{
    QVERIFY(HxApplicationLook::applyStyleSheet());
    QLabel tempo;
    // The name must be set before polishing, because that is when the rules are matched against
    // the widget.
    tempo.setObjectName(QStringLiteral("transportTempo"));
    tempo.ensurePolished();
    QCOMPARE(tempo.palette().color(QPalette::WindowText), QColor(0x80, 0x70, 0x70));
    QLabel other;
    // The name matches but the class does not, so this label ends up with the same colour as a
    // plain QLabel.
    other.setObjectName(QStringLiteral("transportSeconds")); // that rule wants a QGuiLabel
    other.ensurePolished();
    QCOMPARE(other.palette().color(QPalette::WindowText), QColor(0xc9, 0xcb, 0xd0));
}

void tst_HxApplicationLook::styleSheetStopsAtNul()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The length is given because the constructor would otherwise stop at the first NUL: 26
    // characters, the NUL and 26 more make 53.
    file.write(QByteArray("QLabel { color: #112233; }\0QLabel { color: #445566; }", 53));
    // Closing writes out the buffered data, so that the sheet is complete when it is read by name.
    file.close();

    QVERIFY(HxApplicationLook::applyStyleSheet(path));
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: #112233; }"));
    QLabel label;
    label.ensurePolished();
    QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0x11, 0x22, 0x33));
}

// A failed load must leave the present sheet in place rather than clear it, so one is set
// beforehand.
void tst_HxApplicationLook::missingStyleSheetAppliesNothing()
{
    qApp->setStyleSheet(QStringLiteral("QLabel { color: #010203; }"));
    QVERIFY(!HxApplicationLook::applyStyleSheet(QStringLiteral(":/images/tarnwick/none.txt")));
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QLabel { color: #010203; }"));
}

void tst_HxApplicationLook::windowPaletteSetsItsRolesOnly()
{
    QPalette start = QApplication::palette();
    // Highlight and Link get marker colours first. If the call installed a fresh palette instead
    // of changing the current one, these markers would be lost.
    start.setColor(QPalette::All, QPalette::Highlight, QColor(1, 2, 3));
    start.setColor(QPalette::All, QPalette::Link, QColor(4, 5, 6));
    QApplication::setPalette(start);

    HxApplicationLook::applyWindowPalette();

    const QPalette palette = QApplication::palette();
    const struct
    {
        QPalette::ColorRole role;
        int grey;
    } roles[] = {{QPalette::Window, 90}, {QPalette::WindowText, 240}, {QPalette::ButtonText, 240},
                 {QPalette::Button, 50}, {QPalette::Base, 200},       {QPalette::Text, 180}};
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto &role : roles)
            QCOMPARE(palette.color(group, role.role), QColor(role.grey, role.grey, role.grey));
        QCOMPARE(palette.color(group, QPalette::Highlight), QColor(1, 2, 3));
        QCOMPARE(palette.color(group, QPalette::Link), QColor(4, 5, 6));
    }
}

void tst_HxApplicationLook::setUpUsesTheProgramFolder()
{
    QTemporaryDir elsewhere;
    // Moves away first, so that finding the program folder afterwards proves the call changed it.
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    QVERIFY(setUpApplicationLook(nullptr));
    QCOMPARE(QDir::currentPath(), QCoreApplication::applicationDirPath());
    // A name given as written, relative to the program, is found from anywhere.
    QVERIFY(QFile::exists(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));

    const HxApplicationLook::GlobalColours colours = HxApplicationLook::globalColours();
    QCOMPARE(colours.first, QColor(90, 90, 90));
    QCOMPARE(colours.second, QColor(50, 50, 50));
    QCOMPARE(colours.third, QColor(5, 6, 10));
    QCOMPARE(colours.factor, 0.8);

    QFile sheet{QLatin1String(HxApplicationLook::StyleSheetResource)};
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // Loading stops at a NUL, so this full match also requires that the resource contains none.
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(sheet.readAll()));
}

QTEST_MAIN(tst_HxApplicationLook)
#include "tst_hxapplicationlook.moc"
