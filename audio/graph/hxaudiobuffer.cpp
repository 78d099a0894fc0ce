/*
 * Holds planar float samples and mixes one buffer into another, converting between channel layouts
 * when their bus types differ. Resizing frees the arrays, allocates new ones and zeroes them, so
 * samples never survive it. Adding and copying share one path, which limits the frame count and
 * then hands over to whole-buffer or single-channel mixing. Whole-buffer mixing pairs up the
 * channels of equal types and otherwise follows a fixed conversion table, where a pair without an
 * entry changes nothing. Two free functions turn a channel count into a type, one by classifying
 * it, the other by finding room for it.
 */
#include "audio/graph/hxaudiobuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// A channel count of 0 marks a code that can be stored but gives a buffer no arrays.
struct BusTypeInfo
{
    const char *name;
    int channels;
};

// Indexed by code.
constexpr BusTypeInfo busTypes[] = {
    {"No Bus Type", 0}, {"Mono", 1},   {"Stereo", 2}, {"Quadro", 4}, {"5.1", 6}, {"7.1", 8},
    {"16 ch", 16},      {"24 ch", 24}, {"32 ch", 32}, {"", 0},       {"", 0},    {"", 0},
    {"64 ch", 64},
};
// Taken from the table itself, so the range checks of both lookups follow when entries are added;
// 13 entries make 0 to 12 valid.
constexpr int busTypeCount = int(sizeof(busTypes) / sizeof(busTypes[0]));

// One destination channel of a conversion: the sum of `terms` source channels starting at
// `first`, `step` apart.
struct Feed
{
    int first;
    int step;
    int terms;
};

// A conversion between two different bus types. Only the first `destChannels` destination
// channels are written; the others keep their samples.
struct Route
{
    int dest;
    int source;
    // True for pairs that only a copy converts; adding across such a pair leaves the destination
    // unchanged.
    bool copyOnly;
    // Applied to the finished sum of a feed, not to each term.
    float gain;
    int destChannels;
    Feed feeds[4];
};

using B = HxAudioBuffer;
// Every second channel from 0: even(3) sums channels 0, 2 and 4, and odd(3) sums 1, 3 and 5.
constexpr Feed even(int terms)
{
    return {0, 2, terms};
}
constexpr Feed odd(int terms)
{
    return {1, 2, terms};
}
constexpr Feed one(int channel)
{
    return {channel, 1, 1};
}
constexpr Feed all(int terms)
{
    return {0, 1, terms};
}

constexpr Route routes[] = {
    {B::Stereo, B::Mono, false, 1.0f, 2, {one(0), one(0)}},
    {B::Stereo, B::Quadro, false, 1.0f, 2, {even(2), odd(2)}},
    {B::Stereo, B::Surround51, false, 1.0f, 2, {even(3), odd(3)}},
    {B::Stereo, B::Surround71, false, 1.0f, 2, {even(4), odd(4)}},
    {B::Stereo, B::Channels16, false, 1.0f, 2, {even(8), odd(8)}},
    {B::Stereo, B::Channels24, false, 1.0f, 2, {even(12), odd(12)}},
    {B::Stereo, B::Channels32, true, 1.0f, 2, {even(16), odd(16)}},
    {B::Stereo, B::Channels64, true, 1.0f, 2, {even(32), odd(32)}},
    {B::Mono, B::Stereo, false, 0.5f, 1, {all(2)}},
    {B::Mono, B::Quadro, false, 1.0f, 1, {all(4)}},
    {B::Mono, B::Surround51, false, 1.0f, 1, {all(6)}},
    {B::Mono, B::Surround71, false, 1.0f, 1, {all(8)}},
    {B::Quadro, B::Mono, false, 1.0f, 4, {one(0), one(0), one(0), one(0)}},
    {B::Quadro, B::Stereo, false, 1.0f, 4, {one(0), one(1), one(0), one(1)}},
    {B::Quadro, B::Surround51, false, 1.0f, 4, {one(0), one(1), one(2), one(3)}},
    {B::Quadro, B::Surround71, false, 1.0f, 4, {{0, 2, 2}, {1, 2, 2}, {4, 2, 2}, {5, 2, 2}}},
    // Stereo into the wider layouts fills the front pair only.
    {B::Surround51, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Surround71, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Channels16, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Channels24, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Channels32, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Unnamed3, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Unnamed5, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
    {B::Unnamed7, B::Stereo, true, 1.0f, 2, {one(0), one(1)}},
};

// The furthest reach in the table is odd(32): 1 + 2 x 31 + 1 = 64 channels. This sizes a stack
// array in mixWhole, so a feed that reaches further needs it raised.
constexpr int maxRouteSourceChannels = 64;

// Equal types are handled before this search, so the table has no entries for them.
const Route *findRoute(int dest, int source)
{
    for (const Route &route : routes) {
        if (route.dest == dest && route.source == source)
            return &route;
    }
    return nullptr;
}

// Plain loops the compiler vectorises: the common stereo-to-stereo path ends up here.
void addInto(float *dest, const float *source, int frames)
{
    for (int f = 0; f < frames; ++f)
        dest[f] += source[f];
}

void store(float *dest, const float *source, int frames)
{
    if (dest == source) // a buffer copied onto itself
        return;
    // memcpy needs ranges that do not overlap, which is why a channel given as its own source has
    // to leave above.
    std::memcpy(dest, source, size_t(frames) * sizeof(float));
}

void mixChannel(float *dest, const float *source, int frames, bool add)
{
    if (add)
        addInto(dest, source, frames);
    else
        store(dest, source, frames);
}

void mixFeed(float *dest, float *const *sources, const Feed &feed, float gain, int frames, bool add)
{
    // One channel at unity gain needs no summing and takes the plain add or memcpy.
    if (feed.terms == 1 && gain == 1.0f) {
        mixChannel(dest, sources[feed.first], frames, add);
        return;
    }
    // The group is summed first and then added, so a destination sample takes one rounding
    // step, whatever it held before.
    for (int f = 0; f < frames; ++f) {
        float sum = sources[feed.first][f];
        // t counts the terms while c walks the channels: {1, 2, 3} starts with channel 1, then
        // adds 3 and 5.
        for (int t = 1, c = feed.first + feed.step; t < feed.terms; ++t, c += feed.step)
            sum += sources[c][f];
        if (gain != 1.0f)
            sum *= gain;
        dest[f] = add ? dest[f] + sum : sum;
    }
}

} // namespace

HxAudioBuffer::HxAudioBuffer(int frames, int channels)
{
    setClassName("HxAudioBuffer");
    // The bus type stays NoBusType whatever the channel count, so whole-buffer mixing does not
    // treat a buffer built with 2 channels as stereo.
    resize(frames, channels);
}

HxAudioBuffer::~HxAudioBuffer()
{
    freeChannels();
}

void HxAudioBuffer::setFrameCount(int frames)
{
    // The channel count outlives the arrays, so a buffer that went to 0 frames gets its channels
    // back with the next positive count.
    resize(frames, m_channelCount);
}

void HxAudioBuffer::clear()
{
    if (!m_channels)
        return;
    for (int c = 0; c < m_channelCount; ++c)
        std::fill_n(m_channels[c], m_frameCount, 0.0f);
}

void HxAudioBuffer::setBusType(int type)
{
    const int channels = channelCountOfBusType(type);
    // The count is compared too: a buffer built with 2 channels has code 0, and setting code 0
    // still resizes it, to no channels.
    if (type == m_busType && channels == m_channelCount)
        return;
    m_busType = type;
    resize(m_frameCount, channels);
}

int HxAudioBuffer::busType() const
{
    return m_busType;
}

QString HxAudioBuffer::busTypeName() const
{
    return nameOfBusType(m_busType);
}

int HxAudioBuffer::channelCount() const
{
    return m_channelCount;
}

int HxAudioBuffer::frameCount() const
{
    return m_frameCount;
}

double HxAudioBuffer::duration(double sampleRate) const
{
    return m_frameCount / sampleRate;
}

float **HxAudioBuffer::channels() const
{
    return m_channels.get();
}

float *HxAudioBuffer::channel(int index) const
{
    if (!m_channels || index < 0 || index >= m_channelCount)
        return nullptr;
    return m_channels[index];
}

void HxAudioBuffer::addFrom(const HxAudioBuffer *source, int sourceChannel, int destChannel)
{
    mix(source, sourceChannel, destChannel, true);
}

void HxAudioBuffer::copyFrom(const HxAudioBuffer *source, int sourceChannel, int destChannel)
{
    mix(source, sourceChannel, destChannel, false);
}

void HxAudioBuffer::freeChannels()
{
    if (!m_channels)
        return;
    // Relies on the stored count still being the one the arrays were allocated with.
    for (int c = 0; c < m_channelCount; ++c)
        delete[] m_channels[c];
    // The null pointer makes a second call do nothing and tells clear and mix that there are no
    // samples.
    m_channels.reset();
}

void HxAudioBuffer::resize(int frames, int channels)
{
    // Has to precede storing the new count: going from 2 to 6 channels, freeing afterwards would
    // read 4 pointers that do not exist.
    freeChannels();
    m_frameCount = frames;
    m_channelCount = channels;
    if (frames > 0 && channels > 0) {
        m_channels.reset(new float *[size_t(channels)]);
        for (int c = 0; c < channels; ++c)
            m_channels[c] = new float[size_t(frames)];
    }
    // new float[] leaves the samples uninitialised, so they are zeroed here.
    clear();
}

int HxAudioBuffer::channelCountOfBusType(int type)
{
    // Codes outside the table, such as -1 or 13, give 0.
    return type >= 0 && type < busTypeCount ? busTypes[type].channels : 0;
}

QString HxAudioBuffer::nameOfBusType(int type)
{
    return type >= 0 && type < busTypeCount ? QString::fromLatin1(busTypes[type].name) : QString();
}

void HxAudioBuffer::mix(const HxAudioBuffer *source, int sourceChannel, int destChannel, bool add)
{
    if (!m_channels || !source || !source->channels())
        return;
    // Owners resize their buffers independently (a block-size change, a port of another
    // device), so two buffers can differ in length; only the frames both hold are touched.
    const int frames = std::min(m_frameCount, source->frameCount());
    if (frames <= 0)
        return;
    // One index of 0 or more selects single-channel mixing, where a negative index stands for all
    // channels of its side.
    if (sourceChannel < 0 && destChannel < 0)
        mixWhole(source, frames, add);
    else
        mixSingle(source, sourceChannel, destChannel, frames, add);
}

void HxAudioBuffer::mixWhole(const HxAudioBuffer *source, int frames, bool add)
{
    const int sourceType = source->busType();
    if (sourceType == m_busType) {
        // Equal codes need not mean equal channel counts (buffers built with a channel count
        // keep code 0, and resize leaves the code alone): pair up only what both hold.
        const int channels = std::min(m_channelCount, source->channelCount());
        for (int c = 0; c < channels; ++c)
            mixChannel(m_channels[c], source->channel(c), frames, add);
        return;
    }

    const Route *route = findRoute(m_busType, sourceType);
    // The tests here and below come before the first write, so a refused conversion leaves the
    // destination as it was. Adding stereo into 5.1 ends here, because that route is copy-only.
    if (!route || (add && route->copyOnly) || route->destChannels > m_channelCount)
        return;

    int needed = 0;
    for (int d = 0; d < route->destChannels; ++d) {
        const Feed &feed = route->feeds[d];
        // The feed's last channel plus one: {1, 2, 3} needs 1 + 2 x 2 + 1 = 6 source channels.
        needed = std::max(needed, feed.first + feed.step * (feed.terms - 1) + 1);
    }
    // A source whose channel count disagrees with its code (resized behind its back) is
    // skipped whole rather than read past its last channel.
    if (needed > source->channelCount())
        return;
    float *sources[maxRouteSourceChannels];
    for (int c = 0; c < needed; ++c)
        sources[c] = source->channel(c);

    for (int d = 0; d < route->destChannels; ++d)
        mixFeed(m_channels[d], sources, route->feeds[d], route->gain, frames, add);
}

void HxAudioBuffer::mixSingle(const HxAudioBuffer *source, int sourceChannel, int destChannel,
                              int frames, bool add)
{
    const int sourceChannels = source->channelCount();
    // Only the upper bounds are tested; a negative index passes as the wildcard.
    if (sourceChannel >= sourceChannels || destChannel >= m_channelCount)
        return;

    if (sourceChannel >= 0) {
        const float *from = source->channel(sourceChannel);
        // With a negative destination the source channel goes to every channel: for 6 channels, d
        // runs from 0 to 5.
        const int first = destChannel >= 0 ? destChannel : 0;
        const int last = destChannel >= 0 ? destChannel : m_channelCount - 1;
        for (int d = first; d <= last; ++d)
            mixChannel(m_channels[d], from, frames, add);
        return;
    }

    // Every source channel into one destination channel. Copying stores the sum, the same
    // result adding gives into a silent channel.
    if (sourceChannels <= 0)
        return;
    // destChannel is at least 0 here, because mix sends two negative indexes to mixWhole.
    float *to = m_channels[destChannel];
    mixChannel(to, source->channel(0), frames, add);
    // Channel 0 has already replaced or joined the old samples, so the rest are added even when
    // copying. No gain applies: 0.8 and 0.4 give 1.2.
    for (int c = 1; c < sourceChannels; ++c)
        addInto(to, source->channel(c), frames);
}

int busTypeForChannelCount(int channelCount)
{
    // Testing from the widest down lets each step check only its lower limit: 57 gives the
    // 64-channel type, 56 falls through to the 32-channel one.
    if (channelCount > 56)
        return HxAudioBuffer::Channels64;
    if (channelCount >= 25)
        return HxAudioBuffer::Channels32;
    if (channelCount >= 17)
        return HxAudioBuffer::Channels24;
    if (channelCount >= 9)
        return HxAudioBuffer::Channels16;
    // Only counts of 8 or less get here; 0 and negative ones take the default.
    switch (channelCount) {
    case 1:
        return HxAudioBuffer::Mono;
    case 2:
        return HxAudioBuffer::Stereo;
    case 3:
        return HxAudioBuffer::Unnamed3;
    case 4:
        return HxAudioBuffer::Quadro;
    case 5:
        return HxAudioBuffer::Unnamed5;
    case 6:
        return HxAudioBuffer::Surround51;
    case 7:
        return HxAudioBuffer::Unnamed7;
    case 8:
        return HxAudioBuffer::Surround71;
    default:
        return HxAudioBuffer::NoBusType;
    }
}

int busTypeToHold(int channelCount)
{
    if (channelCount <= 0)
        return HxAudioBuffer::NoBusType;
    // Named types from the narrowest up.
    static constexpr int widening[] = {
        HxAudioBuffer::Mono,       HxAudioBuffer::Stereo,     HxAudioBuffer::Quadro,
        HxAudioBuffer::Surround51, HxAudioBuffer::Surround71, HxAudioBuffer::Channels16,
        HxAudioBuffer::Channels24, HxAudioBuffer::Channels32, HxAudioBuffer::Channels64,
    };
    for (int type : widening) {
        // The first fit is the smallest only while the list ascends: 3 gives Quadro, 9 gives
        // Channels16.
        if (HxAudioBuffer::channelCountOfBusType(type) >= channelCount)
            return type;
    }
    return HxAudioBuffer::Channels64;
}
