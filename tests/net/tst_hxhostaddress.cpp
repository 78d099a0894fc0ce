/*
 * Checks an address made of a host text, a port and a label: which hosts count as private, which
 * fields take part in equality and copying, and whether the host may be replaced while another
 * thread reads it. All but the last test stay on one thread.
 */
#include "net/datagram/hxhostaddress.h"

#include <QTest>

#include <atomic>
#include <thread>

class tst_HxHostAddress : public QObject
{
    Q_OBJECT

private slots:
    void isPrivate_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("expected");
        QTest::newRow("tenNet") << "10.1.2.3" << true;
        QTest::newRow("oneNineTwo") << "192.168.0.5" << true;
        // The private 172 block spans second parts 16 to 31, so the rows take both ends and the
        // neighbours 15 and 32.
        QTest::newRow("oneSevenTwoLow") << "172.16.0.1" << true;
        QTest::newRow("oneSevenTwoHigh") << "172.31.255.255" << true;
        QTest::newRow("belowRange") << "172.15.0.1" << false;
        QTest::newRow("aboveRange") << "172.32.0.1" << false;
        // The second part, 16, is in range here, but a text without four parts is still refused.
        QTest::newRow("threeParts") << "172.16.1" << false;
        QTest::newRow("emptySecondPart") << "172..0.1" << false;
        QTest::newRow("publicAddress") << "11.0.0.1" << false;
        QTest::newRow("hostName") << "broker.example" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isPrivate()
    {
        QFETCH(QString, host);
        QFETCH(bool, expected);
        QCOMPARE(HxHostAddress(host, 1).isPrivate(), expected);
    }

    void equalityIgnoresLabelButNotCase()
    {
        const HxHostAddress a(QStringLiteral("studio.example"), 5000, QStringLiteral("one"));
        const HxHostAddress b(QStringLiteral("studio.example"), 5000, QStringLiteral("two"));
        // Same port as the first address, so only the capital letter can make them differ.
        const HxHostAddress upper(QStringLiteral("Studio.example"), 5000);
        const HxHostAddress otherPort(QStringLiteral("studio.example"), 5001);
        QVERIFY(a.equals(b));
        QVERIFY(!a.equals(upper));
        QVERIFY(!a.equals(otherPort));
    }

    void copyAndAssignLeaveTheLabel()
    {
        const HxHostAddress original(QStringLiteral("10.0.0.1"), 7, QStringLiteral("label"));
        const HxHostAddress copy(original);
        QCOMPARE(copy.host(), QStringLiteral("10.0.0.1"));
        QCOMPARE(copy.port(), quint16(7));
        // Equality ignores the label, so it has to be checked on its own: a copy starts without
        // one, while assign keeps the target's.
        QVERIFY(copy.label().isEmpty());

        HxHostAddress target(QStringLiteral("x"), 1, QStringLiteral("kept"));
        target.assign(original);
        QVERIFY(target.equals(original));
        QCOMPARE(target.label(), QStringLiteral("kept"));
        QVERIFY(HxHostAddress().isNull());
    }

    // The peer address is replaced on the GUI thread while the socket threads read it: a
    // reader sees one whole host text or the other, and the plain port setter just stores.
    void hostChangesWhileRead()
    {
        const QString first = QStringLiteral("10.0.0.1");
        // The texts differ in length, 8 and 15 characters, so a mix of one's size and the other's
        // characters matches neither.
        const QString second = QStringLiteral("192.168.100.200");
        HxHostAddress address(first, 1);
        address.setPort(5000);
        QCOMPARE(address.port(), quint16(5000));
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!done.load()) {
                const QString host = address.host();
                // Mismatches are counted and compared after the join, because a failing QCOMPARE
                // in here would return from the lambda only.
                if (host != first && host != second)
                    torn.fetch_add(1);
            }
        });
        // Even steps write the second text and odd ones the first, so the last step, 19999, leaves
        // the first, as checked below.
        for (int i = 0; i < 20000; ++i)
            address.setHost(i % 2 ? first : second);
        done = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
        QCOMPARE(address.host(), first);
        // The port set before the loop must have survived all the host changes.
        QVERIFY(address.equals(HxHostAddress(first, 5000)));
    }
};

QTEST_GUILESS_MAIN(tst_HxHostAddress)
#include "tst_hxhostaddress.moc"
