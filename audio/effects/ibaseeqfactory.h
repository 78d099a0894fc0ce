#pragma once

class HxBaseEq;

// Source of the filters of a multi-band equaliser; the equaliser does not know their design.
class IBaseEqFactory
{
public:
    virtual ~IBaseEqFactory() = default;

    // GUI thread. A new filter that the caller owns and deletes, or null on failure.
    virtual HxBaseEq *createEq() = 0;
};
