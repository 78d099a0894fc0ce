/*
 * Checks how the line edit shares keys with its parent: Escape stays in the field and drops its
 * focus, while other keys edit the text. Both tests put the field in a recording parent and send
 * it keys. The field's text and the parent's record then show who took what.
 */
#include "gui/hxqlineedit.h"

#include <QKeyEvent>
#include <QTest>

namespace {

// A parent that records the keys that reach it.
class KeyParent : public QWidget
{
public:
    // Filled in arrival order, and only by events the field leaves unaccepted, since Qt then
    // offers them to the parent.
    QList<QPair<QEvent::Type, int>> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        keys << qMakePair(event->type(), event->key());
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        keys << qMakePair(event->type(), event->key());
    }
};

} // namespace

class tst_HxQLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void escapeStaysInside();
    void otherKeysReachTheField();
};

void tst_HxQLineEdit::escapeStaysInside()
{
    KeyParent parent;
    auto *edit = new HxQLineEdit(&parent);
    edit->setText("name");
    parent.show();
    // A widget has keyboard focus only inside the active window, so activation has to come before
    // the focus checks.
    QApplication::setActiveWindow(&parent);
    edit->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&parent));
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyPress(edit, Qt::Key_Escape);
    QTest::keyRelease(edit, Qt::Key_Escape);
    QCOMPARE(edit->text(), QString("name"));
    QVERIFY(!edit->hasFocus());
    QVERIFY(parent.keys.isEmpty());
}

void tst_HxQLineEdit::otherKeysReachTheField()
{
    KeyParent parent;
    auto *edit = new HxQLineEdit(&parent);
    parent.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A);
    QCOMPARE(edit->text(), QString("a"));
    // Releases other than Escape go on to the parent.
    QCOMPARE(parent.keys, (QList<QPair<QEvent::Type, int>>{{QEvent::KeyRelease, Qt::Key_A}}));
}

QTEST_MAIN(tst_HxQLineEdit)
#include "tst_hxqlineedit.moc"
