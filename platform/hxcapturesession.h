#pragma once

#include "platform/hxvideomediatype.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class IHxCaptureSource;
class IHxSampleFilter;

// A running capture: one source, the filter that takes its samples and nothing behind the
// filter (a sample is dropped once the filter has seen it). The session agrees a media type
// between source and filter and then reads samples on a thread of its own. The building
// thread (the GUI thread) renders, runs and stops it.
class HxCaptureSession
{
public:
    using LogSink = std::function<void(const QString &line)>;

    explicit HxCaptureSession(std::unique_ptr<IHxCaptureSource> source);
    // Stops the capture thread.
    ~HxCaptureSession();
    HxCaptureSession(const HxCaptureSession &) = delete;
    HxCaptureSession &operator=(const HxCaptureSession &) = delete;

    // Building thread. Offers the source's media types to the filter in the source's order
    // and sets the first one it takes. False when the filter takes none or the source
    // refuses it. The filter must outlive the session.
    bool render(IHxSampleFilter *filter);
    // Building thread, after render(). Starts the source and the capture thread.
    bool run();
    // Building thread; never the capture thread. Ends the capture thread and stops the
    // source; harmless when not running.
    void stop();

    // Any thread. False once stopped or after the source failed.
    bool isRunning() const { return m_running.load(); }
    // Building thread. The agreed media type.
    HxVideoMediaType mediaType() const { return m_type; }
    // Building thread. Why render() or run() failed.
    QString errorText() const { return m_error; }

    // Building thread, before run(). Where the line that ends a failed session goes; the
    // default writes a warning.
    void setLogSink(LogSink sink) { m_log = std::move(sink); }

private:
    void captureLoop();

    std::unique_ptr<IHxCaptureSource> m_source;
    IHxSampleFilter *m_filter = nullptr;
    HxVideoMediaType m_type;
    QString m_error;
    LogSink m_log;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    bool m_rendered = false;
    bool m_started = false;
};
