#pragma once

// Told of changes of the application object, on the thread that made them.
class IHxApplicationListener
{
public:
    virtual void applicationIdChanged() {}
    virtual void activationChanged() {}

protected:
    ~IHxApplicationListener() = default;
};
