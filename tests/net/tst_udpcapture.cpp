/*
 * Checks the capture switch of a UDP socket, which logs the datagrams it sends and receives to a
 * file in the current folder. Each test runs a fresh socket on one loopback address against a
 * plain Qt socket on another, turns capture on, moves datagrams, and usually turns it off so that
 * buffered records reach the disk. The file is then parsed by an independent reader that knows
 * only the byte layout, and compared with what was sent. Because records store no length, the test
 * datagrams carry their own, and the reader depends on that.
 */
#include "core/hxtime.h"
#include "net/datagram/hxudpbasesocket.h"
#include "tests/shared/netfixtures.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <thread>

namespace {

// A relative name, so it resolves against the current folder, which initTestCase() moves into a
// temporary one.
const QString CaptureName = QStringLiteral("udprecord.bin");
const QHostAddress SocketHost(QStringLiteral("127.0.0.1"));
// Two loopback addresses let the socket and its peer use the same port number without clashing.
const QHostAddress PeerHost(QStringLiteral("127.0.0.2"));

// A datagram whose header gives its own length (bytes 2 and 3), as the capture file's
// reader relies on, and whose bytes tell it apart from its neighbours.
QByteArray datagram(int length, quint8 tag)
{
    // For datagram(40, 1) the bytes start 13, 14, then 40, 0 as the little-endian length, then 17,
    // 18 and so on. Below 4 bytes there is no room for the length field, so only the pattern is
    // written.
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char((tag * 13 + i) & 0xFF);
    if (length >= 4)
        qToLittleEndian<quint16>(quint16(length), bytes.data() + 2);
    return bytes;
}

// One record as stored: 4 bytes of clock, 4 of direction, both little-endian, then the datagram
// itself. A record therefore takes 8 bytes more than its datagram.
struct CaptureRecord
{
    quint32 clock = 0;
    quint32 direction = 0;
    QByteArray bytes;
};

// The parsed file. An empty unreadable alone does not prove that anything was captured: a missing
// or empty file gives that too, so the tests also check the record count.
struct CaptureFile
{
    quint32 startClock = 0;
    QVector<CaptureRecord> records;
    QByteArray unreadable; // what no record could be read from
};

// Reads the file by its layout alone: the start clock, then records of clock, direction
// and a datagram whose length is in its own header.
CaptureFile readCapture(const QByteArray &file)
{
    CaptureFile result;
    if (file.size() < 4) {
        result.unreadable = file;
        return result;
    }
    result.startClock = qFromLittleEndian<quint32>(file.constData());
    int at = 4;
    // 12 bytes are the record's 8 plus the first 4 of the datagram, the least needed to read the
    // length at datagram offset 2.
    while (at + 12 <= file.size()) {
        const char *head = file.constData() + at;
        const int length = qFromLittleEndian<quint16>(head + 8 + 2);
        // A length under 4 cannot cover its own field, and accepting 0 would step only 8 bytes and
        // take datagram bytes for the next record. Parsing stops here for good, since without a
        // valid length the next record's start is unknown.
        if (length < 4 || at + 8 + length > file.size())
            break;
        CaptureRecord record;
        record.clock = qFromLittleEndian<quint32>(head);
        record.direction = qFromLittleEndian<quint32>(head + 4);
        record.bytes = file.mid(at + 8, length);
        result.records.append(record);
        at += 8 + length;
    }
    // Empty when the last record ends exactly at the end of the file.
    result.unreadable = file.mid(at);
    return result;
}

// Yields an empty array when the file cannot be opened.
QByteArray captureBytes()
{
    QFile file(CaptureName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns -1 for a missing file, so that it differs from one that was created but has nothing
// written out yet, which gives 0.
qint64 captureSizeOnDisk()
{
    QFileInfo info(CaptureName);
    info.refresh();
    return info.exists() ? info.size() : -1;
}

} // namespace

class tst_UdpCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(QDir::setCurrent(m_folder.path()));
    }

    // Gives each test, and each data row, a new socket pair and no leftover capture file. The
    // local address and the receiver are set before open(), and the peer's port serves for both
    // ends, so the tests write to SocketHost at m_port.
    void init()
    {
        QFile::remove(CaptureName);
        m_peer = bindFreePort(PeerHost.toString());
        QVERIFY(m_peer);
        m_port = m_peer->localPort();
        m_receiver.clear();
        m_socket = std::make_unique<HxUdpBaseSocket>();
        m_socket->setLocalAddress(SocketHost);
        m_socket->setReceiver(&m_receiver);
        QVERIFY(m_socket->open(HxHostAddress(PeerHost.toString(), m_port)));
        QVERIFY(m_socket->isUp());
    }

    void cleanup()
    {
        // The socket goes first, while its peer and its receiver still exist.
        m_socket.reset();
        m_peer.reset();
    }

    // Waiting for each arrival before the next send fixes the order of the records, so the
    // expected list can be compared by index.
    void recordsSentAndReceivedInCallOrder()
    {
        const QByteArray first = datagram(40, 1);
        const QByteArray second = datagram(512, 2);
        const QByteArray third = datagram(16, 3);
        const QByteArray fourth = datagram(100, 4);

        const quint32 before = quint32(milliClock());
        m_socket->setCapture(true);
        QVERIFY(m_socket->sendUdpTo(first.constData(), first.size(), *m_socket->target()));
        // Neither an empty datagram nor a send that never left is recorded.
        QVERIFY(m_peer->writeDatagram(QByteArray(), SocketHost, m_port) == 0);
        QVERIFY(!m_socket->sendUdpTo(third.constData(), third.size(),
                                     HxHostAddress(QStringLiteral("no.such.host"), m_port)));
        QVERIFY(m_peer->writeDatagram(second, SocketHost, m_port) == second.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_receiver.brokerPacketCount(), 1, 5000);
        QVERIFY(m_socket->sendUdpTo(third.constData(), third.size(), *m_socket->target()));
        QVERIFY(m_peer->writeDatagram(fourth, SocketHost, m_port) == fourth.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_receiver.brokerPacketCount(), 2, 5000);
        m_socket->setCapture(false);
        // Read after capture is off, so it bounds the clock of every record from above, as before
        // bounds the start clock from below.
        const quint32 after = quint32(milliClock());

        const CaptureFile file = readCapture(captureBytes());
        QVERIFY(file.unreadable.isEmpty());
        QVERIFY(file.startClock >= before && file.startClock <= after);
        const QVector<QPair<quint32, QByteArray>> expected{
            {HxUdpBaseSocket::CaptureSent, first},
            {HxUdpBaseSocket::CaptureReceived, second},
            {HxUdpBaseSocket::CaptureSent, third},
            {HxUdpBaseSocket::CaptureReceived, fourth},
        };
        // QCOMPARE leaves the test on a mismatch, so the indexing below stays in range.
        QCOMPARE(file.records.size(), expected.size());
        quint32 previous = file.startClock;
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(file.records[i].direction, expected[i].first);
            QCOMPARE(file.records[i].bytes, expected[i].second);
            QVERIFY(file.records[i].clock >= previous && file.records[i].clock <= after);
            previous = file.records[i].clock;
        }
        // The expected list uses the same constants and would not notice if their values changed;
        // these two lines pin the numbers stored in the file.
        QCOMPARE(HxUdpBaseSocket::CaptureReceived, quint32(1));
        QCOMPARE(HxUdpBaseSocket::CaptureSent, quint32(2));
    }

    void malformedDatagramIsCapturedBeforeAnyCheck_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("restReadable");

        // The 20-byte datagram claims 400, which runs past the 64-byte file; the 60-byte one
        // claims 0, which is under the minimum of 4.
        QByteArray claimsMore = datagram(20, 5);
        qToLittleEndian<quint16>(400, claimsMore.data() + 2);
        QByteArray claimsLess = datagram(60, 6);
        qToLittleEndian<quint16>(0, claimsLess.data() + 2);
        QTest::newRow("headerClaimsMoreThanArrived") << claimsMore << false;
        QTest::newRow("lengthFieldZero") << claimsLess << false;
        // The reader takes the 3 as the low length byte and the next record's first clock byte as
        // the high one. The result is either 3, which is too short, or at least 259, which is past
        // the end of the 47-byte file.
        QTest::newRow("shorterThanAnyHeader") << QByteArray("\x01\x02\x03", 3) << false;
        QTest::newRow("wellFormedControl") << datagram(30, 7) << true;
    }

    // Checks the raw bytes at offsets computed from the true sizes first, because the reader
    // cannot get past a wrong length field.
    void malformedDatagramIsCapturedBeforeAnyCheck()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, restReadable);
        const QByteArray next = datagram(24, 8);

        m_socket->setCapture(true);
        QVERIFY(m_peer->writeDatagram(bytes, SocketHost, m_port) == bytes.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_receiver.brokerPacketCount(), 1, 5000);
        QVERIFY(m_socket->sendUdpTo(next.constData(), next.size(), *m_socket->target()));
        m_socket->setCapture(false);

        // The record holds the datagram exactly as it arrived.
        const QByteArray file = captureBytes();
        // Start clock, then two records of 8 bytes plus datagram: 4 + 8 + 20 + 8 + 24 = 64 for the
        // first row.
        QCOMPARE(file.size(), 4 + 8 + bytes.size() + 8 + next.size());
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 8),
                 HxUdpBaseSocket::CaptureReceived);
        QCOMPARE(file.mid(12, bytes.size()), bytes);
        QCOMPARE(qFromLittleEndian<quint32>(file.constData() + 12 + bytes.size() + 4),
                 HxUdpBaseSocket::CaptureSent);
        QCOMPARE(file.mid(12 + bytes.size() + 8), next);

        // Records carry no length of their own: a lying header leaves the rest unreadable.
        const CaptureFile read = readCapture(file);
        QCOMPARE(read.unreadable.isEmpty(), restReadable);
        // The malformed datagram is the first record, so when it cannot be read the good one
        // behind it is lost to the reader as well.
        QCOMPARE(read.records.size(), restReadable ? 2 : 0);
    }

    void writesOutOnlyWhenTheNextRecordWouldNotFit_data()
    {
        QTest::addColumn<int>("fullRecords");
        QTest::addColumn<int>("lastSize");
        QTest::addColumn<qint64>("onDiskWhileOn");

        // 4 + 514 * (502 + 8) is exactly 0x40000: the buffer fills without a write-out.
        QTest::newRow("fillsExactly") << 513 << 502 << qint64(0);
        // One byte more would make 0x40001, so the start clock and the first 513 records go to
        // disk, 261634 bytes, while the last record waits in the buffer.
        QTest::newRow("oneByteOver") << 513 << 503 << qint64(4 + 513 * 510);
        QTest::newRow("wellBelow") << 10 << 502 << qint64(0);
    }

    void writesOutOnlyWhenTheNextRecordWouldNotFit()
    {
        QFETCH(int, fullRecords);
        QFETCH(int, lastSize);
        QFETCH(qint64, onDiskWhileOn);

        m_socket->setCapture(true);
        // The file exists as soon as capture is on, but even its start clock is still in memory.
        QCOMPARE(captureSizeOnDisk(), qint64(0));
        QVector<QByteArray> sent;
        // Runs fullRecords + 1 times; the final datagram has lastSize bytes and decides whether
        // the buffer overflows.
        for (int i = 0; i <= fullRecords; ++i) {
            sent.append(datagram(i == fullRecords ? lastSize : 502, quint8(i)));
            QVERIFY(m_socket->sendUdpTo(sent.last().constData(), sent.last().size(),
                                        *m_socket->target()));
        }
        QCOMPARE(captureSizeOnDisk(), onDiskWhileOn);
        m_socket->setCapture(false);

        const CaptureFile file = readCapture(captureBytes());
        QVERIFY(file.unreadable.isEmpty());
        QCOMPARE(file.records.size(), sent.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(file.records[i].direction, HxUdpBaseSocket::CaptureSent);
            QCOMPARE(file.records[i].bytes, sent[i]);
        }
    }

    // Two threads send while this one makes the peer write, so records from both directions
    // compete for the capture.
    void concurrentSendsAndReceivesStayWhole()
    {
        constexpr int PerSender = 300;
        constexpr int FromPeer = 100;
        m_socket->setCapture(true);
        auto send = [this](quint8 tag) {
            for (int i = 0; i < PerSender; ++i) {
                QByteArray bytes = datagram(16 + (i % 200), tag);
                // The counter passes 255, so it takes two bytes: 299 is stored as 43 and 1 and
                // read back as 43 + 256. Offsets 5 and 6 lie behind the length field and inside
                // even the shortest datagram of 16 bytes.
                bytes[5] = char(i & 0xFF);
                bytes[6] = char(i >> 8);
                m_socket->sendUdpTo(bytes.constData(), bytes.size(), *m_socket->target());
            }
        };
        std::thread first(send, quint8(1));
        std::thread second(send, quint8(2));
        for (int i = 0; i < FromPeer; ++i)
            m_peer->writeDatagram(datagram(20, 3), SocketHost, m_port);
        first.join();
        second.join();
        // Capture must stay on until the last arrival, or late datagrams would be missing from the
        // count.
        QTRY_COMPARE_WITH_TIMEOUT(m_receiver.brokerPacketCount(), FromPeer, 10000);
        m_socket->setCapture(false);

        const CaptureFile file = readCapture(captureBytes());
        QVERIFY(file.unreadable.isEmpty());
        QCOMPARE(file.records.size(), 2 * PerSender + FromPeer);
        // Each sender's records arrive whole and in its own order.
        int next[3] = {0, 0, 0};
        // The interleaving is arbitrary, so the counters in next follow each sender separately;
        // index 0 is unused. The peer's datagrams are identical and only need to be whole.
        for (const CaptureRecord &record : file.records) {
            if (record.direction == HxUdpBaseSocket::CaptureReceived) {
                QCOMPARE(record.bytes, datagram(20, 3));
                continue;
            }
            QCOMPARE(record.direction, HxUdpBaseSocket::CaptureSent);
            const int i = quint8(record.bytes[5]) | (quint8(record.bytes[6]) << 8);
            // The first byte tells the senders apart.
            const quint8 sender = record.bytes[0] == datagram(1, 1)[0] ? 1 : 2;
            QByteArray expected = datagram(16 + (i % 200), sender);
            expected[5] = char(i & 0xFF);
            expected[6] = char(i >> 8);
            QCOMPARE(record.bytes, expected);
            QCOMPARE(i, next[sender]);
            ++next[sender];
        }
        QCOMPARE(next[1], PerSender);
        QCOMPARE(next[2], PerSender);
    }

    void switchingOnStartsAFreshFile()
    {
        {
            // The inner scope closes the file, so its 1000 bytes are on disk before capture opens
            // it.
            QFile stale(CaptureName);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write(QByteArray(1000, 'x'));
        }
        m_socket->setCapture(true);
        m_socket->setCapture(false);
        // Only the new start clock is left.
        QCOMPARE(captureBytes().size(), 4);
    }

    void repeatingTheStateChangesNothing()
    {
        const QByteArray first = datagram(32, 1);
        const QByteArray second = datagram(48, 2);
        m_socket->setCapture(true);
        QVERIFY(m_socket->sendUdpTo(first.constData(), first.size(), *m_socket->target()));
        // On while on: the file is neither restarted nor re-stamped.
        m_socket->setCapture(true);
        QVERIFY(m_socket->sendUdpTo(second.constData(), second.size(), *m_socket->target()));
        m_socket->setCapture(false);
        // Kept to show byte for byte that the later calls leave the file alone.
        const QByteArray written = captureBytes();
        const CaptureFile file = readCapture(written);
        QCOMPARE(file.records.size(), 2);
        QCOMPARE(file.records[0].bytes, first);
        QCOMPARE(file.records[1].bytes, second);

        // Off while off leaves the file as it is, and later datagrams are not recorded.
        m_socket->setCapture(false);
        QVERIFY(m_socket->sendUdpTo(first.constData(), first.size(), *m_socket->target()));
        QCOMPARE(captureBytes(), written);
    }

    void destroyingACapturingSocketWritesTheRecords()
    {
        const QByteArray bytes = datagram(64, 9);
        m_socket->setCapture(true);
        QVERIFY(m_socket->sendUdpTo(bytes.constData(), bytes.size(), *m_socket->target()));
        // Nothing is on disk yet, so the record found below can only have been written by the
        // destruction.
        QCOMPARE(captureSizeOnDisk(), qint64(0));
        m_socket.reset();
        const CaptureFile file = readCapture(captureBytes());
        QCOMPARE(file.records.size(), 1);
        QCOMPARE(file.records[0].bytes, bytes);
    }

    void anUnwritableFileLeavesCaptureOff()
    {
        // A folder of the same name makes opening the file for writing fail.
        QVERIFY(QDir().mkdir(CaptureName));
        const QByteArray bytes = datagram(64, 9);
        // Must come before the call that warns; Qt also fails the test if the announced message
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot open the capture file"));
        m_socket->setCapture(true);
        // Sending has to work even though capture could not start.
        QVERIFY(m_socket->sendUdpTo(bytes.constData(), bytes.size(), *m_socket->target()));
        m_socket->setCapture(false);
        QVERIFY(QFileInfo(CaptureName).isDir());
        QVERIFY(QDir().rmdir(CaptureName));

        // Once the name is free again capture works.
        m_socket->setCapture(true);
        QVERIFY(m_socket->sendUdpTo(bytes.constData(), bytes.size(), *m_socket->target()));
        m_socket->setCapture(false);
        QCOMPARE(readCapture(captureBytes()).records.size(), 1);
    }

    // Capture can be switched on while the socket is down: the file gets its start clock, but the
    // failed send adds no record.
    void aSocketThatIsDownRecordsNothing()
    {
        m_socket->stopSocket();
        const QByteArray bytes = datagram(64, 9);
        m_socket->setCapture(true);
        QVERIFY(!m_socket->sendUdpTo(bytes.constData(), bytes.size(), *m_socket->target()));
        m_socket->setCapture(false);
        QCOMPARE(captureBytes().size(), 4);
    }

private:
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    std::unique_ptr<QUdpSocket> m_peer;
    RecordingReader m_receiver;
    // Declared last and so destroyed first, before the receiver it points to.
    std::unique_ptr<HxUdpBaseSocket> m_socket;
};

// No GUI is needed, but the application object is: the waiting macros run its event loop, through
// which datagrams arrive.
QTEST_GUILESS_MAIN(tst_UdpCapture)
#include "tst_udpcapture.moc"
