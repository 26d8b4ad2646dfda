// The factory of the test component library.

#include "BvTestIoHost.h"
#include "BvTestPass.h"
#include "BvTestProbes.h"
#include "BvTestSink.h"
#include "BvTestSource.h"
#include "bv/ComponentFactory.h"

namespace {

// Creates a T and converts it through IBaseComponent, so every class reaches IQueryInterface along
// that one base.
template <class T>
IQueryInterface* make()
{
    return static_cast<IBaseComponent*>(new T());
}

struct Entry
{
    char const* classId;
    IQueryInterface* (*create)();
};

// Searched in order and the first matching class id wins.
Entry const kClasses[] = {
    {bvtest::kTestSourceClass, &make<CBvTestSource>},
    {bvtest::kTestPassClass, &make<CBvTestPass>},
    {bvtest::kTestSinkClass, &make<CBvTestSink>},
    {bvtest::kTestIoHostClass, &make<CBvTestIoHost>},
    {bvtest::kProbeSourceClass, &make<CBvTestProbeSource>},
    {bvtest::kProbeSinkClass, &make<CBvTestProbeSink>},
};

} // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    // A null out fails before anything is created; an unknown class id fails with *out left
    // untouched.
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
