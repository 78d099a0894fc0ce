#pragma once

#include <QString>

class QGuiValue;

// The value factory of a node. Held as a plain, non-owning pointer; never deleted
// through it.
class IHxValueContainer
{
public:
    virtual QGuiValue *addTextValue(const QString &name, int id, const QString &text,
                                    double defaultValue, bool enabled)
        = 0;
    virtual QGuiValue *addValue(const QString &name, int id, double defaultValue, bool enabled,
                                bool userFlag)
        = 0;
    virtual QGuiValue *addLabelledValue(const QString &name, const QString &label,
                                        const QString &extraText, int id, double defaultValue,
                                        bool enabled, bool userFlag)
        = 0;
    // The leading argument is not used.
    virtual QGuiValue *appendTextValue(int unused, const QString &name, int id, const QString &text,
                                       double defaultValue, bool enabled)
        = 0;
    virtual QGuiValue *appendValue(int unused, const QString &name, int id, double defaultValue,
                                   bool enabled)
        = 0;

protected:
    ~IHxValueContainer() = default;
};
