#pragma once

#include <cstddef>

#include "bv/ComponentFactory.h"
#include "bv/IBaseComponent.h"

// A component library serves its classes from one table, compared in order:
//
//   BVFactoryEntry const kClasses[] = {
//       {BVCID("CID_CFileReader"), &BVCreateComponent<CFileReader>},
//   };
//   extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
//   {
//       return BVCreateFromTable(kClasses, classId, out);
//   }
struct BVFactoryEntry
{
    BVCID classId;
    IQueryInterface* (*create)();
};

template <class T>
IQueryInterface* BVCreateComponent()
{
    return static_cast<IBaseComponent*>(new T());
}

template <std::size_t N>
BVRESULT BVCreateFromTable(BVFactoryEntry const (&table)[N], BVCID const& classId,
                           IQueryInterface** out)
{
    if (!out)
        return BV_FAIL;
    for (BVFactoryEntry const& entry : table) {
        if (classId == entry.classId) {
            *out = entry.create();
            return BV_OK;
        }
    }
    return BV_FAIL;
}
