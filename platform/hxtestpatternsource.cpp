#include "platform/hxtestpatternsource.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// The longest a read waits before it lets the capture thread look at its stop flag again.
constexpr std::chrono::milliseconds ReadWait{50};
constexpr int CounterDigits = 6;

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seven-segment digits, bits a..g from bit 0.
constexpr unsigned char Segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

bool segmentLit(int digit, int x, int y, int width, int height)
{
    const int t = std::max(1, height / 8); // stroke thickness
    const int mid = height / 2;
    const unsigned char bits = Segments[digit];
    const bool top = y < t;
    const bool middle = y >= mid - t / 2 && y < mid - t / 2 + t;
    const bool bottom = y >= height - t;
    const bool left = x < t;
    const bool right = x >= width - t;
    const bool upper = y < mid;
    return ((bits & 0x01) && top) || ((bits & 0x02) && right && upper)
           || ((bits & 0x04) && right && !upper) || ((bits & 0x08) && bottom)
           || ((bits & 0x10) && left && !upper) || ((bits & 0x20) && left && upper)
           || ((bits & 0x40) && middle);
}

constexpr std::uint32_t rgb(int red, int green, int blue)
{
    return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
}
int redOf(std::uint32_t c)
{
    return int(c >> 16) & 0xFF;
}
int greenOf(std::uint32_t c)
{
    return int(c >> 8) & 0xFF;
}
int blueOf(std::uint32_t c)
{
    return int(c) & 0xFF;
}

uchar clampByte(int value)
{
    return uchar(std::clamp(value, 0, 255));
}

// BT.601 studio range, integer form.
uchar lumaOf(std::uint32_t c)
{
    return clampByte(((66 * redOf(c) + 129 * greenOf(c) + 25 * blueOf(c) + 128) >> 8) + 16);
}
uchar blueDiffOf(std::uint32_t c)
{
    return clampByte(((-38 * redOf(c) - 74 * greenOf(c) + 112 * blueOf(c) + 128) >> 8) + 128);
}
uchar redDiffOf(std::uint32_t c)
{
    return clampByte(((112 * redOf(c) - 94 * greenOf(c) - 18 * blueOf(c) + 128) >> 8) + 128);
}

} // namespace

HxTestPatternSource::HxTestPatternSource(const Config &config)
    : m_config(config)
{
    m_config.width = std::clamp(m_config.width, 2, MaxSide);
    m_config.height = std::clamp(m_config.height, 2, MaxSide);
    m_config.framesPerSecond = std::clamp(m_config.framesPerSecond, 1, MaxFramesPerSecond);
}

HxTestPatternSource::~HxTestPatternSource() = default;

std::uint32_t HxTestPatternSource::pixel(int x, int y, std::int64_t frame, int width, int height)
{
    const int barWidth = std::max(1, width / 40);
    const int barStep = std::max(1, width / 60);
    const int barX = int((frame * barStep) % width);
    if (x >= barX && x < barX + barWidth)
        return rgb(0, 0, 0);

    const int digitHeight = std::max(5, height / 12);
    const int digitWidth = std::max(3, digitHeight / 2);
    const int gap = std::max(1, digitWidth / 3);
    const int margin = std::max(1, height / 48);
    const int cx = x - margin;
    const int cy = y - margin;
    if (cx >= 0 && cy >= 0 && cy < digitHeight && cx < CounterDigits * (digitWidth + gap)) {
        const int position = cx / (digitWidth + gap);
        const int dx = cx % (digitWidth + gap);
        if (dx < digitWidth) {
            std::int64_t value = frame;
            for (int i = CounterDigits - 1; i > position; --i)
                value /= 10;
            if (segmentLit(int(value % 10), dx, cy, digitWidth, digitHeight))
                return rgb(255, 255, 0);
        }
    }

    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!bottom)
        return right ? rgb(0, 255, 0) : rgb(255, 0, 0);
    return right ? rgb(255, 255, 255) : rgb(0, 0, 255);
}

QVector<HxVideoMediaType> HxTestPatternSource::offeredFormats()
{
    HxVideoMediaType type;
    type.subtype = m_config.format;
    type.width = m_config.width;
    type.height = m_config.topDown ? -m_config.height : m_config.height;
    type.framesPerSecond = m_config.framesPerSecond;
    return {type};
}

bool HxTestPatternSource::setFormat(const HxVideoMediaType &type)
{
    const HxVideoMediaType offered = offeredFormats().constFirst();
    if (type.subtype != offered.subtype || type.width != offered.width
        || type.height != offered.height) {
        m_error = QStringLiteral("the test pattern offers only its configured format");
        return false;
    }
    return true;
}

bool HxTestPatternSource::start()
{
    const int w = m_config.width;
    const int h = m_config.height;
    m_stride = HxVideoMediaType::bitmapStride(m_config.format, w);
    const std::int64_t bytes = HxVideoMediaType::pictureBytes(m_config.format, w, h, m_stride);
    if (bytes <= 0) {
        m_error = QStringLiteral("the test pattern cannot draw this format");
        return false;
    }
    m_buffer.assign(std::size_t(bytes), 0);
    m_row.assign(std::size_t(w), 0);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = true;
    m_interrupted = false;
    m_delivered = 0;
    m_startNs = monotonicNs();
    return true;
}

void HxTestPatternSource::stop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = false;
}

void HxTestPatternSource::interrupt()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_interrupted = true;
    }
    m_wake.notify_all();
}

void HxTestPatternSource::step(int pictures)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_permits += std::max(0, pictures);
    }
    m_wake.notify_all();
}

std::int64_t HxTestPatternSource::delivered() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_delivered;
}

bool HxTestPatternSource::waitForTurn(std::unique_lock<std::mutex> &lock)
{
    if (m_config.stepped) {
        m_wake.wait_for(lock, ReadWait, [this] { return m_interrupted || m_permits > 0; });
        if (m_interrupted || m_permits == 0)
            return false;
        --m_permits;
        return true;
    }
    const std::int64_t periodNs = 1000000000 / m_config.framesPerSecond;
    // A reader that fell behind (a long stall of the consumer) resumes at the rate instead
    // of catching up with a burst of pictures.
    const std::int64_t lateNs = monotonicNs() - (m_startNs + m_delivered * periodNs);
    if (lateNs > periodNs)
        m_startNs += lateNs - periodNs;
    const std::int64_t dueNs = m_startNs + m_delivered * periodNs;
    const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueNs));
    const auto limit = std::chrono::steady_clock::now() + ReadWait;
    m_wake.wait_until(lock, std::min(due, limit), [this] { return m_interrupted; });
    return !m_interrupted && std::chrono::steady_clock::now() >= due;
}

IHxCaptureSource::ReadResult HxTestPatternSource::readSample(const Deliver &deliver)
{
    std::int64_t frame = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_started) {
            m_error = QStringLiteral("the test pattern is not started");
            return ReadResult::Failed;
        }
        if (!waitForTurn(lock)) {
            // One interruption wakes one wait; the session checks its stop flag next.
            m_interrupted = false;
            return ReadResult::NothingYet;
        }
        frame = m_delivered;
    }
    render(frame);
    HxVideoSample sample;
    sample.data = m_buffer.data();
    sample.byteCount = int(m_buffer.size());
    sample.stride = m_stride;
    sample.timeNs = monotonicNs();
    deliver(sample);
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_delivered;
    return ReadResult::Delivered;
}

void HxTestPatternSource::render(std::int64_t frame)
{
    const int w = m_config.width;
    const int h = m_config.height;
    const bool bottomUp = !m_config.topDown;
    uchar *base = m_buffer.data();
    uchar *uPlane = base + std::size_t(m_stride) * h;
    const int chromaStride = (m_stride + 1) / 2;
    uchar *vPlane = uPlane + std::size_t(chromaStride) * ((h + 1) / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            m_row[std::size_t(x)] = pixel(x, y, frame, w, h);
        // Planar YUV is always stored top row first; bitmaps follow the configured order.
        const bool planar = m_config.format == HxPixelFormat::I420;
        const int storedRow = (bottomUp && !planar) ? h - 1 - y : y;
        uchar *out = base + std::size_t(m_stride) * storedRow;
        switch (m_config.format) {
        case HxPixelFormat::Rgb24:
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = m_row[std::size_t(x)];
                out[3 * x] = uchar(blueOf(c));
                out[3 * x + 1] = uchar(greenOf(c));
                out[3 * x + 2] = uchar(redOf(c));
            }
            break;
        case HxPixelFormat::Rgb32:
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = m_row[std::size_t(x)];
                out[4 * x] = uchar(blueOf(c));
                out[4 * x + 1] = uchar(greenOf(c));
                out[4 * x + 2] = uchar(redOf(c));
                out[4 * x + 3] = 0xFF;
            }
            break;
        case HxPixelFormat::Yuy2:
            for (int x = 0; x < w; x += 2) {
                const std::uint32_t a = m_row[std::size_t(x)];
                const std::uint32_t b = x + 1 < w ? m_row[std::size_t(x + 1)] : a;
                out[2 * x] = lumaOf(a);
                out[2 * x + 1] = blueDiffOf(a);
                out[2 * x + 2] = lumaOf(b);
                out[2 * x + 3] = redDiffOf(a);
            }
            break;
        case HxPixelFormat::I420:
            for (int x = 0; x < w; ++x)
                out[x] = lumaOf(m_row[std::size_t(x)]);
            if (y % 2 == 0) {
                for (int x = 0; x < w; x += 2) {
                    const std::size_t at = std::size_t(chromaStride) * (y / 2) + x / 2;
                    uPlane[at] = blueDiffOf(m_row[std::size_t(x)]);
                    vPlane[at] = redDiffOf(m_row[std::size_t(x)]);
                }
            }
            break;
        case HxPixelFormat::None:
            break;
        }
    }
}
