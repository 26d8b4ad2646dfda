// The factory of libOutsideStandIns: one entry per stand-in class.

#include "Decryptor.h"
#include "bv/ComponentFactoryTable.h"

namespace {

BVFactoryEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CDecryptor")), &BVCreateComponent<CDecryptor>},
};

} // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    return BVCreateFromTable(kClasses, classId, out);
}
