/*
 * Stands at the end of a capture chain: it notes each format offered, then copies every sample
 * under a mutex so that a test can poll count() and read samples() while another thread delivers.
 */
#pragma once

#include "platform/ihxsamplefilter.h"

#include <QByteArray>
#include <QVector>

#include <functional>
#include <mutex>

// A filter that takes the formats a predicate allows and keeps a copy of every sample.
class SampleRecorder : public IHxSampleFilter
{
public:
    struct Seen
    {
        QByteArray bytes;
        int stride = 0;
        bool bufferQueued = false; // whether the device could be rewriting it meanwhile
    };

    bool checkInputType(const HxVideoMediaType &type) override
    {
        offered.append(type);
        // With no predicate set, every format is taken.
        return !accept || accept(type);
    }
    void setMediaType(const HxVideoMediaType &type) override { agreed = type; }
    void receive(const HxVideoSample &sample) override
    {
        Seen seen;
        // A deep copy, so the bytes stay as they were when the device reuses its buffer.
        seen.bytes = QByteArray(reinterpret_cast<const char *>(sample.data), sample.byteCount);
        seen.stride = sample.stride;
        // Asked during delivery, since the buffer may be queued again afterwards.
        seen.bufferQueued = isQueued && isQueued(sample.data);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_samples.append(seen);
    }

    int count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_samples.size();
    }
    QVector<Seen> samples() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return QVector<Seen>(m_samples.begin(), m_samples.end());
    }

    // Set both functions before the session runs; they are read without the mutex.
    std::function<bool(const HxVideoMediaType &)> accept;
    std::function<bool(const uchar *)> isQueued;
    QVector<HxVideoMediaType> offered;
    HxVideoMediaType agreed;

private:
    mutable std::mutex m_mutex;
    QVector<Seen> m_samples;
};
