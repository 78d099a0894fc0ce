#pragma once

#include "audio/effects/ibaseeqfactory.h"
#include "audio/graph/hxaudiovaluecontainer.h"
#include "net/connection/hxmediasocket.h"
#include "net/connection/hxsyncmediasocket.h"
#include "net/connection/ihxmediapacketreceiver.h"
#include "net/pictures/hxframeprovider.h"
#include "performer/sarvoartremote.h"
#include "performer/sarvoartvalues.h"

#include <QPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class HxCamera;
class QAction;
class QMenu;
class QWidget;
class HxFreeverb;
class HxMetronome;
class HxMultiEq;
class HxSimpleCompressor;
class IHxCaptureDeviceEnumerator;
class SourceProcess;

// The performer's own node in the audio graph: plays into the mixer's default output
// channel, mixes the mic, the instrument, the effects, the metronome and the studio's return
// for the performer's ears, and hands the studio a dry (or, on request, the processed) mix.
// It owns the camera, the receive side of the studio connection, the metronome and the
// effects chain, holds the performer's values and keeps them in the settings file. Its remote
// half (SarvoArtRemote) keeps the studio's copy of the values, takes the studio's requests
// and runs the choice menus.
//
// Threads: everything runs on the GUI thread except process() and the functions it calls,
// which run on the audio thread and neither wait, allocate nor signal, and the connection
// events and studio packets, which only store atomics or post to the GUI thread.
class SarvoArtAudioProcess : public HxAudioValueContainer,
                             public HxFrameProvider,
                             public IHxMediaPacketReceiver,
                             public IBaseEqFactory
{
    Q_OBJECT

public:
    static constexpr int MaxChannels = 16;
    enum class ChannelMode : int { Stereo = 0, Mono = 1, DualMono = 2 };
    enum class Peak : int { Master, Artist, Instrument, Kivi, Metronome, Studio, Count };
    // The choices the studio may ask for, applied by the timer.
    using Request = SarvoArtRemote::Request;
    // Milliseconds; only differences count.
    using Clock = HxMediaSocket::Clock;

    static QString noInputName() { return QStringLiteral("(NO INPUT)"); }

    // GUI thread. Null cameras and an empty factory use the machine's own; an empty clock
    // means milliClock for the timer's slow steps and the media connection.
    explicit SarvoArtAudioProcess(IHxCaptureDeviceEnumerator *cameras = nullptr,
                                  const HxMediaSocket::NetConnectFactory &makeConnect
                                  = HxMediaSocket::NetConnectFactory(),
                                  Clock clock = Clock());
    // GUI thread. Saves the settings first; the audio system must outlive this process.
    ~SarvoArtAudioProcess() override;
    Q_DISABLE_COPY_MOVE(SarvoArtAudioProcess)

    // Audio thread only; wait-free.
    bool process() override;
    // GUI thread, inside the suspend bracket: the audio device rebuilt its ports.
    void audioSettingsChanged() override;
    void bufferSizeChanged() override;
    void sampleRateChanged() override;

    // GUI thread. The bus of the named input ("Device: Port"), shared with the other input
    // when both name the same port; null when no device offers it.
    HxAudioProcess *selectMicInput(const QString &fullName);
    HxAudioProcess *selectInstrumentInput(const QString &fullName);
    QString micInputName() const { return m_micInputName; }
    QString instrumentInputName() const { return m_instrumentInputName; }
    HxAudioProcess *micBus() const { return m_micBus.data(); }
    HxAudioProcess *instrumentBus() const { return m_instrumentBus.data(); }

    // GUI thread.
    void connectEffects();
    void applyEqSettings();
    void setChannelMode(ChannelMode mode);
    ChannelMode channelMode() const { return ChannelMode(m_channelMode.load()); }

    // Any thread. The largest level since the last take, which resets it.
    float takePeak(Peak which);

    // GUI thread. The owned parts.
    HxSyncMediaSocket *receiveSide() const { return m_receiveSide.data(); }
    HxMediaSocket *mediaSocket() const { return m_mediaSocket.data(); }
    HxCamera *camera() const { return m_camera.get(); }
    HxSimpleCompressor *compressor() const { return m_compressor.get(); }
    HxMultiEq *eq() const { return m_eq.get(); }
    HxFreeverb *reverb() const { return m_reverb.get(); }
    HxMetronome *metronome() const { return m_metronome.get(); }
    SourceProcess *effectsSource() const { return m_effectsSource.get(); }
    QStringList videoDeviceNames() const { return m_videoDeviceNames; }
    int requestedVideoDevice() const { return requestedIndex(Request::VideoDevice); }
    // Any thread. -1 when nothing is requested.
    int requestedIndex(Request which) const { return m_remote.requestedIndex(which); }
    // GUI thread. Index into videoDeviceNames(); may lie outside it.
    int currentVideoDevice() const { return m_remote.currentVideoDevice(); }
    // GUI thread. Frames the send and studio buffers hold per channel.
    int preparedFrames() const { return m_preparedFrames; }
    void setParentWidget(QWidget *parent);

    // GUI thread. The studio's copy of a value; nothing is sent while not connected.
    void sendValue(QGuiValue *value, quint16 valueClass) { m_remote.sendValue(value, valueClass); }
    // Any thread. The menu names of the audio or the video bit-rate table.
    static QStringList bitrateList(bool audio) { return SarvoArtRemote::bitrateList(audio); }
    // GUI thread. One meter step: a new peak shows at once, otherwise the meter falls.
    void updateMeter(int id, Peak which);

    // HxNode; GUI thread.
    void valueChanged(QGuiValue *value) override;
    // IGuiPanelItemHandler; GUI thread.
    QList<QGuiValue *> metersForControl(const QString &valueName, int count) override;
    bool isItemVisible(const QString &condition) override;
    // HxFrameProvider; GUI thread.
    QImage *currentImage() override;
    // IHxMediaPacketReceiver. Socket thread: a value message of the connected studio goes to
    // the remote half; the value is set and a choice applied by the timer on the GUI thread.
    void receivePacket(const MediaPacketHeader &header, const char *data,
                       const HxHostAddress &sender) override;
    // Any thread; the work is done on the GUI thread, at once there, else by the next tick.
    void peerConnected() override;
    void peerDisconnected() override;
    // Audio thread; wait-free. The studio's stream runs at another rate.
    void remoteSampleRate(double rate) override;
    // Any thread but the audio thread. Shown by the timer in a warning box.
    void showMessage(const QString &text) override;
    // IBaseEqFactory; GUI thread.
    HxBaseEq *createEq() override;

public slots:
    // GUI thread. The 56 ms timer; a null event runs one step as the timer does.
    void timerEvent(QTimerEvent *event) override;

protected:
    // GUI thread. Runs a menu at the mouse position; the chosen action or null. The remote
    // half opens its menus through it.
    virtual QAction *execMenu(QMenu *menu);
    // Any thread; wait-free.
    void raisePeak(Peak which, float level);

    // Audio thread. The studio's side of a block; the test build replaces them.
    virtual bool isStudioConnected() const;
    virtual int readStudio(float **planes, int channels, std::int64_t position, int frames,
                           int *channelsOut);
    virtual void sendBlock(float **planes, int frames, int channels, std::int64_t position);

    // Audio thread. Adds a source into the output buffer, widening a narrower source.
    void mixToMonitor(float **source, float *peak, float gain, int sourceChannels);
    // Audio thread. Adds a source into the send buffers as the channel mode says.
    void mixToSend(float **source, float *peak, float gain, int sourceChannels, int index);
    void mixSource(float **source, float *peak, float gain, int sourceChannels, bool drySend,
                   int index);

private:
    // The remote half reads the values and inputs and opens its menus as the process does.
    friend class SarvoArtRemote;

    void loadSettings();
    void saveSettings();
    // GUI thread, inside the suspend bracket or before the process joins the graph.
    void updateBuffers();
    HxAudioProcess *selectInput(const QString &fullName, bool mic);
    QGuiValue *value(int id) const { return m_values[size_t(id)]; }
    float gain(int id) const;
    bool isOn(int id) const;
    // Socket thread: whether a packet comes from the studio of the running connection.
    bool isFromActivePeer(const HxHostAddress &sender) const;
    void updateMeters();
    void updateTimeBufferMeter();
    void queueWarnings();
    void showWarnings();
    std::int64_t now() const;

    QStringList m_videoDeviceNames;
    QString m_micInputName;
    QString m_instrumentInputName;
    // What the performer asked for, kept when the port is missing at the moment.
    QString m_micRequested;
    QString m_instrumentRequested;
    std::array<std::atomic<float>, size_t(Peak::Count)> m_peaks{};

    QPointer<HxAudioProcess> m_micBus;
    QPointer<HxAudioProcess> m_instrumentBus;
    QPointer<HxSyncMediaSocket> m_receiveSide;
    QPointer<HxMediaSocket> m_mediaSocket;
    QPointer<QWidget> m_parentWidget;
    // What the audio thread reads: changed only while this process is locked.
    std::atomic<HxAudioProcess *> m_liveMic{nullptr};
    std::atomic<HxAudioProcess *> m_liveInstrument{nullptr};
    std::atomic<HxSyncMediaSocket *> m_liveReceiveSide{nullptr};
    HxAudioProcess *const m_kiviSource = nullptr;

    std::unique_ptr<HxCamera> m_camera;
    std::unique_ptr<HxMultiEq> m_eq;
    std::unique_ptr<HxSimpleCompressor> m_compressor;
    std::unique_ptr<HxFreeverb> m_reverb;
    std::unique_ptr<HxMetronome> m_metronome;
    std::unique_ptr<SourceProcess> m_effectsSource;

    // Both buffer sets in one allocation, made on the GUI thread only.
    std::vector<float> m_bufferStore;
    std::array<float *, MaxChannels> m_studio{};
    std::array<float *, MaxChannels> m_send{};
    int m_preparedFrames = 0;
    int m_preparedChannels = 0;

    std::array<QGuiValue *, size_t(ArtistValue::IdCount)> m_values{};

    // Lives until after the destructor body deleted the receive side: network threads may
    // call into it until then.
    SarvoArtRemote m_remote{this};
    std::mutex m_messageLock;
    QStringList m_messages; // guarded by m_messageLock
    // GUI thread: warnings waiting for their boxes, and the one open now (empty when none).
    QStringList m_boxesDue;
    QString m_openBox;
    bool m_boxesScheduled = false;
    const Clock m_clock;
    std::int64_t m_nextSlowStep = 0;
    int m_timerId = 0;
    int m_blockSize = 0;
    int m_channelCount = 0;
    double m_sampleRate = 0.0;
    // Samples: the driver's output plus input latency, read on the GUI thread.
    std::atomic<int> m_latency{0};
    std::atomic<int> m_channelMode{0};
    bool m_inputsReset = false;
    const bool m_eqBypass = false;
};
