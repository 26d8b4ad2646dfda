#pragma once

// The engine as the benchmarks over assemblies get it: an assembly container
// from the engine's factory, as an application makes one.

#include "MetaString.h"
#include "bv/ComponentFactory.h"
#include "bv/IAssemblyContainer.h"

namespace bvbench {

// A new container with its traces off and one reference for the caller;
// null when the engine cannot make one.
inline IAssemblyContainer* newAssemblyContainer()
{
    IQueryInterface* object = nullptr;
    if (BVComponentFactory(BVCID(CMetaString("CID_CAssemblyContainer")), &object) != BV_OK)
        return nullptr;
    void* raw = nullptr;
    BVRESULT const found = object->QueryInterface(BVIID_IAssemblyContainer, &raw);
    object->Release();
    if (found != BV_OK || !raw)
        return nullptr;
    auto* container = static_cast<IAssemblyContainer*>(raw);
    container->put_TraceDestination(CMetaString("none"));
    return container;
}

}  // namespace bvbench
