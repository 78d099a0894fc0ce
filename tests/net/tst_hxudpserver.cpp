/*
 * Drives a real HxUdpServer over loopback sockets and checks what it sends, accepts, refuses and
 * logs. A server is given one loopback address and told of a peer at another, and it listens on
 * the same port number as that peer, so a test binds the peer first and passes its port on.
 * FakePeer plays the remote end with raw datagrams, while a RecordingReader, passed as both
 * constructor arguments, collects messages, errors and log lines. Delivery happens on other
 * threads, so the tests poll the recorder with waitFor before they compare anything.
 */
#include "net/broker/brokerpacket.h"
#include "net/datagram/hxneterrors.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"
#include "net/datagram/wirebytes.h"
#include "tests/shared/netfixtures.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Separate hosts let several sockets hold one port number at the same time, and they let a test
// send from the right port but the wrong host.
const QString Local = QStringLiteral("127.0.0.1");
const QString Studio = QStringLiteral("127.0.0.2");
const QString Broker = QStringLiteral("127.0.0.3");
const QString Stranger = QStringLiteral("127.0.0.4");

// A fake peer on its own loopback address: sends raw datagrams and reads what arrives.
class FakePeer
{
public:
    // Port 0: the kernel picks a port free on address, which port() then tells.
    explicit FakePeer(const QString &address, quint16 port = 0)
    {
        // A failed QVERIFY in a constructor would leave only the constructor, so the result is
        // kept in ok for the test to check. An unbound socket has port 0.
        ok = socket.bind(QHostAddress(address), port);
    }
    quint16 port() const { return socket.localPort(); }
    void send(const QByteArray &datagram, quint16 port, const QString &to = Local)
    {
        // The result is not looked at: a datagram that fails to go out shows up later as a wait
        // that runs into its time limit.
        socket.writeDatagram(datagram, QHostAddress(to), port);
    }
    // The datagrams that arrive within ms.
    QVector<QByteArray> read(int count, int ms = 10000)
    {
        QVector<QByteArray> got;
        QElapsedTimer timer;
        timer.start();
        // Ends at count datagrams or when the time is up, so the caller has to check the size it
        // gets. More than count can come back, because the inner loop takes everything that is
        // queued.
        while (got.size() < count && timer.elapsed() < ms) {
            // No event loop runs here, so waitForReadyRead does the waiting, in slices of 50 ms
            // after which the time limit is looked at again.
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(50))
                continue;
            while (socket.hasPendingDatagrams()) {
                // The buffer is sized before the read because a datagram read into a smaller one
                // loses its tail.
                QByteArray d(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), d.size());
                got.append(d);
            }
        }
        return got;
    }

    QUdpSocket socket;
    bool ok = false;
};

// Returns true as soon as done() holds and false once ms have passed. It sleeps without running an
// event loop, so whatever done() looks at has to be changed by another thread.
bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
    return true;
}

} // namespace

// Each test function makes its own recorder and server, so no state passes between tests. The
// recorder is declared before the server and is therefore destroyed after it, which keeps it alive
// for callbacks that come while the server shuts down.
class tst_HxUdpServer : public QObject
{
    Q_OBJECT

private slots:
    void framesOntoTheWireWithIdsAndFlags()
    {
        FakePeer studio(Studio);
        QVERIFY(studio.ok);
        const quint16 port = studio.port();
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        QVERIFY(server.setPeerAddress(HxHostAddress(Studio, port), {}));

        // One byte more than the 496 that fit behind a 16-byte header in a 512-byte datagram. The
        // message therefore goes out as 16 + 496 = 512 bytes at offset 0 and 16 + 1 = 17 bytes at
        // offset 496, with one id and the last-fragment flag on the second only.
        const QByteArray message = taggedMessage(1, 497);
        QCOMPARE(server.sendMessage(message.constData(), 497), 497u);
        QVector<QByteArray> got = studio.read(2);
        QCOMPARE(got.size(), 2);
        DatagramHeader first;
        DatagramHeader second;
        QCOMPARE(DatagramHeader::read(got[0].constData(), got[0].size(), &first),
                 DatagramHeader::Check::Ok);
        QCOMPARE(DatagramHeader::read(got[1].constData(), got[1].size(), &second),
                 DatagramHeader::Check::Ok);
        QCOMPARE(int(first.length), 512);
        QCOMPARE(int(first.flags), 0);
        QCOMPARE(int(second.length), 17);
        QCOMPARE(int(second.offset), 496);
        QCOMPARE(int(second.flags), int(DatagramHeader::LastFragment));
        QCOMPARE(first.id, second.id);
        QCOMPARE(got[0].mid(16) + got[1].mid(16), message);

        // All-ports mode: the next id, then 1, both flagged; after it ends, 1 again.
        const quint16 next = quint16(first.id + 1);
        server.setSendToAllPorts(true);
        server.sendMessage("a", 1);
        server.sendMessage("b", 1);
        server.setSendToAllPorts(false);
        server.sendMessage("c", 1);
        got = studio.read(3);
        QCOMPARE(got.size(), 3);
        const quint16 ids[] = {next, 1, 1};
        // A one-byte message is a single fragment and so carries the last-fragment flag, 1.
        // All-ports mode adds the bit of value 2, which makes 3.
        const int flags[] = {3, 3, 1};
        for (int i = 0; i < 3; ++i) {
            DatagramHeader head;
            QCOMPARE(DatagramHeader::read(got[i].constData(), got[i].size(), &head),
                     DatagramHeader::Check::Ok);
            QCOMPARE(head.id, ids[i]);
            QCOMPARE(int(head.flags), flags[i]);
        }
    }

    void refusedSends()
    {
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        // One byte above 65535, the largest size that twoServersExchangeMessages sends.
        const QByteArray big(65536, 'x');
        QCOMPARE(server.sendMessage(big.constData(), 65536), 0u);
        QCOMPARE(reader.sendErrors(HxNetError::MessageTooLong), 1);
        // Neither an active nor a candidate socket: nothing went out.
        QCOMPARE(server.sendMessage(big.constData(), 100), 0u);
        // The 100-byte send before this returned 0 without reporting an error, so the count goes
        // from 1 to 2 through this call alone. A connection message has to fit one datagram, and
        // 513 is one byte over its 512.
        QVERIFY(!server.sendConnectionMessage(big.constData(), 513));
        QCOMPARE(reader.sendErrors(HxNetError::MessageTooLong), 2);
    }

    void echoValueGoesOutAndFollowsThePeer_data()
    {
        QTest::addColumn<quint32>("set");
        QTest::addColumn<quint32>("received");
        QTest::newRow("small") << quint32(1) << quint32(2);
        // Four different bytes show up a swapped byte order, which would turn 0x12345678 into
        // 0x78563412. The next row ends at 0, so a zero from the peer has to replace the old value
        // like any other.
        QTest::newRow("distinct bytes") << quint32(0x12345678) << quint32(0x89abcdef);
        QTest::newRow("all ones") << quint32(0xffffffff) << quint32(0);
    }

    // The echo value is stamped on every fragment sent; a media datagram from the peer
    // replaces it with the echo field that datagram carries.
    void echoValueGoesOutAndFollowsThePeer()
    {
        QFETCH(quint32, set);
        QFETCH(quint32, received);
        FakePeer studio(Studio);
        QVERIFY(studio.ok);
        const quint16 port = studio.port();
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        QCOMPARE(server.echoValue(), 0u);
        server.setLocalAddress(QHostAddress(Local));
        QVERIFY(server.setPeerAddress(HxHostAddress(Studio, port), {}));

        server.setEchoValue(set);
        QCOMPARE(server.echoValue(), set);
        // 600 bytes make two fragments, 496 + 104, so the stamp is checked beyond the first
        // datagram too.
        const QByteArray message = taggedMessage(1, 600);
        QCOMPARE(server.sendMessage(message.constData(), 600), 600u);
        const QVector<QByteArray> got = studio.read(2);
        QCOMPARE(got.size(), 2);
        for (const QByteArray &datagram : got) {
            DatagramHeader head;
            QCOMPARE(DatagramHeader::read(datagram.constData(), datagram.size(), &head),
                     DatagramHeader::Check::Ok);
            QCOMPARE(head.echo, set);
        }

        // Ten bytes fit one fragment, so first() is the whole message. The echo field is the four
        // bytes at offset 12, overwritten here in the finished datagram.
        QByteArray answer = frameMessage(taggedMessage(2, 10), 2).first();
        WireBytes::putU32(answer.data(), 12, received);
        studio.send(answer, port);
        // The wait is for the message, so the comparison after it holds only if the server stores
        // the echo value before it delivers the message.
        QVERIFY(waitFor([&] { return reader.messageCount() == 1; }));
        QCOMPARE(server.echoValue(), received);
    }

    void twoServersExchangeMessages_data()
    {
        QTest::addColumn<int>("size");
        // The sizes sit on both sides of one full fragment (496) and of two (992). The largest,
        // 65535, takes 133 fragments: 132 full ones and a last one of 63 bytes.
        for (int size : {1, 495, 496, 497, 992, 993, 30000, 65535})
            QTest::newRow(qPrintable(QStringLiteral("bytes%1").arg(size))) << size;
    }
    void twoServersExchangeMessages()
    {
        QFETCH(int, size);
        // Both ends are servers under test: the port is held on the studio's address while
        // the first binds, then handed to the second.
        auto holder = bindFreePort(Studio);
        QVERIFY(holder);
        const quint16 port = holder->localPort();
        RecordingReader readerA;
        RecordingReader readerB;
        HxUdpServer a(&readerA, &readerA);
        HxUdpServer b(&readerB, &readerB);
        a.setLocalAddress(QHostAddress(Local));
        b.setLocalAddress(QHostAddress(Studio));
        // Server a listens on Local and sends to Studio, and b does the reverse. Both use one port
        // number, which works because their addresses differ.
        QVERIFY(a.setPeerAddress(HxHostAddress(Studio, port), {}));
        holder.reset();
        QVERIFY(b.setPeerAddress(HxHostAddress(Local, port), {}));

        // Runs a to b first, then b to a, so each server is tested as sender and as receiver.
        for (auto [from, to, tag] :
             {std::make_tuple(&a, &readerB, 1), std::make_tuple(&b, &readerA, 2)}) {
            const QByteArray message = taggedMessage(quint16(tag), size);
            // A burst can overflow the kernel's loopback buffer; a lost message is sent again.
            bool arrived = false;
            // Four sends at most, with up to 1.5 seconds of waiting after each. A late first copy
            // can arrive next to its repeat, which does no harm because only the first message
            // received is compared.
            for (int attempt = 0; attempt < 4 && !arrived; ++attempt) {
                QCOMPARE(from->sendMessage(message.constData(), unsigned(size)), unsigned(size));
                // The pointer is copied into the lambda under a new name because a structured
                // binding cannot be captured directly before C++20.
                arrived = waitFor([reader = to] { return reader->messageCount() > 0; }, 1500);
            }
            QVERIFY(arrived);
            QCOMPARE(to->messages().first(), message);
        }
        // The sender's port equals the peer's port, which shows that a sends from the socket it
        // bound for that peer and not from one with a random port.
        QCOMPARE(readerB.senders().first(), Local + QStringLiteral(":") + QString::number(port));
    }

    void rejectedDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("errors");
        // A valid datagram of 56 bytes, 16 of header and 40 of message, from which the short,
        // marker and length rows are made by one change each.
        const QByteArray good = frameMessage(taggedMessage(1, 40), 1).first();
        QByteArray badMarker = good;
        badMarker[0] = char(0xB8);
        QByteArray badLength = good;
        // Sets the length byte to 57 in a datagram of 56 bytes.
        badLength[2] = char(good.size() + 1);
        QByteArray smallBroker = BrokerPacket().toBytes().left(191);
        // The length byte is set to the cut size, so the packet is refused for being too short for
        // a broker packet and not for a length that disagrees.
        smallBroker[2] = char(191);
        QTest::newRow("fifteenBytes") << good.left(15) << 1;
        QTest::newRow("over512") << QByteArray(513, char(0xB7)) << 1;
        QTest::newRow("badMarker") << badMarker << 1;
        QTest::newRow("lengthDisagrees") << badLength << 1;
        QTest::newRow("brokerPacketTooShort") << smallBroker << 1;
    }
    void rejectedDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, errors);
        FakePeer studio(Studio);
        QVERIFY(studio.ok);
        const quint16 port = studio.port();
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        QVERIFY(server.setPeerAddress(HxHostAddress(Studio, port), {}));
        studio.send(datagram, port);
        QVERIFY(waitFor([&] { return reader.receiveErrors(HxNetError::BadDatagram) == errors; }));
        // The server still takes a good message afterwards.
        studio.send(frameMessage(taggedMessage(5, 40), 5).first(), port);
        QVERIFY(waitFor([&] { return reader.messageCount() == 1; }));
    }

    // Takes one server through three stages: broker packets, media while there are only
    // candidates, and media once a peer is active. In each stage the datagrams to be refused are
    // sent before the good one, so a wrongly accepted one would show in the count or as the wrong
    // message.
    void acceptsOnlyFromTheRightSenders()
    {
        FakePeer studio(Studio);
        FakePeer studioSecond(Studio);
        FakePeer otherStudioPort(Studio);
        FakePeer broker(Broker);
        FakePeer brokerOtherPort(Broker);
        const quint16 port = studio.port();
        const quint16 secondPort = studioSecond.port();
        const quint16 brokerPort = broker.port();
        // Bound to the studio's own port number, so that only the host tells the two apart.
        FakePeer stranger(Stranger, port);
        QVERIFY(studio.ok && studioSecond.ok && stranger.ok && broker.ok);

        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        QVERIFY(server.openServerSocket(HxHostAddress(Broker, brokerPort)));
        QVERIFY(!server.brokerSocket()->hasError());
        // The extra port gives the server a second candidate socket, which the last stage needs to
        // show that it falls silent once the other one is chosen.
        QVERIFY(server.setPeerAddress(HxHostAddress(Studio, port), {secondPort}));

        // Broker packets count only from the broker's host and port.
        const QByteArray packet = BrokerPacket().toBytes();
        // Right host with the wrong port, then the wrong host: either one alone has to be enough
        // for a refusal.
        brokerOtherPort.send(packet, brokerPort);
        stranger.send(packet, brokerPort);
        broker.send(packet, brokerPort);
        QVERIFY(waitFor([&] { return reader.brokerPacketCount() == 1; }));

        // Before a peer answered: any datagram of the candidate's host.
        stranger.send(frameMessage(taggedMessage(1, 10), 1).first(), port);
        // Accepted although the server was never told this port. The same sender is refused
        // further down, once an active peer has been chosen.
        otherStudioPort.send(frameMessage(taggedMessage(2, 10), 2).first(), port);
        QVERIFY(waitFor([&] { return reader.messageCount() == 1; }));
        QCOMPARE(reader.messages().first(), taggedMessage(2, 10));

        // The studio's answer makes its socket and exact address the only source.
        reader.setOnMessage([&server](const QByteArray &) {
            // selectActivePeer takes no argument, so it is called from within the delivery of the
            // message whose sender is to become the peer. The check keeps later messages from
            // choosing again.
            if (!server.hasActivePeerSocket())
                server.selectActivePeer();
        });
        studio.send(frameMessage(taggedMessage(3, 10), 3, true).first(), port);
        // The choice is made on the server's side, so the test waits for it. Datagrams sent
        // earlier would still be judged by the looser candidate rule, and tag 4 would be let in.
        QVERIFY(waitFor([&] { return server.hasActivePeerSocket(); }));
        QCOMPARE(server.peerAddress()->host(), Studio);
        QCOMPARE(server.peerAddress()->port(), port);
        otherStudioPort.send(frameMessage(taggedMessage(4, 10), 4).first(), port);
        stranger.send(frameMessage(taggedMessage(5, 10), 5).first(), port);
        // Another candidate socket is no longer listened to.
        studioSecond.send(frameMessage(taggedMessage(7, 10), 7).first(), secondPort);
        studio.send(frameMessage(taggedMessage(6, 10), 6).first(), port);
        // Each refused datagram leaves its log line: once all are seen, nothing more can come.
        const auto logged = [&reader](const QString &start) {
            int lines = 0;
            for (const QString &line : reader.log())
                lines += line.startsWith(start) ? 1 : 0;
            return lines;
        };
        // Tags 2, 3 and 6 are the three messages delivered, while 1, 4, 5 and 7 are refused.
        // Waiting for the log lines as well keeps the count from being compared while a refused
        // datagram is still under way.
        QVERIFY(waitFor([&] {
            return reader.messageCount() == 3
                   && logged(QStringLiteral("HxUdpServer: ignore media")) == 3
                   && logged(QStringLiteral("HxUdpServer: ignore receive foreign")) == 1;
        }));
        QCOMPARE(reader.messages().last(), taggedMessage(6, 10));
        QCOMPARE(reader.messageCount(), 3);

        // Sending now goes to the peer address only.
        QCOMPARE(server.sendMessage("x", 1), 1u);
        QCOMPARE(studio.read(1).size(), 1);
    }

    void badDatagramFloodIsLoggedSparingly()
    {
        FakePeer studio(Studio);
        QVERIFY(studio.ok);
        const quint16 port = studio.port();
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        QVERIFY(server.setPeerAddress(HxHostAddress(Studio, port), {}));
        // Drops the lines written while the socket was set up, so that the limit and the check of
        // the first line see the flood alone.
        reader.clear();
        QElapsedTimer flood;
        flood.start();
        // Eight bytes are fewer than the 16 of a header, so every datagram that arrives counts as
        // an error.
        for (int i = 0; i < 200; ++i)
            studio.send(QByteArray(8, 'x'), port);
        // Asks for 150 of the 200 because the kernel may drop some of a burst. The reader is told
        // of the errors even where no log line is written.
        QVERIFY(waitFor([&] { return reader.receiveErrors(HxNetError::BadDatagram) >= 150; }));
        const QStringList log = reader.log();
        // However slowly a loaded machine drained the flood: a few lines per window it spanned.
        const int windows = int(flood.elapsed() / HxLogRateWindows::WindowMs) + 2;
        // The log is copied before the time is read, so the span covers every line in it. The
        // division rounds down and a flood can start and end in mid-window: 1.5 windows of time
        // can touch three, which is 1 + 2. One line more than LinesPerWindow is allowed in each.
        QVERIFY(log.size() <= windows * (HxLogRateWindows::LinesPerWindow + 1));
        QVERIFY(log.first().startsWith(QStringLiteral("HxUdpServer: data error, ")));
    }

    void candidatePortsSkipBrokerAndRepeats()
    {
        FakePeer broker(Broker);
        FakePeer studio(Studio);
        FakePeer studioOther(Studio);
        QVERIFY(broker.ok && studio.ok && studioOther.ok);
        const quint16 brokerPort = broker.port();
        const quint16 port = studio.port();
        const quint16 other = studioOther.port();
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        QVERIFY(server.openServerSocket(HxHostAddress(Broker, brokerPort)));
        // Four ports are offered: port, other, brokerPort and other again. The broker's port and
        // the repeat fall away, which leaves two candidates. The broker socket has to be open
        // first, so that the server knows which port to skip.
        QVERIFY(server.setPeerAddress(HxHostAddress(Studio, port), {other, brokerPort, other}));
        QCOMPARE(server.candidateCount(), 2);
        QVERIFY(reader.log().contains(
            QStringLiteral("HxUdpServer: add peer port: %1, no active socket").arg(other)));
        server.closePeerSockets();
        QCOMPARE(server.candidateCount(), 0);
    }

    // A peer at this program's own address would be itself: no candidate socket is made
    // for it, and nothing is sent.
    void ownAddressIsNoCandidate()
    {
        quint16 ports[2] = {};
        {
            // Both sockets are held at once so that the two ports differ, and both are freed at
            // the end of the block. A refusal later on can then not come from a port that is still
            // taken.
            const auto first = bindFreePort(Local);
            const auto second = bindFreePort(Local);
            QVERIFY(first && second);
            ports[0] = first->localPort();
            ports[1] = second->localPort();
        }
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        // The main port and the extra one are both refused, so no candidate is left and the call
        // returns false.
        QVERIFY(!server.setPeerAddress(HxHostAddress(Local, ports[0]), {ports[1]}));
        QCOMPARE(server.candidateCount(), 0);
        for (quint16 port : ports) {
            QVERIFY(reader.log().contains(
                QStringLiteral("HxUdpServer: own address refused, port: %1, no active socket")
                    .arg(port)));
        }
        QCOMPARE(server.sendMessage("hello", 5), 0u);
    }

    // Three threads work on one server: one floods both candidate ports, one sends without pause,
    // and this one keeps replacing the sockets under them. The checks at the end are few, since
    // the test is mainly there to show a crash or a hang.
    void floodWhileSocketsAreReplaced()
    {
        FakePeer studio(Studio);
        FakePeer studioSecond(Studio);
        QVERIFY(studio.ok && studioSecond.ok);
        const quint16 port = studio.port();
        const quint16 second = studioSecond.port();
        RecordingReader reader;
        HxUdpServer server(&reader, &reader);
        server.setLocalAddress(QHostAddress(Local));
        // Set before the threads start. Selecting a peer in the callback makes the rounds replace
        // active sockets as well as candidates.
        reader.setOnMessage([&server](const QByteArray &) {
            if (!server.hasActivePeerSocket())
                server.selectActivePeer();
        });
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            QUdpSocket socket;
            // The socket is made in the thread that uses it, as Qt requires. It is bound to the
            // studio's host, so its datagrams pass the candidate rule although its port is a
            // random one.
            socket.bind(QHostAddress(Studio), 0);
            quint16 id = 1;
            while (!stop.load()) {
                const QByteArray message = taggedMessage(id, 700);
                // 700 bytes give two fragments, 496 + 204, and both go to each candidate port, so
                // a socket can be replaced between the halves of a message.
                for (const QByteArray &d : frameMessage(message, id, id % 7 == 0)) {
                    socket.writeDatagram(d, QHostAddress(Local), port);
                    socket.writeDatagram(d, QHostAddress(Local), second);
                }
                ++id;
                QThread::usleep(200);
            }
        });
        std::thread sender([&] {
            const QByteArray message = taggedMessage(9, 1200);
            while (!stop.load()) {
                // The result is ignored because 0 is a normal answer while no socket is open. The
                // 1200 bytes take three fragments, so a replacement can also fall in the middle of
                // a send.
                server.sendMessage(message.constData(), unsigned(message.size()));
                QThread::usleep(200);
            }
        });
        for (int round = 0; round < 12; ++round) {
            server.setPeerAddress(HxHostAddress(Studio, port), {second});
            QThread::msleep(40);
            // Closes after rounds 2, 5, 8 and 11. The other rounds leave the sockets open, so
            // setPeerAddress is tried both on live sockets and from nothing.
            if (round % 3 == 2)
                server.closePeerSockets();
        }
        // Both threads use locals of this function by reference and have to be joined before a
        // failing QVERIFY can return. Destroying a std::thread that is still joinable would also
        // end the program.
        stop = true;
        flood.join();
        sender.join();
        QVERIFY(reader.messageCount() > 0);
        // The last round has already closed the sockets, so this also shows that closing twice
        // leaves the count at 0.
        server.closePeerSockets();
        QCOMPARE(server.candidateCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HxUdpServer)
#include "tst_hxudpserver.moc"
