/*
 * Tests the registry of media devices, the ports and pins of each device, and the links from ports
 * to buses. Two kinds of device are used: a real audio device built on a scripted driver, which
 * shows how channels turn into ports, and plain devices filled by hand, which show the lookup,
 * naming and removal rules. Port lists are turned into strings, so one comparison covers names,
 * pins and order. Full port names have the form "device: port", and many of the rules tested here
 * depend on that separator.
 */
#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiodevice.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/graph/hxaudioprocess.h"
#include "audio/graph/hxbus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevice.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/graph/hxpinnode.h"
#include "platform/hxaudiodriver.h"
#include "tests/shared/driverrig.h"

#include <QMenu>
#include <QTest>

namespace {

// Channel names for the scripted driver; mid() cuts the list to the channel count, so a rig has
// names for at most four channels each way.
const QStringList Letters{"A", "B", "C", "D"};

// The audio system on the driver host, with one scripted driver named "Dev".
struct AsioRig
{
    // Runs the whole path from driver to device: script a driver, build the system with a factory
    // that makes an HxAsio on it, choose the driver by name, then fetch the device whose ports the
    // tests read.
    AsioRig(int inputs, int outputs)
    {
        // The channel counts and names are filled in before setDriverName() chooses the driver, so
        // that the ports can be built from them.
        auto script = drivers.add(QStringLiteral("Dev"));
        script->inputs = inputs;
        script->outputs = outputs;
        script->inputNames = Letters.mid(0, inputs);
        script->outputNames = Letters.mid(0, outputs);
        // The factory captures this, so the rig must stay at its address for as long as the system
        // may call it.
        system = std::make_unique<HxAudioSys>(
            nullptr, false, [this](IAudioClient *client, HxObject *owner) {
                return std::make_unique<HxAsio>(client, owner, drivers.list());
            });
        // A failure here returns from the constructor only, not from the test. device then stays
        // null, which is why inputPorts() and outputPorts() check it first.
        QVERIFY(system->setDriverName(QStringLiteral("Dev")));
        device = system->audioDevice();
    }
    // Members are destroyed in reverse order, so the system goes before the registry and the
    // driver host it works with. device is only borrowed from the system.
    DriverRig drivers;
    HxMediaDevices devices;
    std::unique_ptr<HxAudioSys> system;
    HxAudioDevice *device = nullptr;
};

// Gives "name|text|pins", each pin as label[channel]name. A mono input reads "A|AUDIO|In 1 -
// A[0]A": the label counts from 1, the channel from 0.
QString describe(const HxBusNode *port)
{
    QStringList pins;
    for (const HxPinNode *pin : port->pins())
        pins << QStringLiteral("%1[%2]%3").arg(pin->label()).arg(pin->channel()).arg(pin->name());
    return port->name() + QLatin1Char('|') + port->text() + QLatin1Char('|') + pins.join(',');
}

// Keeps the order in which the device holds its ports, so the comparisons check the order as well.
QStringList describePorts(const HxMediaDevice *device, int direction)
{
    QStringList ports;
    for (const HxBusNode *port : device->ports()) {
        if (port->direction() == direction)
            ports << describe(port);
    }
    return ports;
}

// A device without a driver, for the registry's own rules.
struct PlainDevice : HxMediaDevice
{
    // Type 1 is what the audio lookups in these tests ask for. The using declaration below lets
    // tests call setText() directly.
    PlainDevice(const QString &name, int type = 1)
        : HxMediaDevice(name, type)
    {}
    using HxMediaDevice::setText;
};

} // namespace

class tst_HxMediaDevices : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so every rig is built with a settle time of
    // 0 ms.
    void initTestCase() { HxPlatform::setDriverSettleMs(0); }
    void inputPorts_data();
    void inputPorts();
    void outputPorts_data();
    void outputPorts();
    void stripDeviceName_data();
    void stripDeviceName();
    void deviceForPortNameMatchesTheStartOnly();
    void registryLookups();
    void menusListThePorts();
    void relinkingReleasesTheOldBus();
    void portNamesOfAllDevices_data();
    void portNamesOfAllDevices();
    void pinsAreRemovedByLabel();
    void devicesOfType_data();
    void devicesOfType();
    void portsAreRemovedByDirection_data();
    void portsAreRemovedByDirection();
};

void tst_HxMediaDevices::inputPorts_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QStringList>("ports");
    // A single input has no partner, so there is no stereo port.
    QTest::newRow("one") << 1 << QStringList{"A|AUDIO|In 1 - A[0]A"};
    // The stereo port stands before the two mono ports of its pair and shares their channels 0 and
    // 1.
    QTest::newRow("two") << 2
                         << QStringList{"Stereo|AUDIO|Left[0]A,Right[1]B", "A|AUDIO|In 1 - A[0]A",
                                        "B|AUDIO|In 2 - B[1]B"};
    QTest::newRow("threeLeavesTheThirdMono")
        << 3
        << QStringList{"Stereo|AUDIO|Left[0]A,Right[1]B", "A|AUDIO|In 1 - A[0]A",
                       "B|AUDIO|In 2 - B[1]B", "C|AUDIO|In 3 - C[2]C"};
    // With two full pairs the stereo names carry their channel numbers; a lone pair is just
    // "Stereo".
    QTest::newRow("fourNumbersThePairs") << 4 << QStringList{"Stereo 1+2|AUDIO|Left[0]A,Right[1]B",
                                                             "A|AUDIO|In 1 - A[0]A",
                                                             "B|AUDIO|In 2 - B[1]B",
                                                             "Stereo 3+4|AUDIO|Left[2]C,Right[3]D",
                                                             "C|AUDIO|In 3 - C[2]C",
                                                             "D|AUDIO|In 4 - D[3]D"};
}

void tst_HxMediaDevices::inputPorts()
{
    QFETCH(int, inputs);
    QFETCH(QStringList, ports);
    // The two outputs are there only to complete the driver; describePorts() filters them out.
    AsioRig rig(inputs, 2);
    QVERIFY(rig.device);
    QCOMPARE(describePorts(rig.device, HxBusNode::Input), ports);
}

void tst_HxMediaDevices::outputPorts_data()
{
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QStringList>("ports");
    const QString stereo = "Stereo|AUDIO|Left[0]A,Right[1]B";
    // Unlike the inputs, mono outputs have an empty text, and their pin is named "Mono" instead of
    // after the channel.
    QTest::newRow("two") << 2 << QStringList{stereo, "A||Out 1 - A[0]Mono", "B||Out 2 - B[1]Mono"};
    // An odd last output still gets a stereo port, where an odd input does not. Its right pin
    // points at channel 3, which has no name, so nothing follows the brackets. The first pair
    // keeps the plain name "Stereo" even when a second pair follows.
    QTest::newRow("three") << 3
                           << QStringList{stereo, "A||Out 1 - A[0]Mono", "B||Out 2 - B[1]Mono",
                                          "Stereo 3+4|AUDIO|Left[2]C,Right[3]",
                                          "C||Out 3 - C[2]Mono"};
    QTest::newRow("four") << 4
                          << QStringList{stereo,
                                         "A||Out 1 - A[0]Mono",
                                         "B||Out 2 - B[1]Mono",
                                         "Stereo 3+4|AUDIO|Left[2]C,Right[3]D",
                                         "C||Out 3 - C[2]Mono",
                                         "D||Out 4 - D[3]Mono"};
}

void tst_HxMediaDevices::outputPorts()
{
    QFETCH(int, outputs);
    QFETCH(QStringList, ports);
    AsioRig rig(2, outputs);
    QVERIFY(rig.device);
    QCOMPARE(describePorts(rig.device, HxBusNode::Output), ports);
    // The registry puts the device name and ": " in front of the port name.
    QCOMPARE(rig.devices.allOutputPortNames(1, {}).first(), QStringLiteral("Dev: Stereo"));
}

void tst_HxMediaDevices::stripDeviceName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("fullName") << "Dev: Stereo"
                              << "Stereo";
    // Only the part up to the first separator is cut, so a port name may contain ": " itself.
    QTest::newRow("onlyFirstSeparator") << "Dev: a: b"
                                        << "a: b";
    // With nothing before the separator there is no device name to strip, and the text stays
    // whole.
    QTest::newRow("separatorAtStart") << ": Stereo"
                                      << ": Stereo";
    QTest::newRow("noSeparator") << "Stereo"
                                 << "Stereo";
    // The separator is the colon together with the blank; a colon alone is part of the name.
    QTest::newRow("colonWithoutBlank") << "In:1"
                                       << "In:1";
}

void tst_HxMediaDevices::stripDeviceName()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    // No device is registered, so the stripping goes by the text alone.
    HxMediaDevices devices;
    QCOMPARE(devices.stripDeviceName(text), stripped);
}

void tst_HxMediaDevices::deviceForPortNameMatchesTheStartOnly()
{
    HxMediaDevices devices;
    // "De" is the beginning of "Dev" and is registered first, so comparing bare name beginnings
    // would find the wrong device. The third one shares the name "Dev" but has type 3.
    PlainDevice de(QStringLiteral("De")), dev(QStringLiteral("Dev")), video("Dev", 3);
    devices.addDevice(&de);
    devices.addDevice(&video);
    devices.addDevice(&dev);
    QCOMPARE(devices.deviceForPortName(QStringLiteral("Dev: Stereo"), 1), &dev);
    // The device name alone, without separator and port, is accepted too.
    QCOMPARE(devices.deviceForPortName(QStringLiteral("Dev"), 1), &dev);
    QCOMPARE(devices.deviceForPortName(QStringLiteral("Dev: Stereo"), 3), &video);
    // "De: " inside the text is not a match: only the start counts.
    QCOMPARE(devices.deviceForPortName(QStringLiteral("Other: De: x"), 1), nullptr);
    QCOMPARE(devices.deviceForPortName(QStringLiteral("De: x"), 1), &de);
}

void tst_HxMediaDevices::registryLookups()
{
    HxMediaDevices devices;
    // Constructing a registry makes it the one that instance() returns.
    QCOMPARE(HxMediaDevices::instance(), &devices);
    PlainDevice first(QStringLiteral("One")), second(QStringLiteral("Two"));
    second.setText(QStringLiteral("AUDIO"));
    first.addPort(QStringLiteral("Out"), HxBusNode::Output);
    second.addPort(QStringLiteral("Out"), HxBusNode::Output);
    devices.addDevice(&first);
    // Adding a device a second time changes nothing, so two entries remain after three calls.
    devices.addDevice(&first);
    devices.addDevice(&second);
    QCOMPARE(devices.devices().size(), 2);
    // The first device has no text, so the search passes over it although its type fits.
    QCOMPARE(devices.findDevice(1, QStringLiteral("AUDIO"), {}), &second);
    // Excluded devices are given by name, and with "Two" out no device with this text is left.
    QCOMPARE(devices.findDevice(1, QStringLiteral("AUDIO"), {"Two"}), nullptr);
    QCOMPARE(devices.deviceNames(1, {"One"}), QStringList{"Two"});
    // The result is the device, not the port. Both devices have a port "Out", and here the one
    // added later is returned.
    QCOMPARE(devices.findPortByName(QStringLiteral("Out"), 1), &second);
    QCOMPARE(devices.firstDeviceOfType(1), &first);
    QCOMPARE(devices.allOutputPortNames(1, {}), (QStringList{"One: Out", "Two: Out"}));
    // The colon becomes a blank and the length stays the same, so the result no longer contains
    // the ": " separator.
    QCOMPARE(first.sanitizeName(QStringLiteral("In: 1")), QStringLiteral("In  1"));
    QVERIFY(!devices.outputBusForPort(1, QStringLiteral("One: Out"))); // plain devices make none
    devices.removeDevice(&first);
    QCOMPARE(devices.devices(), QList<HxMediaDevice *>{&second});
}

void tst_HxMediaDevices::menusListThePorts()
{
    {
        HxMediaDevices empty;
        // With nothing to list the result is null instead of an empty menu, so callers have to
        // check it before use.
        QVERIFY(!empty.outputPortMenu(1, nullptr, {}, QString()));
        QVERIFY(!empty.inputPortMenu(1, nullptr, {}, QString()));
    }
    AsioRig rig(2, 2);
    // The menu has no parent, so the caller owns it. The last argument names the port to be shown
    // as the current one.
    std::unique_ptr<QMenu> inputs(rig.devices.inputPortMenu(1, nullptr, {}, "Dev: A"));
    QVERIFY(inputs);
    // Every input port has the text "AUDIO": one sub-menu titled with the device.
    QCOMPARE(inputs->actions().size(), 1);
    QMenu *sub = inputs->actions().first()->menu();
    QVERIFY(sub);
    QCOMPARE(sub->title(), QStringLiteral("Dev"));
    QStringList titles;
    QAction *checked = nullptr;
    for (QAction *action : sub->actions()) {
        titles << action->text();
        if (action->text() == QStringLiteral("Dev: A"))
            checked = action;
    }
    QCOMPARE(titles, (QStringList{"Dev: Stereo", "Dev: A", "Dev: B"}));
    QVERIFY(checked);
    // The current port is marked by its icon: "Dev: A" must differ from the first entry, "Dev:
    // Stereo", which is not current.
    QVERIFY(checked->icon().cacheKey() != sub->actions().first()->icon().cacheKey());

    std::unique_ptr<QMenu> outputs(rig.devices.outputPortMenu(1, nullptr, {}, "Dev: Stereo"));
    QVERIFY(outputs);
    titles.clear();
    // The output entries stand directly in the menu without a sub-menu; here the stereo port has
    // the text "AUDIO" and the mono ports have none.
    for (QAction *action : outputs->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"Dev: Stereo", "Dev: A", "Dev: B"}));
    // Excluding the only device leaves no entries, which gives null again.
    QVERIFY(!rig.devices.outputPortMenu(1, nullptr, {"Dev"}, QString()));

    // The chosen entry's bus, as the menus hand it back.
    HxBus *bus = rig.devices.outputBusForPort(1, QStringLiteral("Dev: Stereo"));
    QVERIFY(bus);
    // The cast gives both sides the same pointer type, as QCOMPARE requires.
    QCOMPARE(bus->device(), static_cast<HxMediaDevice *>(rig.device));
    QCOMPARE(bus->portName(true), QStringLiteral("Dev: Stereo"));
    // An unknown device name gives no bus; there is no fallback to another device with a "Stereo"
    // port.
    QVERIFY(!rig.devices.outputBusForPort(1, QStringLiteral("Other: Stereo")));
}

void tst_HxMediaDevices::relinkingReleasesTheOldBus()
{
    HxBusNode port(QStringLiteral("Stereo"), HxBusNode::Output);
    // A new bus starts with one reference, which belongs to its creator; setBus() adds one for the
    // port, hence the count of 2.
    auto *first = new HxBus(nullptr);
    auto *second = new HxBus(nullptr);
    port.setBus(first);
    QCOMPARE(first->refCount(), 2);
    port.setBus(second);
    // Relinking gives up only the port's reference; the creator's own still keeps the bus valid
    // for this check.
    QCOMPARE(first->refCount(), 1);
    QCOMPARE(second->refCount(), 2);
    QCOMPARE(port.bus(), second);
    // This was the last reference to the first bus, so the pointer must not be used from here on.
    first->release();
    second->release(); // the port's reference keeps it
    QCOMPARE(port.bus(), second);
    // Drops the only reference left on the second bus, so that pointer is finished as well.
    port.clearBus();
    QVERIFY(!port.bus());
}

void tst_HxMediaDevices::portNamesOfAllDevices_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("outputs");
    QTest::newRow("allAudio") << 1 << QStringList()
                              << QStringList{"One: In 1", "One: In 2", "Two: In"}
                              << QStringList{"One: Out", "Two: Out"};
    // Excluding a device by name removes both its inputs and its outputs from the lists.
    QTest::newRow("oneExcluded") << 1 << QStringList{"One"} << QStringList{"Two: In"}
                                 << QStringList{"Two: Out"};
    // The camera has an input but no output, so its output list is empty although the type exists.
    QTest::newRow("otherType") << 2 << QStringList() << QStringList{"Cam: In"} << QStringList();
    QTest::newRow("noDeviceOfType") << 5 << QStringList() << QStringList() << QStringList();
}

void tst_HxMediaDevices::portNamesOfAllDevices()
{
    QFETCH(int, type);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    HxMediaDevices devices;
    PlainDevice first(QStringLiteral("One")), second(QStringLiteral("Two"));
    PlainDevice camera(QStringLiteral("Cam"), 2);
    first.addPort(QStringLiteral("In 1"), HxBusNode::Input);
    first.addPort(QStringLiteral("Out"), HxBusNode::Output);
    // Added after an output on purpose: the input list has to skip that output and still keep the
    // order of adding.
    first.addPort(QStringLiteral("In 2"), HxBusNode::Input);
    second.addPort(QStringLiteral("In"), HxBusNode::Input);
    second.addPort(QStringLiteral("Out"), HxBusNode::Output);
    camera.addPort(QStringLiteral("In"), HxBusNode::Input);
    devices.addDevice(&first);
    // Registered between the two audio devices, so the type filter has to pass over it in the
    // middle of the list.
    devices.addDevice(&camera);
    devices.addDevice(&second);
    QCOMPARE(devices.allInputPortNames(type, excluded), inputs);
    QCOMPARE(devices.allOutputPortNames(type, excluded), outputs);
    // The exclusions passed to a call apply to that call only and are not stored in the registry.
    QCOMPARE(devices.excludedNames(), QStringList());
}

void tst_HxMediaDevices::pinsAreRemovedByLabel()
{
    HxBusNode port(QStringLiteral("In"), HxBusNode::Input);
    HxPinNode *left = port.addPin(QStringLiteral("L"), 0);
    port.addPin(QStringLiteral("R"), 1);
    port.addPin(QStringLiteral("L"), 2);
    // Removing a label that no pin has does nothing, and all three pins stay.
    port.removePin(QStringLiteral("X"));
    QCOMPARE(port.pins().size(), 3);
    // Only the first pin with the label goes.
    port.removePin(QStringLiteral("L"));
    QCOMPARE(port.pins().size(), 2);
    // left serves only as an address here and is not followed, since its pin has been removed.
    QVERIFY(!port.pins().contains(left));
    QCOMPARE(port.pins().at(0)->label(), QStringLiteral("R"));
    // The remaining pins are not renumbered: the one with index 2 now stands at position 1.
    QCOMPARE(port.pins().at(1)->index(), 2);
    // addPin() is given no direction; the pin reports that of its port.
    QCOMPARE(port.pins().at(1)->direction(), int(HxBusNode::Input));
    // Removes exactly the given pin, whereas removePin() goes by the label.
    port.deletePin(port.pins().at(0));
    QCOMPARE(port.pins().size(), 1);
}

void tst_HxMediaDevices::devicesOfType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("found");
    // An empty text means no filter, so "One", which has no text at all, is found too.
    QTest::newRow("any text") << 1 << QString() << QStringList()
                              << QStringList{"One", "Two", "Three"};
    QTest::newRow("text") << 1 << QStringLiteral("AUDIO") << QStringList()
                          << QStringList{"Two", "Three"};
    QTest::newRow("text is case-sensitive")
        << 1 << QStringLiteral("audio") << QStringList() << QStringList();
    QTest::newRow("excluded") << 1 << QStringLiteral("AUDIO") << QStringList{"Two"}
                              << QStringList{"Three"};
    // "one" does not exclude "One", so the exclusion list needs the exact spelling.
    QTest::newRow("excluded is case-sensitive")
        << 1 << QString() << QStringList{"one"} << QStringList{"One", "Two", "Three"};
    QTest::newRow("other type") << 3 << QString() << QStringList() << QStringList{"Camera"};
    QTest::newRow("no such type") << 2 << QString() << QStringList() << QStringList();
}

void tst_HxMediaDevices::devicesOfType()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, found);
    HxMediaDevices devices;
    PlainDevice one(QStringLiteral("One")), two(QStringLiteral("Two")),
        camera(QStringLiteral("Camera"), 3), three(QStringLiteral("Three"));
    two.setText(QStringLiteral("AUDIO"));
    // The camera has the same text as the audio devices, so only its type keeps it out of the type
    // 1 results.
    camera.setText(QStringLiteral("AUDIO"));
    three.setText(QStringLiteral("AUDIO"));
    // The order of registration is the order expected in the results.
    for (PlainDevice *device : {&one, &two, &camera, &three})
        devices.addDevice(device);
    QStringList names;
    for (const HxMediaDevice *device : devices.devicesOfType(type, text, excluded))
        names << device->deviceName();
    QCOMPARE(names, found);
}

void tst_HxMediaDevices::portsAreRemovedByDirection_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("outputs");
    QTest::newRow("inputs") << int(HxBusNode::Input) << QStringList()
                            << QStringList{"Out 1", "Out 2"};
    QTest::newRow("outputs") << int(HxBusNode::Output) << QStringList{"In 1", "In 2"}
                             << QStringList();
    // Direction 0 stands for both directions, so every port goes.
    QTest::newRow("all") << 0 << QStringList() << QStringList();
}

void tst_HxMediaDevices::portsAreRemovedByDirection()
{
    QFETCH(int, direction);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    PlainDevice device(QStringLiteral("One"));
    device.setDeviceName(QStringLiteral("Renamed"));
    QCOMPARE(device.deviceName(), QStringLiteral("Renamed"));
    device.addPort(QStringLiteral("In 1"), HxBusNode::Input);
    device.addPort(QStringLiteral("Out 1"), HxBusNode::Output);
    // Placed between other ports, so that its removal has to leave the neighbours on both sides
    // and their order intact.
    HxBusNode *gone = device.addPort(QStringLiteral("In 3"), HxBusNode::Input);
    device.addPort(QStringLiteral("In 2"), HxBusNode::Input);
    device.addPort(QStringLiteral("Out 2"), HxBusNode::Output);
    device.removePort(gone); // deleted: ASan sees a second delete or a later use
    QCOMPARE(device.ports().size(), 4);
    // Direction 0 searches inputs and outputs alike, so the port is gone from both.
    QVERIFY(!device.findPort(QStringLiteral("In 3"), 0));
    device.removePorts(direction);
    QCOMPARE(device.inputPortNames(), inputs);
    QCOMPARE(device.outputPortNames(), outputs);
    // The name lists cover one direction each; the total shows that no other port is left over.
    QCOMPARE(device.ports().size(), inputs.size() + outputs.size());
}

// The menu test creates QMenu widgets, which need the full application object that this macro sets
// up.
QTEST_MAIN(tst_HxMediaDevices)
#include "tst_hxmediadevices.moc"
