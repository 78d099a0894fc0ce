#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

class QGuiValue;
class SarvoArtAudioProcess;

// The performer process's remote half: the copy of its values and choice lists that the
// studio keeps, the values, choices and sample rate the studio asks for, and the menus behind
// the performer's own choice buttons. The process owns it and runs its steps from its timer.
//
// Threads: GUI thread, except the studio's value messages (socket thread), the connection
// events (any thread) and the studio's rate (audio thread), which only store atomics or
// append to the studio's values under a short lock, for the next timer tick.
class SarvoArtRemote
{
    // Its texts are the process's, in the process's translation context.
    Q_DECLARE_TR_FUNCTIONS(SarvoArtAudioProcess)

public:
    // The choices the studio may ask for, applied by the timer.
    enum class Request : int {
        Driver,
        VideoDevice,
        MicInput,
        InstrumentInput,
        AudioOutput,
        ChannelMode,
        AudioBitrate,
        VideoBitrate,
        Count
    };

    // GUI thread. process owns this remote and outlives it.
    explicit SarvoArtRemote(SarvoArtAudioProcess *process);
    Q_DISABLE_COPY_MOVE(SarvoArtRemote)

    // Any thread. -1 when nothing is requested.
    int requestedIndex(Request which) const { return m_requests[size_t(which)].load(); }
    // Any thread. Asks for a choice as the studio does; the next slow step applies it.
    void request(Request which, int index) { m_requests[size_t(which)].store(index); }
    // GUI thread. Index into the process's video device names; may lie outside them.
    int currentVideoDevice() const { return m_currentVideoDevice; }

    // GUI thread. The studio's copy of the values and choice lists; nothing is sent while
    // not connected. A list too long for one message is left out.
    void sendValue(QGuiValue *value, quint16 valueClass);
    void sendAllValues();
    void sendMenu(quint16 id, const QString &title, const QStringList &items, quint16 current);
    void sendMenus();
    // GUI thread. The texts of the menu buttons, then the lists to the studio.
    void updateLabels();
    // GUI thread. The menu behind the choice button with this value id; other ids are
    // ignored, and so is every id while there is no widget application.
    void openChoiceMenu(int id);
    // GUI thread. The bit-rate menu at the cursor: the chosen name and its position, or an
    // empty text with *index untouched when nothing was chosen.
    QString chooseBitrate(bool audio, int *index);
    // Any thread. The menu names of the audio or the video bit-rate table.
    static QStringList bitrateList(bool audio);
    // Any thread. The bit-rate tables, in kbit/s.
    static QList<int> bitrateTable(bool audio);

    // Socket thread: a value message of length bytes from the connected studio. A choice
    // becomes a request, a value waits for the timer; anything unreadable, out of range or
    // not finite is dropped.
    void receiveValueMessage(const char *data, int length);
    // Any thread; the work is done on the GUI thread, at once there, else by the next tick.
    void peerConnected();
    void peerDisconnected();
    // Audio thread; wait-free. The studio's stream runs at another rate.
    void remoteSampleRate(double rate);

    // GUI thread, every timer tick: the connection events and the studio's values.
    void takeNetworkEvents();
    // GUI thread, every timer tick: the studio's rate, tried once per connection.
    void applyRequestedRate();
    // GUI thread, every slow step: the studio's choices.
    void applyRequests();

private:
    void applyStudioValues();
    void connectedOnGuiThread();
    void disconnectedOnGuiThread();
    void chooseDriver();
    void chooseInput(bool mic);
    void chooseOutput();
    void chooseBitrateFor(bool audio);
    void chooseVideoDevice();
    void chooseChannelMode();
    QGuiValue *value(int id) const;

    SarvoArtAudioProcess *const m_process;
    std::array<std::atomic<int>, size_t(Request::Count)> m_requests;
    // Written by the audio thread: the rate first, then the flag.
    std::atomic<double> m_requestedRate{0.0};
    std::atomic<bool> m_rateRequested{false};
    // GUI thread: rates the driver refused during this connection.
    QList<double> m_refusedRates;
    std::mutex m_studioValueLock;
    // (id, number) pairs set by the studio, in arrival order; guarded by m_studioValueLock.
    std::vector<std::pair<int, double>> m_studioValues;
    // Connection events from network threads, for the next tick.
    std::atomic<bool> m_connectPending{false};
    std::atomic<bool> m_disconnectPending{false};
    // GUI thread.
    int m_currentVideoDevice = 0;
};
