/*
 * Drives HxAsio over scripted drivers and judges it from three sides: the log each driver keeps of
 * the calls it got, the calls the client recorded, and the state the host reports. All tests but
 * the last script their drivers first and build a Host over them, then load a driver and exercise
 * it. Tests that compare or count entries of one step clear the log or the client's calls just
 * before it, so that the load's own entries do not mix in. The last test uses the plain base
 * class, without a driver.
 */
#include "audio/driver/hxasio.h"
#include "tests/shared/driverrig.h"

#include <QTest>

namespace {

// One driver object over a rig of scripted drivers, as the audio system would hold it.
struct Host
{
    // The initialiser hands out the client's address, so the client must be declared before asio.
    // The same order makes asio go first at the end, while the client it may still call exists.
    explicit Host(DriverRig &rig)
        : asio(&client, nullptr, rig.list())
    {
        // The two refer to each other, and this way back can only be filled in once asio exists.
        client.audio = &asio;
        // Set before a driver is loaded, so that the device made on loading is a ConstantDevice;
        // device() relies on that.
        asio.setDeviceFactory(
            [](HxAbstractAudio *a) { return std::make_unique<ConstantDevice>(a); });
    }
    // The cast is unchecked and holds only because of the factory set in the constructor. Without
    // a loaded driver the result is null, which the tests use to see that the device has gone.
    ConstantDevice *device() const { return static_cast<ConstantDevice *>(asio.deviceProcessor()); }

    RecordingClient client;
    HxAsio asio;
};

} // namespace

class tst_HxAsio : public QObject
{
    Q_OBJECT

private slots:
    // The setting is static, so one call before the first test serves all of them.
    void initTestCase() { HxPlatform::setDriverSettleMs(0); }

    void loadsAndUnloadsInOrder();
    void channelSets_data();
    void channelSets();
    void channelCountsAreClamped();
    void activation_data();
    void activation();
    void failedRecreationUnloadsDriver();
    void failedStartDisposesBuffers();
    void switchWithFailingInitRestoresPrevious();
    void allDriversFailingTellsClient();
    void uncreatableDriverFallsBackToFirstWorking();
    void defaultDriverIsMatchedIgnoringCase();
    void activationKeepsSystemSuspension();
    void ratesAndClockSources();
    void sharedShortNameChosenByIndex();
    void abstractDefaults();
};

void tst_HxAsio::loadsAndUnloadsInOrder()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    Host host(rig);
    QCOMPARE(host.asio.driverNames(), QStringList{QStringLiteral("A")});
    QVERIFY(!host.asio.hasDriver());
    QVERIFY(host.asio.isSuspended());

    // One call does the whole load: it creates and starts the driver, makes the device and lifts
    // the suspension the host began with.
    QVERIFY(host.asio.setDriverIndex(0));
    QVERIFY(host.asio.hasDriver());
    QVERIFY(!host.asio.isSuspended());
    QVERIFY(host.device());
    QCOMPARE(host.asio.bufferSize(), 64);
    QCOMPARE(host.client.calls, QStringList{QStringLiteral("changed:A")});
    const QStringList load = a->log();
    QCOMPARE(load.first(), QStringLiteral("create"));
    QVERIFY(load.indexOf("init") < load.indexOf("createBuffers 64 [out0 out1]"));
    QVERIFY(load.indexOf("createBuffers 64 [out0 out1]") < load.indexOf("start"));
    QVERIFY(host.asio.setDriverIndex(0)); // already loaded: nothing happens
    QCOMPARE(a->created, 1);

    // From here the log holds the unload alone, so it can be compared as a whole list.
    a->clearLog();
    host.asio.unloadDriver();
    // The load undone in reverse: the driver stops before its buffers go, since a running driver
    // may still use them, and it is released last.
    QCOMPARE(a->log(), (QStringList{"stop", "disposeBuffers", "release"}));
    QVERIFY(!host.asio.hasDriver());
    QCOMPARE(host.asio.driverIndex(), -1);
    QVERIFY(!host.device());
    QCOMPARE(host.client.calls.last(), QStringLiteral("aboutToChange"));
}

void tst_HxAsio::channelSets_data()
{
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QStringList>("expected"); // name/first/count/channel names
    // A single output still gives a stereo set of two channels, but with one channel name only.
    // Mono sets carry no channel names, so their text ends in a slash.
    QTest::newRow("oneOutputRefusingSecond") << 1 << QStringList{"Stereo/0/2/Out 1", "Out 1/0/1/"};
    // Pairs start at even channels, counted from 0, and each is followed by its two single
    // channels. The names count from 1: first channel 2 gives "Stereo 3+4".
    QTest::newRow("fourOutputs") << 4
                                 << QStringList{
                                        "Stereo/0/2/Out 1,Out 2",     "Out 1/0/1/", "Out 2/1/1/",
                                        "Stereo 3+4/2/2/Out 3,Out 4", "Out 3/2/1/", "Out 4/3/1/"};
}

void tst_HxAsio::channelSets()
{
    QFETCH(int, outputs);
    QFETCH(QStringList, expected);
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->outputs = outputs;
    // With one output, channel 1 lies past the driver's last, and asking about it fails. With four
    // outputs it exists, so the refusal is taken back.
    a->refusedOutputInfo = {1};
    if (outputs > 1)
        a->refusedOutputInfo.clear();
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    QVERIFY(host.asio.hasDriver());
    QStringList sets;
    for (const ChannelSet &set : host.asio.channelSets()) {
        QCOMPARE(set.direction, int(HxBusNode::Output));
        QCOMPARE(set.kind,
                 set.channelCount == 2 ? QStringLiteral("Stereo") : QStringLiteral("Mono"));
        sets << QStringLiteral("%1/%2/%3/%4")
                    .arg(set.name)
                    .arg(set.firstChannel)
                    .arg(set.channelCount)
                    .arg(set.channelNames.join(','));
    }
    QCOMPARE(sets, expected);
    // Buffers only for outputs the driver has, though both defaults count as active.
    QVERIFY(a->log().contains(outputs == 1 ? "createBuffers 64 [out0]"
                                           : "createBuffers 64 [out0 out1]"));
    // The answer follows what the driver has, not the default: channel 1 is active with four
    // outputs and inactive with one.
    QCOMPARE(host.asio.isOutputChannelActive(1), outputs > 1);
}

void tst_HxAsio::channelCountsAreClamped()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->inputs = 300;
    a->outputs = 1000;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    // 300 inputs and 1000 outputs both come down to 256, so the valid channels are 0 to 255.
    QCOMPARE(host.asio.inputChannelCount(), 256);
    QCOMPARE(host.asio.outputChannelCount(), 256);
    QCOMPARE(host.asio.inputChannelNames().size(), 256);
    // The last valid channel also switches on its partner: 254 and 255 form a pair, as pairs start
    // at even numbers.
    QVERIFY(host.asio.setInputChannelActive(255, true));
    QVERIFY(host.asio.isInputChannelActive(254));
    QVERIFY(host.asio.setInputChannelActive(256, true)); // outside: nothing changes
    QVERIFY(!host.asio.isInputChannelActive(256));
    QVERIFY(host.asio.hasDriver());
}

void tst_HxAsio::activation_data()
{
    // Steps: "i3+" activates input 3, "o0-" deactivates output 0.
    QTest::addColumn<QString>("steps");
    // Counts the times the buffers are made anew after the load. A step that changes no channel
    // costs none: in "i0+ i1+ i0- i1-" the first step already brings input 1 along, so the second
    // is free and the total is 3.
    QTest::addColumn<int>("rebuilds");
    QTest::addColumn<QString>("activeInputs");
    QTest::addColumn<QString>("activeOutputs");
    QTest::newRow("input3AloneActivatesPair") << "i3+" << 1 << "2,3"
                                              << "0,1";
    // With input 3 off, input 2 is still active and its pair is completed again, so input 3 comes
    // back. Both steps rebuild.
    QTest::newRow("deactivatingInput3KeepsPair") << "i3+ i3-" << 2 << "2,3"
                                                 << "0,1";
    QTest::newRow("explicitOnDefaultOutputOnlyTakesOver") << "o0+" << 0 << ""
                                                          << "0,1";
    // Activations add up: two on and one off leave one, so output 0 stays active and nothing is
    // rebuilt.
    QTest::newRow("activeOutputOnlyCounts") << "o0+ o0+ o0-" << 0 << ""
                                            << "0,1";
    // Switching off both default outputs costs a rebuild each, yet both are active at the end: the
    // device is not left without outputs.
    QTest::newRow("lastOutputOffRestoresDefaults") << "o0- o1-" << 2 << ""
                                                   << "0,1";
    // Output 2 brings output 3 along, so the second step finds it active already.
    QTest::newRow("secondPairBuildsOnce") << "o2+ o3+" << 1 << ""
                                          << "0,1,2,3";
    // Once both partners were switched off one after the other, each was brought back by the
    // other's pair completion: the pair stays.
    QTest::newRow("inputPairOnAndOff") << "i0+ i1+ i0- i1-" << 3 << "0,1"
                                       << "0,1";
}

void tst_HxAsio::activation()
{
    QFETCH(QString, steps);
    QFETCH(int, rebuilds);
    QFETCH(QString, activeInputs);
    QFETCH(QString, activeOutputs);
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->inputs = 4;
    a->outputs = 4;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    // Drops the load's own createBuffers, which would otherwise count as a rebuild.
    a->clearLog();
    for (const QString &step : steps.split(' ', Qt::SkipEmptyParts)) {
        const bool input = step.startsWith('i');
        // The number is what stands between the first and last character: "i3+" has size 3, so one
        // character is taken from position 1, giving 3.
        const int channel = step.mid(1, step.size() - 2).toInt();
        const bool on = step.endsWith('+');
        QVERIFY(input ? host.asio.setInputChannelActive(channel, on)
                      : host.asio.setOutputChannelActive(channel, on));
    }
    QCOMPARE(countEntries(a->log(), "createBuffers"), rebuilds);
    // As many sets given back as made: each rebuild returns the set it replaces, and the one from
    // the load makes up for the set still in use.
    QCOMPARE(countEntries(a->log(), "disposeBuffers"), rebuilds);
    auto active = [&](bool input) {
        QStringList list;
        for (int c = 0; c < 4; ++c) {
            if (input ? host.asio.isInputChannelActive(c) : host.asio.isOutputChannelActive(c))
                list << QString::number(c);
        }
        return list.join(',');
    };
    QCOMPARE(active(true), activeInputs);
    QCOMPARE(active(false), activeOutputs);
    QVERIFY(host.asio.hasDriver());
    QVERIFY(!host.asio.isSuspended());
}

void tst_HxAsio::failedRecreationUnloadsDriver()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->inputs = 2;
    a->outputs = 4;
    // The two default outputs use up this limit. Input 0 would bring input 1 along and need four
    // buffers.
    a->maximumBuffers = 2;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));

    // More buffers than the driver grants: left inactive, answer false, driver kept.
    QVERIFY(!host.asio.setInputChannelActive(0, true));
    // The pair is taken back whole, including the partner that was never asked for.
    QVERIFY(!host.asio.isInputChannelActive(0));
    QVERIFY(!host.asio.isInputChannelActive(1));
    QVERIFY(host.asio.hasDriver());
    // Four outputs give two pairs and four single channels. The inactive inputs add no sets,
    // though their names are still listed.
    QCOMPARE(host.asio.channelSets().size(), 6);
    QCOMPARE(host.asio.inputChannelNames().size(), 2);
    // The driver runs again on its former channels, so a refused activation does not silence it.
    QVERIFY(a->live && a->live->isStarted());

    // The retry without the channel fails too: the driver must not pass for loaded.
    a->createBuffersResult = HxDriverResult::Malfunction;
    host.client.calls.clear();
    QVERIFY(!host.asio.setOutputChannelActive(2, true));
    QVERIFY(!host.asio.hasDriver());
    QCOMPARE(host.asio.driverIndex(), -1);
    QVERIFY(!a->live);
    QVERIFY(!host.device());
    QVERIFY(host.asio.isSuspended());
    // The device processor may be the one that asked: it goes, and the client hears of
    // it, once the call has returned.
    QCOMPARE(host.client.calls, QStringList());
    // Delivers the postponed notice. The empty name after "changed:" says that no driver is
    // loaded.
    QCoreApplication::processEvents();
    QCOMPARE(host.client.calls, (QStringList{"aboutToChange", "changed:"}));
}

void tst_HxAsio::failedStartDisposesBuffers()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->startResult = HxDriverResult::Malfunction;
    Host host(rig);
    QVERIFY(!host.asio.setDriverIndex(0));
    QVERIFY(!host.asio.hasDriver());
    const QStringList log = a->log();
    // The buffers were made before the start failed, so they must go back before the driver is
    // released.
    QVERIFY(log.indexOf("start") < log.indexOf("disposeBuffers"));
    QCOMPARE(log.last(), QStringLiteral("release"));
    QCOMPARE(host.asio.driverIndex(), -1);
    QCOMPARE(host.client.calls, QStringList{"changed:"});
}

void tst_HxAsio::switchWithFailingInitRestoresPrevious()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    auto b = rig.add(QStringLiteral("B"));
    b->initResult = false;
    Host host(rig);
    QVERIFY(host.asio.setDriverName(QStringLiteral("A")));
    host.client.calls.clear();
    // The answer concerns the driver asked for: it is false although a driver, the previous one,
    // is loaded afterwards.
    QVERIFY(!host.asio.setDriverIndex(1));
    QVERIFY(host.asio.hasDriver());
    QCOMPARE(host.asio.driverName(), QStringLiteral("A"));
    QVERIFY(!b->live);
    QVERIFY(a->live && a->live->isStarted());
    QVERIFY(!host.asio.isSuspended());
    QCOMPARE(host.client.calls.last(), QStringLiteral("changed:A"));
    QVERIFY(host.device());
}

void tst_HxAsio::allDriversFailingTellsClient()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    auto b = rig.add(QStringLiteral("B"));
    // The two drivers fail at different stages, A when asked for its buffer size and B only once
    // its buffers exist, so both ways of backing out are run.
    a->bufferSizeResult = HxDriverResult::Malfunction;
    b->outputTypes = {HxSampleType::Float64Little}; // no conversion exists for it
    Host host(rig);
    QVERIFY(!host.asio.setDriverIndex(0));
    QVERIFY(!host.asio.setDriverIndex(1));
    QVERIFY(!host.asio.loadFirstWorkingDriver());
    QVERIFY(!host.asio.hasDriver());
    QCOMPARE(host.client.calls.last(), QStringLiteral("changed:"));
    QVERIFY(!a->live && !b->live);
    // The unsupported type failed after the driver made buffers: they went back.
    QVERIFY(countEntries(b->log(), "disposeBuffers") >= 1);
    QVERIFY(host.asio.isSuspended());
}

void tst_HxAsio::uncreatableDriverFallsBackToFirstWorking()
{
    DriverRig rig;
    rig.addFailing(QStringLiteral("Broken"), HxClassFactory::ClassNotRegistered);
    auto good = rig.add(QStringLiteral("Good"));
    Host host(rig);
    // Nothing was loaded before, so there is no driver to go back to and the next working one is
    // taken. The answer is then true, although index 0 itself could not be created.
    QVERIFY(host.asio.setDriverIndex(0));
    QCOMPARE(host.asio.driverName(), QStringLiteral("Good"));
}

void tst_HxAsio::defaultDriverIsMatchedIgnoringCase()
{
    DriverRig rig;
    rig.add(QStringLiteral("Studio Box"));
    rig.add(QStringLiteral("SOFTWARE CLOCK"));
    Host host(rig);
    QVERIFY(host.asio.loadDefaultDriver());
    // The match is the second entry, so simply taking the first driver would not pass.
    QCOMPARE(host.asio.driverIndex(), 1);
}

void tst_HxAsio::activationKeepsSystemSuspension()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->inputs = 2;
    Host host(rig);
    QVERIFY(host.asio.setDriverIndex(0));
    host.asio.setSuspended(true); // the audio system's bracket
    // Activating a channel rebuilds the buffers, which involves a suspension of its own. Ending
    // that must not lift the one set from outside.
    QVERIFY(host.asio.setInputChannelActive(0, true));
    QVERIFY(host.asio.isSuspended());
    // The driver's period still runs while suspended, but it does not reach the device, whose
    // count stays 0 until the suspension is lifted.
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.device()->periods.load(), 0);
    host.asio.setSuspended(false);
    QVERIFY(!host.asio.isSuspended());
    QVERIFY(a->live->runPeriod());
    QCOMPARE(host.device()->periods.load(), 1);
}

void tst_HxAsio::ratesAndClockSources()
{
    DriverRig rig;
    auto a = rig.add(QStringLiteral("A"));
    a->sampleRates = {44100.0, 96000.0};
    a->sampleRate = 44100.0;
    a->clockSources = QStringList{"Internal", "Word Clock"};
    a->currentClockSource = 1;
    a->inputLatency = 12;
    a->outputLatency = 34;
    Host host(rig);
    // Rates and clock sources come from the driver, so both lists are empty until one is loaded.
    QCOMPARE(host.asio.sampleRateCount(), 0);
    QCOMPARE(host.asio.clockSourceCount(), 0);
    QVERIFY(host.asio.setDriverIndex(0));
    QCOMPARE(host.asio.sampleRate(), 44100.0);
    QCOMPARE(host.asio.sampleRateNames(), (QStringList{"44100", "96000"}));
    QCOMPARE(host.asio.sampleRateAt(1), 96000.0);
    // An index past the end gives 0 rather than the last rate.
    QCOMPARE(host.asio.sampleRateAt(2), 0.0);
    QVERIFY(host.asio.setSampleRate(96000.0));
    QCOMPARE(host.asio.sampleRate(), 96000.0);
    QCOMPARE(host.asio.sampleRateIndex(), 1);
    // Refused because the driver offers only 44100 and 96000.
    QVERIFY(!host.asio.setSampleRate(22050.0));
    QCOMPARE(host.asio.clockSourceNames(), (QStringList{"Internal", "Word Clock"}));
    QCOMPARE(host.asio.clockSourceCount(), 2);
    QCOMPARE(host.asio.currentClockSource(), 1);
    a->clearLog();
    QVERIFY(host.asio.setClockSource(0));
    QVERIFY(a->log().contains("setClockSource 0")); // the position, not the record's index
    QVERIFY(!host.asio.setClockSource(2));
    QCOMPARE(host.asio.inputLatency(), 12);
    QCOMPARE(host.asio.outputLatency(), 34);
}

void tst_HxAsio::sharedShortNameChosenByIndex()
{
    DriverRig rig;
    // The two names differ only after 30 equal characters and are shortened to the same text. A
    // lookup by name could not tell them apart, so the index has to decide which one is loaded.
    const QString stem = QString(30, QLatin1Char('x'));
    auto first = rig.add(stem + "-one", QStringLiteral("k1"));
    auto second = rig.add(stem + "-two", QStringLiteral("k2"));
    Host host(rig);
    QCOMPARE(host.asio.driverNames().at(0), host.asio.driverNames().at(1));
    QVERIFY(host.asio.setDriverIndex(1));
    QCOMPARE(host.asio.driverIndex(), 1);
    QVERIFY(second->live && !first->live);
    QVERIFY(host.asio.setDriverIndex(0));
    QCOMPARE(host.asio.driverIndex(), 0);
    QVERIFY(first->live && !second->live);
}

void tst_HxAsio::abstractDefaults()
{
    RecordingClient client;
    // The base class alone has no driver but still answers with defaults, so callers need no
    // special case.
    HxAbstractAudio audio(&client);
    QVERIFY(!audio.hasDriver());
    QCOMPARE(audio.sampleRate(), 48000.0);
    QCOMPARE(audio.bufferSize(), 1024);
    QCOMPARE(audio.sampleRateCount(), 13);
    QCOMPARE(audio.sampleRateNames().first(), QStringLiteral("11025"));
    // 48000, the default rate, is the fifth of the 13 listed; index 12 is the last.
    QCOMPARE(audio.sampleRateIndex(), 4);
    QCOMPARE(audio.sampleRateAt(12), 384000.0);
    // The answer is false because no driver took the rate, yet the value is kept and reported from
    // then on.
    QVERIFY(!audio.setSampleRate(44100.0));
    QCOMPARE(audio.sampleRate(), 44100.0);
    QVERIFY(!audio.loadDefaultDriver());
    QVERIFY(!audio.setDriverIndex(0));
    QVERIFY(audio.driverName().isEmpty());
    QVERIFY(!audio.loadFallbackDriver());
    QVERIFY(!audio.hasControlPanel());
    QVERIFY(!audio.showControlPanel());
    // No implementation offers a separate input driver or a choice of buffer sizes.
    QVERIFY(!audio.hasSeparateInputDriver());
    QVERIFY(audio.inputDriverNames().isEmpty());
    QVERIFY(audio.inputDriverName().isEmpty());
    QCOMPARE(audio.inputDriverIndex(), 0);
    QVERIFY(!audio.setInputDriverIndex(0));
    QVERIFY(!audio.setInputDriverName(QString()));
    QVERIFY(!audio.canSelectBufferSize());
    QVERIFY(audio.bufferSizeNames().isEmpty());
    QCOMPARE(audio.bufferSizeIndex(), 0);
    QVERIFY(!audio.setBufferSizeIndex(0));
    QVERIFY(!audio.setBufferSizeName(QStringLiteral("1024")));
    QVERIFY(!audio.resetBufferSize());
    QVERIFY(audio.bufferSizeName().isEmpty());
    QCOMPARE(audio.bufferSize(), 1024);
    // Without a driver there is nothing to refuse a channel, so any number passes for active and a
    // change is accepted.
    QVERIFY(audio.isOutputChannelActive(7) && audio.setInputChannelActive(3, false));
    QVERIFY(!audio.outputChannelBuffer(0));
    audio.setSuspended(true);
    QVERIFY(audio.isSuspended());
    // Running without a device and while suspended must return at once and leave no period counted
    // as busy.
    audio.runDevice();
    QCOMPARE(audio.busyCount(), 0);
    audio.announceDeviceChange();
    // This is the only call the client ever got: the refused requests above announced nothing.
    QCOMPARE(client.calls, QStringList{"aboutToChange"});
}

QTEST_GUILESS_MAIN(tst_HxAsio)
#include "tst_hxasio.moc"
