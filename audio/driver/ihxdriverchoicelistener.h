#pragma once

// Something that shows or records what became of the person's driver choice: it hears when
// a driver is chosen and when the chosen driver did not start. GUI thread.
class IHxDriverChoiceListener
{
public:
    virtual void driverChoiceChanged() = 0;

protected:
    ~IHxDriverChoiceListener() = default;
};
