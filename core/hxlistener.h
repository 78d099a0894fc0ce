#pragma once

#include <cstdint>

// Root of the framework's polymorphic classes.
class HxListener
{
public:
    virtual ~HxListener() = default;

    virtual void listen(std::int32_t, std::int32_t) {}
};
