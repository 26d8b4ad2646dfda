#pragma once

#include "bv/IQueryInterface.h"

// Interface 106: a component that lets its peers allocate in its memory.
// QueryPinInterface hands out the object that serves one pin or allocator
// identifier; that object's interface 33 is the pin's packet allocator.
// Answers BV_FAIL for a null out, BV_NOTIMPL for an identifier the component
// does not provide, BV_FAIL when the object behind it does not exist, else
// that object's QueryInterface(0, out).
class IQueryInterfaceProvider : public virtual IQueryInterface
{
public:
    virtual BVRESULT QueryPinInterface(int id, void** out) = 0;
};
