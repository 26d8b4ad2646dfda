#pragma once

#include "bv/BvTypes.h"

// The virtual base of every framework interface: each object has exactly one
// IQueryInterface sub-object, which is its identity. A new object starts with
// a reference count of 1, owned by its creator.
class IQueryInterface
{
public:
    virtual BVRESULT QueryInterface(__BVIID__ iid, void** out) = 0;
    virtual unsigned int AddRef() = 0;
    virtual unsigned int Release() = 0;

protected:
    virtual ~IQueryInterface() = default;
};
