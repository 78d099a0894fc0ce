#pragma once

#include "platform/hxaudiodriver.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

class HxClassFactory;
class HxRegistry;

// Result codes of the driver list besides the driver's own.
namespace AsioListResult {
constexpr int Ok = 0;
constexpr int MissingArgument = -5001;
constexpr int AlreadyOpen = -5002;
constexpr int NotFound = -5003;
constexpr int NoDriver = HxDriverResult::NotPresent;
} // namespace AsioListResult

// One installed driver as the registry lists it.
struct AsioDriverEntry
{
    int index = 0;
    QUuid classId; // null when the registry's text is no valid class id
    char name[128] = {};
    std::unique_ptr<IHxAudioDriver> driver; // empty while not open
};

// The drivers installed on the machine, read once from the registry, and the one driver
// that is open as the current driver. One instance for the program; GUI thread only.
class AsioDriverList
{
public:
    // Reads the program's registry and creates drivers with the program's factory.
    AsioDriverList();
    // Both must outlive the list.
    AsioDriverList(const HxRegistry &registry, const HxClassFactory &factory);
    ~AsioDriverList();

    AsioDriverList(const AsioDriverList &) = delete;
    AsioDriverList &operator=(const AsioDriverList &) = delete;

    // The list the host calls work on; null when none exists.
    static AsioDriverList *instance();

    int count() const { return int(m_entries.size()); }
    int currentIndex() const { return m_currentIndex; }
    const AsioDriverEntry *entry(int index) const;

    // Fills names[i] (each at least 32 bytes) for the first min(count, maxCount) drivers.
    int driverNames(char **names, int maxCount) const;
    // 0, or MissingArgument without a buffer, or NotFound. A name that does not fit is cut
    // to at most size - 4 bytes, on a character boundary, followed by "...".
    int driverName(int index, char *buffer, int size) const;

    // Any thread. How many of the length bytes of text fit into limit bytes without cutting
    // a character of the system's multi-byte encoding in two. Bytes that are no such
    // character (another encoding) are cut at the limit itself.
    static int fittingLength(const char *text, int length, int limit);

    // Opens the first driver offered under name (names cut as driverNames cuts them).
    bool loadDriver(const char *name);
    // Opens the driver at index as the current driver, closing the current one first. When
    // that fails the driver that was open before is opened again and the answer is false.
    bool loadDriverAt(int index);
    void unloadCurrentDriver();
    // 0 with the driver stored in *current, MissingArgument, AlreadyOpen, NotFound or the
    // factory's failure code unchanged.
    int openDriver(int index, IHxAudioDriver **current);
    int closeDriver(int index);

private:
    void scanRegistry();
    void readDriverEntry(const QString &subKey);
    int findDriverPath(QString classIdText, QString *path) const;

    const HxRegistry &m_registry;
    const HxClassFactory &m_factory;
    std::vector<AsioDriverEntry> m_entries;
    int m_currentIndex = -1;
};

// Host calls: each forwards to the current driver and answers its result; without a
// current driver each answers NoDriver after clearing its outputs. GUI thread, except
// asioGetSamplePosition and asioOutputReady, which the audio thread calls while the
// driver runs (the current driver changes only while it is stopped).
int asioInit(HxDriverInfo *info);
int asioExit();
int asioStart();
int asioStop();
int asioGetChannels(int *inputs, int *outputs);
int asioGetLatencies(int *input, int *output);
int asioGetBufferSize(int *minimum, int *maximum, int *preferred, int *granularity);
int asioCanSampleRate(double rate);
int asioGetSampleRate(double *rate);
int asioSetSampleRate(double rate);
int asioGetClockSources(HxClockSource *sources, int *count);
int asioSetClockSource(int index);
int asioGetSamplePosition(HxWide64 *position, HxWide64 *timeStamp);
int asioGetChannelInfo(HxChannelInfo *info);
int asioCreateBuffers(HxBufferInfo *infos, int count, int bufferSize,
                      const HxDriverCallbacks *callbacks);
int asioDisposeBuffers();
int asioControlPanel();
int asioOutputReady();
// The current driver, null when none.
IHxAudioDriver *asioCurrentDriver();
