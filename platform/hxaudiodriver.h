#pragma once

#include <cstddef>
#include <cstdint>

// The contract between the host and an installed audio driver: the operations the host
// calls, the records they exchange and the callbacks a running driver makes on its own
// thread. Records use fixed-width fields so that a driver and the host agree on them
// whatever compiler built each side.

// A 64-bit unsigned value carried as two 32-bit words, high word first.
struct HxWide64
{
    std::uint32_t high = 0;
    std::uint32_t low = 0;
};

inline std::uint64_t hxWideValue(const HxWide64 &value)
{
    return (std::uint64_t(value.high) << 32) | value.low;
}
inline HxWide64 hxWide(std::uint64_t value)
{
    return HxWide64{std::uint32_t(value >> 32), std::uint32_t(value)};
}

// The sample position and system time (ns) of one and the same period, as a driver publishes
// them to samplePosition.
struct HxPeriodStamp
{
    std::uint64_t position = 0;
    std::uint64_t systemTime = 0;
};

// Result codes of the driver operations.
namespace HxDriverResult {
constexpr std::int32_t Ok = 0;
constexpr std::int32_t NotPresent = -1000;
constexpr std::int32_t Malfunction = -999;
constexpr std::int32_t InvalidParameter = -998;
constexpr std::int32_t InvalidMode = -997;
constexpr std::int32_t NoClock = -995;
constexpr std::int32_t NoMemory = -994;
} // namespace HxDriverResult

// samplePosition's answer from a published stamp; either output may be null.
inline std::int32_t hxReportStamp(const HxPeriodStamp &stamp, HxWide64 *position,
                                  HxWide64 *timeStamp)
{
    if (position)
        *position = hxWide(stamp.position);
    if (timeStamp)
        *timeStamp = hxWide(stamp.systemTime);
    return HxDriverResult::Ok;
}

// Sample type ids as a driver reports them per channel.
namespace HxSampleType {
constexpr std::int32_t Int16Big = 0;
constexpr std::int32_t Int24Big = 1;
constexpr std::int32_t Int32Big = 2;
constexpr std::int32_t Float32Big = 3;
constexpr std::int32_t Float64Big = 4;
constexpr std::int32_t Int32Big16 = 8;
constexpr std::int32_t Int32Big18 = 9;
constexpr std::int32_t Int32Big20 = 10;
constexpr std::int32_t Int32Big24 = 11;
constexpr std::int32_t Int16Little = 16;
constexpr std::int32_t Int24Little = 17;
constexpr std::int32_t Int32Little = 18;
constexpr std::int32_t Float32Little = 19;
constexpr std::int32_t Float64Little = 20;
constexpr std::int32_t Int32Little16 = 24;
constexpr std::int32_t Int32Little18 = 25;
constexpr std::int32_t Int32Little20 = 26;
constexpr std::int32_t Int32Little24 = 27;
} // namespace HxSampleType

// Messages the host answers through HxDriverCallbacks::message.
namespace HxDriverMessage {
constexpr std::int32_t SelectorSupported = 1;
constexpr std::int32_t EngineVersion = 2;
constexpr std::int32_t ResetRequest = 3;
constexpr std::int32_t BufferSizeChange = 4;
constexpr std::int32_t ResyncRequest = 5;
constexpr std::int32_t LatenciesChanged = 6;
constexpr std::int32_t SupportsTimeInfo = 7;
constexpr std::int32_t SupportsTimeCode = 8;
} // namespace HxDriverMessage

// Filled in by the host before init and by the driver's init.
struct HxDriverInfo
{
    std::int32_t hostVersion = 0;
    std::int32_t driverVersion = 0;
    char name[32] = {};
    char errorMessage[124] = {};
    void *systemHandle = nullptr;
};

// One channel the host wants buffers for; the driver fills in the two half-buffers.
struct HxBufferInfo
{
    std::int32_t isInput = 0;
    std::int32_t channel = 0;
    void *buffers[2] = {nullptr, nullptr};
};

// The host fills channel and isInput; the driver the rest.
struct HxChannelInfo
{
    std::int32_t channel = 0;
    std::int32_t isInput = 0;
    std::int32_t isActive = 0;
    std::int32_t channelGroup = 0;
    std::int32_t sampleType = 0;
    char name[32] = {};
};

struct HxClockSource
{
    std::int32_t index = 0;
    std::int32_t associatedChannel = -1;
    std::int32_t associatedGroup = -1;
    std::int32_t isCurrentSource = 0;
    char name[32] = {};
};

// The 148-byte timing record a driver hands with each buffer. The host reads the system
// time (nanoseconds, the same monotonic base as nanoClock) at offset 24 and the sample
// position at offset 72; only 4-byte fields are used so the record packs to its size.
struct HxDriverTimeInfo
{
    std::uint32_t reserved0[6] = {};
    HxWide64 systemTime;
    std::uint32_t reserved1[10] = {};
    HxWide64 samplePosition;
    std::uint32_t flags = 0;
    std::uint32_t reserved2[16] = {};
};
static_assert(sizeof(HxDriverTimeInfo) == 148, "timing record layout");
static_assert(offsetof(HxDriverTimeInfo, systemTime) == 24, "timing record layout");
static_assert(offsetof(HxDriverTimeInfo, samplePosition) == 72, "timing record layout");

namespace HxTimeInfoFlag {
constexpr std::uint32_t SystemTimeValid = 1u << 0;
constexpr std::uint32_t SamplePositionValid = 1u << 1;
} // namespace HxTimeInfoFlag

// Host entry points a running driver calls on its own thread. They carry no context: the
// host reaches its state through its own process-wide pointer.
struct HxDriverCallbacks
{
    void (*bufferSwitch)(std::int32_t half, std::int32_t directProcess) = nullptr;
    void (*sampleRateDidChange)(double rate) = nullptr;
    std::int32_t (*message)(std::int32_t selector, std::int32_t value, void *data, double *opt)
        = nullptr;
    HxDriverTimeInfo *(*bufferSwitchTimeInfo)(HxDriverTimeInfo *info, std::int32_t half,
                                              std::int32_t directProcess)
        = nullptr;
};

// An installed audio driver. Every operation except samplePosition and outputReady is
// called on the host's GUI thread; those two also on the audio thread.
// Destroying the object releases the driver.
class IHxAudioDriver
{
public:
    virtual ~IHxAudioDriver() = default;

    virtual bool init(void *systemHandle) = 0;
    virtual void driverName(char name[32]) = 0;
    virtual std::int32_t driverVersion() = 0;
    virtual void errorMessage(char text[124]) = 0;
    virtual std::int32_t start() = 0;
    // Returns only once no callback runs any more.
    virtual std::int32_t stop() = 0;
    virtual std::int32_t channels(std::int32_t *inputs, std::int32_t *outputs) = 0;
    virtual std::int32_t latencies(std::int32_t *input, std::int32_t *output) = 0;
    virtual std::int32_t bufferSize(std::int32_t *minimum, std::int32_t *maximum,
                                    std::int32_t *preferred, std::int32_t *granularity)
        = 0;
    virtual std::int32_t canSampleRate(double rate) = 0;
    virtual std::int32_t sampleRate(double *rate) = 0;
    virtual std::int32_t setSampleRate(double rate) = 0;
    // count holds the room on entry and the number of records on return.
    virtual std::int32_t clockSources(HxClockSource *sources, std::int32_t *count) = 0;
    virtual std::int32_t setClockSource(std::int32_t index) = 0;
    virtual std::int32_t samplePosition(HxWide64 *position, HxWide64 *timeStamp) = 0;
    virtual std::int32_t channelInfo(HxChannelInfo *info) = 0;
    virtual std::int32_t createBuffers(HxBufferInfo *infos, std::int32_t count,
                                       std::int32_t bufferSize, const HxDriverCallbacks *callbacks)
        = 0;
    virtual std::int32_t disposeBuffers() = 0;
    virtual std::int32_t controlPanel() = 0;
    virtual std::int32_t outputReady() = 0;
};

namespace HxPlatform {
// GUI thread. Drivers need time to settle around buffer creation, start and stop; the
// host pauses this long (50 ms unless changed; tests set 0).
void driverSettlePause();
int driverSettleMs();
// Returns the previous value.
int setDriverSettleMs(int ms);
} // namespace HxPlatform
