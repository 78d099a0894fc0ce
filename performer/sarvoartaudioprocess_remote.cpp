#include "performer/sarvoartaudioprocess.h"

#include "audio/driver/hxaudiosys.h"
#include "audio/effects/hxsimplecompressor.h"
#include "audio/graph/hxmediadevice.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/transport/hxtransport.h"
#include "core/hxconstants.h"
#include "core/hxtime.h"
#include "core/hxwarningbox.h"
#include "core/qguivalue.h"
#include "net/datagram/hxudpserver.h"
#include "net/pictures/hxcamera.h"
#include "net/playout/hxaudiotimebuffer.h"
#include "net/records/mediapacketheader.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>
#include <QTimerEvent>

#include <algorithm>

// ---- from the studio ----

bool SarvoArtAudioProcess::isFromActivePeer(const HxHostAddress &sender) const
{
    HxSyncMediaSocket *receiveSide = m_liveReceiveSide.load();
    HxMediaSocket *socket = receiveSide ? receiveSide->mediaSocket() : nullptr;
    if (!socket || !socket->isConnected())
        return false;
    // The datagram server's own peer is the socket that completed the handshake; the media
    // connection's address follows whoever sent last.
    HxUdpServer *server = socket->udpServer();
    return server && server->hasActivePeerSocket() && !sender.host().isEmpty()
           && sender.equals(*server->peerAddress());
}

void SarvoArtAudioProcess::receivePacket(const MediaPacketHeader &header, const char *data,
                                         const HxHostAddress &sender)
{
    if (header.type != quint8(MediaPacketType::ValueMessage) || !isFromActivePeer(sender))
        return;
    m_remote.receiveValueMessage(data, header.length);
}

// ---- connection events ----

void SarvoArtAudioProcess::peerConnected()
{
    m_remote.peerConnected();
}

void SarvoArtAudioProcess::peerDisconnected()
{
    m_remote.peerDisconnected();
}

void SarvoArtAudioProcess::remoteSampleRate(double rate)
{
    m_remote.remoteSampleRate(rate);
}

void SarvoArtAudioProcess::showMessage(const QString &text)
{
    const std::lock_guard<std::mutex> guard(m_messageLock);
    m_messages.append(text);
}

// ---- the timer ----

std::int64_t SarvoArtAudioProcess::now() const
{
    return m_clock ? m_clock() : milliClock();
}

void SarvoArtAudioProcess::timerEvent(QTimerEvent *event)
{
    if (event && event->timerId() != m_timerId) {
        HxAudioValueContainer::timerEvent(event);
        return;
    }
    if (!m_receiveSide)
        return;
    // Handed over by flags and a lock rather than posted calls: a posted call's hand-over
    // is hidden inside Qt, where no race checker can follow it.
    m_remote.takeNetworkEvents();
    HxMediaSocket *socket = m_mediaSocket.data();
    if (socket && socket->isConnected() && m_camera) {
        if (QImage *picture = m_camera->currentImage())
            socket->sendVideoFrame(picture, -1);
    }
    if (m_inputsReset) {
        m_inputsReset = false;
        HxMediaDevices *devices = HxMediaDevices::instance();
        const QStringList inputs
            = devices ? devices->allInputPortNames(HxMediaDevice::AudioType, {}) : QStringList();
        if (!inputs.isEmpty()) {
            selectMicInput(inputs.first());
            selectInstrumentInput(inputs.first());
        }
        m_remote.updateLabels();
    }
    m_remote.applyRequestedRate();

    const std::int64_t time = now();
    if (time <= m_nextSlowStep)
        return;
    m_nextSlowStep = time + ArtistTimer::SlowStepMs;
    m_remote.applyRequests();
    updateMeters();
    if (m_compressor)
        value(ArtistValue::GainReduction)->setValue(double(float(m_compressor->gainReduction())));
    updateTimeBufferMeter();
    queueWarnings();
}

void SarvoArtAudioProcess::updateMeter(int id, Peak which)
{
    QGuiValue *meter = value(id);
    const float peak = takePeak(which);
    const float decayed = float(meter->value()) - ArtistTimer::MeterFall;
    const float shown = std::clamp(peak > decayed ? peak : decayed, 0.0f, ArtistTimer::MeterTop);
    meter->setValue(double(shown));
}

void SarvoArtAudioProcess::updateMeters()
{
    updateMeter(ArtistValue::ArtistMeter, Peak::Artist);
    updateMeter(ArtistValue::InstrumentMeter, Peak::Instrument);
    if (m_kiviSource)
        updateMeter(ArtistValue::KiviMeter, Peak::Kivi);
    updateMeter(ArtistValue::MetronomeMeter, Peak::Metronome);
    updateMeter(ArtistValue::StudioMeter, Peak::Studio);
    updateMeter(ArtistValue::MasterMeter, Peak::Master);
}

void SarvoArtAudioProcess::updateTimeBufferMeter()
{
    HxTransport *transport = HxTransport::instance();
    HxSyncMediaSocket *receiveSide = m_receiveSide.data();
    HxMediaSocket *socket = m_mediaSocket.data();
    HxAudioSys *system = HxAudioSys::instance();
    const double newest = receiveSide ? receiveSide->audioTimeBuffer()->newestPosition() : 0.0;
    double fill = 0.0;
    if (newest > 0.0 && transport && transport->isPlaying() && socket && socket->isConnected()) {
        const double ahead = newest - double(transport->samplePosition());
        // Full scale at half a second of studio audio ahead of the transport.
        const double half = 0.5 * (system ? system->sampleRate() : HxAudioSys::DefaultSampleRate);
        fill = ahead <= 0.0 ? 0.0 : ahead > half ? 1.0 : ahead / half;
    }
    value(ArtistValue::ArtistMeterTimeBuffer)->setValue(fill);
}

void SarvoArtAudioProcess::queueWarnings()
{
    QStringList taken;
    {
        const std::lock_guard<std::mutex> guard(m_messageLock);
        taken.swap(m_messages);
    }
    if (taken.size() > ArtistTimer::MaxWarningBoxes)
        taken = QStringList{taken.last()};
    // A text already open or waiting would ask the person the same thing twice: a peer
    // that repeats itself must not line up boxes behind the one they have not closed yet.
    for (const QString &text : qAsConst(taken)) {
        if (text != m_openBox && !m_boxesDue.contains(text))
            m_boxesDue.append(text);
    }
    if (m_boxesDue.isEmpty())
        return;
    // The boxes are modal: opened from the timer they would stop video and requests until
    // closed. Their own call runs them while the timer keeps going.
    if (!m_boxesScheduled) {
        m_boxesScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { showWarnings(); }, Qt::QueuedConnection);
    }
}

void SarvoArtAudioProcess::setParentWidget(QWidget *parent)
{
    m_parentWidget = parent;
}

void SarvoArtAudioProcess::showWarnings()
{
    const QString title = tr("%1 Warning").arg(QLatin1String(HxConstants::ApplicationName));
    // Boxes queued while one is open join this run. Each box runs its own event loop, in
    // which the window may close and take this process along.
    const QPointer<SarvoArtAudioProcess> alive(this);
    while (alive && !m_boxesDue.isEmpty()) {
        const QString text = m_boxesDue.takeFirst();
        m_openBox = text;
        warningBox(m_parentWidget.data(), title, text, QMessageBox::Ok);
    }
    if (alive) {
        m_openBox.clear();
        m_boxesScheduled = false;
    }
}

// ---- menus ----

QAction *SarvoArtAudioProcess::execMenu(QMenu *menu)
{
    return menu->exec(QCursor::pos());
}
