// The library's entry point: the classes it serves by identifier.
#include "DecControl.h"
#include "DvbAsiReceiver.h"

#include "bv/ComponentFactoryTable.h"

namespace {

// Built when the library is loaded.
BVFactoryEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CYaroLumoDecControl")), &BVCreateComponent<CYaroLumoDecControl>},
    {BVCID(CMetaString("CID_CDvbAsiReceiver")), &BVCreateComponent<CDvbAsiReceiver>},
};

} // namespace

extern "C" __attribute__((visibility("default"))) BVRESULT
BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    return BVCreateFromTable(kClasses, classId, out);
}
