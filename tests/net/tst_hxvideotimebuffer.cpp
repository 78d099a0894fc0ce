#include "net/playout/hxvideotimebuffer.h"
#include "net/records/videopacket.h"
#include "tests/shared/transportrig.h"
#include "timebufferfakes.h"

#include <QTest>

namespace {

constexpr int Window = 256;

QByteArray videoPacket(quint32 position, quint32 flags, char content, quint8 frameRate = 18)
{
    VideoPacket packet;
    packet.position = position;
    packet.transportFlags = flags;
    packet.frameRate = frameRate;
    const char frame[3] = {content, content, content};
    return packet.build(frame, 3);
}

bool put(HxVideoTimeBuffer &buffer, const QByteArray &packet)
{
    return buffer.put(packet.constData(), packet.size());
}

} // namespace

class tst_HxVideoTimeBuffer : public QObject
{
    Q_OBJECT

private slots:
    // Synced and playing, every frame is late: the newest one is shown, the rest dropped.
    void allLateGivesNewest()
    {
        HxVideoTimeBuffer video;
        video.setSyncMode(true);
        QVERIFY(put(video, videoPacket(1000, TransportFlags::Playing, 'a')));
        QVERIFY(put(video, videoPacket(3666, TransportFlags::Playing, 'b')));
        QVERIFY(put(video, videoPacket(6332, TransportFlags::Playing, 'c')));
        const TransportTimeInfo info = timeAt(100000, TransportFlags::Playing);
        int length = 0;
        const char *bytes = video.takeDue(&info, Window, &length);
        QVERIFY(bytes);
        QCOMPARE(QByteArray(bytes, length), QByteArray("ccc"));
        QCOMPARE(video.count(), 0);
        QVERIFY(!video.takeDue(&info, Window, &length));
    }

    // A frame rate of 0 is taken as 18 frames per second.
    void frameRateZeroIs18()
    {
        HxVideoTimeBuffer video;
        video.setSyncMode(true);
        QVERIFY(put(video, videoPacket(10, 0, 'a', 0)));
        // The studio starts: what is held is restamped to lead up to this packet, one
        // frame period (48000 / 18 = 2666 samples) apart.
        QVERIFY(put(video, videoPacket(50000, TransportFlags::Playing, 'b', 0)));
        const TransportTimeInfo info = timeAt(50000 - 2666, TransportFlags::Playing);
        int length = 0;
        const char *bytes = video.takeDue(&info, 10, &length);
        QVERIFY(bytes);
        QCOMPARE(QByteArray(bytes, length), QByteArray("aaa"));
    }
};

QTEST_GUILESS_MAIN(tst_HxVideoTimeBuffer)
#include "tst_hxvideotimebuffer.moc"
