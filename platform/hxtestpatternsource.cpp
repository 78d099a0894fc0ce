/*
 * Draws a numbered moving picture in memory and hands it to a callback, either at a steady rate or
 * one picture per granted permit. start() paints the four-colour background once; each
 * readSample() then waits for its turn, redraws the bar and the counter for the current picture
 * number, and delivers the buffer. The mutex guards the started and interrupted flags, the
 * permits, the delivered count and the start time. The pixel buffers and the remembered bar
 * position are used without it, so start() and readSample() must not overlap. pixel() works out
 * the same picture independently, point by point, so its drawing rules must stay equal to those of
 * paintSpan().
 */
#include "platform/hxtestpatternsource.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace {

// The longest a read waits before it lets the capture thread look at its stop flag again.
constexpr std::chrono::milliseconds ReadWait{50};
// Higher decimal places are dropped, so picture 1234567 shows 234567.
constexpr int CounterDigits = 6;

// Must read the same clock as the waits in waitForTurn(), which turns these numbers back into
// steady_clock time points.
std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Seven-segment digits, bits a..g from bit 0.
constexpr unsigned char Segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// What one row of a digit lights: the whole width (a horizontal stroke), and the left and
// right stroke columns.
struct DigitRow
{
    bool whole = false;
    bool left = false;
    bool right = false;
    int stroke = 1;
};

// Needs digit in 0 to 9, as it indexes the table directly. For a height of 40 the stroke is 5: the
// top stroke covers rows 0 to 4, the middle one rows 18 to 22 and the bottom one rows 35 to 39.
// The side strokes change from upper to lower segment at row 20.
DigitRow digitRow(int digit, int y, int height)
{
    DigitRow row;
    row.stroke = std::max(1, height / 8);
    const int t = row.stroke;
    const int mid = height / 2;
    const unsigned char bits = Segments[digit];
    const bool top = y < t;
    const bool middle = y >= mid - t / 2 && y < mid - t / 2 + t;
    const bool bottom = y >= height - t;
    const bool upper = y < mid;
    row.whole = ((bits & 0x01) && top) || ((bits & 0x08) && bottom) || ((bits & 0x40) && middle);
    row.left = ((bits & 0x10) && !upper) || ((bits & 0x20) && upper);
    row.right = ((bits & 0x02) && upper) || ((bits & 0x04) && !upper);
    return row;
}

constexpr std::uint32_t rgb(int red, int green, int blue)
{
    return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | std::uint32_t(blue);
}
constexpr std::uint32_t Black = rgb(0, 0, 0);
constexpr std::uint32_t Yellow = rgb(255, 255, 0);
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
    // Adding 128 before the shift rounds to nearest. White gives (220 * 255 + 128) >> 8 = 219,
    // plus 16 makes 235; black gives 16.
    return clampByte(((66 * redOf(c) + 129 * greenOf(c) + 25 * blueOf(c) + 128) >> 8) + 16);
}
uchar blueDiffOf(std::uint32_t c)
{
    // The weights add up to zero, so any grey gives exactly 128. The sum can be negative and
    // relies on an arithmetic shift: red gives -9562 >> 8 = -38, hence 90.
    return clampByte(((-38 * redOf(c) - 74 * greenOf(c) + 112 * blueOf(c) + 128) >> 8) + 128);
}
uchar redDiffOf(std::uint32_t c)
{
    return clampByte(((112 * redOf(c) - 94 * greenOf(c) - 18 * blueOf(c) + 128) >> 8) + 128);
}

// The studio-range values of a colour, worked out again only when the colour changes: the
// pattern has six colours in long runs.
class YuvCache
{
public:
    void set(std::uint32_t c)
    {
        // The valid flag matters for black, whose value equals the initial m_colour: without it a
        // first set() to black would leave luma at 0 instead of 16.
        if (c == m_colour && m_valid)
            return;
        m_colour = c;
        m_valid = true;
        luma = lumaOf(c);
        blueDiff = blueDiffOf(c);
        redDiff = redDiffOf(c);
    }
    uchar luma = 0;
    uchar blueDiff = 0;
    uchar redDiff = 0;

private:
    std::uint32_t m_colour = 0;
    bool m_valid = false;
};

} // namespace

HxTestPatternSource::HxTestPatternSource(const Config &config)
    : m_config(config)
{
    // At least 2 pixels a side gives every quadrant some area, and a rate of at least 1 keeps the
    // period division in waitForTurn() from dividing by zero.
    m_config.width = std::clamp(m_config.width, 2, MaxSide);
    m_config.height = std::clamp(m_config.height, 2, MaxSide);
    m_config.framesPerSecond = std::clamp(m_config.framesPerSecond, 1, MaxFramesPerSecond);
}

HxTestPatternSource::~HxTestPatternSource() = default;

// Counts the gap after the last digit too, so every digit cell has the same width.
int HxTestPatternSource::Layout::counterWidth() const
{
    return CounterDigits * (digitWidth + gap);
}

HxTestPatternSource::Layout HxTestPatternSource::layoutFor(int width, int height)
{
    // A 640 x 480 picture gets a bar 16 wide moving 10 a picture, and digits 20 x 40 with gaps of
    // 6 and a margin of 10. The lower limits keep each part visible, and the divisors above zero,
    // in tiny pictures.
    Layout layout;
    layout.barWidth = std::max(1, width / 40);
    layout.barStep = std::max(1, width / 60);
    layout.digitHeight = std::max(5, height / 12);
    layout.digitWidth = std::max(3, layout.digitHeight / 2);
    layout.gap = std::max(1, layout.digitWidth / 3);
    layout.margin = std::max(1, height / 48);
    return layout;
}

// Tests the layers from front to back: bar, counter, then quadrants. Row 0 is the top of the
// picture whatever the storage order, and frame must not be negative.
std::uint32_t HxTestPatternSource::pixel(int x, int y, std::int64_t frame, int width, int height)
{
    const Layout l = layoutFor(width, height);
    // At 640 wide with a step of 10 the bar is back at the left edge after 64 pictures. Near the
    // right edge it is cut off, not wrapped round.
    const int barX = int((frame * l.barStep) % width);
    if (x >= barX && x < barX + l.barWidth)
        return Black;

    const int cx = x - l.margin;
    const int cy = y - l.margin;
    if (cx >= 0 && cy >= 0 && cy < l.digitHeight && cx < l.counterWidth()) {
        const int position = cx / (l.digitWidth + l.gap);
        const int dx = cx % (l.digitWidth + l.gap);
        if (dx < l.digitWidth) {
            std::int64_t value = frame;
            // Position 0 is the leftmost digit, so it needs five divisions and position 5 none.
            // Picture 42 reads 000042: position 4 divides once and shows 4.
            for (int i = CounterDigits - 1; i > position; --i)
                value /= 10;
            const DigitRow row = digitRow(int(value % 10), cy, l.digitHeight);
            if (row.whole || (row.left && dx < row.stroke)
                || (row.right && dx >= l.digitWidth - row.stroke))
                return Yellow;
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
    // A negative height marks rows stored top first, the usual bitmap convention; the configured
    // height itself stays positive.
    type.height = m_config.topDown ? -m_config.height : m_config.height;
    type.framesPerSecond = m_config.framesPerSecond;
    return {type};
}

bool HxTestPatternSource::setFormat(const HxVideoMediaType &type)
{
    // The height is compared with its sign, so the opposite row order is refused as well. The
    // frame rate is not compared, and accepting a type changes nothing here.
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
    m_layout = layoutFor(w, h);
    m_buffer.assign(std::size_t(bytes), 0);
    m_row.assign(std::size_t(w), 0);
    // The whole background has to be stored here, because render() touches only the spans of the
    // bar and the counter.
    for (int y = 0; y < h; ++y) {
        paintQuadrants(y, 0, w);
        storeSpan(m_buffer.data(), y, 0, w);
    }
    // An empty range tells the first render() that there is no earlier bar to erase.
    m_barFrom = m_barTo = 0;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = true;
    m_interrupted = false;
    // Picture numbers restart at 0, and with the start time set to now the first one is due at
    // once. Permits are not reset, so those granted before start() still count.
    m_delivered = 0;
    m_startNs = monotonicNs();
    return true;
}

void HxTestPatternSource::stop()
{
    // Does not wake a waiting read; interrupt() does that.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = false;
}

void HxTestPatternSource::interrupt()
{
    {
        // Setting the flag under the mutex keeps a reader from missing it between testing its
        // condition and going to sleep. The notification comes after the unlock, so the woken
        // reader can take the mutex straight away.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_interrupted = true;
    }
    m_wake.notify_all();
}

void HxTestPatternSource::step(int pictures)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Permits add up over calls, and a negative number counts as zero.
        m_permits += std::max(0, pictures);
    }
    m_wake.notify_all();
}

std::int64_t HxTestPatternSource::delivered() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_delivered;
}

// The caller holds the lock, which the waits release while sleeping. False means interrupted or
// not yet due, and the caller simply tries again.
bool HxTestPatternSource::waitForTurn(std::unique_lock<std::mutex> &lock)
{
    if (m_config.stepped) {
        m_wake.wait_for(lock, ReadWait, [this] { return m_interrupted || m_permits > 0; });
        // An interruption wins over a waiting permit, which is kept for a later read.
        if (m_interrupted || m_permits == 0)
            return false;
        --m_permits;
        return true;
    }
    const std::int64_t periodNs = 1000000000 / m_config.framesPerSecond;
    // A reader that fell behind (a long stall of the consumer) resumes at the rate instead
    // of catching up with a burst of pictures.
    const std::int64_t lateNs = monotonicNs() - (m_startNs + m_delivered * periodNs);
    // Leaves the reader exactly one period late. At 30 pictures a second, being 100 ms late moves
    // the start by about 67 ms: this picture is due at once and the next one now, so at most two
    // follow closely.
    if (lateNs > periodNs)
        m_startNs += lateNs - periodNs;
    const std::int64_t dueNs = m_startNs + m_delivered * periodNs;
    const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueNs));
    const auto limit = std::chrono::steady_clock::now() + ReadWait;
    // The earlier of the two times ends the wait. At 1 picture a second, roughly twenty reads
    // return empty-handed before one delivers.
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
    // Drawing and delivering run without the lock, so a slow consumer does not block interrupt(),
    // step() or delivered().
    render(frame);
    HxVideoSample sample;
    // The sample points into m_buffer, which the next read draws over, so the data is good only
    // until then.
    sample.data = m_buffer.data();
    sample.byteCount = int(m_buffer.size());
    sample.stride = m_stride;
    sample.timeNs = monotonicNs();
    deliver(sample);
    std::lock_guard<std::mutex> guard(m_mutex);
    // Counted after the callback returns, so delivered() does not include a picture still being
    // handled. This count is also the next picture's number.
    ++m_delivered;
    return ReadResult::Delivered;
}

void HxTestPatternSource::render(std::int64_t frame)
{
    const int w = m_config.width;
    const int h = m_config.height;
    const Layout &l = m_layout;
    // Only the bar and the counter change from picture to picture: everything else stays
    // as stored, and only the spans they cover, now or in the picture before, are drawn.
    // Pixel pairs share their chroma in the YUV formats, so a span is drawn whole pairs.
    const bool paired
        = m_config.format == HxPixelFormat::Yuy2 || m_config.format == HxPixelFormat::I420;
    struct Span
    {
        int from;
        int to;
    };
    const auto widened = [&](int from, int to) {
        if (paired) {
            // With paired pixels, 11 to 15 becomes 10 to 16. The limit to w matters for odd
            // widths, where the last pair has one pixel.
            from &= ~1;
            to = std::min(w, (to + 1) & ~1);
        }
        return Span{from, to};
    };
    const int barFrom = int((frame * l.barStep) % w);
    const int barTo = std::min(w, barFrom + l.barWidth);
    // The first span is the new bar, the second the place where the old one must be erased.
    Span bars[2] = {widened(barFrom, barTo), widened(m_barFrom, m_barTo)};
    int barSpans = barFrom != m_barFrom && m_barFrom < m_barTo ? 2 : 1;
    // Overlapping or touching spans are joined to avoid drawing pixels twice: 0 to 16 and 10 to 26
    // become 0 to 26. After the jump back to the left edge they stay apart.
    if (barSpans == 2 && bars[1].from <= bars[0].to && bars[0].from <= bars[1].to) {
        bars[0] = {std::min(bars[0].from, bars[1].from), std::max(bars[0].to, bars[1].to)};
        barSpans = 1;
    }
    // The margin follows the height, so in a narrow, tall picture it can reach past the right
    // edge; the span is then empty and no counter is drawn.
    const Span counter = widened(std::min(w, l.margin), std::min(w, l.margin + l.counterWidth()));

    // Outside the counter's rows a bar span has the same colours in every row of a half, so
    // they are worked out once per half.
    int paintedHalf = -1;
    for (int y = 0; y < h; ++y) {
        const bool counterRow
            = y >= l.margin && y < l.margin + l.digitHeight && counter.from < counter.to;
        const int half = y >= h / 2 ? 1 : 0;
        if (counterRow || half != paintedHalf) {
            // Bar and counter spans may overlap in m_row. That is harmless, as paintSpan() draws
            // all layers within its span, and storing starts after both are painted.
            for (int i = 0; i < barSpans; ++i)
                paintSpan(y, bars[i].from, bars[i].to, frame);
            if (counterRow)
                paintSpan(y, counter.from, counter.to, frame);
            // A counter row leaves digits in m_row, so -1 forces the row after it to be painted
            // afresh.
            paintedHalf = counterRow ? -1 : half;
        }
        for (int i = 0; i < barSpans; ++i)
            storeSpan(m_buffer.data(), y, bars[i].from, bars[i].to);
        if (counterRow)
            storeSpan(m_buffer.data(), y, counter.from, counter.to);
    }
    m_barFrom = barFrom;
    m_barTo = barTo;
}

void HxTestPatternSource::paintQuadrants(int y, int from, int to)
{
    const int half = m_config.width / 2;
    const bool bottom = y >= m_config.height / 2;
    const std::uint32_t left = bottom ? rgb(0, 0, 255) : rgb(255, 0, 0);
    const std::uint32_t right = bottom ? rgb(255, 255, 255) : rgb(0, 255, 0);
    std::uint32_t *row = m_row.data();
    // The nested limits make a fill empty when the span lies wholly on the other side. With the
    // middle at 320, a span from 330 to 346 gives an empty left fill and a right fill from 330 to
    // 346.
    std::fill(row + from, row + std::max(from, std::min(to, half)), left);
    std::fill(row + std::min(to, std::max(from, half)), row + to, right);
}

void HxTestPatternSource::paintSpan(int y, int from, int to, std::int64_t frame)
{
    const Layout &l = m_layout;
    std::uint32_t *row = m_row.data();
    // Layers go from back to front, quadrants, digits, bar, to end up with the same colours as
    // pixel().
    paintQuadrants(y, from, to);
    const auto fill = [&](int a, int b, std::uint32_t colour) {
        a = std::max(a, from);
        b = std::min(b, to);
        if (a < b)
            std::fill(row + a, row + b, colour);
    };

    const int cy = y - l.margin;
    if (cy >= 0 && cy < l.digitHeight) {
        std::int64_t value = frame;
        // Takes digits from the right, since the remainder by 10 gives the lowest one first.
        for (int position = CounterDigits - 1; position >= 0; --position) {
            const DigitRow lit = digitRow(int(value % 10), cy, l.digitHeight);
            value /= 10;
            const int x = l.margin + position * (l.digitWidth + l.gap);
            if (lit.whole) {
                fill(x, x + l.digitWidth, Yellow);
                // A full-width stroke already covers both side columns.
                continue;
            }
            if (lit.left)
                fill(x, x + lit.stroke, Yellow);
            if (lit.right)
                fill(x + l.digitWidth - lit.stroke, x + l.digitWidth, Yellow);
        }
    }

    const int barX = int((frame * l.barStep) % m_config.width);
    fill(barX, barX + l.barWidth, Black);
}

void HxTestPatternSource::storeSpan(uchar *target, int y, int from, int to) const
{
    const int w = m_config.width;
    const int h = m_config.height;
    const std::uint32_t *row = m_row.data();
    // Planar YUV is always stored top row first; bitmaps follow the configured order.
    const bool planar = m_config.format == HxPixelFormat::I420;
    // In a bottom-up picture 480 high, row 0 is stored as row 479.
    const int storedRow = (!m_config.topDown && !planar) ? h - 1 - y : y;
    uchar *out = target + std::size_t(m_stride) * storedRow;
    YuvCache yuv;
    switch (m_config.format) {
    case HxPixelFormat::Rgb24:
        for (int x = from; x < to; ++x) {
            const std::uint32_t c = row[x];
            out[3 * x] = uchar(blueOf(c));
            out[3 * x + 1] = uchar(greenOf(c));
            out[3 * x + 2] = uchar(redOf(c));
        }
        break;
    case HxPixelFormat::Rgb32:
        for (int x = from; x < to; ++x) {
            const std::uint32_t c = row[x];
            out[4 * x] = uchar(blueOf(c));
            out[4 * x + 1] = uchar(greenOf(c));
            out[4 * x + 2] = uchar(redOf(c));
            out[4 * x + 3] = 0xFF;
        }
        break;
    case HxPixelFormat::Yuy2:
        // A lone last pixel stands for both of its pair; the second half lands in padding.
        for (int x = from; x < to; x += 2) {
            const std::uint32_t a = row[x];
            const std::uint32_t b = x + 1 < w ? row[x + 1] : a;
            // The right pixel goes first so that the cache ends on the left one, whose colour
            // differences serve the pair. This needs an even from, which render() ensures by
            // widening.
            yuv.set(b);
            out[2 * x + 2] = yuv.luma;
            yuv.set(a);
            out[2 * x] = yuv.luma;
            out[2 * x + 1] = yuv.blueDiff;
            out[2 * x + 3] = yuv.redDiff;
        }
        break;
    case HxPixelFormat::I420: {
        for (int x = from; x < to; ++x) {
            yuv.set(row[x]);
            out[x] = yuv.luma;
        }
        // One chroma sample serves a block of 2 x 2 pixels and is taken from its top left pixel,
        // so odd rows add luma only.
        if (y % 2 != 0)
            break;
        const int chromaStride = (m_stride + 1) / 2;
        // Both chroma planes follow the luma rows. With a stride of 640 and 480 rows, U starts at
        // byte 307200 and V at 384000. Rounding up gives odd sizes a last chroma row and column.
        uchar *uPlane = target + std::size_t(m_stride) * h;
        uchar *vPlane = uPlane + std::size_t(chromaStride) * ((h + 1) / 2);
        for (int x = from; x < to; x += 2) {
            const std::size_t at = std::size_t(chromaStride) * (y / 2) + x / 2;
            yuv.set(row[x]);
            uPlane[at] = yuv.blueDiff;
            vPlane[at] = yuv.redDiff;
        }
        break;
    }
    case HxPixelFormat::None:
        break;
    }
}
