#include "core/hxprogresshandler.h"

#include "core/hxprogressevent.h"

#include <QtGlobal>

#include <cmath>
#include <cstdint>

namespace {
constexpr qint64 ProgressSteps = 1000;
}

bool HxProgressHandler::reportProgress(double fraction, const QString &text)
{
    return handleProgressEvent(makeProgressEvent(fraction, text));
}

HxProgressEvent *HxProgressHandler::makeProgressEvent(double fraction, const QString &text)
{
    // Clamped before the conversion: a fraction outside 0..1 (or not a number) would
    // otherwise overflow the integer or report more than done.
    const double clamped = std::isnan(fraction) ? 0.0 : qBound(0.0, fraction, 1.0);
    auto *event = new HxProgressEvent(this);
    event->setProgress(ProgressSteps, qint64(std::int32_t(clamped * ProgressSteps)), text);
    return event;
}
