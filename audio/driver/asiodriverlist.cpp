/*
 * Lists the ASIO drivers found in the registry, opens one as the current driver and forwards the
 * host's calls to it. The constructor scans the registry into m_entries, keeping only drivers
 * whose server file exists. Loading creates the driver through the factory and stores it in its
 * entry, which owns it; g_currentDriver merely borrows that pointer for the asio... functions. A
 * driver therefore has to be loaded before asioInit, and a failed asioInit or an asioExit unloads
 * it again.
 */
#include "audio/driver/asiodriverlist.h"

#include "platform/hxclassfactory.h"
#include "platform/hxregistry.h"

#include <QFileInfo>

#include <cstring>

namespace {

using Root = HxRegistry::Root;

const QString DriversKey = QStringLiteral("software\\asio");
const QString ClassesKey = QStringLiteral("clsid");
constexpr int MaxValueBytes = 256;

// The list constructed last; asioInit and asioExit unload through it.
AsioDriverList *g_list = nullptr;
// Not owned: it points into an entry's unique_ptr, so it has to be cleared whenever that entry is
// reset.
IHxAudioDriver *g_currentDriver = nullptr;

void copyText(char *destination, int size, const char *source)
{
    // qstrncpy ends the copy with a zero byte even when the source is cut.
    qstrncpy(destination, source, uint(size));
}

} // namespace

AsioDriverList::AsioDriverList()
    : AsioDriverList(HxRegistry::system(), HxClassFactory::system())
{}

AsioDriverList::AsioDriverList(const HxRegistry &registry, const HxClassFactory &factory)
    : m_registry(registry)
    , m_factory(factory)
{
    // Scanning comes first, so a list reached through instance() is already filled.
    scanRegistry();
    g_list = this;
}

AsioDriverList::~AsioDriverList()
{
    if (m_currentIndex >= 0)
        g_currentDriver = nullptr;
    // Drivers are released before the list's own memory goes.
    for (AsioDriverEntry &entry : m_entries)
        entry.driver.reset();
    // A list constructed later may have taken the place; its registration must survive this one.
    if (g_list == this)
        g_list = nullptr;
}

AsioDriverList *AsioDriverList::instance()
{
    return g_list;
}

const AsioDriverEntry *AsioDriverList::entry(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    // The pointer stays valid for the list's lifetime, since entries are added only during
    // construction.
    return &m_entries[size_t(index)];
}

void AsioDriverList::scanRegistry()
{
    m_entries.clear();
    // Without the key no driver is installed, and the list simply stays empty.
    if (!m_registry.keyExists(Root::LocalMachine, DriversKey))
        return;
    for (const QString &subKey : m_registry.subKeys(Root::LocalMachine, DriversKey))
        readDriverEntry(subKey);
}

void AsioDriverList::readDriverEntry(const QString &subKey)
{
    const QString path = DriversKey + QLatin1Char('\\') + subKey;
    if (!m_registry.keyExists(Root::LocalMachine, path))
        return;
    QString classIdText;
    if (!m_registry.value(Root::LocalMachine, path, QStringLiteral("clsid"), &classIdText))
        return;
    // A braced class id has 38 characters, so a well-formed one is untouched by the cut at 255.
    classIdText.truncate(MaxValueBytes - 1);
    QString serverFile;
    if (findDriverPath(classIdText, &serverFile) != 0)
        return;

    AsioDriverEntry entry;
    // Taken before the push_back below, so it equals the entry's position in m_entries. Skipped
    // drivers leave no gaps.
    entry.index = count();
    entry.classId = QUuid::fromString(classIdText);
    QString description;
    if (!m_registry.value(Root::LocalMachine, path, QStringLiteral("description"), &description))
        description = subKey;
    QByteArray name = description.toLocal8Bit();
    // Cuts to 127 bytes on a character boundary. Left to copyText alone, a longer name could end
    // in half a character.
    name.truncate(fittingLength(name.constData(), name.size(), int(sizeof(entry.name)) - 1));
    copyText(entry.name, int(sizeof(entry.name)), name.constData());
    m_entries.push_back(std::move(entry));
}

// Looks the class id up among the registered classes and answers 0 only when its server is an
// existing file, -1 otherwise. The first matching key decides; later ones are not tried.
int AsioDriverList::findDriverPath(QString classIdText, QString *path) const
{
    classIdText = classIdText.toLower();
    if (!m_registry.keyExists(Root::ClassesRoot, ClassesKey))
        return -1;
    for (const QString &subKey : m_registry.subKeys(Root::ClassesRoot, ClassesKey)) {
        // Both sides are lowered because the two registry places may spell the hexadecimal digits
        // in different case.
        if (subKey.toLower() != classIdText)
            continue;
        const QString server
            = ClassesKey + QLatin1Char('\\') + subKey + QStringLiteral("\\InprocServer32");
        if (!m_registry.value(Root::ClassesRoot, server, QString(), path))
            return -1;
        const QFileInfo file(*path);
        return file.exists() && file.isFile() ? 0 : -1;
    }
    return -1;
}

int AsioDriverList::driverNames(char **names, int maxCount) const
{
    int i = 0;
    // A negative maxCount fills nothing and answers 0.
    for (; i < count() && i < maxCount; ++i)
        driverName(i, names[i], 32);
    return i;
}

int AsioDriverList::driverName(int index, char *buffer, int size) const
{
    if (!buffer)
        return AsioListResult::MissingArgument;
    const AsioDriverEntry *found = entry(index);
    if (!found)
        return AsioListResult::NotFound;
    const int length = int(std::strlen(found->name));
    // Strictly less, because the terminating zero needs a byte too.
    if (length < size) {
        std::memcpy(buffer, found->name, size_t(length) + 1);
    } else if (size >= 4) {
        // For example, a 40-byte ASCII name in a 32-byte buffer keeps 28 bytes, then three dots
        // and the zero fill the rest.
        const int kept = fittingLength(found->name, length, size - 4);
        std::memcpy(buffer, found->name, size_t(kept));
        std::memcpy(buffer + kept, "...", 4);
    } else if (size > 0) {
        // One to three bytes cannot hold the dots and their zero, so the name comes back empty.
        buffer[0] = '\0';
    }
    return AsioListResult::Ok;
}

int AsioDriverList::fittingLength(const char *text, int length, int limit)
{
    if (limit <= 0)
        return 0;
    if (length <= limit)
        return length;
    // The local encoding is UTF-8: a byte 10xxxxxx continues the character that a lead
    // byte 11xxxxxx before it began, whose length that lead byte tells.
    auto byte = [text](int i) {
        return static_cast<unsigned char>(text[i]);
    };
    int back = 0;
    // Counts the continuation bytes from the first dropped byte backwards. Reading text[limit] is
    // allowed because length exceeds limit here.
    while (back < 3 && limit - back > 0 && (byte(limit - back) & 0xC0) == 0x80)
        ++back;
    // The first dropped byte starts a character of its own, so the cut is already on a boundary.
    if (back == 0)
        return limit;
    const unsigned char lead = byte(limit - back);
    const int sequence = (lead & 0xE0) == 0xC0   ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    // With the bytes 61 62 E2 82 AC and limit 3, back is 1 and the lead E2 announces 3 bytes. The
    // character would run past the limit, so 2 is returned and it is dropped whole.
    return sequence > back ? limit - back : limit;
}

bool AsioDriverList::loadDriver(const char *name)
{
    if (!name)
        return false;
    char offered[32];
    for (int i = 0; i < count(); ++i) {
        // Comparing the 32-byte form means a longer name matches only in its shortened spelling,
        // not in full.
        driverName(i, offered, int(sizeof(offered)));
        if (std::strcmp(offered, name) == 0)
            return loadDriverAt(i);
    }
    return false;
}

bool AsioDriverList::loadDriverAt(int index)
{
    // Checked before anything is closed, so a bad index leaves the current driver running.
    if (!entry(index))
        return false;
    const int previous = m_currentIndex;
    if (previous >= 0)
        closeDriver(previous);
    // openDriver leaves its output alone on failure, so both are reset first and a failed load
    // cannot leave a stale driver current.
    m_currentIndex = -1;
    g_currentDriver = nullptr;
    if (openDriver(index, &g_currentDriver) == AsioListResult::Ok) {
        m_currentIndex = index;
        return true;
    }
    // A failed switch goes back to the driver that was open, by index: two drivers may be
    // offered under the same shortened name.
    if (previous >= 0 && previous != index && openDriver(previous, &g_currentDriver) == 0)
        m_currentIndex = previous;
    return false;
}

void AsioDriverList::unloadCurrentDriver()
{
    if (m_currentIndex >= 0)
        closeDriver(m_currentIndex);
    // closeDriver does not touch m_currentIndex, so it is reset here.
    m_currentIndex = -1;
    g_currentDriver = nullptr;
}

int AsioDriverList::openDriver(int index, IHxAudioDriver **current)
{
    if (!current)
        return AsioListResult::MissingArgument;
    if (index < 0 || index >= count())
        return AsioListResult::NotFound;
    AsioDriverEntry &found = m_entries[size_t(index)];
    if (found.driver)
        return AsioListResult::AlreadyOpen;
    // Created into a local first: if the factory fails, the entry stays empty and can be tried
    // again.
    std::unique_ptr<IHxAudioDriver> driver;
    const int result = m_factory.create(found.classId, &driver);
    if (result != 0)
        return result;
    // The entry takes ownership; the caller's pointer is valid until closeDriver resets it.
    found.driver = std::move(driver);
    *current = found.driver.get();
    return AsioListResult::Ok;
}

int AsioDriverList::closeDriver(int index)
{
    if (index >= 0 && index < count()) {
        AsioDriverEntry &found = m_entries[size_t(index)];
        // The borrowed pointer goes before the driver does. Closing an entry other than the
        // current one leaves it alone.
        if (g_currentDriver && g_currentDriver == found.driver.get())
            g_currentDriver = nullptr;
        found.driver.reset();
    }
    return AsioListResult::Ok;
}

IHxAudioDriver *asioCurrentDriver()
{
    return g_currentDriver;
}

int asioInit(HxDriverInfo *info)
{
    // Set before the driver is asked, so that the caller finds a version and a name on failure
    // too.
    info->driverVersion = 0;
    copyText(info->name, int(sizeof(info->name)), "No ASIO Driver");
    if (!g_currentDriver)
        return AsioListResult::NoDriver;
    // A nonzero answer from init means success, unlike the result codes, where 0 does.
    if (g_currentDriver->init(info->systemHandle)) {
        copyText(info->errorMessage, int(sizeof(info->errorMessage)), "No ASIO Driver Error");
        g_currentDriver->driverName(info->name);
        // The driver writes into the array without being told its size, so the last byte is forced
        // to zero.
        info->name[sizeof(info->name) - 1] = '\0';
        info->driverVersion = g_currentDriver->driverVersion();
        return AsioListResult::Ok;
    }
    // The message has to be fetched before the unload below destroys the driver.
    g_currentDriver->errorMessage(info->errorMessage);
    info->errorMessage[sizeof(info->errorMessage) - 1] = '\0';
    // A driver that refuses to start up is closed at once: leaving its entry open would
    // make the next attempt to open it fail as "already open".
    if (g_list)
        g_list->unloadCurrentDriver();
    g_currentDriver = nullptr;
    return AsioListResult::NoDriver;
}

int asioExit()
{
    // Exiting without a driver is no error: the answer is Ok either way, so asioExit may be called
    // twice.
    if (g_currentDriver && g_list)
        g_list->unloadCurrentDriver();
    g_currentDriver = nullptr;
    return AsioListResult::Ok;
}

int asioStart()
{
    return g_currentDriver ? g_currentDriver->start() : AsioListResult::NoDriver;
}

int asioStop()
{
    return g_currentDriver ? g_currentDriver->stop() : AsioListResult::NoDriver;
}

int asioGetChannels(int *inputs, int *outputs)
{
    // The outputs are written here as well, so both pointers must be valid even without a driver.
    if (!g_currentDriver) {
        *inputs = *outputs = 0;
        return AsioListResult::NoDriver;
    }
    return g_currentDriver->channels(inputs, outputs);
}

int asioGetLatencies(int *input, int *output)
{
    if (!g_currentDriver) {
        *input = *output = 0;
        return AsioListResult::NoDriver;
    }
    return g_currentDriver->latencies(input, output);
}

int asioGetBufferSize(int *minimum, int *maximum, int *preferred, int *granularity)
{
    if (!g_currentDriver) {
        *minimum = *maximum = *preferred = *granularity = 0;
        return AsioListResult::NoDriver;
    }
    return g_currentDriver->bufferSize(minimum, maximum, preferred, granularity);
}

int asioCanSampleRate(double rate)
{
    return g_currentDriver ? g_currentDriver->canSampleRate(rate) : AsioListResult::NoDriver;
}

int asioGetSampleRate(double *rate)
{
    return g_currentDriver ? g_currentDriver->sampleRate(rate) : AsioListResult::NoDriver;
}

int asioSetSampleRate(double rate)
{
    return g_currentDriver ? g_currentDriver->setSampleRate(rate) : AsioListResult::NoDriver;
}

int asioGetClockSources(HxClockSource *sources, int *count)
{
    // A count of zero lets a caller loop over the sources without checking the result first.
    if (!g_currentDriver) {
        *count = 0;
        return AsioListResult::NoDriver;
    }
    return g_currentDriver->clockSources(sources, count);
}

int asioSetClockSource(int index)
{
    return g_currentDriver ? g_currentDriver->setClockSource(index) : AsioListResult::NoDriver;
}

int asioGetSamplePosition(HxWide64 *position, HxWide64 *timeStamp)
{
    return g_currentDriver ? g_currentDriver->samplePosition(position, timeStamp)
                           : AsioListResult::NoDriver;
}

int asioGetChannelInfo(HxChannelInfo *info)
{
    if (!g_currentDriver) {
        info->channelGroup = -1;
        info->sampleType = 0;
        copyText(info->name, int(sizeof(info->name)), "None");
        return AsioListResult::NoDriver;
    }
    return g_currentDriver->channelInfo(info);
}

int asioCreateBuffers(HxBufferInfo *infos, int count, int bufferSize,
                      const HxDriverCallbacks *callbacks)
{
    if (!g_currentDriver) {
        // Both halves of each double buffer are cleared, so no address from an earlier driver is
        // left for the caller to use.
        for (int i = 0; i < count; ++i)
            infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
        return AsioListResult::NoDriver;
    }
    return g_currentDriver->createBuffers(infos, count, bufferSize, callbacks);
}

int asioDisposeBuffers()
{
    return g_currentDriver ? g_currentDriver->disposeBuffers() : AsioListResult::NoDriver;
}

int asioControlPanel()
{
    return g_currentDriver ? g_currentDriver->controlPanel() : AsioListResult::NoDriver;
}

int asioOutputReady()
{
    // NoDriver has the value of HxDriverResult::NotPresent, so the host needs to handle just one
    // code for a missing driver.
    return g_currentDriver ? g_currentDriver->outputReady() : AsioListResult::NoDriver;
}
