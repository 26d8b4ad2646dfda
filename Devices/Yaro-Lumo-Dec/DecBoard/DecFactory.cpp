// The library's entry point: the classes it serves by identifier.
#include "DecControl.h"

#include "bv/BvCid.h"

namespace {

IQueryInterface* createDecControl()
{
    return static_cast<IBaseComponent*>(new CYaroLumoDecControl());
}

struct ClassEntry
{
    BVCID id;
    IQueryInterface* (*create)();
};

// Built when the library is loaded. The DVB-ASI input joins this table.
ClassEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CYaroLumoDecControl")), createDecControl},
};

} // namespace

extern "C" __attribute__((visibility("default"))) BVRESULT
BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    if (!out)
        return BV_FAIL;
    for (ClassEntry const& entry : kClasses) {
        if (entry.id == classId) {
            *out = entry.create();
            return BV_OK;
        }
    }
    return BV_FAIL;
}
