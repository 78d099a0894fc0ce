#pragma once

#include "platform/hxtestpatternsource.h"
#include "platform/ihxcapturedeviceenumerator.h"

#include <QImage>
#include <QVector>

#include <atomic>
#include <memory>

// Cameras made of test patterns, each under a name of the test's choosing; counts which
// device was opened and how many sources are alive. GUI thread, except what is atomic.
class FakeCameras : public IHxCaptureDeviceEnumerator
{
public:
    struct Entry
    {
        QString name;
        HxTestPatternSource::Config config;
    };

    // A pattern that tells the fake when it is gone.
    class Source : public HxTestPatternSource
    {
    public:
        Source(const Config &config, std::atomic<int> *alive)
            : HxTestPatternSource(config)
            , m_alive(alive)
        {
            ++*m_alive;
        }
        ~Source() override { --*m_alive; }

    private:
        std::atomic<int> *m_alive;
    };

    void add(const QString &name, const HxTestPatternSource::Config &config = {})
    {
        entries.append({name, config});
    }

    QStringList friendlyNames() override
    {
        QStringList names;
        for (const Entry &entry : qAsConst(entries))
            names << entry.name;
        return names;
    }
    std::unique_ptr<IHxCaptureSource> createSource(int index) override
    {
        if (index < 0 || index >= entries.size())
            return nullptr;
        created << index;
        auto source = std::make_unique<Source>(entries.at(index).config, &alive);
        last = source.get();
        return source;
    }

    QVector<Entry> entries;
    QVector<int> created;
    // The newest source; valid while the camera keeps it open.
    HxTestPatternSource *last = nullptr;
    std::atomic<int> alive{0};
};

inline HxTestPatternSource::Config patternConfig(int width, int height, HxPixelFormat format,
                                                 bool topDown, bool stepped,
                                                 int framesPerSecond = 25)
{
    HxTestPatternSource::Config config;
    config.width = width;
    config.height = height;
    config.format = format;
    config.topDown = topDown;
    config.stepped = stepped;
    config.framesPerSecond = framesPerSecond;
    return config;
}

// Picture number frame of the test pattern as the camera keeps it: upright, blue first.
inline QImage expectedPattern(int width, int height, std::int64_t frame)
{
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = HxTestPatternSource::pixel(x, y, frame, width, height);
            row[3 * x] = uchar(c);
            row[3 * x + 1] = uchar(c >> 8);
            row[3 * x + 2] = uchar(c >> 16);
        }
    }
    return image;
}
