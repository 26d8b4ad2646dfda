#pragma once

#include "bv/IQueryInterface.h"

class IXmlEntry;

// Interface 38: takes the display texts of an object's parameters from a
// dictionary entry of the same shape as its profile entry. The result
// carries no meaning for callers.
class IBaseTranslate : public virtual IQueryInterface
{
public:
    virtual BVRESULT Translate(IXmlEntry* entry) = 0;
};
