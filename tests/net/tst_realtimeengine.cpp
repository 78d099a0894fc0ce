#include "audio/driver/hxasio.h"
#include "audio/driver/hxaudiosys.h"
#include "audio/effects/hxfreeverb.h"
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudioprocess.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/mixer/hxaudiomixer.h"
#include "audio/mixer/hxaudiosoloserver.h"
#include "audio/mixer/hxmetronome.h"
#include "audio/transport/hxclock.h"
#include "audio/transport/hxtransport.h"
#include "audio/transport/transporttimeinfo.h"
#include "core/qguivalue.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/audiopacket.h"
#include "platform/hxrealtime.h"
#include "platform/hxsoftwareclockdriver.h"
#include "tests/realtime/realtimecheck.h"
#include "tests/shared/driverrig.h"
#include "tests/shared/mediasinkfake.h"
#include "tests/shared/mediasocketfakes.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int Frames = 64;
constexpr double Rate = 48000.0;
// About four seconds of periods.
constexpr int RunPeriods = int(4 * Rate / Frames);

// The performer's side of a period: a tone is sent through the transmitter, the studio's
// audio is taken from the time buffer and through the receiving media socket, and all of it
// goes to the output.
class PeriodTap : public HxAudioProcess
{
public:
    PeriodTap(HxAudioTransmit *transmit, HxAudioTimeBuffer *timeBuffer, HxSyncMediaSocket *studio)
        : m_transmit(transmit)
        , m_timeBuffer(timeBuffer)
        , m_studio(studio)
        , m_studioLeft(std::size_t(Frames))
        , m_studioRight(std::size_t(Frames))
    {
        setBusType(HxAudioBuffer::Stereo);
    }

    bool process() override
    {
        if (!beginProcess())
            return hasOutput();
        HxAudioBuffer *out = outputBuffer();
        const int frames = out->frameCount();
        float *planes[2] = {out->channel(0), out->channel(1)};
        if (frames <= 0 || !planes[0] || !planes[1]) {
            endProcess(false);
            return false;
        }
        for (int i = 0; i < frames; ++i)
            planes[0][i] = planes[1][i] = float(0.1 * std::sin(0.05 * double(m_phase++)));
        m_transmit->pushAudio(planes, 2, frames, -1, -1);
        TransportTimeInfo info = HxTransport::instance()->fillTimeInfo();
        int channels = 2;
        m_timeBuffer->read(&info, planes, &channels, frames);
        if (std::size_t(frames) <= m_studioLeft.size()) {
            float *studio[2] = {m_studioLeft.data(), m_studioRight.data()};
            int studioChannels = 2;
            m_studio->readStudioAudio(studio, 2, std::int64_t(info.samplePosition), frames,
                                      &studioChannels);
            bool heard = false;
            for (int i = 0; i < frames; ++i) {
                heard = heard || studio[0][i] != 0.0f;
                planes[0][i] += studio[0][i];
                planes[1][i] += studio[1][i];
            }
            if (heard)
                studioHeard.fetch_add(1);
        }
        periods.fetch_add(1);
        endProcess(true);
        return true;
    }

    std::atomic<int> periods{0};
    std::atomic<int> studioHeard{0};

private:
    HxAudioTransmit *m_transmit;
    HxAudioTimeBuffer *m_timeBuffer;
    HxSyncMediaSocket *m_studio;
    std::vector<float> m_studioLeft, m_studioRight;
    std::int64_t m_phase = 0;
};

// The socket thread's side: decoded runs of the studio's audio, at about the stream's pace,
// into the performer's time buffer and, as its decoder hands them on, the media socket's.
class SocketWriter
{
public:
    SocketWriter(HxAudioTimeBuffer *buffer, HxSyncMediaSocket *studio)
        : m_thread([this, buffer, studio] { run(buffer, studio); })
    {}
    ~SocketWriter()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    void run(HxAudioTimeBuffer *buffer, HxSyncMediaSocket *studio)
    {
        constexpr int Run = 256;
        std::vector<float> left(Run, 0.05f), right(Run, -0.05f);
        float *planes[2] = {left.data(), right.data()};
        std::uint32_t position = 0;
        AudioPacket header;
        header.sampleRate = quint32(Rate);
        while (!m_stop.load()) {
            header.referencePosition = position;
            header.referenceCounter = position;
            buffer->takeStreamHeader(header);
            buffer->write(planes, 2, Run, position);
            studio->audioTimeBuffer()->takeStreamHeader(header);
            studio->audioDecoded(planes, 2, Run, position);
            position += Run;
            std::this_thread::sleep_for(std::chrono::microseconds(5000));
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Engine
{
    Engine()
    {
        rig.add(QStringLiteral("Scripted"));
        const QUuid id = QUuid::createUuid();
        rig.registry.setValue(HxRegistry::Root::LocalMachine, DriverRig::driversKey("Clock"),
                              QStringLiteral("clsid"), id.toString());
        rig.registry.setValue(HxRegistry::Root::ClassesRoot,
                              "clsid\\" + id.toString() + "\\InprocServer32", QString(),
                              QCoreApplication::applicationFilePath());
        rig.factory.registerClass(id, [](std::unique_ptr<IHxAudioDriver> *driver) {
            HxSoftwareClockDriver::Config config;
            config.preferredBufferSize = Frames;
            *driver = std::make_unique<HxSoftwareClockDriver>(config);
            return HxDriverResult::Ok;
        });
    }

    // Builds the graph: tone and studio audio, metronome and reverb into the first output.
    bool start()
    {
        system = std::make_unique<HxAudioSys>(
            nullptr, true, [this](IAudioClient *client, HxObject *owner) {
                return std::make_unique<HxAsio>(client, owner, rig.list());
            });
        system->resume();
        if (!system->hasDriver() || system->blockSize() != Frames)
            return false;
        server = std::make_unique<HxAudioSoloServer>();
        mixer = new HxAudioMixer;
        mixer->createDefaultOutputChannel();
        metronome = std::make_unique<HxMetronome>(&transport);
        reverb = std::make_unique<HxFreeverb>();
        // Made after the audio system, which every process joins when it is made.
        studio = std::make_unique<HxSyncMediaSocket>(&studioOwner);
        tap = std::make_unique<PeriodTap>(&transmit, &timeBuffer, studio.get());
        transmit.setAudioFormat(Frames, Rate);
        transmit.setActive(true);
        timeBuffer.setRecordFollow(true);

        system->suspend();
        auto *output = qobject_cast<HxAudioProcess *>(
            devices.outputBusForPort(1, QStringLiteral("Clock: Stereo")));
        if (!output)
            return false;
        reverb->addSource(tap.get());
        output->addSource(reverb.get());
        output->addSource(metronome.get());
        metronome->valueByName(QStringLiteral("Active"))->setValue(1.0);
        system->resume();
        transport.start(0.0);
        return true;
    }

    ~Engine()
    {
        if (system)
            system->suspend();
        transmit.setActive(false);
        tap.reset();
        studio.reset();
        reverb.reset();
        metronome.reset();
        if (mixer)
            mixer->release();
        server.reset();
    }

    DriverRig rig;
    HxTransport transport;
    HxMediaDevices devices;
    std::unique_ptr<HxAudioSys> system;
    std::unique_ptr<HxAudioSoloServer> server;
    HxAudioMixer *mixer = nullptr;
    std::unique_ptr<HxMetronome> metronome;
    MediaSinkFake sink;
    HxAudioTransmit transmit{&sink};
    HxAudioTimeBuffer timeBuffer{Rate, nullptr};
    RecordingOwner studioOwner;
    std::unique_ptr<HxSyncMediaSocket> studio;
    std::unique_ptr<HxFreeverb> reverb;
    std::unique_ptr<PeriodTap> tap;
};

} // namespace

class tst_RealtimeEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HxPlatform::setDriverSettleMs(0);
        QVERIFY(m_settingsDir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                           QStringLiteral("Veltra Orvo Performer"));
        settings.setValue("audio/driver", "Clock");
    }
    void wholeEngineNeverWaitsAllocatesOrSignals();
    void busyNeighboursNeverStallAPeriod();

private:
    QTemporaryDir m_settingsDir;
};

// Several seconds of the whole engine at 64 frames while the GUI thread, the transmit thread
// and a socket thread work beside it: the periods take no blocking lock, allocate and free
// nothing and emit no signal, even while the other threads hold what used to be locks.
void tst_RealtimeEngine::wholeEngineNeverWaitsAllocatesOrSignals()
{
    Engine engine;
    QVERIFY(engine.start());
    const RealtimeCheck::Counts before = RealtimeCheck::counts();
    {
        SocketWriter writer(&engine.timeBuffer, engine.studio.get());
        const int startPeriods = engine.tap->periods.load();
        // The GUI thread moves the transport and rebuilds the transmitter's queue meanwhile:
        // each of these used to hold a lock that the period took.
        // Also until the studio's audio came through the media socket, so its path ran.
        for (int round = 0; engine.tap->periods.load() - startPeriods < RunPeriods
                            || engine.tap->studioHeard.load() == 0;
             ++round) {
            QVERIFY2(round < 6000, "the periods stopped or the studio was never heard");
            engine.transport.setTempo(round % 2 ? 120.0 : 90.0);
            if (round % 50 == 0)
                engine.transmit.setAudioFormat(round % 100 ? Frames : 2 * Frames, Rate);
            if (round % 20 == 0)
                engine.timeBuffer.reset();
            QTest::qWait(10);
        }
    }
    const RealtimeCheck::Counts after = RealtimeCheck::counts();
    engine.system->suspend();
    QCOMPARE(after.blockingLocks - before.blockingLocks, 0L);
    QCOMPARE(after.allocations - before.allocations, 0L);
    QCOMPARE(after.frees - before.frees, 0L);
    QCOMPARE(after.signalEmissions - before.signalEmissions, 0L);
    // The transmitter did send the audio.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.sink.packetsOfType(MediaPacketType::Audio).isEmpty(), 10000);
}

// Each thread that used to share a lock with the period keeps at it, for 100 ms and until
// 20 periods have passed meanwhile: the GUI thread rebuilding the transmitter's queue and
// moving and swapping the transport's clock, a socket thread writing and resetting the time
// buffer. The periods go on through all of it and never enter a blocking lock.
void tst_RealtimeEngine::busyNeighboursNeverStallAPeriod()
{
    HxTransport transport;
    MediaSinkFake sink;
    HxAudioTransmit transmit(&sink);
    transmit.setAudioFormat(Frames, Rate);
    transmit.setActive(true);
    HxAudioTimeBuffer buffer(Rate, nullptr);
    buffer.setPrefill(0.0);
    transport.start(0.0);

    const RealtimeCheck::Counts before = RealtimeCheck::counts();
    std::atomic<bool> stop{false};
    std::atomic<long> periods{0};
    std::thread period([&] {
        std::vector<float> left(Frames, 0.1f), right(Frames, -0.1f);
        float *planes[2] = {left.data(), right.data()};
        while (!stop.load()) {
            const HxRealtime::PeriodScope mark;
            transmit.pushAudio(planes, 2, Frames, -1, -1);
            const TransportTimeInfo info = transport.fillTimeInfo();
            int channels = 2;
            buffer.read(&info, planes, &channels, Frames);
            periods.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto keepBusy = [&periods](const std::function<void(int)> &work) {
        const long start = periods.load();
        QElapsedTimer held;
        held.start();
        int round = 0;
        // A safety bound only: a stalled period would keep the count from moving.
        while ((held.elapsed() < 100 || periods.load() - start < 20) && held.elapsed() < 30000)
            work(round++);
        return periods.load() - start >= 20;
    };

    QVERIFY(keepBusy(
        [&](int round) { transmit.setAudioFormat(round % 2 ? Frames : 2 * Frames, Rate); }));
    QVERIFY(keepBusy([&](int round) {
        transport.setTempo(round % 2 ? 100.0 : 140.0);
        transport.locate(round % 7);
        if (round % 10 == 0)
            transport.setClock(new HxClock);
    }));
    std::atomic<bool> socketDone{false};
    bool socketKept = false;
    std::thread socket([&] {
        std::vector<float> left(256, 0.2f), right(256, -0.2f);
        float *planes[2] = {left.data(), right.data()};
        std::uint32_t position = 0;
        socketKept = keepBusy([&](int round) {
            buffer.write(planes, 2, 256, position);
            position += 256;
            if (round % 5 == 0)
                buffer.reset();
        });
        socketDone.store(true);
    });
    socket.join();
    QVERIFY(socketDone.load() && socketKept);
    stop.store(true);
    period.join();
    transmit.setActive(false);

    const RealtimeCheck::Counts after = RealtimeCheck::counts();
    QCOMPARE(after.blockingLocks - before.blockingLocks, 0L);
    QCOMPARE(after.allocations - before.allocations, 0L);
    QCOMPARE(after.frees - before.frees, 0L);
    QCOMPARE(after.signalEmissions - before.signalEmissions, 0L);
}

QTEST_GUILESS_MAIN(tst_RealtimeEngine)
#include "tst_realtimeengine.moc"
