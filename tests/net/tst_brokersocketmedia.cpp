#include "net/broker/brokerpacket.h"
#include "net/datagram/hxudpbasesocket.h"
#include "net/datagram/hxudpserver.h"
#include "tests/shared/netfixtures.h"

#include <QTest>

namespace {

const QString Local = QStringLiteral("127.0.0.1");
const QString BrokerHost = QStringLiteral("127.0.0.2");
constexpr int WaitMs = 10000;

} // namespace

// The broker socket and media: the broker's host may run anything on its other ports; media
// counts there only from the relay, and only while it is tried or in use.
class tst_BrokerSocketMedia : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheRelayReachesTheReader();
};

void tst_BrokerSocketMedia::onlyTheRelayReachesTheReader()
{
    // The relay answers on the broker's port, so it talks to the broker socket itself.
    QUdpSocket relay;
    QVERIFY(relay.bind(QHostAddress(BrokerHost), 0));
    const quint16 brokerPort = relay.localPort();
    QUdpSocket otherPort;
    QVERIFY(otherPort.bind(QHostAddress(BrokerHost), 0));

    RecordingReader reader;
    HxUdpServer server(&reader, &reader);
    server.setLocalAddress(QHostAddress(Local));
    QVERIFY(server.openServerSocket(HxHostAddress(BrokerHost, brokerPort)));
    QVERIFY(!server.brokerSocket()->hasError());
    reader.setOnMessage([&server](const QByteArray &) {
        if (!server.hasActivePeerSocket())
            server.selectActivePeer();
    });

    quint16 id = 1;
    const auto sendMedia = [&id, brokerPort](QUdpSocket &from, quint16 tag, bool allPorts) {
        const QByteArray datagram = frameMessage(taggedMessage(tag, 10), id++, allPorts).first();
        from.writeDatagram(datagram, QHostAddress(Local), brokerPort);
    };
    // A broker packet behind the media: once it arrives, the media before it was handled.
    int brokerPackets = 0;
    const auto settle = [&] {
        relay.writeDatagram(BrokerPacket().toBytes(), QHostAddress(Local), brokerPort);
        ++brokerPackets;
        QTRY_COMPARE_WITH_TIMEOUT(reader.brokerPacketCount(), brokerPackets, WaitMs);
    };

    // No relay configured: nothing from the broker's host is media.
    sendMedia(otherPort, 1, true);
    sendMedia(relay, 2, false);
    settle();
    QCOMPARE(reader.messageCount(), 0);

    // A relay configured but not being tried: still nothing.
    const HxHostAddress relayAddress(BrokerHost, brokerPort);
    server.setRelayAddress(relayAddress);
    sendMedia(relay, 3, false);
    settle();
    QCOMPARE(reader.messageCount(), 0);

    // While the relay is tried, its exact address alone is heard; another port of the same
    // host cannot take the session over, not even with an all-ports reset.
    server.setPeerAddress(relayAddress, {});
    sendMedia(otherPort, 4, true);
    sendMedia(relay, 5, false);
    settle();
    QCOMPARE(reader.messages(), QVector<QByteArray>{taggedMessage(5, 10)});
    QVERIFY(server.hasActivePeerSocket());
    sendMedia(otherPort, 6, true);
    sendMedia(relay, 7, false);
    settle();
    QCOMPARE(reader.messages(), (QVector<QByteArray>{taggedMessage(5, 10), taggedMessage(7, 10)}));
    QCOMPARE(server.peerAddress()->port(), brokerPort);

    // Once the candidates close, the relay is no longer heard either.
    server.closePeerSockets();
    sendMedia(relay, 8, false);
    settle();
    QCOMPARE(reader.messageCount(), 2);
}

QTEST_GUILESS_MAIN(tst_BrokerSocketMedia)
#include "tst_brokersocketmedia.moc"
