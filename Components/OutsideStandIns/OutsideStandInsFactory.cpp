// The factory of libOutsideStandIns: one entry per stand-in class.

#include "AacDecoder.h"
#include "ClockControl.h"
#include "Decryptor.h"
#include "SrtReceiver.h"
#include "ZixiReceiver.h"
#include "bv/ComponentFactoryTable.h"

namespace {

// Each entry pairs a class-id string with the creator of its class, and BVCreateFromTable picks
// the entry whose id matches the one asked for.
BVFactoryEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CDecryptor")), &BVCreateComponent<CDecryptor>},
    {BVCID(CMetaString("CID_CClockControl")), &BVCreateComponent<CClockControl>},
    {BVCID(CMetaString("CID_CAacDecoder")), &BVCreateComponent<CAacDecoder>},
    {BVCID(CMetaString("CID_CSrtReceiver")), &BVCreateComponent<CSrtReceiver>},
    {BVCID(CMetaString("CID_CZixiReceiver")), &BVCreateComponent<CZixiReceiver>},
};

} // namespace

// C linkage keeps the exported name unmangled, so the host can find the factory by that name.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    return BVCreateFromTable(kClasses, classId, out);
}
