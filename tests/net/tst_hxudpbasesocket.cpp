#include "net/datagram/hxudpbasesocket.h"
#include "tests/shared/netfixtures.h"

#include <QTest>

#include <QSemaphore>

#include <atomic>
#include <vector>

namespace {

class CountingReceiver : public IBaseSocketReceiver
{
public:
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *) override
    {
        std::lock_guard<std::mutex> guard(lock);
        sizes.append(datagram.size());
    }
    void logSocketMessage(const QString &) override {}
    QVector<int> received()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sizes;
    }

    std::mutex lock;
    QVector<int> sizes;
};

// Keeps each datagram with the sender the socket reported beside it. The first delivery
// waits until the test opens the gate, so that whatever is sent meanwhile waits in the socket
// and is read in one go.
class GatedReceiver : public IBaseSocketReceiver
{
public:
    struct Arrival
    {
        QByteArray bytes;
        QString host;
        quint16 port = 0;
    };
    void receiveDatagram(const QByteArray &datagram, HxUdpBaseSocket *socket) override
    {
        if (!m_gatePassed) {
            m_gatePassed = true;
            atGate.store(true);
            gate.tryAcquire(1, 10000);
        }
        std::lock_guard<std::mutex> guard(lock);
        arrivals.push_back({datagram, socket->lastSender()->host(), socket->lastSender()->port()});
    }
    void logSocketMessage(const QString &) override {}
    int count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return int(arrivals.size());
    }

    QSemaphore gate;
    std::atomic<bool> atGate{false};
    std::mutex lock;
    std::vector<Arrival> arrivals;

private:
    bool m_gatePassed = false; // socket thread only
};

// A port that was free on loopback a moment ago, released again for a socket under test
// that binds it itself (on any address, where no holder may keep it); 0 when none was found.
quint16 releasedFreePort()
{
    const auto holder = bindFreePort(QStringLiteral("127.0.0.1"));
    return holder ? holder->localPort() : 0;
}

} // namespace

class tst_HxUdpBaseSocket : public QObject
{
    Q_OBJECT

private slots:
    void sendsFromAndListensOnTheTargetPort()
    {
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const quint16 port = peer.localPort();

        CountingReceiver receiver;
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        socket.setReceiver(&receiver);
        QVERIFY(socket.open(HxHostAddress(QStringLiteral("127.0.0.2"), port)));
        QVERIFY(socket.isUp());
        QVERIFY(!socket.hasError());

        QVERIFY(socket.sendUdpTo("abc", 3, *socket.target()));
        QVERIFY(peer.waitForReadyRead(2000));
        QHostAddress from;
        quint16 fromPort = 0;
        char buffer[16];
        QCOMPARE(peer.readDatagram(buffer, sizeof buffer, &from, &fromPort), qint64(3));
        QCOMPARE(fromPort, port);

        // An empty datagram is read and dropped; the next one arrives.
        peer.writeDatagram(QByteArray(), QHostAddress(QStringLiteral("127.0.0.1")), port);
        peer.writeDatagram(QByteArray(5, 'x'), QHostAddress(QStringLiteral("127.0.0.1")), port);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.received().size(), 1, 3000);
        QCOMPARE(receiver.received().first(), 5);
        QCOMPARE(socket.lastSender()->host(), QStringLiteral("127.0.0.2"));
        QCOMPARE(socket.lastSender()->port(), port);

        // Equal target while up: nothing changes, the thread keeps running.
        QVERIFY(socket.setTarget(HxHostAddress(QStringLiteral("127.0.0.2"), port)));
        QVERIFY(socket.isUp());
        socket.stopSocket();
        QVERIFY(!socket.isUp());
        QVERIFY(socket.isFinished());
        QVERIFY(!socket.sendUdpTo("abc", 3, *socket.target()));
    }

    void openAnyAddressListensOnThePort_data()
    {
        QTest::addColumn<QString>("holderAddress");
        QTest::addColumn<bool>("bound");
        QTest::newRow("port free here") << QStringLiteral("127.0.0.2") << true;
        QTest::newRow("port taken here") << QStringLiteral("127.0.0.1") << false;
    }

    // No peer is known yet: the target is the any-address at that port, the socket binds
    // the port on its local address and takes datagrams from whoever sends.
    void openAnyAddressListensOnThePort()
    {
        QFETCH(QString, holderAddress);
        QFETCH(bool, bound);
        const auto holder = bindFreePort(holderAddress);
        QVERIFY(holder);
        const quint16 port = holder->localPort();
        CountingReceiver receiver;
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        socket.setReceiver(&receiver);
        QVERIFY(socket.openAnyAddress(port));
        QCOMPARE(socket.target()->host(), QStringLiteral("0.0.0.0"));
        QCOMPARE(socket.target()->port(), port);
        QCOMPARE(socket.hasError(), !bound);
        QCOMPARE(socket.isUp(), bound);
        if (!bound)
            return;
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        peer.writeDatagram(QByteArray(6, 'z'), QHostAddress(QStringLiteral("127.0.0.1")), port);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.received(), QVector<int>{6}, 3000);
        QCOMPARE(socket.lastSender()->host(), QStringLiteral("127.0.0.3"));
        QCOMPARE(socket.lastSender()->port(), peer.localPort());
    }

    void failedBindIsReportedAndNeverSends()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const quint16 port = holder.localPort();
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(socket.open(HxHostAddress(QStringLiteral("127.0.0.2"), port)));
        QVERIFY(socket.hasError());
        QVERIFY(!socket.isUp());
        QVERIFY(!socket.sendUdpTo("abc", 3, *socket.target()));
    }

    void unresolvableTargetKeepsTheOldOne()
    {
        HxUdpBaseSocket socket;
        QVERIFY(socket.setTarget(HxHostAddress(QStringLiteral("127.0.0.2"), 9)));
        QVERIFY(!socket.open(HxHostAddress(QStringLiteral("no-such-host.invalid"), 10)));
        QCOMPARE(socket.target()->host(), QStringLiteral("127.0.0.2"));
        QCOMPARE(socket.target()->port(), quint16(9));
    }

    void restartRebindsToANewPort()
    {
        const auto firstHolder = bindFreePort();
        const auto secondHolder = bindFreePort();
        QVERIFY(firstHolder && secondHolder);
        const quint16 first = firstHolder->localPort();
        const quint16 second = secondHolder->localPort();
        CountingReceiver receiver;
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        socket.setReceiver(&receiver);
        QVERIFY(socket.open(HxHostAddress(QStringLiteral("127.0.0.2"), first)));
        QVERIFY(socket.open(HxHostAddress(QStringLiteral("127.0.0.2"), second)));
        QVERIFY(socket.isUp());
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        peer.writeDatagram(QByteArray(4, 'y'), QHostAddress(QStringLiteral("127.0.0.1")), second);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.received().size(), 1, 3000);
        // The old port is free again.
        QUdpSocket reuse;
        QVERIFY(reuse.bind(QHostAddress(QStringLiteral("127.0.0.1")), first));
    }

    // Datagrams that queue up while the socket thread is busy are all read at its next turn,
    // whole and in order, each beside its own sender, though the receiver keeps them all
    // while the socket reads on.
    void queuedDatagramsArriveInOrderWithTheirSenders()
    {
        QUdpSocket peers[3];
        QVERIFY(peers[0].bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QVERIFY(peers[1].bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QVERIFY(peers[2].bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        GatedReceiver receiver;
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        socket.setReceiver(&receiver);
        QVERIFY(socket.open(HxHostAddress(QStringLiteral("127.0.0.2"), peers[0].localPort())));
        const quint16 port = socket.target()->port();
        const QHostAddress to(QStringLiteral("127.0.0.1"));

        // The sender repeats, changes only its port, or changes its address; the first
        // datagram is the largest UDP payload, the queued ones 1 to 1500 bytes.
        constexpr int Count = 40;
        const auto peerOf = [](int i) {
            constexpr int Pattern[] = {0, 0, 1, 2, 2, 1, 0, 2, 1, 1};
            return Pattern[i % 10];
        };
        const auto sizeOf = [](int i) {
            return i == 0 ? 65507 : 1 + (i * 977) % 1500;
        };
        QCOMPARE(peers[0].writeDatagram(taggedMessage(0, sizeOf(0)), to, port), qint64(sizeOf(0)));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.atGate.load(), 3000);
        for (int i = 1; i < Count; ++i) {
            const QByteArray bytes = taggedMessage(quint16(i), sizeOf(i));
            QCOMPARE(peers[peerOf(i)].writeDatagram(bytes, to, port), qint64(bytes.size()));
        }
        receiver.gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.count(), Count, 5000);

        std::lock_guard<std::mutex> guard(receiver.lock);
        for (int i = 0; i < Count; ++i) {
            const GatedReceiver::Arrival &arrival = receiver.arrivals[std::size_t(i)];
            QCOMPARE(arrival.bytes, taggedMessage(quint16(i), sizeOf(i)));
            QCOMPARE(arrival.host, peers[peerOf(i)].localAddress().toString());
            QCOMPARE(arrival.port, peers[peerOf(i)].localPort());
        }
    }

    void ownAddressAsTargetIsRefused_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("refused");
        const QString bound = QStringLiteral("127.0.0.1");
        const QString any = QStringLiteral("0.0.0.0");
        QTest::newRow("boundAddress") << bound << bound << true;
        QTest::newRow("otherLoopbackHost") << bound << QStringLiteral("127.0.0.2") << false;
        // Bound to any address, the socket hears every address of this machine.
        QTest::newRow("anyAndLoopback") << any << bound << true;
        QTest::newRow("anyAndOtherLoopbackHost") << any << QStringLiteral("127.0.0.9") << true;
        // The any-address names no peer: such a socket only listens.
        QTest::newRow("anyAndAnyTarget") << any << any << false;
    }

    // A socket binds the port it sends to: a target at its own address would be itself.
    void ownAddressAsTargetIsRefused()
    {
        QFETCH(QString, local);
        QFETCH(QString, target);
        QFETCH(bool, refused);
        const quint16 port = releasedFreePort();
        QVERIFY(port != 0);
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(local));
        QVERIFY(socket.open(HxHostAddress(target, port)));
        QCOMPARE(socket.targetsItself(), refused);
        QCOMPARE(socket.hasError(), refused);
        QCOMPARE(socket.isUp(), !refused);
        if (refused)
            QVERIFY(!socket.sendUdpTo("abc", 3, *socket.target()));
    }

    void ownDatagramsAreNotDelivered_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QStringList>("ownHosts");
        QTest::addColumn<QString>("samePortHost");
        // A studio sends from the port it sends to: the same port on another host is a peer.
        QTest::newRow("boundAddress") << "127.0.0.1" << QStringList{"127.0.0.1"} << "127.0.0.2";
        QTest::newRow("anyAddress")
            << "0.0.0.0" << QStringList{"127.0.0.1", "127.0.0.7"} << QString();
    }

    // What the socket sends to its own address and port comes back to it: that echo is
    // never delivered, while others on this machine are.
    void ownDatagramsAreNotDelivered()
    {
        QFETCH(QString, local);
        QFETCH(QStringList, ownHosts);
        QFETCH(QString, samePortHost);
        const quint16 port = releasedFreePort();
        QVERIFY(port != 0);
        GatedReceiver receiver;
        receiver.gate.release();
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(local));
        socket.setReceiver(&receiver);
        QVERIFY(socket.openAnyAddress(port));
        QVERIFY(socket.isUp());
        for (const QString &host : ownHosts)
            QVERIFY(socket.sendUdpTo("own", 3, HxHostAddress(host, port)));

        // Sent after the echoes, so read after them.
        QUdpSocket otherPort;
        QVERIFY(otherPort.bind(QHostAddress(ownHosts.first()), 0));
        otherPort.writeDatagram(QByteArray("other port"), QHostAddress(ownHosts.first()), port);
        QVector<QByteArray> expected{"other port"};
        QUdpSocket samePort;
        if (!samePortHost.isEmpty()) {
            QVERIFY(samePort.bind(QHostAddress(samePortHost), port));
            samePort.writeDatagram(QByteArray("same port"), QHostAddress(ownHosts.first()), port);
            expected.append("same port");
        }
        QTRY_VERIFY_WITH_TIMEOUT(receiver.count() >= expected.size(), 10000);
        std::lock_guard<std::mutex> guard(receiver.lock);
        QVector<QByteArray> arrived;
        for (const GatedReceiver::Arrival &arrival : receiver.arrivals)
            arrived.append(arrival.bytes);
        QCOMPARE(arrived, expected);
        QCOMPARE(receiver.arrivals.front().port, otherPort.localPort());
    }

    void withoutReceiverDatagramsAreDropped()
    {
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const quint16 port = peer.localPort();
        HxUdpBaseSocket socket;
        socket.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(socket.open(HxHostAddress(QStringLiteral("127.0.0.2"), port)));
        for (int i = 0; i < 10; ++i)
            peer.writeDatagram(QByteArray(8, 'z'), QHostAddress(QStringLiteral("127.0.0.1")), port);
        QTRY_COMPARE_WITH_TIMEOUT(socket.lastSender()->port(), peer.localPort(), 3000);
    }
};

QTEST_GUILESS_MAIN(tst_HxUdpBaseSocket)
#include "tst_hxudpbasesocket.moc"
