/*
 * Tests that HxTripleBuffer gives a reader the newest published set, and a complete one, while
 * another thread keeps publishing. take succeeds only if something newer has arrived, and current
 * keeps returning that set until the next successful take.
 */
#include "audio/graph/hxtriplebuffer.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {
struct Set
{
    long a = 0;
    long b = 0;
    long c = 0;
    long d = 0;
};
} // namespace

class tst_HxTripleBuffer : public QObject
{
    Q_OBJECT

private slots:
    void takesOnlyNewerSets();
    void readerSeesWholeSetsOnly();
};

void tst_HxTripleBuffer::takesOnlyNewerSets()
{
    HxTripleBuffer<Set> x(Set{1, 1, 1, 1});
    QVERIFY(!x.take());
    QCOMPARE(x.current().a, 1L);
    x.publish(Set{2, 2, 2, 2});
    x.publish(Set{3, 3, 3, 3});
    QVERIFY(x.take());
    QCOMPARE(x.current().a, 3L); // the newest wins
    QVERIFY(!x.take());
    QCOMPARE(x.current().d, 3L);
}

void tst_HxTripleBuffer::readerSeesWholeSetsOnly()
{
    HxTripleBuffer<Set> x;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // All four fields derive from i, so a set mixed from two publishes breaks a relation the
        // reader checks.
        for (long i = 1; i <= 200000; ++i)
            x.publish(Set{i, -i, 2 * i, i + 7});
        done.store(true);
    });
    long last = 0;
    long taken = 0;
    bool whole = true;
    bool ordered = true;
    for (;;) {
        // Once the writer is seen done, one more take finds its last set.
        const bool finished = done.load();
        if (x.take()) {
            const Set &s = x.current();
            whole = whole && s.b == -s.a && s.c == 2 * s.a && s.d == s.a + 7;
            ordered = ordered && s.a > last;
            last = s.a;
            ++taken;
        }
        if (finished)
            break;
    }
    // Join before checking: a failed QVERIFY returns at once, and destroying a joinable thread
    // ends the program.
    writer.join();
    QVERIFY(whole);
    QVERIFY(ordered);
    QVERIFY(taken > 0);
    QCOMPARE(x.current().a, 200000L);
}

QTEST_GUILESS_MAIN(tst_HxTripleBuffer)
#include "tst_hxtriplebuffer.moc"
