/*
 * Sends a quiet tone with three loud clicks through encoding and decoding, then judges the result
 * by where the clicks land and how much noise the tone has gained. The stages run one after
 * another: everything is sent and collected first, then decoded into the time buffer, and only
 * then read. The buffer therefore has to keep the start of the signal until the last packet is
 * written.
 */
#include "net/codecs/hxvorbisdecoder.h"
#include "net/codecs/iaudiodecoderpacketreceiver.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"
#include "tests/shared/mediasinkfake.h"
#include "tests/shared/transportrig.h"
#include "timebufferfakes.h"

#include <QTest>

#include <cmath>
#include <vector>

namespace {

constexpr int Block = 256;
constexpr double Rate = 48000.0;
// Not zero, so a stream position cannot be mistaken for a frame number: frame n belongs at 100000
// + n.
constexpr std::int64_t Start = 100000; // transport position of the first frame sent
constexpr int Frames = 72000;          // 1.5 s of signal
constexpr int Flush = 24576;           // silence after it, so the encoder lets go of it
// None falls on a multiple of 256, and they lie far enough apart that the stretches left out of
// the noise measurement do not overlap.
const int Clicks[] = {12000, 30017, 51234};

float tone(int n)
{
    // The peak of 0.05 is far below the clicks' 0.9, so the largest sample near a click is the
    // click itself.
    return 0.05f * float(std::sin(2.0 * M_PI * 440.0 * n / Rate));
}

bool isClick(int n)
{
    for (int click : Clicks) {
        if (n == click)
            return true;
    }
    return false;
}

// The receive side's part: decoded audio goes into the time buffer.
class TimeBufferWriter : public IAudioDecoderPacketReceiver
{
public:
    explicit TimeBufferWriter(HxAudioTimeBuffer &buffer)
        : m_buffer(buffer)
    {}
    void audioDecoded(float **planes, int channels, int frames, std::uint32_t position) override
    {
        // A failed check returns only from this callback; the decoding loop goes on, but the test
        // is marked as failed.
        QVERIFY(m_buffer.write(planes, channels, frames, position));
    }
    void audioError(int code) override { errors.append(code); }
    QVector<int> errors;

private:
    // Only a reference, so the buffer has to outlive the writer.
    HxAudioTimeBuffer &m_buffer;
};

} // namespace

class tst_AudioRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    // Tone and clicks -> transmitter -> packets -> decoder -> time buffer -> read at the
    // transport position: the clicks come out where they were stamped.
    void clicksLandWhereStamped()
    {
        TransportRig rig;
        rig.transport->requestStartAt(1.0); // the packets carry "playing"
        rig.tick();

        MediaSinkFake sink;
        HxAudioTransmit transmit(&sink);
        transmit.setAudioFormat(Block, Rate);
        transmit.setActive(true);
        QVERIFY(transmit.isTransmitting());
        std::vector<float> left(Block), right(Block);
        float *planes[2] = {left.data(), right.data()};
        for (int start = 0; start < Frames + Flush; start += Block) {
            for (int i = 0; i < Block; ++i) {
                const int n = start + i;
                // Decided per sample because 72000 is not a multiple of 256: the tone ends inside
                // a block.
                left[std::size_t(i)] = n >= Frames ? 0.0f : isClick(n) ? 0.9f : tone(n);
                right[std::size_t(i)] = left[std::size_t(i)];
            }
            QVERIFY(pushUntilTaken(transmit, planes, Block, Start + start));
        }
        // Packets may arrive after the pushes are done. Waiting for granule 76096 makes sure the
        // whole signal is out, and the flush reaches far enough to get there.
        QTRY_VERIFY_WITH_TIMEOUT(sink.lastAudioGranule() >= quint32(Frames + 4096), 10000);
        transmit.setActive(false);

        MessageLog log;
        HxAudioTimeBuffer buffer(Rate, &log);
        TimeBufferWriter writer(buffer);
        HxVorbisDecoder decoder;
        QVERIFY(decoder.open());
        for (const QByteArray &bytes : sink.packetsOfType(MediaPacketType::Audio)) {
            AudioPacket head;
            QVERIFY(AudioPacket::read(bytes.constData(), bytes.size(), &head));
            // Numbered packets carry the codec headers; only number 0 is audio with a position to
            // follow. The buffer needs it before decode, which writes the samples through the
            // writer straight away.
            if (head.headerNumber == 0)
                buffer.takeStreamHeader(head);
            decoder.decode(bytes.constData() + AudioPacket::HeadSize,
                           bytes.size() - AudioPacket::HeadSize, int(head.startGranule), &writer);
        }
        QVERIFY(decoder.isReady());
        QVERIFY(writer.errors.isEmpty());

        std::vector<float> played;
        ReadBlock out(Block);
        for (int start = 0; start < Frames; start += Block) {
            const TransportTimeInfo info = timeAt(double(Start + start), TransportFlags::Playing);
            QCOMPARE(out.read(buffer, &info), Block);
            // Reading starts at Start, so index n in played is frame n as sent.
            played.insert(played.end(), out.left.begin(), out.left.end());
        }
        QCOMPARE(log.count(IAudioTimeBufferMessageReceiver::Underrun), 0);

        for (int click : Clicks) {
            // Looks for the loudest sample within 64 frames of the click; it may be off by at most
            // 2.
            int peak = click - 64;
            for (int n = click - 64; n <= click + 64; ++n) {
                if (std::fabs(played[std::size_t(n)]) > std::fabs(played[std::size_t(peak)]))
                    peak = n;
            }
            QVERIFY2(std::abs(peak - click) <= 2,
                     qPrintable(QString("click %1 heard at %2").arg(click).arg(peak)));
        }

        double signal = 0.0, noise = 0.0;
        for (int n = 4096; n < Frames - 4096; ++n) {
            bool nearClick = false;
            for (int click : Clicks)
                nearClick = nearClick || std::abs(n - click) < 2048;
            // The reference is the bare tone, so a click and its surroundings would count as
            // noise.
            if (nearClick)
                continue;
            const double error = double(played[std::size_t(n)]) - tone(n);
            signal += double(tone(n)) * tone(n);
            noise += error * error;
        }
        // The lower limit avoids dividing by zero on a perfect match. Passing 20 dB means noise
        // power below a hundredth of the tone's.
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));
        qInfo("tone SNR %.1f dB", snr);
        QVERIFY2(snr > 20.0, qPrintable(QString("SNR %1 dB").arg(snr)));
    }
};

// No widgets are used, so a core application is enough; it still processes events during the timed
// wait.
QTEST_GUILESS_MAIN(tst_AudioRoundTrip)
#include "tst_audioroundtrip.moc"
