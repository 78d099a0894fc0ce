#include "audio/effects/hxfreeverb.h"
#include "core/qguivalue.h"
#include "signalrig.h"
#include "tests/shared/graphrig.h"

#include <QTest>

#include <array>
#include <random>
#include <vector>

namespace {

// Runs count blocks and returns each channel of the reverb's output as one stream.
std::array<std::vector<float>, 2> run(HxAudioSys *system, HxFreeverb &reverb, int count)
{
    std::array<std::vector<float>, 2> out;
    for (int b = 0; b < count; ++b) {
        system->nextCycle();
        if (!reverb.process())
            return {};
        for (int c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), reverb.outputChannel(c),
                          reverb.outputChannel(c) + reverb.blockSize());
    }
    return out;
}

// The first index from which the samples are not 0.
int onset(const std::vector<float> &v, int from)
{
    for (int i = from; i < int(v.size()); ++i) {
        if (v[std::size_t(i)] != 0.0f)
            return i;
    }
    return -1;
}

} // namespace

class tst_HxFreeverb : public QObject
{
    Q_OBJECT

private slots:
    void valuesAndIdentity();
    void valuesReachTheEngine();
};

void tst_HxFreeverb::valuesAndIdentity()
{
    auto system = makeFakeSystem();
    HxFreeverb reverb;
    QCOMPARE(reverb.className(), std::string("HxAudioValueContainer"));
    QVERIFY(reverb.inherits("HxFreeverb"));
    QObject *asObject = &reverb;
    QCOMPARE(qobject_cast<HxFreeverb *>(asObject), &reverb);
    QCOMPARE(reverb.channelCount(), 2);
    QStringList names;
    QList<double> defaults;
    for (QGuiValue *v : reverb.values()) {
        names << v->name();
        defaults << v->value();
    }
    QCOMPARE(names, QStringList({"ReverbTime", "WetDry", "Damp", "Width"}));
    QCOMPARE(defaults, QList<double>({0.5, 0.0, 0.5, 1.0}));
    QCOMPARE(reverb.valueById(3)->name(), QStringLiteral("Width"));
    // The value is the only slot of its own.
    const QMetaObject *meta = reverb.metaObject();
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 1);
    QCOMPARE(meta->method(meta->methodOffset()).methodSignature(),
             QByteArray("valueChanged(QGuiValue*)"));
}

void tst_HxFreeverb::valuesReachTheEngine()
{
    auto system = makeFakeSystem(blocksOf(1024));
    // An impulse on the left at sample 0, then noise from sample 4096 on.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::array<std::vector<float>, 2> in{std::vector<float>(8192), std::vector<float>(8192)};
    in[0][0] = 1.0f;
    for (std::size_t i = 4096; i < 8192; ++i) {
        in[0][i] = noise(gen);
        in[1][i] = noise(gen);
    }
    SignalProcess source(
        [&in](int c, long n) { return n < 8192 ? in[std::size_t(c)][std::size_t(n)] : 0.0f; });
    HxFreeverb reverb;
    reverb.addSource(&source);
    // A new reverb passes its input, but the impulse is in its delays now.
    std::array<std::vector<float>, 2> out = run(system.get(), reverb, 1);
    QCOMPARE(out[0], std::vector<float>(in[0].begin(), in[0].begin() + 1024));

    // Full mix at width 1: each side's reverberation on its own channel only, from its
    // shortest comb on (the right's is 23 samples longer).
    reverb.valueByName(QStringLiteral("WetDry"))->setValue(1.0);
    QCOMPARE(reverb.engine().wet(), 3.0f);
    out = run(system.get(), reverb, 1);
    QCOMPARE(onset(out[0], 0) + 1024, 1116);
    QCOMPARE(onset(out[1], 0) + 1024, 1139);

    // Back at 0, the input passes unchanged although the tail is still ringing inside.
    reverb.valueByName(QStringLiteral("WetDry"))->setValue(0.0);
    out = run(system.get(), reverb, 6);
    QCOMPARE(out[0], std::vector<float>(in[0].begin() + 2048, in[0].end()));
    QCOMPARE(out[1], std::vector<float>(in[1].begin() + 2048, in[1].end()));

    reverb.valueByName(QStringLiteral("ReverbTime"))->setValue(1.0);
    QCOMPARE(reverb.engine().parameters().feedback, 0.98f);
    reverb.valueByName(QStringLiteral("Damp"))->setValue(0.0);
    QCOMPARE(reverb.engine().damping(), 0.0f);
    reverb.valueByName(QStringLiteral("WetDry"))->setValue(0.5);
    reverb.valueByName(QStringLiteral("Width"))->setValue(0.0);
    QCOMPARE(reverb.engine().parameters().wet1, 0.75f);
    QCOMPARE(reverb.engine().parameters().wet2, 0.75f);
}

QTEST_GUILESS_MAIN(tst_HxFreeverb)
#include "tst_hxfreeverb.moc"
