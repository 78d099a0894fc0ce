/*
 * Agrees a media type between a capture source and a filter, then pumps samples from one into the
 * other until told to stop or until a read fails. render() must succeed before run() starts the
 * source and the thread. Two atomics cross the threads: m_stopRequested asks the loop to end,
 * m_running tells whether it still goes.
 */
#include "platform/hxcapturesession.h"

#include "platform/hxthreadname.h"
#include "platform/ihxcapturesource.h"
#include "platform/ihxsamplefilter.h"

#include <QtGlobal>

HxCaptureSession::HxCaptureSession(std::unique_ptr<IHxCaptureSource> source)
    : m_source(std::move(source))
    , m_log([](const QString &line) { qWarning("%s", qPrintable(line)); })
{}

HxCaptureSession::~HxCaptureSession()
{
    stop();
}

bool HxCaptureSession::render(IHxSampleFilter *filter)
{
    m_rendered = false;
    if (!m_source || !filter) {
        m_error = QStringLiteral("no source or no filter");
        return false;
    }
    const QVector<HxVideoMediaType> offered = m_source->offeredFormats();
    for (const HxVideoMediaType &type : offered) {
        if (!filter->checkInputType(type))
            continue;
        if (!m_source->setFormat(type)) {
            m_error = m_source->errorText();
            return false;
        }
        filter->setMediaType(type);
        m_filter = filter;
        m_type = type;
        m_rendered = true;
        return true;
    }
    m_error = offered.isEmpty() ? m_source->errorText()
                                : QStringLiteral("the device offers no format the filter takes");
    return false;
}

bool HxCaptureSession::run()
{
    // A thread that ended by itself after a failed read is still joinable, so stop() must come
    // before another run().
    if (!m_rendered || m_thread.joinable())
        return false;
    if (!m_source->start()) {
        m_error = m_source->errorText();
        return false;
    }
    m_started = true;
    m_stopRequested.store(false);
    // Set before the thread exists; set afterwards, it could overwrite the false of a loop that
    // failed at once.
    m_running.store(true);
    m_thread = std::thread([this] {
        HxPlatform::setCurrentThreadName("capture thread");
        captureLoop();
    });
    return true;
}

void HxCaptureSession::stop()
{
    // The flag goes first, so a loop whose read returns on interrupt() sees it and does not read
    // again.
    m_stopRequested.store(true);
    if (m_source)
        m_source->interrupt();
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(false);
    // Only after the join, when no readSample() can still be running.
    if (m_started) {
        m_source->stop();
        m_started = false;
    }
}

void HxCaptureSession::captureLoop()
{
    IHxSampleFilter *filter = m_filter;
    const IHxCaptureSource::Deliver deliver = [filter](const HxVideoSample &sample) {
        filter->receive(sample);
    };
    while (!m_stopRequested.load()) {
        if (m_source->readSample(deliver) == IHxCaptureSource::ReadResult::Failed) {
            // A device that went away ends this session only; the owner sees isRunning()
            // turn false and the log says why.
            m_log(QStringLiteral("HxCaptureSession: capture ended: %1").arg(m_source->errorText()));
            break;
        }
    }
    m_running.store(false);
}
