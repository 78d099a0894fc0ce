/*
 * Runs HxBaseModules through start-up and shutdown against the fake audio layer and compares the
 * logged calls and progress texts with the expected order. It also checks how the performance
 * displayer turns measured times into a load. The modules, displayer and recorder are reached
 * through static instance() functions, so each test ends what it started before the next begins.
 * init() and cleanup() install and remove the fake around every test and data row.
 */
#include "core/hxbasemodules.h"
#include "core/hxeventrecorder.h"
#include "core/hxperformancedisplayer.h"
#include "core/ihxprogressreceiver.h"
#include "fakeaudiomodules.h"

#include <QTest>

namespace {

// The two lists run in parallel: entry i of both comes from the same call.
class RecordingReceiver : public IHxProgressReceiver
{
public:
    QStringList texts;
    QList<HxObject *> senders;
    void progress(HxObject *sender, const char *text) override
    {
        senders << sender;
        texts << QString::fromLatin1(text);
    }
};

} // namespace

class tst_HxBaseModules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startUpOrderAndTexts();
    void shutdownOrder_data();
    void shutdownOrder();
    void initAndExitAreIdempotent();
    void withoutAudioLayer();
    void displayerLoad_data();
    void displayerLoad();

private:
    FakeAudioModules m_audio;
};

void tst_HxBaseModules::init()
{
    // Clears the log, flags and slots but keeps the address. It releases no objects, so the
    // modules of the test before must be gone by now.
    m_audio = FakeAudioModules();
    HxBaseModules::setAudioModules(&m_audio);
}

void tst_HxBaseModules::cleanup()
{
    // Qt Test calls this after a failed test too, so the global pointer doesn't stay set.
    HxBaseModules::setAudioModules(nullptr);
}

void tst_HxBaseModules::startUpOrderAndTexts()
{
    RecordingReceiver receiver;
    HxObject owner;
    auto *modules = new HxBaseModules(&owner);
    QCOMPARE(HxBaseModules::instance(), modules);
    modules->init(&receiver);

    QCOMPARE(receiver.texts,
             QStringList({"Initialising performance displayer...", "Initialising event recorder...",
                          "Initialising media devices...", "Initialising transport...",
                          "Initialising audio system...", "Initialising audio solo server...",
                          "Initialising audio mixer..."}));
    // The fifth text, the one for the audio system, comes with a null sender; the others name the
    // modules object.
    for (int i = 0; i < receiver.senders.size(); ++i)
        QCOMPARE(receiver.senders[i], i == 4 ? nullptr : static_cast<HxObject *>(modules));
    // Seven texts but five calls: the displayer and the recorder are not made by the audio layer.
    QCOMPARE(m_audio.calls, QStringList({"create media", "create transport", "create audio",
                                         "create solo", "create mixer"}));
    QVERIFY(HxPerformanceDisplayer::instance());
    QCOMPARE(HxEventRecorder::instance()->capacity(), 1024);
    // The recorder gets the owner that was passed in, not the modules object between them.
    QCOMPARE(HxEventRecorder::instance()->rootOwner(), &owner);
    modules->release();
}

void tst_HxBaseModules::shutdownOrder_data()
{
    QTest::addColumn<bool>("writesSettings");
    QTest::newRow("firstInstance") << true;
    QTest::newRow("secondInstanceWritesNothing") << false;
}

void tst_HxBaseModules::shutdownOrder()
{
    QFETCH(bool, writesSettings);
    auto *modules = new HxBaseModules(nullptr);
    modules->setWritesSettings(writesSettings);
    modules->init(nullptr);
    // Drops the start-up entries, so the comparison covers the shutdown alone.
    m_audio.calls.clear();
    // The holder's destructor runs the shutdown.
    QCOMPARE(modules->release(), nullptr);

    // Not the exact reverse of start-up: the transport, created before the audio system, is
    // released before it. Settings are saved while the audio system still exists.
    QStringList expected{"suspend",           "stopTransport", "release mixer", "release solo",
                         "release transport", "save",          "release audio", "release media"};
    // Taking out this one entry also checks that the other steps keep their order.
    if (!writesSettings)
        expected.removeAll(QStringLiteral("save"));
    QCOMPARE(m_audio.calls, expected);
    QVERIFY(!m_audio.anyAlive());
    QCOMPARE(HxBaseModules::instance(), nullptr);
    QCOMPARE(HxPerformanceDisplayer::instance(), nullptr);
    QCOMPARE(HxEventRecorder::instance(), nullptr);
}

void tst_HxBaseModules::initAndExitAreIdempotent()
{
    HxBaseModules modules(nullptr);
    modules.exit(); // before init: nothing to release
    QVERIFY(m_audio.calls.isEmpty());
    modules.init(nullptr);
    // Kept to show that a second init leaves the same displayer in place.
    HxPerformanceDisplayer *displayer = HxPerformanceDisplayer::instance();
    modules.init(nullptr);
    QCOMPARE(HxPerformanceDisplayer::instance(), displayer);
    QCOMPARE(m_audio.calls.count(QStringLiteral("create mixer")), 1);
    modules.exit();
    const int calls = m_audio.calls.size();
    modules.exit();
    QCOMPARE(m_audio.calls.size(), calls);
    QCOMPARE(HxPerformanceDisplayer::instance(), nullptr);
}

void tst_HxBaseModules::withoutAudioLayer()
{
    // Undoes what init() installed for this test.
    HxBaseModules::setAudioModules(nullptr);
    RecordingReceiver receiver;
    HxBaseModules modules(nullptr);
    modules.init(&receiver);
    // The texts are reported even when there is no audio layer to create the modules.
    QCOMPARE(receiver.texts.size(), 7);
    QVERIFY(HxEventRecorder::instance());
    modules.exit();
    QCOMPARE(HxEventRecorder::instance(), nullptr);
}

void tst_HxBaseModules::displayerLoad_data()
{
    QTest::addColumn<double>("cycleShare");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("load");
    QTest::newRow("halfBlock") << 0.5 << 1024 << 48000.0 << 0.5;
    QTest::newRow("overlong") << 1.5 << 1024 << 48000.0 << 1.0;
    QTest::newRow("zeroBlock") << 0.5 << 0 << 48000.0 << 0.0;
    QTest::newRow("zeroRate") << 0.5 << 1024 << 0.0 << 0.0;
}

void tst_HxBaseModules::displayerLoad()
{
    QFETCH(double, cycleShare);
    QFETCH(int, blockSize);
    QFETCH(double, rate);
    QFETCH(double, load);
    HxPerformanceDisplayer displayer(nullptr);
    // Length of one block in nanoseconds, about 21.3 million. It uses fixed numbers, not the
    // row's, so the zero rows still pass a real duration with a block size or rate of 0.
    const double blockNs = 1024 / 48000.0 * 1e9;
    for (int cycle = 1; cycle <= 8; ++cycle) {
        // Half a block, about 10.7 million ns, gives 0.5; one and a half blocks are capped at 1.0.
        displayer.addMeasurement(1000.0, 1000.0 + cycleShare * blockNs, blockSize, rate);
        // The load changes only on every eighth cycle.
        if (cycle < 8)
            QCOMPARE(displayer.load(), 0.0);
    }
    QVERIFY(qAbs(displayer.load() - load) < 1e-9);
}

QTEST_GUILESS_MAIN(tst_HxBaseModules)
#include "tst_hxbasemodules.moc"
