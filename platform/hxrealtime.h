#pragma once

// The mark of a thread that is running an audio period. Every driver sets it around the host's
// period callbacks; the test build's lock and allocation checks read it, so anything that
// blocks or allocates on that path is reported where it happens.
namespace HxRealtime {

// Calling thread only; wait-free.
void setPeriodThread(bool inPeriod) noexcept;
bool isPeriodThread() noexcept;

// Marks the calling thread for its lifetime; restores the previous mark (periods may nest
// when a driver calls a plain callback from its time-info one).
class PeriodScope
{
public:
    PeriodScope() noexcept
        : m_previous(isPeriodThread())
    {
        setPeriodThread(true);
    }
    ~PeriodScope() { setPeriodThread(m_previous); }
    PeriodScope(const PeriodScope &) = delete;
    PeriodScope &operator=(const PeriodScope &) = delete;

private:
    bool m_previous;
};

} // namespace HxRealtime
