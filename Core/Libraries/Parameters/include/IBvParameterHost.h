#pragma once

#include "bv/IQueryInterface.h"

class IxParameter;

// Implemented by objects that own parameters and want to hear of their
// changes (interface 22). A parameter asks its owner for it at construction
// and holds the reference for its lifetime.
class IBvParameterHost : public virtual IQueryInterface
{
public:
    // After every accepted change of a parameter's value or text, with the
    // parameter's IxParameter view; the parameter ignores the result.
    virtual BVRESULT OnParameterChanged(IxParameter* parameter) = 0;

protected:
    ~IBvParameterHost() override = default;
};
