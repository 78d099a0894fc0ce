#pragma once

#include "platform/hxvideomediatype.h"

#include <QString>
#include <QVector>

#include <functional>

// A camera or a stand-in for one, as a capture session drives it: the session offers its
// media types to a filter, sets the chosen one, starts it and reads samples on its own
// thread until it stops or the source fails.
class IHxCaptureSource
{
public:
    enum class ReadResult { Delivered, NothingYet, Failed };

    using Deliver = std::function<void(const HxVideoSample &)>;

    virtual ~IHxCaptureSource() = default;

    // Building thread. The media types in the source's order of preference; empty when the
    // device cannot be used (errorText() says why).
    virtual QVector<HxVideoMediaType> offeredFormats() = 0;
    // Building thread. One of offeredFormats(); false when the device refuses it.
    virtual bool setFormat(const HxVideoMediaType &type) = 0;
    // Building thread. Starts delivery; false on failure.
    virtual bool start() = 0;
    // Capture thread. Waits a short while for the next picture and hands it to deliver, whose
    // sample stays valid only during that call. NothingYet when none came or the wait was
    // interrupted; Failed ends the session (errorText() says why).
    virtual ReadResult readSample(const Deliver &deliver) = 0;
    // Any thread. Makes a waiting readSample() return at once.
    virtual void interrupt() = 0;
    // Building thread, after the capture thread has ended. Stops delivery and frees the
    // device; harmless when not started.
    virtual void stop() = 0;
    // Why the last call failed.
    virtual QString errorText() const = 0;
};
