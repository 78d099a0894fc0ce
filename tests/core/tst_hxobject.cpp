/*
 * Exercises reference counting, owner chains, names and the singleton slot of HxObject through two
 * small subclasses. One reports its destruction through a bool held by the test, so a deletion can
 * be checked without touching the freed object. The other records what the singleton slot holds
 * while it is still being constructed. The reference count cases come from a table of operation
 * strings, and the other tests build their objects directly.
 */
#include "core/hxobject.h"
#include "core/hxsingleton.h"

#include <QRegularExpression>
#include <QTest>

namespace {

class Tracked : public HxObject
{
public:
    explicit Tracked(bool *deleted, HxObject *owner = nullptr)
        : HxObject(owner)
        , m_deleted(deleted)
    {
        setClassName("Tracked");
    }
    // Writes through the pointer on destruction, so the bool must outlive the object; the tests
    // declare it first for that reason.
    ~Tracked() override { *m_deleted = true; }

private:
    bool *m_deleted;
};

class Module : public HxObject, public HxSingleton<Module>
{
public:
    // Bases are initialised before members, so the singleton slot is already filled when
    // seenInConstructor reads it.
    Module()
        : HxSingleton<Module>(this)
        , seenInConstructor(instance())
    {}
    Module *seenInConstructor;
};

} // namespace

class tst_HxObject : public QObject
{
    Q_OBJECT

private slots:
    void retainRelease_data();
    void retainRelease();
    void owners();
    void ownerCycleEnds();
    void names();
    void singletonLifetime();
};

void tst_HxObject::retainRelease_data()
{
    // '+' retains, '-' releases; the expected counts after each step, 'D' for deleted.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("expected");
    QTest::newRow("oneRelease") << "-"
                                << "D";
    QTest::newRow("twoRetainsThreeReleases") << "++---"
                                             << "2,3,2,1,D";
    QTest::newRow("retainRelease") << "+-"
                                   << "2,1";
}

void tst_HxObject::retainRelease()
{
    QFETCH(QString, ops);
    QFETCH(QString, expected);
    bool deleted = false;
    auto *object = new Tracked(&deleted);
    QCOMPARE(object->refCount(), 1);
    QStringList seen;
    // The count starts at 1, so "++---" gives 2, 3, 2, 1, and the fifth step drops the last
    // reference and records "D".
    for (QChar op : ops) {
        if (op == QLatin1Char('+')) {
            seen << QString::number(object->retain());
            continue;
        }
        // A null result means the object is gone, so the loop must stop before using the pointer
        // again.
        HxObject *result = object->release();
        if (!result) {
            QVERIFY(deleted);
            seen << QStringLiteral("D");
            break;
        }
        QCOMPARE(result, object);
        QVERIFY(!deleted);
        seen << QString::number(object->refCount());
    }
    QCOMPARE(seen.join(QLatin1Char(',')), expected);
    // Rows such as "+-" end with one reference left and the object still alive.
    if (!deleted)
        delete object;
}

void tst_HxObject::owners()
{
    bool d = false;
    Tracked c(&d);
    Tracked b(&d, &c);
    Tracked a(&d, &b);
    Tracked self(&d);
    self.setOwner(&self);

    // An object without an owner has no root; it does not count as its own.
    QCOMPARE(c.rootOwner(), nullptr);
    QCOMPARE(b.rootOwner(), &c);
    QCOMPARE(a.rootOwner(), &c);
    QCOMPARE(self.rootOwner(), &self);

    for (HxObject *o : {static_cast<HxObject *>(&a), static_cast<HxObject *>(&b),
                        static_cast<HxObject *>(&c), static_cast<HxObject *>(&self)}) {
        QCOMPARE(o->owner(true), o->rootOwner());
    }
    QCOMPARE(a.owner(false), &b);
    QCOMPARE(c.owner(false), nullptr);

    // A chain ending in an object that owns itself has that object as root.
    Tracked leaf(&d, &self);
    QCOMPARE(leaf.rootOwner(), &self);
}

void tst_HxObject::ownerCycleEnds()
{
    bool d = false;
    Tracked a(&d);
    Tracked b(&d, &a);
    Tracked c(&d, &b);
    // Closes the ring a, c, b, a. Only a non-null result is required, not a particular member of
    // the ring.
    a.setOwner(&c);
    // Must be registered before the call that warns; the test also fails if the warning never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("owner cycle")));
    QVERIFY(a.rootOwner() != nullptr);
}

void tst_HxObject::names()
{
    HxObject plain;
    QCOMPARE(plain.className(), std::string("HxObject"));
    QCOMPARE(plain.label(), std::string("HxObject"));
    bool d = false;
    Tracked derived(&d);
    QCOMPARE(derived.className(), std::string("Tracked"));
    // Changing the class name leaves the label at its default until setLabel is called.
    QCOMPARE(derived.label(), std::string("HxObject"));
    derived.setLabel("Default Stereo Output");
    QCOMPARE(derived.label(), std::string("Default Stereo Output"));
}

void tst_HxObject::singletonLifetime()
{
    QCOMPARE(Module::instance(), nullptr);
    auto *first = new Module;
    QCOMPARE(first->seenInConstructor, first);
    QCOMPARE(Module::instance(), first);
    auto *second = new Module;
    QCOMPARE(Module::instance(), second);
    // Destroying the older instance leaves the newer one reachable.
    first->release();
    QCOMPARE(Module::instance(), second);
    // Each object holds a single reference, so this release destroys the newer one and empties the
    // slot.
    second->release();
    QCOMPARE(Module::instance(), nullptr);
}

QTEST_GUILESS_MAIN(tst_HxObject)
#include "tst_hxobject.moc"
