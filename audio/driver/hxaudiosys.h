#pragma once

#include "audio/driver/iaudioclient.h"
#include "core/hxobject.h"
#include "core/hxsingleton.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class HxAbstractAudio;
class HxAudioDevice;
class HxAudioMixer;
class HxAudioProcess;
class HxBusNode;
class IHxAudioSysListener;
class IHxDriverChoiceListener;

// The audio-system module: owns the driver object, chooses and remembers the driver,
// hands block size and rate to every registered process, counts audio cycles and offers
// the nested suspend bracket around every change of the graph or the driver.
// GUI thread unless stated.
class HxAudioSys : public HxObject, public IAudioClient, public HxSingleton<HxAudioSys>
{
public:
    // Makes the driver object; the default makes the program's driver host.
    using DriverFactory
        = std::function<std::unique_ptr<HxAbstractAudio>(IAudioClient *client, HxObject *owner)>;

    static constexpr double DefaultSampleRate = 48000.0;
    static constexpr int DefaultBlockSize = 1024;
    // Failures told on standard error but not yet taken for the log; older ones go first.
    static constexpr int MaxUnloggedNotices = 8;
    // Distinct failures told in one run; a chooser that keeps trying failing drivers (the
    // studio's remote choice) cannot flood the log beyond them.
    static constexpr int MaxToldFailures = 32;
    // A stored driver name is outside text and may be of any length.
    static constexpr int MaxShownNameChars = 80;

    // Loads the saved driver (or a default one); with startSuspended the bracket is left
    // open for the caller to resume.
    explicit HxAudioSys(HxObject *owner = nullptr, bool startSuspended = true,
                        DriverFactory factory = DriverFactory());
    // Saves the settings (once), then forgets processes and listeners.
    ~HxAudioSys() override;

    // Audio thread; wait-free.
    virtual void nextCycle();
    // A new driver choice (the configuration view's or the studio's): it is kept, and stored
    // at the stop, even when that driver cannot start now. False when it did not start.
    virtual bool setDriverName(const QString &name);
    virtual bool setDriverIndex(int index);
    virtual bool setInputDriverName(const QString &name);
    virtual bool setInputDriverIndex(int index);
    virtual void setMixer(HxAudioMixer *mixer);
    // Changes the driver's rate inside the bracket, so every process hears of it; then,
    // outside any bracket, lets pending events in so a driver's answer is heard too.
    virtual bool setSampleRate(double rate);
    // Any thread. 48000 without a driver object.
    virtual double sampleRate() const;
    // Any thread. The override when above 0, else the driver's buffer size (1024 without a
    // driver object).
    virtual int blockSize() const;
    virtual void setBlockSize(int frames);
    virtual void setBlockSizeOverride(int frames);
    // Any thread.
    virtual int blockSizeOverride() const;
    virtual void registerProcess(HxAudioProcess *process);
    virtual void unregisterProcess(HxAudioProcess *process);
    // The bracket nests; only the outermost suspend stops processing and only the matching
    // resume looks for changes and restarts it. Resumes without a suspend are ignored.
    virtual void suspend();
    virtual void resume();
    // Audio thread; wait-free. A process runs at most once per value.
    virtual std::int64_t cycle() const;
    virtual void mixerChannelsChanged();
    virtual void setProcessingHeld(bool held);
    virtual bool isSaveBlocked() const;
    virtual HxAudioDevice *audioDevice() const;
    // The port playing the mixer's default output channel; null without one.
    virtual HxBusNode *defaultOutputPort() const;
    virtual void notifyListeners();

    bool hasDriver() const;
    void addListener(IHxAudioSysListener *listener);
    void removeListener(IHxAudioSysListener *listener);

    // The driver the person chose: the stored one at the start, or a later choice. The
    // stop stores it, not a driver that stands in for it. Empty before any choice.
    QString chosenDriver() const { return m_choice; }
    // Why the chosen driver does not run: the driver's own words where it gave any (plain
    // text from outside the program); empty while it runs or before any choice.
    QString choiceFailure() const { return m_choiceFailure; }
    bool isChoiceFailed() const { return !m_choiceFailure.isEmpty(); }
    // Any thread. A driver name as the log and the window show it: one line, cut to
    // MaxShownNameChars.
    static QString shownName(const QString &driverName);
    // The lines said on standard error about failed choices that the log has not had yet,
    // oldest first; each is handed out once.
    QStringList takeUnloggedNotices();
    // Told of every choice and of every chosen driver that did not start.
    void addChoiceListener(IHxDriverChoiceListener *listener);
    void removeChoiceListener(IHxDriverChoiceListener *listener);
    void loadSettings(bool suspendFirst);
    // Saves the driver choice and deletes the driver object; later calls only find it gone.
    void saveSettings();
    // Deletes the driver object without saving: the audio device it owns holds a
    // reference to this system, so releasing the system alone would never free it. A
    // driver whose period has stalled is only set aside (see HxAbstractAudio::isStalled).
    void deleteDriver();

    // The audio device's port whose bus has source among the sources of its first port.
    HxBusNode *outputPortFedBy(HxAudioProcess *source) const;
    // For tests and diagnostics.
    HxAbstractAudio *driver() const { return m_driver.get(); }
    int suspendCount() const { return m_suspendCount; }
    QList<HxAudioProcess *> processes() const { return m_processes; }
    HxAudioMixer *mixer() const { return m_mixer; }

    // IAudioClient
    void audioDeviceChanged() override;
    void driverResetFailed(const QString &driverName, const QString &reason) override;

private:
    template<typename Apply> void forEachProcess(Apply apply);
    // How a driver came to fail, as the told line says it.
    enum class Failure { AtStart, AfterReset };
    // Keeps name as the choice; when it did not start, says why once on standard error
    // (and for the log) and then tells the choice listeners either way.
    void recordChoice(const QString &name, bool running, const QString &failure,
                      Failure how = Failure::AtStart);
    // Says once on standard error (and for the log) why the driver name did not start.
    void tellFailure(const QString &name, const QString &failure, Failure how);
    // A driver's reason as it is shown and told.
    static QString failureText(const QString &failure);
    void tellChoiceListeners();
    // Loads the saved choice, else the fallback, else the first of names that loads.
    static void choose(const QStringList &names, const QString &saved,
                       const std::function<bool(const QString &)> &load,
                       const std::function<bool()> &fallback);

    std::unique_ptr<HxAbstractAudio> m_driver;
    // A driver object whose period never ended, set aside at the stop.
    std::unique_ptr<HxAbstractAudio> m_stalledDriver;
    // What other threads read: cleared before the driver object goes.
    std::atomic<HxAbstractAudio *> m_live{nullptr};
    QList<IHxAudioSysListener *> m_listeners;
    QList<IHxDriverChoiceListener *> m_choiceListeners;
    QString m_choice;
    QString m_choiceFailure;
    // Each failure (driver and reason) told so far, at most MaxToldFailures.
    QStringList m_toldFailures;
    QStringList m_unloggedNotices;
    QList<HxAudioProcess *> m_processes;
    QString m_storedName;
    HxAudioMixer *m_mixer = nullptr;
    double m_storedRate = 0.0;
    int m_storedBufferSize = 0;
    int m_suspendCount = 0;
    std::atomic<int> m_blockSizeOverride{0};
    std::atomic<std::int64_t> m_cycle{0};
    bool m_saveBlocked = false;
    bool m_iterating = false;
    bool m_listChanged = false;
};

// Holds the audio system's suspend bracket open for a scope, around a change of the graph,
// a bus list or a buffer that the audio thread reads. Null holds nothing, so callers can
// open the bracket only when their change needs it.
class HxAudioSuspension
{
public:
    explicit HxAudioSuspension(HxAudioSys *system = HxAudioSys::instance())
        : m_system(system)
    {
        if (m_system)
            m_system->suspend();
    }
    ~HxAudioSuspension()
    {
        if (m_system)
            m_system->resume();
    }
    Q_DISABLE_COPY_MOVE(HxAudioSuspension)

private:
    HxAudioSys *const m_system;
};
