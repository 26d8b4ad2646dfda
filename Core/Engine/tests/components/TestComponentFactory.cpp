// The factory of the engine's test component library.

#include "TestIoHost.h"
#include "TestPass.h"
#include "TestSink.h"
#include "TestSource.h"
#include "bv/ComponentFactory.h"

namespace {

template <class T>
IQueryInterface* make()
{
    // The cast goes through IBaseComponent, so the returned IQueryInterface is the one reached
    // through the component interface.
    return static_cast<IBaseComponent*>(new T());
}

struct Entry
{
    char const* classId;
    IQueryInterface* (*create)();
};

// The table is searched in order and the first match wins.
Entry const kClasses[] = {
    {"CID_CTestSource", &make<CTestSource>},
    {"CID_CTestPass", &make<CTestPass>},
    {"CID_CTestSink", &make<CTestSink>},
    {"CID_CTestIoHost", &make<CTestIoHost>},
};

} // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    // A null out-pointer fails before any lookup. An unknown class also gives BV_FAIL and leaves
    // *out untouched.
    if (!out)
        return BV_FAIL;
    for (Entry const& entry : kClasses) {
        if (classId == CMetaString(entry.classId)) {
            *out = entry.create();
            return BV_OK;
        }
    }
    return BV_FAIL;
}
