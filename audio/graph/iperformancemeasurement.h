#pragma once

#include <QString>

#include <atomic>

// The performance record every process carries: a label and a slot among four. Nothing
// reads the counters yet; they are kept so a displayer can be attached per process.
class IPerformanceMeasurement
{
public:
    // GUI thread. The n-th record made in the process gets slot n modulo 4.
    IPerformanceMeasurement()
        : m_slot(s_created.fetch_add(1, std::memory_order_relaxed) % 4)
    {}

    QString measurementLabel() const { return m_measurementLabel; }
    void setMeasurementLabel(const QString &label) { m_measurementLabel = label; }
    int measurementSlot() const { return m_slot; }

protected:
    ~IPerformanceMeasurement() = default;

    double m_measuredTime = 0.0;
    int m_measuredCount = 0;

private:
    QString m_measurementLabel{QStringLiteral("NO LABEL")};
    int m_slot;
    static inline std::atomic<int> s_created{1};
};
