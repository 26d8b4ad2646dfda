// A component library whose factory serves nothing.

#include "bv/ComponentFactory.h"

extern "C" BVRESULT BVComponentFactory(BVCID const&, IQueryInterface**)
{
    return BV_FAIL;
}
