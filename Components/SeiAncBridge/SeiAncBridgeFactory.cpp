// The factory of libSeiAncBridge.

#include "KlvToRdd11Converter.h"
#include "SeiAncBridge.h"
#include "bv/ComponentFactoryTable.h"

namespace {

// Made once, when the library is loaded.
BVFactoryEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CSeiAncBridge")), &BVCreateComponent<CSeiAncBridge>},
    {BVCID(CMetaString("CID_CKlvToRdd11Converter")), &BVCreateComponent<CKlvToRdd11Converter>},
};

} // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    return BVCreateFromTable(kClasses, classId, out);
}
