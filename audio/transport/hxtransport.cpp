/*
 * Turns button presses, requests from other threads and a clock into one transport state. A
 * changed value enters through valueChanged(), which runs the matching command; values that a
 * command sets as mere feedback are set under m_internalChange, so they do not come back as new
 * commands. The timer's tick() applies posted requests, reads the clock, winds, wraps the cycle
 * and refreshes the shown values. Changes end in publishTimeState(), which serves the other
 * threads. A locate() that moves the transport also stops it, so callers note the playing state
 * first and restart afterwards.
 */
#include "audio/transport/hxtransport.h"

#include "audio/hxsaturate.h"
#include "audio/transport/hxclock.h"
#include "audio/transport/ihxperiodiccallback.h"
#include "audio/transport/ihxtransportlistener.h"
#include "core/hxconstants.h"
#include "core/qguivalue.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Adding 0.5 before the cast rounds to the nearest millisecond: 0.02 s gives 20.5, cut to 20.
// Without it a product just below a whole number would lose one.
constexpr int TickMs = int(HxConstants::TransportTimerSeconds * 1000.0 + 0.5);
// The lead that start() uses for a negative delay, as the Play button and restarts pass it.
// Requested starts pass 0 and get no lead.
constexpr double StartDelaySeconds = 0.1;
constexpr double WindStepSeconds = 0.5;
constexpr int WindRepeatMs = 100;
constexpr double MinimumTempo = 1.0;
constexpr double MaximumTempo = 300.0;
constexpr double PeriodicResyncSeconds = 10.0;

struct ValueSpec
{
    const char *name;
    TransportValue id;
    double defaultValue;
};

// Needs one row for each id: an id left out keeps a null pointer in m_values. The defaults of
// markers, tempo and time signature equal the initial values of the matching atomics in the
// header, so change both together.
constexpr ValueSpec ValueSpecs[] = {
    {"Play", TransportValue::Play, 0.0},
    {"Stop", TransportValue::Stop, 1.0},
    {"Record", TransportValue::Record, 0.0},
    {"Wind", TransportValue::Wind, 0.0},
    {"Rewind", TransportValue::Rewind, 0.0},
    {"Seconds", TransportValue::Seconds, 0.0},
    {"Position", TransportValue::Position, 0.0},
    {"Time", TransportValue::Time, 0.0},
    {"Cycle", TransportValue::Cycle, 0.0},
    {"RTZ", TransportValue::Rtz, 0.0},
    {"Marker1", TransportValue::Marker1, 8.0},
    {"Marker2", TransportValue::Marker2, 16.0},
    {"Marker3", TransportValue::Marker3, 24.0},
    {"Marker4", TransportValue::Marker4, 32.0},
    {"GotoMarker1", TransportValue::GotoMarker1, 0.0},
    {"GotoMarker2", TransportValue::GotoMarker2, 0.0},
    {"GotoMarker3", TransportValue::GotoMarker3, 0.0},
    {"GotoMarker4", TransportValue::GotoMarker4, 0.0},
    {"Tempo", TransportValue::Tempo, 120.0},
    {"Quantize", TransportValue::Quantize, 1.0},
    {"QuantizeEnabled", TransportValue::QuantizeEnabled, 1.0},
    {"TimeSignatureNumerator", TransportValue::TimeSignatureNumerator, 4.0},
    {"TimeSignatureDenominator", TransportValue::TimeSignatureDenominator, 4.0},
    {"AutoScroll", TransportValue::AutoScroll, 1.0},
    {"Stationary", TransportValue::Stationary, 0.0},
    {"SyncToHost", TransportValue::SyncToHost, 0.0},
    {"SendMTC", TransportValue::SendMTC, 0.0},
};

// Node attributes and the values they hold, in the order they are applied when read:
// markers before the cycle switch, so the cycle sees its final bounds.
struct AttributeSpec
{
    const char *attribute;
    TransportValue id;
};

// The cycle switch comes last because a marker can turn it off on the way. Loading markers 20 and
// 30 over 8 and 16 sets marker 1 to 20 while marker 2 is still 16, which clears Cycle; the last
// row then restores it.
constexpr AttributeSpec AttributeSpecs[] = {
    {"marker1Seconds", TransportValue::Marker1},
    {"marker2Seconds", TransportValue::Marker2},
    {"marker3Seconds", TransportValue::Marker3},
    {"marker4Seconds", TransportValue::Marker4},
    {"timeSignatureNumerator", TransportValue::TimeSignatureNumerator},
    {"timeSignatureDenominator", TransportValue::TimeSignatureDenominator},
    {"tempo", TransportValue::Tempo},
    {"autoScroll", TransportValue::AutoScroll},
    {"stationary", TransportValue::Stationary},
    {"syncToHost", TransportValue::SyncToHost},
    {"sendMTC", TransportValue::SendMTC},
    {"cycleState", TransportValue::Cycle},
};
// Kept out of the table because the position is saved from m_seconds and loaded through locate(),
// not by setting a value.
constexpr char PositionAttribute[] = "positionSeconds";
constexpr int AttributeDecimals = 6;

// Asks the window system for the keys held now, which can differ from the state at the last event
// Qt handled.
Qt::KeyboardModifiers applicationModifiers()
{
    // Without a GUI application there is no keyboard to ask (and asking would crash).
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::queryKeyboardModifiers();
    return Qt::NoModifier;
}

HxTransport::ModifierQuery &modifierQuery()
{
    static HxTransport::ModifierQuery query = applicationModifiers;
    return query;
}

// Relies on Marker1 to Marker4, and GotoMarker1 to GotoMarker4, being consecutive in the enum:
// Marker1 is 11, so index 2 gives 13, Marker3.
TransportValue offsetValue(TransportValue first, int index)
{
    return TransportValue(int(first) + index);
}

} // namespace

HxTransport::HxTransport(HxObject *owner)
    : HxNode(QStringLiteral("HxTransport"), nullptr, owner)
    , HxValueContainer(this)
    , HxSingleton<HxTransport>(this)
    , m_clock(std::make_unique<HxClock>())
{
    HxNodeBase::setName(QStringLiteral("HxTransport"));
    // Must come before the first value() call, which returns null until m_values is filled.
    addValues();
    QGuiValue *time = value(TransportValue::Time);
    connect(time, &QGuiValue::startEditSignal, this, &HxTransport::startAdjustTime);
    connect(time, &QGuiValue::endEditSignal, this, &HxTransport::endAdjustTime);
    m_publishedClock.store(m_clock.get());
    m_requestNotifier
        = new QSocketNotifier(m_requestWake.descriptor(), QSocketNotifier::Read, this);
    connect(m_requestNotifier, &QSocketNotifier::activated, this, &HxTransport::takeRequestWake);
    m_requestWake.takeSignal();
    publishTimeState();
}

HxTransport::~HxTransport()
{
    // Runs while the clock and the values still exist. Within a destructor the call goes to this
    // class's stop(), not to an override.
    stop();
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
    // Before the event it watches closes its descriptor.
    delete m_requestNotifier;
    // The null pointer goes out before the wait; the readers still counted must let go before
    // m_clock is destroyed with the members.
    m_publishedClock.store(nullptr);
    while (m_clockReaders.load() != 0)
        QThread::yieldCurrentThread();
}

void HxTransport::addValues()
{
    // The array is indexed by the id itself. Ids begin at 1, so slot 0 stays null.
    for (const ValueSpec &spec : ValueSpecs) {
        m_values[std::size_t(spec.id)]
            = addValue(QLatin1String(spec.name), int(spec.id), spec.defaultValue, true, false);
    }
}

void HxTransport::setModifierQuery(ModifierQuery query)
{
    // An empty function brings back the default, so gotoMarker() can call the query without
    // testing it; calling an empty std::function throws.
    modifierQuery() = query ? std::move(query) : ModifierQuery(applicationModifiers);
}

// Takes ownership. Null is accepted: the clock helpers, start(), locate() and the tick each test
// for it.
void HxTransport::setClock(HxClock *clock)
{
    std::unique_ptr<HxClock> old;
    // Inside the bracket no buffer period runs, so none can read the old clock for part
    // of a period and the new one for the rest. The socket threads, which the bracket does
    // not stop, are waited for below.
    if (m_suspend)
        m_suspend();
    old = std::exchange(m_clock, std::unique_ptr<HxClock>(clock));
    // The snapshot that names the new clock goes first: a reader that sees the new pointer
    // sees its anchors too.
    publishTimeState();
    m_publishedClock.store(clock);
    // A reader that still sees the old pointer registered before it loaded it (both
    // sequentially consistent), so it is counted here until it lets go.
    while (m_clockReaders.load() != 0)
        QThread::yieldCurrentThread();
    if (m_resume)
        m_resume();
    // Destroyed only after the readers have let go and the resume has run, so the destructor's
    // time is not added to the suspended stretch.
    old.reset();
}

void HxTransport::setSuspendBracket(std::function<void()> suspend, std::function<void()> resume)
{
    m_suspend = std::move(suspend);
    m_resume = std::move(resume);
}

// Clock changes go through this method and clockStart() so that the snapshot is published after
// each one; calling m_clock directly would leave other threads with the old anchors.
void HxTransport::clockLocate(double seconds)
{
    if (m_clock)
        m_clock->locate(seconds);
    publishTimeState();
}

void HxTransport::clockStart(double systemSeconds)
{
    if (m_clock)
        m_clock->start(systemSeconds);
    publishTimeState();
}

double HxTransport::clockSeconds() const
{
    // Only the GUI thread changes the pointer, and this runs there.
    return m_clock ? m_clock->seconds(-1.0) : m_seconds.load();
}

// Acts like a press of the control: valueChanged() runs the command behind the value unless
// m_internalChange is set.
void HxTransport::setValue(TransportValue id, double number)
{
    value(id)->setValue(number);
    publishTimeState();
}

void HxTransport::setInternally(TransportValue id, double number)
{
    {
        // The rollback restores the earlier flag rather than false, so a call nested inside
        // another internal change leaves that one internal.
        const QScopedValueRollback<bool> internal(m_internalChange, true);
        value(id)->setValue(number);
    }
    publishTimeState();
}

double HxTransport::number(TransportValue id) const
{
    return value(id)->value();
}

// Does nothing when already playing, or when a listener calls back into it. The order is: ask the
// listeners, end winding, set the state and the buttons, tell the listeners, then run the clock.
void HxTransport::start(double delaySeconds)
{
    if (m_starting || m_playing.load())
        return;
    const QScopedValueRollback<bool> starting(m_starting, true);
    // listeners() returns a copy, so a listener may add or remove itself during the call without
    // disturbing the loop. One refusal is enough, and it puts the Play button back to off.
    for (IHxTransportListener *listener : listeners()) {
        if (!listener->mayStart()) {
            setInternally(TransportValue::Play, 0.0);
            return;
        }
    }
    // Cleared first, so that stopWinding() only ends the wind and does not ask for a start of its
    // own.
    m_playAfterWind = false;
    stopWinding();
    if (delaySeconds < 0.0)
        delaySeconds = StartDelaySeconds;
    m_playing.store(true);
    publishTimeState();
    {
        const QScopedValueRollback<bool> internal(m_internalChange, true);
        setValue(TransportValue::Play, 1.0);
        setValue(TransportValue::Stop, 0.0);
    }
    // The cycle takes hold only when starting before marker 2: with markers at 8 and 16, a start
    // at 4 plays into the cycle, and a start at 20 plays on without it.
    m_cycleActive = number(TransportValue::Cycle) > 0.0 && m_markers[1].load() > m_seconds.load();
    m_cycleOffset = 0.0;
    for (IHxTransportListener *listener : listeners())
        listener->started();
    if (m_clock)
        clockStart(m_clock->systemSeconds() + delaySeconds);
}

void HxTransport::stop()
{
    if (m_stopping || !m_playing.load())
        return;
    const QScopedValueRollback<bool> stopping(m_stopping, true);
    m_playAfterWind = false;
    stopWinding();
    m_cycleOffset = 0.0;
    m_playing.store(false);
    publishTimeState();
    m_cycleActive = false;
    {
        // The flag matters for Stop: m_playing is already false here, so a Stop of 1 handled as a
        // command would count as a second press and locate to 0.
        const QScopedValueRollback<bool> internal(m_internalChange, true);
        setValue(TransportValue::Play, 0.0);
        setValue(TransportValue::Stop, 1.0);
    }
    // Freezes the clock where it is now.
    clockLocate(-1000.0);
    for (IHxTransportListener *listener : listeners())
        listener->stopped();
    if (m_recordOffOnStop && number(TransportValue::Record) > 0.0)
        setValue(TransportValue::Record, 0.0);
}

void HxTransport::locate(double seconds, bool force)
{
    // A position that is not a number would stay with the clock until the next locate.
    if (m_locating || !std::isfinite(seconds))
        return;
    const QScopedValueRollback<bool> locating(m_locating, true);
    // Reset even when the position turns out to be unchanged. The cycle then stays out of force
    // until start() or updateCycle() weighs it again.
    m_cycleOffset = 0.0;
    m_cycleActive = false;
    // A clock already at the target makes this a no-op that neither stops the transport nor tells
    // the listeners, unless force is set.
    if (m_clock && m_clock->seconds(-1.0) == seconds && !force)
        return;
    const QScopedValueRollback<bool> internal(m_internalChange, true);
    // Locating while playing stops; callers restart where that is wanted.
    stop();
    m_seconds.store(seconds);
    clockLocate(seconds);
    m_position = seconds;
    // Told last, when the clock, m_seconds and m_position all agree on the new place.
    for (IHxTransportListener *listener : listeners())
        listener->located(seconds);
}

// The caller must read isPlaying() before its locate(), since the locate stops the transport and
// the answer would then be false.
void HxTransport::restartIfPlaying(bool wasPlaying)
{
    if (wasPlaying)
        start(-1.0);
}

void HxTransport::setRecord(bool on)
{
    // Setting the Record value below comes back here through valueChanged(); the flag ends that
    // second call.
    if (m_recording)
        return;
    const QScopedValueRollback<bool> recording(m_recording, true);
    if (on) {
        for (IHxTransportListener *listener : listeners()) {
            if (!listener->mayRecord())
                return;
        }
    }
    m_playAfterWind = false;
    stopWinding();
    setValue(TransportValue::Record, on ? 1.0 : 0.0);
    for (IHxTransportListener *listener : listeners())
        listener->recordChanged(on);
}

void HxTransport::setTempo(double tempo)
{
    // Tested ahead of the clamp, because std::clamp hands a NaN through unchanged.
    if (!std::isfinite(tempo)) {
        // The value keeps showing the tempo in force.
        setInternally(TransportValue::Tempo, m_tempo.load());
        return;
    }
    m_playAfterWind = false;
    stopWinding();
    // A tempo of 400 becomes 300, stored as 5 beats per second; the value is then set internally,
    // so it shows 300 without calling this method again.
    tempo = std::clamp(tempo, MinimumTempo, MaximumTempo);
    m_tempo.store(tempo);
    m_beatsPerSecond.store(tempo / 60.0);
    publishTimeState();
    setInternally(TransportValue::Tempo, tempo);
    for (IHxTransportListener *listener : listeners())
        listener->tempoChanged(tempo);
}

void HxTransport::applyTimeSignature(double numerator, double denominator)
{
    m_numerator.store(numerator);
    m_denominator.store(denominator);
    publishTimeState();
    for (IHxTransportListener *listener : listeners())
        listener->timeSignatureChanged(truncSaturated<int>(numerator),
                                       truncSaturated<int>(denominator));
}

// Each number is its own value, so a change of both arrives in two steps: going from 4/4 to 6/8,
// the listeners hear 6/4 first.
void HxTransport::setTimeSignature(double numerator, double denominator)
{
    if (numerator != m_numerator.load())
        setValue(TransportValue::TimeSignatureNumerator, numerator);
    if (denominator != m_denominator.load())
        setValue(TransportValue::TimeSignatureDenominator, denominator);
}

void HxTransport::stopWinding()
{
    if (m_winding) {
        // Cleared before the start, whose own stopWinding() call must find no wind to end. The
        // start happens only if the transport was playing when the wind began.
        m_winding = false;
        if (m_playAfterWind)
            start(-1.0);
    }
    setValue(TransportValue::Wind, 0.0);
    setValue(TransportValue::Rewind, 0.0);
}

void HxTransport::updateCycle()
{
    // Following the host rules out a cycle of our own. The silent set keeps this from calling
    // updateCycle() again.
    if (number(TransportValue::SyncToHost) > 0.0)
        value(TransportValue::Cycle)->setValueSilently(0.0);
    const bool cycleOn = number(TransportValue::Cycle) != 0.0;
    // With a cycle from 8 to 16, a clock at 18 and an offset of 8, the shown position is 10: the
    // transport is located to 10 and started there.
    if (m_cycleActive && !cycleOn && m_playing.load() && m_cycleOffset > 0.0) {
        // Leaving a cycle that has wrapped: play on from the shown position rather than
        // jump to the clock time that ran on behind it.
        locate(m_position);
        start(-1.0);
        return;
    }
    m_cycleActive = cycleOn && m_markers[1].load() > m_seconds.load();
    m_cycleOffset = 0.0;
    for (IHxTransportListener *listener : listeners())
        listener->cycleChanged(m_markers[0].load(), m_markers[1].load(), cycleOn);
}

void HxTransport::requestStartAt(double seconds)
{
    // Posted before the signal, so that the woken GUI thread finds the request.
    m_requests.post(HxTransportRequests::Kind::Start, seconds);
    m_requestWake.signal();
}

void HxTransport::requestStop()
{
    m_requests.post(HxTransportRequests::Kind::Stop);
    m_requestWake.signal();
}

void HxTransport::requestLocate(double seconds)
{
    // A single slot, not a queue: a newer position overwrites one that no tick has taken yet.
    m_locateRequest.store(seconds);
    m_requestWake.signal();
}

void HxTransport::takeRequestWake()
{
    // Only makes sure the timer runs; the requests themselves wait for the next tick.
    if (m_requestWake.takeSignal())
        keepTicking();
}

void HxTransport::keepTicking()
{
    // The timer is the GUI thread's: another thread has it started there.
    if (QThread::currentThread() != thread()) {
        m_requestWake.signal();
        return;
    }
    if (!m_ticking)
        m_changedOutside = true;
    if (m_timerId == 0)
        m_timerId = startTimer(TickMs, Qt::CoarseTimer);
}

bool HxTransport::isStartPending() const
{
    return m_requests.isStartPending();
}

void HxTransport::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        tick();
    else
        HxNode::timerEvent(event);
}

void HxTransport::tick()
{
    const double positionBefore = m_position;
    // Taking the flag gives a change its two ticks: the first finds it true and keeps the timer,
    // the second finds it false and may stop it.
    const bool changedOutside = std::exchange(m_changedOutside, false);
    bool applied = false;
    {
        // While this is set, keepTicking() leaves m_changedOutside alone, so the tick's own
        // updates do not count as outside changes and keep the timer alive.
        const QScopedValueRollback<bool> ticking(m_ticking, true);
        applied = step();
        publishTimeState();
    }
    const bool following = m_playing.load() || m_winding || m_adjusting || !m_periodic.empty()
                           || (m_clock && m_clock->anchors().running);
    // A stopped transport shows what it showed: the values are up to date until the next
    // change, which starts the timer again.
    if (following || applied || changedOutside || m_position != positionBefore || m_timerId == 0)
        return;
    killTimer(m_timerId);
    m_timerId = 0;
}

bool HxTransport::step()
{
    // Every start and stop posted since the last tick, oldest first: each takes effect,
    // and the newest decides where the transport ends up. At most a ring's worth, so
    // posters that never pause cannot hold the tick.
    HxTransportRequests::Request request;
    bool applied = false;
    for (int i = 0; i < HxTransportRequests::Capacity && m_requests.take(&request); ++i) {
        applied = true;
        if (request.kind == HxTransportRequests::Kind::Start) {
            // A negative time means no locate: the transport starts where it stands.
            if (request.seconds >= 0.0)
                locate(request.seconds);
            start(0.0);
        } else {
            stop();
        }
    }
    // A pending locate stays in its slot for the next tick, which is sure to come because
    // returning true keeps the timer.
    if (applied)
        return true;
    // The exchange takes the position and empties the slot in one step, so a locate posted
    // meanwhile is not lost. Negative means none.
    const double locateAt = m_locateRequest.exchange(-1.0);
    if (locateAt >= 0.0) {
        locate(locateAt);
        applied = true;
    }

    if (m_clock)
        m_seconds.store(clockSeconds());
    m_tickClockMs += TickMs;
    // m_tickClockMs counts ticks rather than real time: at 20 ms each, a repeat falls due every
    // fifth tick. The locate leaves the wind on, since stop() returns at once when nothing plays.
    if (m_winding && m_tickClockMs >= m_nextWindRepeatMs) {
        locate(std::max(0.0, m_seconds.load() + m_windStep));
        m_nextWindRepeatMs += WindRepeatMs;
    }
    // Read again because a wind step may just have moved the clock.
    if (m_clock)
        m_seconds.store(clockSeconds());

    const double seconds = m_seconds.load();
    double shown = seconds - m_cycleOffset;
    // The clock never jumps back; only the offset grows. With markers 8 and 16 and the clock at
    // 16.02, shown exceeds 16, the offset becomes 8 and shown 8.02. Markers without a length
    // between them switch the wrap off.
    if (m_cycleActive) {
        const double marker1 = m_markers[0].load();
        const double marker2 = m_markers[1].load();
        if (shown > marker2) {
            const double length = marker2 - marker1;
            if (length > 0.0) {
                m_cycleOffset += length;
                shown -= length;
            } else {
                m_cycleActive = false;
                m_cycleOffset = 0.0;
                shown = seconds;
            }
        }
    } else {
        shown = seconds;
    }
    m_position = shown;
    setPositionValues(shown);

    {
        // These values serve as lamps here, lit while the clock stands exactly on the point.
        // Without the flag, lighting one would count as pressing it.
        const QScopedValueRollback<bool> internal(m_internalChange, true);
        setValue(TransportValue::Rtz, seconds == 0.0 ? 1.0 : 0.0);
        for (int i = 0; i < 4; ++i) {
            setValue(offsetValue(TransportValue::GotoMarker1, i),
                     seconds == m_markers[std::size_t(i)].load() ? 1.0 : 0.0);
        }
    }
    firePeriodicCallbacks();
    return applied;
}

void HxTransport::setPositionValues(double seconds)
{
    // During an adjustment the dragged position is shown, whatever the clock says.
    if (m_adjusting)
        seconds = m_adjustPosition;
    setValue(TransportValue::Seconds, seconds);
    setValue(TransportValue::Position, seconds);
    // Marks the Time change as feedback; otherwise each tick would be taken for a drag and locate
    // the transport. Time is a fraction: 30 s of a 120 s project gives 0.25, and a length of 0
    // gives 0.
    const QScopedValueRollback<bool> updating(m_updatingTimeValue, true);
    setValue(TransportValue::Time, m_projectLength > 0.0 ? std::min(
                                       1.0, number(TransportValue::Seconds) / m_projectLength)
                                                         : 0.0);
}

void HxTransport::firePeriodicCallbacks()
{
    // Callbacks tied to the transport fire ahead of time by the look-ahead of 0.2 s: at 0.81 s due
    // is 1.01, so the call for 1.0 goes out now.
    const double due = m_seconds.load() + m_periodicLookAhead;
    for (PeriodicEntry &entry : m_periodic) {
        // Grows on every tick whether or not the transport moves, so free-running callbacks also
        // fire while it stands still.
        entry.ownTime += HxConstants::TransportTimerSeconds;
        if (entry.callback->isFreeRunning()) {
            if (std::abs(entry.ownTime - entry.nextTime) > PeriodicResyncSeconds)
                entry.ownTime = entry.nextTime;
            while (entry.ownTime >= entry.nextTime) {
                entry.callback->fire(entry.nextTime);
                entry.nextTime += entry.period;
            }
        } else {
            // A jump of the transport (locate, cycle) starts the series afresh.
            if (std::abs(entry.nextTime - due) > PeriodicResyncSeconds)
                entry.nextTime = due;
            // A loop, because one tick can owe several calls; each gets its own nominal time, not
            // the time of the tick.
            while (due >= entry.nextTime) {
                entry.callback->fire(entry.nextTime);
                entry.nextTime += entry.period;
            }
        }
    }
}

void HxTransport::valueChanged(QGuiValue *changed)
{
    applyValueChange(changed);
    publishTimeState();
}

void HxTransport::applyValueChange(QGuiValue *changed)
{
    // Values set by the commands themselves end here; valueChanged() still publishes afterwards.
    if (m_internalChange || !changed)
        return;
    const double v = changed->value();
    const TransportValue id = TransportValue(changed->id());
    switch (id) {
    case TransportValue::Play:
        if (v > 0.0) {
            start(-1.0);
        } else {
            m_playAfterWind = false;
            if (m_winding) {
                stopWinding();
            } else {
                // stop() drops the cycle offset, so the shown position has to be located. With the
                // clock at 18 and an offset of 8, the transport rests at 10, not 18.
                const double at = m_position;
                stop();
                locate(at);
            }
        }
        break;
    case TransportValue::Stop:
        if (v <= 0.0) {
            // Stop cannot be switched off while stopped; switching it back on is a second
            // Stop, which returns to zero.
            if (!m_playing.load())
                setValue(TransportValue::Stop, 1.0);
        } else {
            m_playAfterWind = false;
            if (m_playing.load()) {
                const double at = m_position;
                stop();
                locate(at);
            } else if (m_winding) {
                stopWinding();
            } else {
                locate(0.0);
            }
        }
        break;
    case TransportValue::Record:
        setRecord(v > 0.0);
        break;
    case TransportValue::Wind:
    case TransportValue::Rewind:
        windValueChanged(id, v);
        break;
    case TransportValue::Time:
        if (m_updatingTimeValue)
            break;
        m_adjustPosition = v * m_projectLength;
        // While the user drags, only the shown numbers move; a change outside a drag is carried
        // out at once.
        if (m_adjusting) {
            setPositionValues(m_adjustPosition);
        } else {
            const bool wasPlaying = m_playing.load();
            locate(m_adjustPosition);
            restartIfPlaying(wasPlaying);
        }
        break;
    case TransportValue::Cycle:
        updateCycle();
        break;
    case TransportValue::Rtz:
        if (v != 0.0 && m_seconds.load() != 0.0) {
            const bool wasPlaying = m_playing.load();
            locate(0.0);
            restartIfPlaying(wasPlaying);
        }
        break;
    case TransportValue::Marker1:
        // Compared before the new marker is stored, so the cycle is switched off while its old
        // bounds still stand. Setting marker 1 to 16 with marker 2 at 16 is enough.
        if (v >= m_markers[1].load())
            setValue(TransportValue::Cycle, 0.0);
        m_markers[0].store(v);
        updateCycle();
        break;
    case TransportValue::Marker2:
        if (v <= m_markers[0].load())
            setValue(TransportValue::Cycle, 0.0);
        m_markers[1].store(v);
        updateCycle();
        break;
    case TransportValue::Marker3:
    case TransportValue::Marker4:
        m_markers[std::size_t(int(id) - int(TransportValue::Marker1))].store(v);
        break;
    case TransportValue::GotoMarker1:
    case TransportValue::GotoMarker2:
    case TransportValue::GotoMarker3:
    case TransportValue::GotoMarker4:
        if (v != 0.0)
            gotoMarker(int(id) - int(TransportValue::GotoMarker1));
        break;
    case TransportValue::Tempo:
        setTempo(number(TransportValue::Tempo));
        break;
    case TransportValue::TimeSignatureNumerator:
        applyTimeSignature(v, m_denominator.load());
        break;
    case TransportValue::TimeSignatureDenominator:
        applyTimeSignature(m_numerator.load(), v);
        break;
    case TransportValue::SyncToHost:
        // This and SendMTC exclude each other. Only switching on touches the other, so the two
        // cases cannot call each other in a circle.
        if (v != 0.0)
            setValue(TransportValue::SendMTC, 0.0);
        break;
    case TransportValue::SendMTC:
        if (v != 0.0)
            setValue(TransportValue::SyncToHost, 0.0);
        break;
    // Seconds, Position, Quantize, QuantizeEnabled, AutoScroll and Stationary land here: they hold
    // a number and trigger no command.
    default:
        break;
    }
}

void HxTransport::windValueChanged(TransportValue id, double number)
{
    if (number <= 0.0) {
        if (m_winding)
            stopWinding();
        return;
    }
    const bool rewind = id == TransportValue::Rewind;
    m_windStep = rewind ? -WindStepSeconds : WindStepSeconds;
    // The first step is taken at once below; the next follows 100 ms of ticks later.
    m_nextWindRepeatMs = m_tickClockMs + WindRepeatMs;
    const bool wasPlaying = m_playing.load();
    double target = m_seconds.load() + m_windStep;
    if (rewind)
        target = std::max(0.0, target);
    locate(target);
    // Set after the locate, whose stop() clears m_playAfterWind and would end the wind.
    // stopWinding() uses it to resume playing.
    m_playAfterWind = wasPlaying;
    m_winding = true;
    // The locate's stop switched the held button off.
    value(id)->setValueSilently(1.0);
}

void HxTransport::gotoMarker(int index)
{
    const double seconds = m_seconds.load();
    // With Shift held the button stores the present clock time in the marker instead of going
    // there.
    if (modifierQuery()() & Qt::ShiftModifier) {
        setValue(offsetValue(TransportValue::Marker1, index), seconds);
        return;
    }
    const double marker = m_markers[std::size_t(index)].load();
    if (marker != seconds) {
        const bool wasPlaying = m_playing.load();
        locate(marker);
        restartIfPlaying(wasPlaying);
    }
}

void HxTransport::startAdjustTime(QGuiValue *)
{
    // Starts from the present time, so an edit that ends without a change still has a position to
    // locate to.
    m_adjustPosition = m_seconds.load();
    m_adjusting = true;
}

void HxTransport::endAdjustTime(QGuiValue *)
{
    // Cleared first, so the shown values follow the clock again. However many changes the drag
    // made, the transport is located once, here.
    m_adjusting = false;
    const bool wasPlaying = m_playing.load();
    locate(m_adjustPosition);
    restartIfPlaying(wasPlaying);
}

void HxTransport::addListener(IHxTransportListener *listener)
{
    // Null and repeated listeners are ignored, so each is told of an event once.
    if (listener && !m_listeners.contains(listener))
        m_listeners.append(listener);
}

void HxTransport::removeListener(IHxTransportListener *listener)
{
    m_listeners.removeAll(listener);
}

bool HxTransport::addPeriodicCallback(IHxPeriodicCallback *callback, double period)
{
    // A period of 0 would fire forever within one tick.
    if (!callback || !std::isfinite(period) || period <= 0.0)
        return false;
    for (const PeriodicEntry &entry : m_periodic) {
        if (entry.callback == callback)
            return false;
    }
    // The new series starts at time 0, with nextTime and ownTime both at their defaults.
    PeriodicEntry entry;
    entry.callback = callback;
    entry.period = period;
    m_periodic.push_back(entry);
    return true;
}

void HxTransport::removePeriodicCallback(IHxPeriodicCallback *callback)
{
    m_periodic.erase(std::remove_if(m_periodic.begin(), m_periodic.end(),
                                    [callback](const PeriodicEntry &entry) {
                                        return entry.callback == callback;
                                    }),
                     m_periodic.end());
}

bool HxTransport::saveAttributes(QDomElement, QDomElement properties)
{
    // Saves the clock time, which runs on past marker 2 in a cycle, not the wrapped position that
    // is shown.
    setDoubleAttribute(properties, QLatin1String(PositionAttribute), m_seconds.load(),
                       AttributeDecimals);
    for (const AttributeSpec &spec : AttributeSpecs) {
        setDoubleAttribute(properties, QLatin1String(spec.attribute), number(spec.id),
                           AttributeDecimals);
    }
    return true;
}

bool HxTransport::loadAttributes(QDomElement, QDomElement properties)
{
    // A missing attribute leaves its value as it is.
    for (const AttributeSpec &spec : AttributeSpecs) {
        const QString name = QLatin1String(spec.attribute);
        if (properties.hasAttribute(name))
            setValue(spec.id, doubleAttribute(properties, name, 0.0));
    }
    const QString position = QLatin1String(PositionAttribute);
    // Comes after the values, so markers, tempo and cycle are in place when the listeners hear of
    // the position. locate() refuses a number that is not finite.
    if (properties.hasAttribute(position))
        locate(doubleAttribute(properties, position, 0.0));
    return true;
}

bool HxTransport::isItemVisible(const QString &condition)
{
    return condition != QLatin1String("isPlugin");
}
