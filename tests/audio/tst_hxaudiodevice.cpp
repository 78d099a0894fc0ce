/*
 * Drives an audio device through a fake driver whose periods are triggered by hand, so that
 * results can be read straight from the driver's buffers. Rig builds the device list, the audio
 * system and its driver in that order. A test then hooks sources to a port's bus, plays periods
 * with runDevice(), and compares samples, the activation log and the cycle counter. AsioRig puts
 * HxAsio on a scripted driver instead, for the case where the driver has to fail during a call
 * into the device.
 */
#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudiobus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/graph/hxpinnode.h"
#include "tests/shared/driverrig.h"
#include "tests/shared/graphrig.h"

#include <QTest>

namespace {

struct Rig
{
    // driver and device are borrowed from system, so system has to be declared, and thus built,
    // ahead of both.
    explicit Rig(const FakeAudio::Config &config = {})
        : system(makeFakeSystem(config))
        , driver(fakeOf(system.get()))
        , device(static_cast<HxAudioDevice *>(driver->deviceProcessor()))
    {}
    // Asking for the bus also makes it and switches the port's driver channels on. An unknown port
    // gives null, which the callers here would dereference, so pass existing ports only.
    HxAudioProcess *outputBus(const QString &port)
    {
        return static_cast<HxAudioProcess *>(device->busForOutputPort(port));
    }
    // Junk shows that a period writes its silence itself; buffers that were zero beforehand would
    // pass even if nothing were written.
    void fillOutputs(float junk)
    {
        for (auto &b : driver->outputBuffers)
            std::fill(b.begin(), b.end(), junk);
    }
    HxMediaDevices devices; // before the system, so the device registers
    std::unique_ptr<HxAudioSys> system;
    FakeAudio *driver;
    HxAudioDevice *device;
};

// The audio system on the driver host, with one scripted driver of four outputs.
struct AsioRig
{
    // The factory lambda captures this, so the rig must stay at one address for as long as the
    // system may call it.
    AsioRig()
    {
        script = drivers.add(QStringLiteral("Dev"));
        script->outputs = 4;
        system = std::make_unique<HxAudioSys>(
            nullptr, false, [this](IAudioClient *client, HxObject *owner) {
                return std::make_unique<HxAsio>(client, owner, drivers.list());
            });
    }
    DriverRig drivers;
    std::shared_ptr<HxDriverScript> script;
    HxMediaDevices devices;
    std::unique_ptr<HxAudioSys> system;
};

} // namespace

class tst_HxAudioDevice : public QObject
{
    Q_OBJECT

private slots:
    void registersAsTheAudioDevice();
    void secondBusOnAChannelAdds();
    void heldDeviceIsSilentAndRunsNothing();
    void busWithoutOutputIsSilent();
    void outputsNoBusReachesAreSilent();
    void blockAdapter_data();
    void blockAdapter();
    void inputBusCopiesDriverInputs();
    void driverThatCannotRestartOutlivesTheCall_data();
    void driverThatCannotRestartOutlivesTheCall();
};

void tst_HxAudioDevice::registersAsTheAudioDevice()
{
    Rig rig;
    QVERIFY(rig.device);
    QCOMPARE(rig.system->audioDevice(), rig.device);
    QCOMPARE(rig.device->deviceName(), QStringLiteral("Software Clock"));
    QCOMPARE(rig.devices.findDevice(1, "AUDIO", {}), rig.device);
    QCOMPARE(rig.device->name(), QStringLiteral("AUDIO Device"));
    QVERIFY(!rig.device->busForOutputPort(QStringLiteral("Nowhere")));
    QVERIFY(rig.driver->activations.isEmpty());
}

void tst_HxAudioDevice::secondBusOnAChannelAdds()
{
    Rig rig;
    ConstantProcess stereo(1.0f), mono(10.0f, HxAudioBuffer::Mono);
    rig.outputBus("Stereo")->addSource(&stereo);
    rig.outputBus("Out 1")->addSource(&mono);
    // Output 0 appears twice because each bus passes its own activation on; they are not merged.
    QCOMPARE(rig.driver->activations, (QStringList{"out0:1", "out1:1", "out0:1"}));
    rig.driver->runDevice();
    // The stereo source gives 1 on the left and 2 on the right. The mono bus adds 10 to output 0
    // alone, so 1 + 10 = 11 there and output 1 keeps 2.
    QCOMPARE(rig.driver->outputBuffers[0][0], 11.0f);
    QCOMPARE(rig.driver->outputBuffers[1][63], 2.0f);
    rig.driver->runDevice(); // a new period starts from a copy again
    // Adding onto the samples of the previous period would give 22 here.
    QCOMPARE(rig.driver->outputBuffers[0][5], 11.0f);
}

void tst_HxAudioDevice::heldDeviceIsSilentAndRunsNothing()
{
    Rig rig;
    ConstantProcess source(1.0f);
    rig.outputBus("Stereo")->addSource(&source);
    rig.system->setProcessingHeld(true);
    rig.fillOutputs(7.0f);
    const auto cycle = rig.system->cycle();
    // A held period still overwrites the 7.0 with zeros, but neither advances the cycle nor pulls
    // the source.
    rig.driver->runDevice();
    QCOMPARE(rig.system->cycle(), cycle);
    QCOMPARE(source.runs.load(), 0);
    QCOMPARE(rig.driver->outputBuffers[0][0], 0.0f);
    QCOMPARE(rig.driver->outputBuffers[1][63], 0.0f);
    rig.system->setProcessingHeld(false);
    rig.driver->runDevice();
    // One run after the hold: the held period is not made up for.
    QCOMPARE(source.runs.load(), 1);
    QCOMPARE(rig.driver->outputBuffers[1][63], 2.0f);
}

void tst_HxAudioDevice::busWithoutOutputIsSilent()
{
    Rig rig;
    ConstantProcess source(1.0f);
    rig.outputBus("Stereo")->addSource(&source);
    rig.driver->runDevice();
    QCOMPARE(rig.driver->outputBuffers[0][0], 1.0f);
    // The bus keeps its source but gets no block from it, so the 1.0 of the first period must be
    // cleared, not played again.
    source.enabled = false;
    rig.driver->runDevice();
    QCOMPARE(rig.driver->outputBuffers[0][0], 0.0f);
    QCOMPARE(rig.driver->outputBuffers[1][63], 0.0f);
}

void tst_HxAudioDevice::outputsNoBusReachesAreSilent()
{
    FakeAudio::Config config;
    config.outputs = 4;
    Rig rig(config);
    ConstantProcess source(1.0f);
    // This bus covers outputs 0 and 1. Nothing feeds 2 and 3, yet their junk has to go.
    rig.outputBus("Stereo")->addSource(&source);
    rig.fillOutputs(7.0f);
    rig.driver->runDevice();
    QCOMPARE(rig.driver->outputBuffers[0][0], 1.0f);
    QCOMPARE(rig.driver->outputBuffers[2][0], 0.0f);
    QCOMPARE(rig.driver->outputBuffers[3][63], 0.0f);
}

// With periods of P frames and blocks of B, n periods need ceil(n * P / B) cycles and leave cycles
// * B - n * P samples over. With no override, a block is as long as the period.
void tst_HxAudioDevice::blockAdapter_data()
{
    QTest::addColumn<int>("driverFrames");
    QTest::addColumn<int>("override");
    QTest::addColumn<QList<int>>("fills");  // leftover samples after each period
    QTest::addColumn<QList<int>>("cycles"); // the cycle counter after each period
    QTest::newRow("noOverride") << 512 << 0 << QList<int>{0, 0} << QList<int>{1, 2};
    QTest::newRow("twoBlocksPerPeriod") << 512 << 256 << QList<int>{0, 0} << QList<int>{2, 4};
    QTest::newRow("oneBlockFeedsFourPeriods")
        << 256 << 1024 << QList<int>{768, 512, 256, 0, 768} << QList<int>{1, 1, 1, 1, 2};
    // In the third period the 64 samples left over plus two blocks of 96 make exactly 256, so two
    // cycles suffice and nothing remains.
    QTest::newRow("blocksStraddlePeriods")
        << 256 << 96 << QList<int>{32, 64, 0} << QList<int>{3, 6, 8};
}

void tst_HxAudioDevice::blockAdapter()
{
    QFETCH(int, driverFrames);
    QFETCH(int, override);
    QFETCH(QList<int>, fills);
    QFETCH(QList<int>, cycles);
    FakeAudio::Config config;
    config.frames = driverFrames;
    Rig rig(config);
    RampProcess ramp;
    rig.outputBus("Stereo")->addSource(&ramp);
    if (override > 0)
        rig.system->setBlockSizeOverride(override);
    QCOMPARE(rig.device->adapterBlockSize(), override);
    const std::int64_t start = rig.system->cycle();
    for (int period = 0; period < fills.size(); ++period) {
        rig.driver->runDevice();
        QCOMPARE(rig.device->leftoverFill(), fills.at(period));
        QCOMPARE(rig.system->cycle() - start, std::int64_t(cycles.at(period)));
        // The stream plays on without a gap or a repeat.
        for (int i = 0; i < driverFrames; i += 17) {
            // A ramp sample's value is its position in the stream: in period 2 of 256 frames,
            // index 17 must read 2 * 256 + 17 = 529.
            QCOMPARE(rig.driver->outputBuffers[0][size_t(i)], float(period * driverFrames + i));
            QCOMPARE(rig.driver->outputBuffers[1][size_t(i)], float(period * driverFrames + i));
        }
    }
}

void tst_HxAudioDevice::inputBusCopiesDriverInputs()
{
    Rig rig;
    HxBus *bus = rig.device->busForInputPort(QStringLiteral("Stereo"));
    QVERIFY(bus);
    // The second request finds the same bus, and the log below shows each input switched on once.
    QCOMPARE(rig.device->busForInputPort(QStringLiteral("Stereo")), bus);
    QCOMPARE(QString::fromStdString(bus->label()), QStringLiteral("Input: Stereo"));
    QCOMPARE(bus->portName(true), QStringLiteral("Software Clock: Stereo"));
    QCOMPARE(rig.driver->activations, (QStringList{"in0:1", "in1:1"}));
    auto *input = static_cast<HxAudioBus *>(bus);
    QCOMPARE(input->busType(), int(HxAudioBuffer::Stereo));
    // Opposite signs on the two inputs make swapped channels show up.
    for (int i = 0; i < 64; ++i) {
        rig.driver->inputBuffers[0][size_t(i)] = float(i);
        rig.driver->inputBuffers[1][size_t(i)] = float(-i);
    }
    // Pulled through an output bus, as a monitor would be.
    rig.outputBus("Stereo")->addSource(input);
    rig.driver->runDevice();
    QCOMPARE(rig.driver->outputBuffers[0][63], 63.0f);
    QCOMPARE(rig.driver->outputBuffers[1][63], -63.0f);

    HxBusNode *port = rig.device->findPort(QStringLiteral("Stereo"), HxBusNode::Output);
    QVERIFY(!rig.device->pinBuffer(port->pins().first()));

    // The pointer turns null when the bus is deleted. The bus is still a source of the output bus
    // at that moment, so its deletion has to undo that link too.
    QPointer<HxBus> watch(bus);
    rig.driver->activations.clear();
    rig.devices.releaseBus(bus);
    QCOMPARE(rig.driver->activations, (QStringList{"in0:0", "in1:0"}));
    QVERIFY(watch.isNull());
    QVERIFY(rig.device->inputBuses().isEmpty());
}

void tst_HxAudioDevice::driverThatCannotRestartOutlivesTheCall_data()
{
    QTest::addColumn<bool>("release");
    QTest::newRow("busMade") << false;
    QTest::newRow("busReleased") << true;
}

void tst_HxAudioDevice::driverThatCannotRestartOutlivesTheCall()
{
    // Switching a port's channels restarts the driver; one that cannot be set up again
    // (its server has gone) is given up while the device is still inside that call.
    QFETCH(bool, release);
    HxPlatform::setDriverSettleMs(0);
    AsioRig rig;
    QVERIFY(rig.system->setDriverName(QStringLiteral("Dev")));
    HxAudioDevice *device = rig.system->audioDevice();
    QVERIFY(device);
    HxBus *bus = nullptr;
    // The bus to release has to be made while the script still lets the driver start.
    if (release) {
        bus = device->busForOutputPort(QStringLiteral("Stereo 3+4"));
        QVERIFY(bus);
    }
    rig.script->createBuffersResult = HxDriverResult::Malfunction;
    // Making the bus answers non-null even though the driver is lost inside the call. The result
    // is checked and then dropped, as the device is on its way out.
    if (release)
        device->releaseBus(bus);
    else
        QVERIFY(device->busForOutputPort(QStringLiteral("Stereo 3+4")));
    QVERIFY(!rig.system->hasDriver());
    // Nobody finds the device any more, though it is deleted only once the call returned.
    QVERIFY(!rig.system->audioDevice());
    // From here on device and bus may dangle, so the questions go to the system and the device
    // list.
    QCoreApplication::processEvents();
    QVERIFY(!rig.system->audioDevice());
    QVERIFY(!rig.devices.findDevice(1, QStringLiteral("AUDIO"), {}));
    QVERIFY(rig.system->driver()->driverName().isEmpty());
}

QTEST_GUILESS_MAIN(tst_HxAudioDevice)
#include "tst_hxaudiodevice.moc"
