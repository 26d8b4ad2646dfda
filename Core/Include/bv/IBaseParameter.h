#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;
class IxParameter;

// Interface 28: a component's list of parameters, in the order the component
// registered them. Applications and the engine read and write a component's
// settings through it by parameter name.
//
// The parameters handed out belong to the component and live as long as it
// does; their AddRef and Release count nothing, so a caller may release them
// or not.
class IBaseParameter : public virtual IQueryInterface
{
public:
    // The parameter whose name equals name byte for byte; BV_NOTFOUND and a
    // null out when there is none, BV_FAIL for a null out.
    virtual BVRESULT get_Parameter(CMetaString const& name, IxParameter** parameter) = 0;

    // Tells the component that a parameter was written: value is either the
    // registered parameter itself (already holding its new value) or another
    // parameter object of the same name whose value is copied over first.
    // The component's ApplyParameter then runs; its answer is the result.
    // BV_NOTFOUND when no parameter of that name is registered.
    virtual BVRESULT put_Parameter(IxParameter* value) = 0;

    // Registration order; the Next forms answer BV_NOTFOUND past the end.
    // Each list keeps one cursor, so a walk is not shared between threads.
    virtual BVRESULT get_FirstParameter(IxParameter** parameter) = 0;
    virtual BVRESULT get_NextParameter(IxParameter** parameter) = 0;

    // Writes values in registration order: the value goes to the parameter
    // at the cursor (as put_Parameter does, whatever the value's name).
    virtual BVRESULT put_FirstParameter(IxParameter* value) = 0;
    virtual BVRESULT put_NextParameter(IxParameter* value) = 0;
};
