// The library's entry point: the classes it serves by identifier.
#include "DecControl.h"
#include "DvbAsiReceiver.h"

#include "bv/BvCid.h"

namespace {

IQueryInterface* createDecControl()
{
    return static_cast<IBaseComponent*>(new CYaroLumoDecControl());
}

IQueryInterface* createDvbAsiReceiver()
{
    return static_cast<IBaseComponent*>(new CDvbAsiReceiver());
}

struct ClassEntry
{
    BVCID id;
    IQueryInterface* (*create)();
};

// Built when the library is loaded.
ClassEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CYaroLumoDecControl")), createDecControl},
    {BVCID(CMetaString("CID_CDvbAsiReceiver")), createDvbAsiReceiver},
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
