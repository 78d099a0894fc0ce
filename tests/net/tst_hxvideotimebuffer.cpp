#include "net/playout/hxvideotimebuffer.h"
#include "net/records/videopacket.h"
#include "tests/shared/transportrig.h"
#include "timebufferfakes.h"

#include <QTest>

#include <algorithm>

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

// A picture of some kilobytes whose bytes all say which one it is.
QByteArray picture(int index)
{
    return QByteArray(1000 + (index * 7919) % 8000, char('a' + index % 26));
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

    void keptUpPicturesReuseTheRingsStart_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::newRow("freeRunning") << false;
        QTest::newRow("followingTheTransport") << true;
    }

    // A decode thread that keeps up with the studio's pictures: over a session's worth of
    // them, the ring of almost 20 MB is written at its first bytes only, since each byte
    // written is memory made resident for good.
    void keptUpPicturesReuseTheRingsStart()
    {
        QFETCH(bool, synced);
        HxVideoTimeBuffer video;
        video.setSyncMode(synced);
        constexpr int Pictures = 3000;
        constexpr quint32 Period = 2666;
        int largest = 0;
        std::int64_t written = 0;
        for (int i = 0; i < Pictures; ++i) {
            // Now and then two pictures arrive before the decode thread looks.
            const int arriving = i % 10 == 0 ? 2 : 1;
            for (int k = 0; k < arriving; ++k) {
                const QByteArray frame = picture(2 * i + k);
                VideoPacket head;
                head.position = quint32(2 * i + k) * Period;
                head.transportFlags = TransportFlags::Playing;
                const QByteArray packet = head.build(frame.constData(), frame.size());
                QVERIFY(put(video, packet));
                largest = std::max(largest, int(packet.size()));
                written += packet.size();
            }
            for (int k = 0; k < arriving; ++k) {
                const TransportTimeInfo info
                    = timeAt(double(quint32(2 * i + k) * Period), TransportFlags::Playing);
                int length = 0;
                const char *bytes = video.takeDue(&info, Window, &length);
                QVERIFY(bytes);
                QCOMPARE(QByteArray(bytes, length), picture(2 * i + k));
            }
        }
        QCOMPARE(video.count(), 0);
        QVERIFY(written > VideoTimeBufferLimits::Bytes / 2);
        QVERIFY2(video.footprint() <= 2 * largest, qPrintable(QString::number(video.footprint())));
    }
};

QTEST_GUILESS_MAIN(tst_HxVideoTimeBuffer)
#include "tst_hxvideotimebuffer.moc"
