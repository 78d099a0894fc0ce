/*
 * Drives a mixer channel through its public surface: tests set its named values, fill its output
 * buffer with constant samples, run applyGain() or process(), then read back the buffer, the peaks
 * and the meters. A level reaches a meter in two steps: applyGain() publishes the peak of a block,
 * and meterFallOff() takes it and moves the meter value. Metering must be enabled before either
 * step has an effect on the meters. Tests that run audio also hold a fake system in a local for
 * their whole length.
 */
#include "audio/graph/hxaudiobuffer.h"
#include "audio/mixer/hxaudiochannel.h"
#include "core/qguivalue.h"
#include "tests/shared/graphrig.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Gives null when the channel has no value of that name, which the construction test relies on to
// show that Solo is absent. Elsewhere the result is dereferenced at once, so the name must exist
// for the channel's kind.
QGuiValue *valueOf(HxAudioChannel &channel, const char *name)
{
    return channel.valueByName(QString::fromLatin1(name));
}

// Every sample of the two channels set to left and right.
void fill(HxAudioChannel &channel, float left, float right)
{
    // applyGain() scales this buffer in place, so a test has to fill it again before each block or
    // the gain is applied to samples already scaled.
    HxAudioBuffer *out = channel.outputBuffer();
    std::fill(out->channel(0), out->channel(0) + out->frameCount(), left);
    std::fill(out->channel(1), out->channel(1) + out->frameCount(), right);
}

bool allEqual(const HxAudioBuffer *buffer, int channel, float expected)
{
    // The comparison is exact. That works because the gain table uses inputs and factors that are
    // binary fractions, such as 0.5, 1.5 and 0.25, whose products have no rounding error in a
    // float.
    const float *samples = buffer->channel(channel);
    return std::all_of(samples, samples + buffer->frameCount(),
                       [expected](float s) { return s == expected; });
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Every test builds its own channels, so none depends on what an earlier
// one left behind.
class tst_HxAudioChannel : public QObject
{
    Q_OBJECT

private slots:
    void constructionGivesTheValuesInOrder();
    void applyGain_data();
    void applyGain();
    void processReportsOutputWithoutSources();
    void meterHoldsThenFalls();
    void meterKeepsThePeakPublishedBetweenTicks();
    void muteClearsPeaksAndMeters();
    void peaksPublishedWhileTheMeterFallsAreNotLost();
    void sixteenChannelsTwiceAddsThePairValuesOnce();
    void pairValuesDrivePairs();
    void nameValueRenamesAndSnapsBack();
    void linkedChannelFollowsUntilUnlinked();
    void metersForControlStopAtTheChannelCount();
    void ordinaryChannelSavesItsSavedMuteOnly();
    void editorClosedClearsKivOnly_data();
    void editorClosedClearsKivOnly();
};

// Pins names, order and ids together, so inserting a value in the middle breaks this test even if
// each value still works by itself. It then checks that the set of values follows the channel's
// kind.
void tst_HxAudioChannel::constructionGivesTheValuesInOrder()
{
    HxAudioChannel ordinary;
    QCOMPARE(ordinary.className(), std::string("HxAudioChannel"));
    QCOMPARE(ordinary.busType(), int(HxAudioBuffer::Stereo));
    QStringList names;
    QList<int> ids;
    for (const QGuiValue *v : ordinary.values()) {
        names << v->name();
        ids << v->id();
    }
    QCOMPARE(names, (QStringList{"Volume", "Pan", "Mute", "Solo", "Name", "Kiv"}));
    QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(valueOf(ordinary, "Volume")->value(), 0.5);
    QVERIFY(!valueOf(ordinary, "Mute")->isSaved());
    QVERIFY(!valueOf(ordinary, "Solo")->isSaved());
    QVERIFY(!ordinary.meterValue(0)->isSaved());
    // qt_metacast() finds an interface only if the class or a base declares it to moc. Inheriting
    // from it in C++ alone would not pass.
    QVERIFY(ordinary.qt_metacast("IAudioSoloClient"));

    HxAudioChannel output(HxAudioChannel::DefaultOutputKind);
    QVERIFY(!valueOf(output, "Solo"));
    QVERIFY(valueOf(output, "Mute")->isSaved());
    // The kind can change on a live channel: Solo comes back and Mute stops being marked as saved,
    // exactly as in a channel built as ordinary.
    output.setKind(0);
    QVERIFY(valueOf(output, "Solo"));
    QVERIFY(!valueOf(output, "Mute")->isSaved());
}

// The rows fit gain = 2 * volume, so 0.5 is unity. Pan 0.5 leaves both sides alone; moving it
// scales only the side it moves away from. Peaks are absolute levels after scaling, which is why
// an input of -0.25 gives 0.25. Values in a row must follow the order and types of the columns
// above.
void tst_HxAudioChannel::applyGain_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<double>("pan");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("metering");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::addColumn<bool>("output");
    QTest::addColumn<float>("peakLeft");
    QTest::addColumn<float>("peakRight");

    // In: left 0.5, right -0.25.
    QTest::newRow("defaultsPassThrough")
        << 0.5 << 0.5 << false << true << 0.5f << -0.25f << true << 0.5f << 0.25f;
    // Volume 1.0 and pan 0.0 would alter both sides if they were applied, so an unchanged buffer
    // proves that mute returns before scaling. The false result is the only sign that the samples
    // are not output.
    QTest::newRow("mutedLeavesBufferUntouched")
        << 1.0 << 0.0 << true << true << 0.5f << -0.25f << false << 0.0f << 0.0f;
    // Silence by volume still counts as output; only mute makes applyGain() return false.
    QTest::newRow("volumeZeroSilencesButHasOutput")
        << 0.0 << 0.5 << false << true << 0.0f << 0.0f << true << 0.0f << 0.0f;
    QTest::newRow("volumeOneDoubles")
        << 1.0 << 0.5 << false << true << 1.0f << -0.5f << true << 1.0f << 0.5f;
    // The right factor at pan 0.25 is 0.25, not 0.5: -0.25 * 0.25 = -0.0625.
    QTest::newRow("panQuarterScalesRight")
        << 0.5 << 0.25 << false << true << 0.5f << -0.0625f << true << 0.5f << 0.0625f;
    QTest::newRow("panHardLeftSilencesRight")
        << 0.5 << 0.0 << false << true << 0.5f << 0.0f << true << 0.5f << 0.0f;
    QTest::newRow("panHardRightSilencesLeft")
        << 0.5 << 1.0 << false << true << 0.0f << -0.25f << true << 0.0f << 0.25f;
    // Left is 0.5 * 1.5 * 0.25 = 0.1875, right is -0.25 * 1.5 = -0.375.
    QTest::newRow("volumeAndPanCombine")
        << 0.75 << 0.75 << false << true << 0.1875f << -0.375f << true << 0.1875f << 0.375f;
    // Metering decides only whether peaks are published; the gain is applied either way.
    QTest::newRow("meteringOffScalesWithoutPeaks")
        << 1.0 << 0.5 << false << false << 1.0f << -0.5f << true << 0.0f << 0.0f;
    QTest::newRow("meteringOffUnityUntouched")
        << 0.5 << 0.5 << false << false << 0.5f << -0.25f << true << 0.0f << 0.0f;
}

void tst_HxAudioChannel::applyGain()
{
    QFETCH(double, volume);
    QFETCH(double, pan);
    QFETCH(bool, mute);
    QFETCH(bool, metering);
    QFETCH(float, left);
    QFETCH(float, right);
    QFETCH(bool, output);
    QFETCH(float, peakLeft);
    QFETCH(float, peakRight);

    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.setMeteringEnabled(metering);
    valueOf(channel, "Volume")->setValue(volume);
    valueOf(channel, "Pan")->setValue(pan);
    valueOf(channel, "Mute")->setValue(mute ? 1.0 : 0.0);
    fill(channel, 0.5f, -0.25f);

    // Called directly rather than through process(), so the input is exactly what fill() wrote.
    QCOMPARE(channel.applyGain(), output);
    QVERIFY(allEqual(channel.outputBuffer(), 0, left));
    QVERIFY(allEqual(channel.outputBuffer(), 1, right));
    QCOMPARE(channel.publishedPeak(0), peakLeft);
    QCOMPARE(channel.publishedPeak(1), peakRight);
}

// An unmuted channel reports output even with nothing feeding it. The cycle is advanced before
// both process() calls, so Mute is the only setting that differs between the two answers.
void tst_HxAudioChannel::processReportsOutputWithoutSources()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    system->nextCycle();
    QVERIFY(channel.process());
    valueOf(channel, "Mute")->setValue(1.0);
    system->nextCycle();
    QVERIFY(!channel.process());
}

// One block of 0.8 is followed by 24 ticks. The first tick shows the peak itself and each later
// one falls by 0.04, so tick 5 shows 0.6 and tick 20 is about 0. Alternating 0 and 0.04 as the
// step also proves that the default step is 0.04.
void tst_HxAudioChannel::meterHoldsThenFalls()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.meterFallOff(0.04f); // metering off: nothing taken
    channel.setMeteringEnabled(true);
    fill(channel, 0.8f, 0.0f);
    channel.applyGain();

    QList<double> shown;
    for (int tick = 0; tick < 24; ++tick) {
        channel.meterFallOff(tick % 2 ? 0.04f : 0.0f); // 0 means the default step
        shown << channel.meterValue(0)->value();
    }
    // The level passed through a float, so it must be compared with 0.8f widened to double; the
    // literal 0.8 differs by more than QCOMPARE tolerates.
    QCOMPARE(shown.first(), double(0.8f));
    for (int tick = 1; tick < 21; ++tick)
        QVERIFY2(qAbs(shown.at(tick) - (0.8 - 0.04 * tick)) < 1e-5,
                 qPrintable(QString::number(tick)));
    // Rounding from repeated subtraction may leave a tiny rest at tick 20, so exact zero is asked
    // for one tick later. It also shows that the meter stops at zero instead of going negative.
    QCOMPARE(shown.at(21), 0.0);
    QCOMPARE(shown.last(), 0.0);
    QCOMPARE(channel.meterValue(1)->value(), 0.0);
}

void tst_HxAudioChannel::meterKeepsThePeakPublishedBetweenTicks()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.setMeteringEnabled(true);
    // Two blocks between ticks: the higher one is shown, whatever the order.
    fill(channel, 0.6f, 0.0f);
    channel.applyGain();
    fill(channel, 0.3f, 0.0f);
    channel.applyGain();
    channel.meterFallOff(0.04f);
    QCOMPARE(channel.meterValue(0)->value(), double(0.6f));
    // Taking the peak resets it, so the next tick judges only blocks that came after this one.
    QCOMPARE(channel.publishedPeak(0), 0.0f);
    // A lower block while the meter falls does not stop the fall; a higher one is shown.
    fill(channel, 0.1f, 0.0f);
    channel.applyGain();
    channel.meterFallOff(0.04f);
    // The new peak of 0.1 is below the falling value, so the meter goes on from 0.6 to 0.6 - 0.04
    // = 0.56.
    QVERIFY(qAbs(channel.meterValue(0)->value() - 0.56) < 1e-6);
    fill(channel, 0.9f, 0.0f);
    channel.applyGain();
    channel.meterFallOff(0.04f);
    QCOMPARE(channel.meterValue(0)->value(), double(0.9f));
}

// Mute has to clear the waiting peak as well as the meters.
void tst_HxAudioChannel::muteClearsPeaksAndMeters()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.setMeteringEnabled(true);
    fill(channel, 0.7f, 0.4f);
    channel.applyGain();
    channel.meterFallOff(0.04f);
    // This block is published but no tick takes it. If mute left it waiting, the meterFallOff()
    // call at the end would lift the meter to 0.9 on a muted channel.
    fill(channel, 0.9f, 0.9f);
    channel.applyGain();
    valueOf(channel, "Mute")->setValue(1.0);
    QCOMPARE(channel.meterValue(0)->value(), 0.0);
    QCOMPARE(channel.meterValue(1)->value(), 0.0);
    QCOMPARE(channel.peak(0), 0.0f);
    QCOMPARE(channel.publishedPeak(0), 0.0f);
    channel.meterFallOff(0.04f);
    QCOMPARE(channel.meterValue(0)->value(), 0.0);
}

// Blocks run on a second thread while this one ticks the meter. Taking a peak must read and reset
// it as one step: with two separate steps, a spike published in between would be wiped before it
// was ever shown.
void tst_HxAudioChannel::peaksPublishedWhileTheMeterFallsAreNotLost()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.setMeteringEnabled(true);
    constexpr int Blocks = 4000;
    constexpr int Spikes = 40;
    // Spikes rise; between them the blocks are quiet. The loudest spike must reach the
    // meter however the ticks interleave with the blocks.
    const auto spikeValue = [](int spike) {
        return 0.5f + 0.01f * float(spike);
    };
    std::atomic<bool> done{false};
    std::thread driver([&] {
        int spike = 0;
        for (int block = 0; block < Blocks; ++block) {
            // With 4000 blocks and 40 spikes, every hundredth block is loud: 99, 199 and so on up
            // to 3999. The loudest spike, 0.5 + 0.01 * 39 = 0.89, is therefore the very last
            // block.
            const bool loud = block % (Blocks / Spikes) == Blocks / Spikes - 1;
            fill(channel, loud ? spikeValue(spike++) : 0.05f, 0.0f);
            channel.applyGain();
        }
        done.store(true);
    });
    // The meter falls again after each spike, so the highest value seen has to be kept here.
    double loudest = 0.0;
    while (!done.load()) {
        channel.meterFallOff(0.04f);
        loudest = std::max(loudest, channel.meterValue(0)->value());
    }
    driver.join();
    // The last spike may be published after the loop's final tick. This tick runs after the join,
    // when no more blocks can arrive, and is sure to pick it up.
    channel.meterFallOff(0.04f);
    loudest = std::max(loudest, channel.meterValue(0)->value());
    QCOMPARE(loudest, double(spikeValue(Spikes - 1)));
}

// Setting the same bus type again must not add the pair values a second time. Sixteen channels
// make eight pairs, each with a volume, a pan and a mute, hence 24 values on top of the usual six.
void tst_HxAudioChannel::sixteenChannelsTwiceAddsThePairValuesOnce()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.setBusType(HxAudioBuffer::Channels16);
    channel.setBusType(HxAudioBuffer::Channels16);
    QCOMPARE(channel.channelCount(), 16);
    QCOMPARE(channel.values().size(), 6 + 24);
    // Counted by walking the list, because a lookup by name returns one value and would hide a
    // duplicate.
    int pairVolumes = 0;
    for (const QGuiValue *v : channel.values())
        pairVolumes += v->name() == QLatin1String("Volume15");
    QCOMPARE(pairVolumes, 1);
    QCOMPARE(channel.valueByName("Volume15")->id(), 15);
    QCOMPARE(channel.valueByName("Pan1")->id(), 16);
    QCOMPARE(channel.valueByName("Mute15")->id(), 31);
}

// The number in a pair value's name is the index of the pair's second channel, counted from zero:
// Volume3 drives channels 2 and 3, Pan15 drives 14 and 15.
void tst_HxAudioChannel::pairValuesDrivePairs()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    channel.setBusType(HxAudioBuffer::Channels16);
    channel.valueByName("Volume1")->setValue(0.25);
    QCOMPARE(channel.gain(0), 0.5);
    QCOMPARE(channel.gain(1), 0.5);
    channel.valueByName("Volume3")->setValue(1.0);
    QCOMPARE(channel.gain(2), 2.0);
    QCOMPARE(channel.gain(3), 2.0);
    // The first channel of the next pair keeps its unity gain, so the change does not spill over.
    QCOMPARE(channel.gain(4), 1.0);
    channel.valueByName("Pan15")->setValue(0.25);
    // Pan works within the pair as it does in stereo: below 0.5 only the second channel is
    // lowered.
    QCOMPARE(channel.panFactor(14), 1.0);
    QCOMPARE(channel.panFactor(15), 0.25);
    channel.valueByName("Mute5")->setValue(1.0);
    QVERIFY(channel.pairMuted(4) && channel.pairMuted(5) && !channel.pairMuted(6));
    // Pair mutes are stored only.
    fill(channel, 0.5f, 0.5f);
    QVERIFY(channel.applyGain());
}

// The Name value carries its content as text, while its number rests at 0. Renaming the channel
// updates the text and signals once although the number stays the same. In the other direction,
// setting the text and then the number to 1.0 renames the channel and the number drops back to 0.
void tst_HxAudioChannel::nameValueRenamesAndSnapsBack()
{
    HxAudioChannel channel;
    QGuiValue *name = valueOf(channel, "Name");
    QSignalSpy changes(name, &QGuiValue::valueChangedSignal);
    channel.setName(QStringLiteral("Guitar"));
    QCOMPARE(name->text(), QStringLiteral("Guitar"));
    QCOMPARE(name->value(), 0.0);
    QCOMPARE(changes.count(), 1);

    name->setText(QStringLiteral("Bass"));
    name->setValue(1.0);
    QCOMPARE(channel.name(), QStringLiteral("Bass"));
    QCOMPARE(name->value(), 0.0);
}

void tst_HxAudioChannel::linkedChannelFollowsUntilUnlinked()
{
    HxAudioChannel leader;
    HxAudioChannel follower;
    follower.linkChannel(&leader);
    valueOf(leader, "Volume")->setValue(1.0);
    valueOf(leader, "Pan")->setValue(0.25);
    QCOMPARE(valueOf(follower, "Volume")->value(), 1.0);
    QCOMPARE(follower.gain(1), 2.0);
    QCOMPARE(follower.panFactor(1), 0.25);
    follower.unlinkChannel(&leader);
    valueOf(leader, "Volume")->setValue(0.0);
    // Unlinking keeps the last value received: the gain stays at 2.0 and does not return to the
    // follower's earlier 0.5 volume.
    QCOMPARE(follower.gain(0), 2.0);
}

// The requested count is an upper limit: four meters asked of a stereo channel give two. The list
// holds the channel's own meter values, so the pointers can be compared.
void tst_HxAudioChannel::metersForControlStopAtTheChannelCount()
{
    auto system = makeFakeSystem();
    HxAudioChannel channel;
    const QList<QGuiValue *> meters = channel.metersForControl(QStringLiteral("any"), 4);
    QCOMPARE(meters.size(), 2);
    QCOMPARE(meters.at(1), channel.meterValue(1));
    QCOMPARE(channel.metersForControl(QString(), 1).size(), 1);
}

void tst_HxAudioChannel::ordinaryChannelSavesItsSavedMuteOnly()
{
    QDomDocument document;
    QDomElement node = document.createElement(QStringLiteral("HxAudioChannel"));
    QDomElement properties = document.createElement(QStringLiteral("properties"));
    node.appendChild(properties);
    HxAudioChannel channel;
    QVERIFY(channel.saveAttributes(node, properties));
    // An ordinary channel's Mute is not marked as saved, yet the attribute is written. Solo is not
    // marked either and stays out. A missing attribute would read as an empty string, so this
    // comparison also proves it is present.
    QCOMPARE(properties.attribute(QStringLiteral("Mute")), QStringLiteral("0"));
    QVERIFY(properties.hasAttribute(QStringLiteral("Volume")));
    QVERIFY(!properties.hasAttribute(QStringLiteral("Solo")));
    QVERIFY(!properties.hasAttribute(QStringLiteral("busType")));
}

void tst_HxAudioChannel::editorClosedClearsKivOnly_data()
{
    QTest::addColumn<double>("kiv");
    QTest::addColumn<int>("changes");
    QTest::newRow("open editor") << 1.0 << 1;
    QTest::newRow("part value") << 0.5 << 1;
    // The value is already 0, so clearing it must not signal a change.
    QTest::newRow("already closed") << 0.0 << 0;
}

void tst_HxAudioChannel::editorClosedClearsKivOnly()
{
    QFETCH(double, kiv);
    QFETCH(int, changes);
    HxAudioChannel channel;
    valueOf(channel, "Volume")->setValue(0.75);
    valueOf(channel, "Kiv")->setValue(kiv);
    const QString name = channel.name();
    // Attached after the row's value is set, so only changes made by the slot are counted.
    QSignalSpy kivChanges(valueOf(channel, "Kiv"), &QGuiValue::valueChangedSignal);
    // Called the way an editor's closing signal reaches it.
    QVERIFY(QMetaObject::invokeMethod(&channel, "editorClosed"));
    QCOMPARE(valueOf(channel, "Kiv")->value(), 0.0);
    QCOMPARE(kivChanges.count(), changes);
    QCOMPARE(valueOf(channel, "Volume")->value(), 0.75);
    QCOMPARE(valueOf(channel, "Mute")->value(), 0.0);
    QCOMPARE(channel.name(), name);
}

// Builds a main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_HxAudioChannel)
#include "tst_hxaudiochannel.moc"
