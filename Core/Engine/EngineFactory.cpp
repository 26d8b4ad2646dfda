// The engine's own component factory: the objects an application creates
// through the engine rather than through a component library.

#include "AssemblyContainer.h"
#include "BvAssemblyContainer.h"
#include "RingPacketAllocator.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/ComponentFactory.h"

namespace {

typedef IQueryInterface* (*CreateFn)();

struct FactoryEntry
{
    BVCID classId;
    CreateFn create;  // a new object with one reference, or null
};

// The one list of what the engine serves; built when the library loads.
FactoryEntry const g_Classes[] = {
    {BVCID(CMetaString("CID_CBvAssemblyContainer")), createBvAssemblyContainer},
    {BVCID(CMetaString("CID_CAssemblyContainer")), createAssemblyContainer},
    {BVCID(CMetaString("CLSID_CStreamPacketAllocator")), CStreamPacketAllocator::CreateInstance},
    {BVCID(CMetaString("CLSID_CRingPacketAllocator")), CRingPacketAllocator::CreateInstance},
    {BVCID(CMetaString("CID_CStreamPacket")), CStreamPacket::CreateInstance},
};

}  // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    if (!out)
        return BV_FAIL;
    for (auto const& entry : g_Classes) {
        if (!(entry.classId == classId))
            continue;
        IQueryInterface* object = entry.create();
        if (!object)
            return BV_FAIL;
        *out = object;
        return BV_OK;
    }
    return BV_FAIL;
}
