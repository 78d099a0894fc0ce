#pragma once

#include "audio/transport/hxclock.h"
#include "audio/transport/hxtransportrequests.h"
#include "audio/transport/transporttimeinfo.h"
#include "core/hxnode.h"
#include "core/hxsingleton.h"
#include "core/hxvaluecontainer.h"
#include "platform/hxloopwake.h"
#include "platform/hxseqlock.h"

#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IHxPeriodicCallback;
class IHxTransportListener;
class QGuiValue;
class QSocketNotifier;
class QTimerEvent;

// Ids of the transport's values.
enum class TransportValue : int {
    Play = 1,
    Stop,
    Record,
    Wind,
    Rewind,
    Seconds,
    Position,
    Time,
    Cycle,
    Rtz,
    Marker1,
    Marker2,
    Marker3,
    Marker4,
    GotoMarker1,
    GotoMarker2,
    GotoMarker3,
    GotoMarker4,
    Tempo,
    Quantize,
    QuantizeEnabled,
    TimeSignatureNumerator,
    TimeSignatureDenominator,
    AutoScroll,
    Stationary,
    SyncToHost,
    SendMTC,
};

// The one musical clock of the program: play, stop, record, locate, wind, a cycle between
// markers 1 and 2, four markers, tempo and time signature, shown and commanded through its
// values. Its time comes from a clock object that the audio system provides.
//
// Threads: everything runs on the GUI thread except what is marked otherwise. Other
// threads move the transport only through the three requests, which the 20 ms timer
// applies; they read it through isPlaying(), samplePosition(), fillTimeInfo() and the
// beat helpers. The timer runs while there is something to follow (playing, winding, an
// adjustment, periodic callbacks) and for two ticks after any change; a request from
// another thread starts it through a wake event that the GUI thread's event loop watches.
class HxTransport : public HxNode, public HxValueContainer, public HxSingleton<HxTransport>
{
    Q_OBJECT

public:
    // Reads the keyboard modifiers; tests install their own.
    using ModifierQuery = std::function<Qt::KeyboardModifiers()>;

    explicit HxTransport(HxObject *owner = nullptr);
    ~HxTransport() override;

    // The clock. The transport owns it; the old one is deleted once no reader can hold it.
    // Without a clock the transport reports sample position 0 at 48000 Hz.
    void setClock(HxClock *clock);
    // The audio system's suspend bracket, run around every clock swap so that no buffer
    // period straddles two clocks. Empty functions remove it (the audio system does so
    // before it goes).
    void setSuspendBracket(std::function<void()> suspend, std::function<void()> resume);

    // Commands. GUI thread.
    void start(double delaySeconds);
    virtual void stop();
    void locate(double seconds, bool force = false);
    void setRecord(bool on);
    // Clamped to 1..300 beats per minute; a non-finite tempo is refused.
    void setTempo(double tempo);
    void applyTimeSignature(double numerator, double denominator);
    void updateCycle();
    void stopWinding();
    void setRecordOffOnStop(bool off) { m_recordOffOnStop = off; }

    // Any thread. Sets the time-signature values that differ; their notices reach the
    // transport on the GUI thread.
    void setTimeSignature(double numerator, double denominator);

    // Any thread, the audio thread included; lock-free, never waits. The next tick applies
    // every start and stop in the order they were posted (so the newest decides where the
    // transport ends up) and the newest locate. More than HxTransportRequests::Capacity
    // starts and stops pending at once drop the newest.
    void requestStartAt(double seconds);
    virtual void requestStop();
    virtual void requestLocate(double seconds);
    bool isStartPending() const;

    // Any thread.
    bool isPlaying() const { return m_playing.load(); }
    // Any thread, an audio period included; wait-free.
    std::int64_t samplePosition() const;
    // Any thread, an audio period included; wait-free. The record from one snapshot of the
    // transport's state and the clock's present position.
    TransportTimeInfo fillTimeInfo();
    // What the metronome needs of one period, all from one published snapshot, so that a
    // period never pairs a new tempo with an old time signature or playing state.
    struct BeatReading
    {
        bool playing = false;
        double tempo = 120.0;
        double secondsPerBeat = 0.5;
        double quartersPerBar = 4.0;
    };
    // Any thread, an audio period included; wait-free.
    BeatReading beatReading() const;
    // Any thread. Seconds of one beat of the time signature's denominator.
    double secondsPerBeat() const;
    // Any thread. Quarter notes in one bar; 4 when the time signature gives none.
    double quartersPerBar() const;
    double tempo() const { return m_tempo.load(); }
    // Any thread. The clock time of the last tick.
    double seconds() const { return m_seconds.load(); }

    // The shown position (the clock time less the cycle offset).
    double position() const { return m_position; }
    bool isWinding() const { return m_winding; }
    QGuiValue *value(TransportValue id) const { return m_values[std::size_t(id)]; }

    // A time as time code ("hh:mm:ss:cc") or as bars ("bbbb.b.s") of the current tempo
    // and time signature; shortForm leaves out the last field.
    QString formatTime(double seconds, bool bars, bool shortForm, bool compact) const;

    // Not owned; removed before they go.
    void addListener(IHxTransportListener *listener);
    void removeListener(IHxTransportListener *listener);
    // Fires every period seconds (above 0) of transport time; false when refused.
    bool addPeriodicCallback(IHxPeriodicCallback *callback, double period);
    void removePeriodicCallback(IHxPeriodicCallback *callback);

    // One 20 ms step of the timer: applies the requests, follows the clock, winds, maps
    // the cycle, updates the values and fires the periodic callbacks; then stops the timer
    // when nothing is left to follow.
    void tick();
    // GUI thread. Whether the timer runs.
    bool isTicking() const { return m_timerId != 0; }

    bool saveAttributes(QDomElement node, QDomElement properties) override;
    bool loadAttributes(QDomElement node, QDomElement properties) override;
    // False only for "isPlugin".
    bool isItemVisible(const QString &condition) override;

    static void setModifierQuery(ModifierQuery query);

public slots:
    void valueChanged(QGuiValue *changed) override;
    void startAdjustTime(QGuiValue *value);
    void endAdjustTime(QGuiValue *value);

signals:
    void projectEndTimeChanged();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // What the other threads read of the transport and of its clock, published in one
    // piece by the GUI thread: the clock's anchors always go with the state they were set
    // for, and with the clock they belong to.
    struct TimeState
    {
        double seconds = 0.0;
        double tempo = 120.0;
        double beatsPerSecond = 2.0;
        double numerator = 4.0;
        double denominator = 4.0;
        double cycleStart = 8.0;
        double cycleEnd = 16.0;
        HxClockAnchors anchors;
        const HxClock *clock = nullptr;
        bool playing = false;
        bool cycle = false;
        bool record = false;
    };
    // Holds the published clock for the calling thread, with the snapshot taken under it:
    // a swap waits until it is let go.
    class ClockUse
    {
    public:
        explicit ClockUse(const HxTransport &transport);
        ~ClockUse();
        ClockUse(const ClockUse &) = delete;
        ClockUse &operator=(const ClockUse &) = delete;
        const HxClock *clock() const { return m_state.clock; }
        const TimeState &state() const { return m_state; }

    private:
        const HxTransport &m_transport;
        TimeState m_state;
    };

    struct PeriodicEntry
    {
        IHxPeriodicCallback *callback = nullptr;
        double nextTime = 0.0;
        double period = 0.0;
        double ownTime = 0.0;
    };

    void addValues();
    void setValue(TransportValue id, double number);
    void setInternally(TransportValue id, double number);
    double number(TransportValue id) const;
    void windValueChanged(TransportValue id, double number);
    void gotoMarker(int index);
    void restartIfPlaying(bool wasPlaying);
    void setPositionValues(double seconds);
    void clockLocate(double seconds);
    void clockStart(double systemSeconds);
    double clockSeconds() const;
    void firePeriodicCallbacks();
    // True when it applied a request.
    bool step();
    // Starts the timer unless it runs; a change outside a tick keeps it for the next two.
    void keepTicking();
    void takeRequestWake();
    void applyValueChange(QGuiValue *changed);
    // GUI thread: publishes the state that the other threads read.
    void publishTimeState();
    // Any thread, wait-free: the latest snapshot, or the one this thread read last when a
    // write is in flight every time it looks (then *fresh, where given, is false).
    TimeState loadTimeState(bool *fresh = nullptr) const;
    static double beatSeconds(double tempo, double denominator);
    static double barQuarters(double numerator, double denominator);
    QList<IHxTransportListener *> listeners() const { return m_listeners; }

    std::array<QGuiValue *, std::size_t(TransportValue::SendMTC) + 1> m_values{};

    // The clock is the GUI thread's; other threads reach it through the snapshot, and a
    // swap publishes the new pointer after the snapshot that carries it and deletes the old
    // clock only once no reader holds it.
    std::unique_ptr<HxClock> m_clock;
    std::atomic<const HxClock *> m_publishedClock{nullptr};
    mutable std::atomic<int> m_clockReaders{0};
    std::function<void()> m_suspend;
    std::function<void()> m_resume;
    HxSeqLock<TimeState> m_timeState;
    // The playing state the previous record reported, to whichever caller.
    std::atomic<bool> m_previousPlaying{false};

    // Read by other threads.
    std::atomic<bool> m_playing{false};
    std::atomic<double> m_seconds{0.0};
    std::atomic<double> m_tempo{120.0};
    std::atomic<double> m_beatsPerSecond{2.0};
    std::atomic<double> m_numerator{4.0};
    std::atomic<double> m_denominator{4.0};
    std::array<std::atomic<double>, 4> m_markers{{{8.0}, {16.0}, {24.0}, {32.0}}};

    // Requests from other threads, and the wake-up that tells the GUI thread of them.
    HxTransportRequests m_requests;
    std::atomic<double> m_locateRequest{-1.0};
    HxLoopWake m_requestWake;
    QSocketNotifier *m_requestNotifier = nullptr;

    double m_position = 0.0;
    double m_projectLength = 0.0;
    double m_adjustPosition = 0.0;
    double m_periodicLookAhead = 0.2;
    double m_windStep = 0.5;
    double m_cycleOffset = 0.0;
    std::int64_t m_tickClockMs = 0;
    std::int64_t m_nextWindRepeatMs = 0;
    bool m_cycleActive = false;
    bool m_playAfterWind = false;
    bool m_winding = false;
    bool m_updatingTimeValue = false;
    bool m_internalChange = false;
    bool m_adjusting = false;
    bool m_recordOffOnStop = true;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_locating = false;
    bool m_recording = false;
    bool m_ticking = false;       // inside tick()
    bool m_changedOutside = true; // a change since the last tick, from outside one

    QList<IHxTransportListener *> m_listeners;
    std::vector<PeriodicEntry> m_periodic;
    int m_timerId = 0;
};
