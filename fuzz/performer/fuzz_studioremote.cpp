// The performer's handling of what the studio sets: value messages (choices by id, values
// clamped to their range) reaching the performer process as the media connection hands them
// over, then the process's timer applying them on the GUI thread. The input is a run of
// records, each a control byte and either a value message's id and number or a raw packet.
// After every timer step each value must lie in its own range (the meters within 0..2, the
// menu buttons back at 0, every other value within 0..1) and no menu may have opened on the
// performer's screen; after every slow step each request must have been taken and each choice
// must name an entry of its own list.
//
// The process lives in the engine of the tests (fake driver, mixer, one small camera) and is
// connected once, through a real handshake with a studio fake on loopback, so that its peer
// check lets the studio's packets through. After each input the studio's choices and the
// values are put back as the set-up left them, so that no input depends on those before it,
// and the input returns only once all it made the connection send has left. Everything the
// connection sends must reach the studio's address whole and in order, the first input's
// as any other's: a loss stops the run and says whether the kernel dropped it.
#include "audio/graph/hxmediadevice.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "net/connection/hxaudiotransmit.h"
#include "net/datagram/datagramheader.h"
#include "net/datagram/hxudpserver.h"
#include "net/pictures/hxcamera.h"
#include "net/records/statusreport.h"
#include "net/records/textmessage.h"
#include "net/records/valuemessage.h"
#include "tests/shared/mediasocketfakes.h"
#include "tests/shared/performerrig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int HandshakeMs = 10000;
// How long an input waits for the connection to send what it queued; far more than it takes.
constexpr int SendDrainMs = 10000;
// The text that ends what an input sends: the connection's own keep-alive, which the studio
// ignores.
const QString LastText = QStringLiteral("nop");
// A raw packet is cut to this: a value message is 72 bytes, anything longer only repeats.
constexpr std::size_t MaxRawPacket = 256;
// Asked for the studio's socket while fuzzing: the kernel's default of about 200 KB is filled
// by some 250 small datagrams, which a send thread that ran late can hand over at once while
// the input itself waits for a core. The kernel grants twice what is asked; the most an input
// of libFuzzer's default 4 KB can have the connection send (eight choices before each of some
// thirty slow steps, 64 menus a step) takes about 2 MB of it.
constexpr int EarBufferBytes = 4 * 1024 * 1024;
// Asked while saved regression inputs are replayed (VO_FUZZ_REGRESSIONS set): the kernel
// doubles it to room for about 150 small datagrams, twice what one record can have the
// connection send (every choice at once: 64 menus), fewer than a long input of choices sends
// in all (thirty: 241). Each record's sends are then read to the last before the next record
// runs, so no load can make them pile up, while a rig that stopped reading as the input runs
// loses datagrams on such an input at once, whatever ran before it.
constexpr int ExactEarBufferBytes = 64 * 1024;

[[noreturn]] void fail(const char *what, int id, const QString &found)
{
    std::fprintf(stderr, "fuzz_studioremote: %s (id %d: %s)\n", what, id,
                 found.toLocal8Bit().constData());
    std::abort();
}

// The studio's address once the handshake is done: takes all the connection sends and checks
// that it came whole and in order. Every message the connection sends carries the next id of
// its sequence, cut into fragments at rising offsets, so a message or fragment that never
// came shows as a gap in what follows it, and a lost tail as a last text that does not come.
// A datagram lost here may be the kernel's doing (a full receive buffer) or the connection's;
// the kernel's count of what it dropped on this socket tells the two apart.
class StudioEar
{
public:
    StudioEar() = default;
    ~StudioEar()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StudioEar(const StudioEar &) = delete;
    StudioEar &operator=(const StudioEar &) = delete;

    // Binds 127.0.0.2:port with a receive buffer of the given size: past the kernel's cap
    // where the process may (CAP_NET_ADMIN), else as much of it as the cap allows.
    bool bind(quint16 port, int bytes)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        return ::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
    }

    // Reads every waiting datagram; true when the last text was among them. Stops the run at
    // the first gap in what the connection sent.
    bool drain()
    {
        bool last = false;
        char datagram[DatagramHeader::MaxDatagram];
        for (;;) {
            const ssize_t size = ::recv(m_fd, datagram, sizeof datagram, 0);
            if (size < 0) {
                if (errno == EINTR)
                    continue;
                return last;
            }
            DatagramHeader head;
            if (DatagramHeader::read(datagram, size, &head) != DatagramHeader::Check::Ok)
                fail("the connection sent a datagram with a bad head", -1,
                     QString::number(size) + QStringLiteral(" bytes") + dropsText());
            follow(head);
            last = last
                   || (head.offset == 0 && (head.flags & DatagramHeader::LastFragment)
                       && TextMessage::read(datagram + DatagramHeader::Size,
                                            size - DatagramHeader::Size)
                              == LastText);
        }
    }

    // Waits up to ms for a datagram.
    void waitReadable(int ms) const
    {
        pollfd ready{m_fd, POLLIN, 0};
        ::poll(&ready, 1, ms);
    }

    // What the kernel dropped on this socket since it was bound, as it reports it; -1 when it
    // cannot tell.
    qint64 drops() const
    {
        std::uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof info;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0
            || size <= socklen_t(SK_MEMINFO_DROPS * sizeof(std::uint32_t)))
            return -1;
        return info[SK_MEMINFO_DROPS];
    }

    // "; the kernel dropped N datagrams on the studio's socket (receive buffer B bytes)",
    // so that an abort tells a full socket from a connection that lost what it sent.
    QString dropsText() const
    {
        int buffer = 0;
        socklen_t size = sizeof buffer;
        ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, &size);
        const qint64 dropped = drops();
        return QStringLiteral("; the kernel dropped %1 datagrams on the studio's socket "
                              "(receive buffer %2 bytes)")
            .arg(dropped < 0 ? QStringLiteral("an unknown number of") : QString::number(dropped),
                 QString::number(buffer));
    }

private:
    // Checks that a datagram continues the sequence: the next fragment of the message under
    // way, or the first of the message with the next id.
    void follow(const DatagramHeader &head)
    {
        if (head.offset > 0) {
            if (!m_inMessage || head.id != quint16(m_nextId - 1) || head.offset != m_nextOffset)
                fail("a fragment of a message did not come", head.id,
                     QStringLiteral("offset %1 came after offset %2")
                             .arg(QString::number(head.offset), QString::number(m_nextOffset))
                         + dropsText());
        } else {
            if (m_inMessage)
                fail("the end of a message did not come", quint16(m_nextId - 1),
                     QStringLiteral("only %1 bytes").arg(QString::number(m_nextOffset))
                         + dropsText());
            // A message framed for all ports restarts the sequence at 1 after it.
            if (m_started && head.id != m_nextId && !(head.flags & DatagramHeader::AllPorts))
                fail("messages of the connection did not come", m_nextId,
                     QStringLiteral("id %1 came next").arg(QString::number(head.id)) + dropsText());
            m_started = true;
            m_nextId = (head.flags & DatagramHeader::AllPorts) ? 1 : quint16(head.id + 1);
            m_nextOffset = 0;
        }
        m_nextOffset = quint16(m_nextOffset + head.payloadSize());
        m_inMessage = !(head.flags & DatagramHeader::LastFragment);
    }

    int m_fd = -1;
    bool m_started = false;
    bool m_inMessage = false;
    quint16 m_nextId = 0;
    quint16 m_nextOffset = 0;
};

// The studio sets values and asks for choices; it never works the performer's own buttons,
// so no menu may open here.
class RemoteProcess : public SarvoArtAudioProcess
{
public:
    using SarvoArtAudioProcess::SarvoArtAudioProcess;

protected:
    QAction *execMenu(QMenu *) override { fail("a studio message opened a menu", -1, QString()); }
};

// The range each value must keep whatever the studio sends, told here rather than taken
// from the process, so that a wrong range there shows.
bool isMenuButton(int id)
{
    using namespace ArtistValue;
    static constexpr int Buttons[] = {AudioDevice,   MicInput,      InstrInput,  AudioOutputs,
                                      AudioUpstream, VideoUpstream, VideoDevice, ChannelMode};
    return std::find(std::begin(Buttons), std::end(Buttons), id) != std::end(Buttons);
}

double topOfRange(int id)
{
    if (isMenuButton(id))
        return 0.0;
    if (id >= ArtistValue::ArtistMeter && id <= ArtistValue::ArtistMeterTimeBuffer)
        return double(ArtistTimer::MeterTop);
    return 1.0;
}

template<std::size_t N> bool offers(const int (&table)[N], int kbit)
{
    return std::find(std::begin(table), std::end(table), kbit) != std::end(table);
}

// What the studio may choose, as the process stands.
struct Choices
{
    int driver = -1;
    QString output;
    QString mic;
    QString instrument;
    int mode = 0;
    int audioKbit = 0;
    int videoKbit = 0;
    int videoDevice = 0;

    bool operator!=(const Choices &o) const
    {
        return driver != o.driver || output != o.output || mic != o.mic
               || instrument != o.instrument || mode != o.mode || audioKbit != o.audioKbit
               || videoKbit != o.videoKbit || videoDevice != o.videoDevice;
    }
    QString text() const
    {
        return QStringLiteral("driver %1, output \"%2\", mic \"%3\", instrument \"%4\", mode %5, "
                              "audio %6 kbit/s, video %7 kbit/s, video device %8")
            .arg(QString::number(driver), output, mic, instrument, QString::number(mode),
                 QString::number(audioKbit), QString::number(videoKbit),
                 QString::number(videoDevice));
    }
};

struct Rig
{
    Rig()
    {
        static int argc = 1;
        static char name[] = "fuzz_studioremote";
        static char *argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
        settingsDir = new QTemporaryDir;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
        setWarningBoxHook([](QWidget *, const QString &, const QString &,
                             QMessageBox::StandardButtons,
                             QMessageBox::StandardButton) { return int(QMessageBox::Ok); });
        engine = new PerformerRig;
        // One small camera that delivers no picture unless stepped, so that choosing it costs
        // little and no capture timing reaches the coverage of the inputs; none is open at
        // first.
        engine->cameras.entries.clear();
        engine->cameras.add(QStringLiteral("Desk Camera"),
                            patternConfig(32, 24, HxPixelFormat::Rgb32, true, true));
        process = new RemoteProcess(&engine->cameras, NetConnectStandIn::factory(&standIn),
                                    clock.clock());
        studio = new FakeStudio(QStringLiteral("127.0.0.2"), 0);
        HxUdpServer *server = process->mediaSocket()->udpServer();
        server->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        if (!studio->isBound()
            || !server->setPeerAddress(HxHostAddress(QStringLiteral("127.0.0.2"), studio->port()),
                                       {})) {
            std::fputs("fuzz_studioremote: no loopback sockets\n", stderr);
            std::abort();
        }
        studio->setTarget(QStringLiteral("127.0.0.1"), studio->port());
        studio->sendText(QStringLiteral("hello version 28"), true);
        const bool answered = waitForEvents(HandshakeMs, [this] {
            return studio->texts().contains(QStringLiteral("hello ok version 28"));
        });
        studio->sendText(QStringLiteral("hello ok ok version 28"));
        if (!answered || !waitForEvents(HandshakeMs, [this] {
                return process->mediaSocket()->isConnected();
            })) {
            std::fputs("fuzz_studioremote: no connection with the studio fake\n", stderr);
            std::abort();
        }
        peer.assign(HxHostAddress(QStringLiteral("127.0.0.2"), studio->port()));
        keepAlive = markedPacket(StatusReport().toBytes());
        // The lists and values the connection sends first are of no further interest.
        waitForEvents(HandshakeMs, [this] {
            return studio->packetsOfType(MediaPacketType::ValueMessage).size() >= 22;
        });
        // The studio's fake has done its part; a plain socket on its address takes what the
        // connection sends from now on, so that each input can wait for its last text.
        const quint16 studioPort = studio->port();
        delete studio;
        studio = nullptr;
        exact = qEnvironmentVariableIsSet("VO_FUZZ_REGRESSIONS");
        ear = new StudioEar;
        if (!ear->bind(studioPort, exact ? ExactEarBufferBytes : EarBufferBytes)) {
            std::fputs("fuzz_studioremote: the studio's address cannot be bound again\n", stderr);
            std::abort();
        }
        // No audio runs here, so the transmitter has nothing to send; held stopped, a bit-rate
        // choice costs a store instead of an encoder restart of a tenth of a second.
        process->mediaSocket()->transmitter()->setActive(false);
        // Nothing here is decoded; the receive side's 50 ms wake-ups would only add coverage
        // of their own timing to whichever input runs then.
        process->receiveSide()->stopThread();
        // The video encoder takes the size of the pictures it is given; at a camera's size a
        // video bit-rate choice would rebuild it for over ten milliseconds.
        QImage picture(32, 24, QImage::Format_BGR888);
        std::memset(picture.bits(), 0x80, std::size_t(picture.sizeInBytes()));
        process->mediaSocket()->sendVideoFrame(&picture, 0);
        for (const ArtistValue::Spec &spec : ArtistValue::Table) {
            QGuiValue *value = process->valueById(spec.id);
            if (!value)
                fail("a value is missing", spec.id, QString::fromLatin1(spec.name));
            values.push_back({value, spec.id, spec.defaultValue, topOfRange(spec.id), QString()});
        }
        // Each input starts on the first entry of every list, the one the studio's requests
        // name most often, so that they seldom leave anything to put back; the camera is not
        // chosen, so no capture thread runs.
        for (const int id :
             {ArtistValue::AudioDevice, ArtistValue::VideoUpstream, ArtistValue::VideoDevice})
            sendChoice(id, 0);
        clock.advance(ArtistTimer::SlowStepMs + 1);
        process->timerEvent(nullptr);
        // The new driver's inputs are taken on the tick after it.
        process->timerEvent(nullptr);
        initial = choices();
        for (Value &entry : values)
            entry.text = entry.value->text();
    }

    Choices choices() const
    {
        Choices now;
        if (HxAbstractAudio *driver = engine->system->driver())
            now.driver = driver->driverIndex();
        now.output = engine->mixer->outputPortName();
        now.mic = process->micInputName();
        now.instrument = process->instrumentInputName();
        now.mode = int(process->channelMode());
        now.audioKbit = process->mediaSocket()->audioBitrate();
        now.videoKbit = process->mediaSocket()->videoBitrate();
        now.videoDevice = process->currentVideoDevice();
        return now;
    }

    void sendChoice(int id, int index)
    {
        ValueMessage message;
        message.id = quint32(id);
        message.value = double(index);
        const QByteArray packet = markedPacket(message.toBytes());
        process->receivePacket(MediaPacketHeader::read(packet.constData()), packet.constData(),
                               peer);
    }

    FakeClock clock;
    QApplication *app = nullptr;
    QTemporaryDir *settingsDir = nullptr;
    PerformerRig *engine = nullptr;
    NetConnectStandIn *standIn = nullptr;
    RemoteProcess *process = nullptr;
    FakeStudio *studio = nullptr;
    StudioEar *ear = nullptr;
    // Saved regression inputs are replayed: each record's sends are waited for.
    bool exact = false;
    HxHostAddress peer;
    HxHostAddress stranger{QStringLiteral("127.0.0.3"), 5001};
    QByteArray keepAlive;
    struct Value
    {
        QGuiValue *value;
        int id;
        double defaultValue;
        double top;   // the top of its range
        QString text; // what its control shows, as the set-up left it
    };
    std::vector<Value> values;
    Choices initial;
};

Rig *rig = nullptr;

void tearDown()
{
    // Threads stop before the process goes.
    delete rig->process;
    delete rig->ear;
    delete rig->engine;
    setWarningBoxHook(WarningBoxHook());
    delete rig->settingsDir;
    delete rig->app;
}

std::uint32_t readU32(const std::uint8_t *data)
{
    return std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16)
           | (std::uint32_t(data[3]) << 24);
}

// As the media connection hands a packet over: its length field says how many bytes came.
void deliver(QByteArray packet, const HxHostAddress &sender)
{
    if (packet.size() < MediaPacketHeader::Size)
        return;
    packet[2] = char(packet.size() & 0xff);
    packet[3] = char((packet.size() >> 8) & 0xff);
    rig->process->receivePacket(MediaPacketHeader::read(packet.constData()), packet.constData(),
                                sender);
}

void checkValues()
{
    for (const Rig::Value &entry : rig->values) {
        const double v = entry.value->value();
        if (!std::isfinite(v) || v < 0.0 || v > entry.top)
            fail("a value left its range", entry.id, QString::number(v));
    }
}

// Every choice the slow step took names an entry of its list, or stays as it was.
void checkChoices()
{
    for (int which = 0; which < int(SarvoArtAudioProcess::Request::Count); ++which) {
        const int index = rig->process->requestedIndex(SarvoArtAudioProcess::Request(which));
        if (index != -1)
            fail("a request outlived the slow step", which, QString::number(index));
    }
    const Choices now = rig->choices();
    HxAbstractAudio *driver = rig->engine->system->driver();
    if (!driver || now.driver < 0 || now.driver >= driver->driverNames().size())
        fail("the driver index left the driver list", ArtistValue::AudioDevice,
             QString::number(now.driver));
    const QStringList outputs
        = rig->engine->devices.allOutputPortNames(HxMediaDevice::AudioType, {});
    if (!now.output.isEmpty() && !outputs.contains(now.output))
        fail("the output is none of the outputs", ArtistValue::AudioOutputs, now.output);
    const QStringList inputs = rig->engine->devices.allInputPortNames(HxMediaDevice::AudioType, {});
    for (const QString &input : {now.mic, now.instrument}) {
        if (input != SarvoArtAudioProcess::noInputName() && !inputs.contains(input))
            fail("an input is none of the inputs", ArtistValue::MicInput, input);
    }
    if (now.mode < 0 || now.mode > int(SarvoArtAudioProcess::ChannelMode::DualMono))
        fail("the channel mode is none of the modes", ArtistValue::ChannelMode,
             QString::number(now.mode));
    if (!offers(AudioTransmitLimits::BitratesKbit, now.audioKbit))
        fail("the audio bit rate is none of the table's", ArtistValue::AudioUpstream,
             QString::number(now.audioKbit));
    if (!offers(MediaSocketLimits::VideoBitratesKbit, now.videoKbit))
        fail("the video bit rate is none of the table's", ArtistValue::VideoUpstream,
             QString::number(now.videoKbit));
    if (now.videoDevice < 0)
        fail("the video device index is negative", ArtistValue::VideoDevice,
             QString::number(now.videoDevice));
}

void timerStep(bool slow)
{
    if (slow)
        rig->clock.advance(ArtistTimer::SlowStepMs + 1);
    rig->process->timerEvent(nullptr);
    checkValues();
    if (slow)
        checkChoices();
}

// Returns once the connection has sent all that the input queued, which its send thread frees
// as it goes: what an input left queued would be freed during the next one, and the input
// taken for one that leaks. A last text that never comes, a gap before it or a datagram the
// kernel dropped means that something was lost: the input would no longer be alone in what it
// does, and a loss of the connection's own could hide behind the kernel's, so the run stops
// there and says which it was.
void awaitSends()
{
    rig->process->mediaSocket()->sendMessage(LastText, false);
    QElapsedTimer waited;
    waited.start();
    bool last = rig->ear->drain();
    // A drop stops the run at once: what was lost is lost, and it may have been the last text.
    while (!last && rig->ear->drops() <= 0 && !waited.hasExpired(SendDrainMs)) {
        rig->ear->waitReadable(10);
        last = rig->ear->drain();
    }
    // Any drop stops the run, so none came before this input.
    if (rig->ear->drops() > 0)
        fail("datagrams to the studio were lost", -1, LastText + rig->ear->dropsText());
    if (!last)
        fail("the last text of the input did not come back", -1, LastText + rig->ear->dropsText());
}

// Takes what a record had the connection send off the studio's address, so that a long input
// never has it all wait in the socket at once: what the socket holds is capped for a process
// without CAP_NET_ADMIN, at about 400 KB where the system keeps the kernel's defaults. While
// fuzzing, what has come so far; replaying, all of it.
void readRecordSends()
{
    if (rig->exact)
        awaitSends();
    else
        rig->ear->drain();
}

// Puts back what an input may have changed: the choices as the performer's own menus would,
// the video device (which only a request moves) as the studio would, the values through
// their controls' path.
void restore()
{
    const Choices &initial = rig->initial;
    Choices now = rig->choices();
    if (now.driver != initial.driver) {
        rig->engine->system->setDriverIndex(initial.driver);
        // The inputs follow a driver change on the next tick.
        rig->process->timerEvent(nullptr);
        now = rig->choices();
    }
    if (now.output != initial.output)
        rig->engine->mixer->setOutputPort(initial.output);
    if (now.mic != initial.mic)
        rig->process->selectMicInput(initial.mic);
    if (now.instrument != initial.instrument)
        rig->process->selectInstrumentInput(initial.instrument);
    if (now.mode != initial.mode)
        rig->process->setChannelMode(SarvoArtAudioProcess::ChannelMode(initial.mode));
    HxMediaSocket *socket = rig->process->mediaSocket();
    if (now.audioKbit != initial.audioKbit)
        socket->setAudioBitrate(initial.audioKbit);
    if (now.videoKbit != initial.videoKbit)
        socket->setVideoBitrate(initial.videoKbit);
    if (now.videoDevice != initial.videoDevice || rig->process->camera()->isCapturing()) {
        rig->sendChoice(ArtistValue::VideoDevice, initial.videoDevice);
        // Slow, so that the next slow step again comes only when an input asks for it.
        rig->clock.advance(ArtistTimer::SlowStepMs + 1);
        rig->process->timerEvent(nullptr);
    }
    // The choices above were put back without the menu buttons' texts.
    for (const Rig::Value &entry : rig->values) {
        if (entry.value->value() != entry.defaultValue)
            entry.value->setValue(entry.defaultValue);
        if (entry.value->text() != entry.text)
            entry.value->setText(entry.text);
    }
    // The fake driver keeps a record of every change.
    if (FakeAudio *driver = rig->engine->driver()) {
        driver->attempts.clear();
        driver->activations.clear();
    }
}

// What restore() put back is back, so that no input depends on those before it.
void checkRestored()
{
    const Choices now = rig->choices();
    if (now != rig->initial)
        fail("a choice was not put back", -1,
             now.text() + QStringLiteral(" instead of ") + rig->initial.text());
    if (rig->process->camera()->isCapturing())
        fail("the camera was left capturing", ArtistValue::VideoDevice, QString());
    for (int which = 0; which < int(SarvoArtAudioProcess::Request::Count); ++which) {
        const int index = rig->process->requestedIndex(SarvoArtAudioProcess::Request(which));
        if (index != -1)
            fail("a request was left waiting", which, QString::number(index));
    }
    for (const Rig::Value &entry : rig->values) {
        if (entry.value->value() != entry.defaultValue)
            fail("a value was not put back", entry.id, QString::number(entry.value->value()));
        if (entry.value->text() != entry.text)
            fail("a control's text was not put back", entry.id, entry.value->text());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!rig) {
        rig = new Rig;
        std::atexit(tearDown);
        // What the set-up had the connection send is taken now, so that the first input
        // starts as every other does: with nothing waiting at the studio's address.
        awaitSends();
    }
    // The studio is heard from, as it would be between its settings.
    rig->process->mediaSocket()->receiveMessage(rig->keepAlive.constData(), rig->keepAlive.size(),
                                                rig->peer);
    std::size_t at = 0;
    while (at < size) {
        // Control bits: 0x01 a stranger sends, 0x02 a raw packet follows (a 16-bit size, then
        // its bytes) instead of an id and a number, 0x04 the id is taken modulo 64 so that
        // real ids come often, 0x08 a timer step follows, 0x10 a slow one, 0x20 the number is
        // the first of its eight bytes, a whole number, so that the ends of the lists and
        // ranges come often.
        const std::uint8_t control = data[at++];
        const HxHostAddress &sender = (control & 0x01) ? rig->stranger : rig->peer;
        if (control & 0x02) {
            if (size - at < 2)
                break;
            const std::size_t length = std::size_t(data[at]) | (std::size_t(data[at + 1]) << 8);
            at += 2;
            const std::size_t take = std::min({length, size - at, MaxRawPacket});
            deliver(QByteArray(reinterpret_cast<const char *>(data + at), int(take)), sender);
            at += take;
        } else {
            if (size - at < 12)
                break;
            ValueMessage message;
            message.id = readU32(data + at);
            if (control & 0x04)
                message.id %= 64;
            if (control & 0x20)
                message.value = double(data[at + 4]);
            else
                std::memcpy(&message.value, data + at + 4, sizeof(double));
            at += 12;
            deliver(markedPacket(message.toBytes()), sender);
        }
        if (control & 0x18)
            timerStep(control & 0x10);
        readRecordSends();
    }
    timerStep(true);
    // Put back here rather than before the next input, so that what the putting back runs
    // counts for this input alone.
    restore();
    checkRestored();
    awaitSends();
    return 0;
}
