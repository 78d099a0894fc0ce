#pragma once

class HxObject;

// Receives the start-up progress texts of the core modules.
class IHxProgressReceiver
{
public:
    virtual void progress(HxObject *sender, const char *text) = 0;

protected:
    ~IHxProgressReceiver() = default;
};
