#pragma once

#include "platform/ihxcapturesource.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// What the test pattern draws and how it delivers it.
struct HxTestPatternConfig
{
    int width = 640;
    int height = 480;
    HxPixelFormat format = HxPixelFormat::Rgb24;
    bool topDown = false;
    int framesPerSecond = 25;
    bool stepped = false;
};

// The camera of a machine without one: colour quadrants (red, green / blue, white), a black
// bar moving one step per picture and a yellow picture counter in the top-left corner, so a
// user sees the whole video road work and any flip or colour swap shows at once. Size,
// pixel format, row order and rate are configurable; in step mode a picture is delivered
// only when step() allows one, which lets tests count pictures exactly.
class HxTestPatternSource : public IHxCaptureSource
{
public:
    using Config = HxTestPatternConfig;

    static constexpr int MaxSide = 4096;
    static constexpr int MaxFramesPerSecond = 120;

    // Sizes and rate are clamped to 2 .. MaxSide and 1 .. MaxFramesPerSecond.
    explicit HxTestPatternSource(const Config &config = {});
    ~HxTestPatternSource() override;
    HxTestPatternSource(const HxTestPatternSource &) = delete;
    HxTestPatternSource &operator=(const HxTestPatternSource &) = delete;

    static const char *friendlyName() { return "Test Pattern"; }

    QVector<HxVideoMediaType> offeredFormats() override;
    bool setFormat(const HxVideoMediaType &type) override;
    bool start() override;
    ReadResult readSample(const Deliver &deliver) override;
    void interrupt() override;
    void stop() override;
    QString errorText() const override { return m_error; }

    // Any thread. Step mode: lets that many more pictures through.
    void step(int pictures = 1);
    // Any thread. Pictures delivered so far.
    std::int64_t delivered() const;
    Config config() const { return m_config; }

    // Any thread. The colour (0xRRGGBB) of a pixel (x, y counted from the top-left) of picture
    // number frame, as the source draws it.
    static std::uint32_t pixel(int x, int y, std::int64_t frame, int width, int height);

private:
    // The sizes of the bar and the counter, which depend on the picture size only.
    struct Layout
    {
        int barWidth = 1;
        int barStep = 1;
        int digitHeight = 5;
        int digitWidth = 3;
        int gap = 1;
        int margin = 1;
        int counterWidth() const;
    };
    static Layout layoutFor(int width, int height);

    void render(std::int64_t frame);
    // Colours of pixels [from, to) of row y into m_row: the quadrants alone, or all of
    // picture frame.
    void paintQuadrants(int y, int from, int to);
    void paintSpan(int y, int from, int to, std::int64_t frame);
    // Stores pixels [from, to) of row y from m_row into target in the configured format.
    void storeSpan(uchar *target, int y, int from, int to) const;
    bool waitForTurn(std::unique_lock<std::mutex> &lock);

    Config m_config;
    Layout m_layout;
    QString m_error;
    // The picture delivered last: the quadrants are stored at start, then every picture
    // redraws only the spans of the bar it moves away from, its new bar and the counter.
    std::vector<uchar> m_buffer;
    int m_barFrom = 0; // the bar in m_buffer, an empty span when there is none
    int m_barTo = 0;
    std::vector<std::uint32_t> m_row;
    int m_stride = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::int64_t m_permits = 0;   // guarded by m_mutex
    std::int64_t m_delivered = 0; // guarded by m_mutex
    std::int64_t m_startNs = 0;   // guarded by m_mutex
    bool m_interrupted = false;   // guarded by m_mutex
    bool m_started = false;       // guarded by m_mutex
};
