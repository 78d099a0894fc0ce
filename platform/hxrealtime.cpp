/*
 * Keeps the period mark in a thread_local flag, so each thread sees only its own.
 */
#include "platform/hxrealtime.h"

namespace {
thread_local bool t_inPeriod = false;
}

void HxRealtime::setPeriodThread(bool inPeriod) noexcept
{
    t_inPeriod = inPeriod;
}

bool HxRealtime::isPeriodThread() noexcept
{
    return t_inPeriod;
}
