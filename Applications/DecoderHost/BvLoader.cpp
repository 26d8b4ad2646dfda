/*
 * Loads the engine's native library into a heap-allocated BvHandle and resolves its component
 * factory symbol. Each create call then asks that factory for an object by class id and queries
 * the wanted interface from it. bvInitialize must succeed before either create call. Deleting the
 * handle in bvUinitialize destroys the loader it holds.
 */
#include "BvLoader.h"

#include <memory>

#include "MetaDynamicLoader.h"
#include "MetaFileSystem.h"
#include "bv/BvCid.h"
#include "bv/ComponentFactory.h"
#include "bv/IAssemblyContainer.h"

struct BvHandle
{
    CMetaDynamicLoader loader;
    BVComponentFactoryFn factory = nullptr;
};

int bvInitialize(BvHandle** handle, CMetaString const& directory)
{
    if (!handle)
        return 1;
    *handle = nullptr;
    CMetaString const name = CMetaFileSystem::getNativeLibName(CMetaString("brevanta"));
    CMetaString const path = directory.isEmpty() ? name : directory + "/" + name;
    // The handle reaches the caller only after both the load and the symbol lookup succeed. On any
    // earlier return the unique_ptr frees it, and *handle stays null.
    auto made = std::make_unique<BvHandle>();
    if (made->loader.load(path) != 0)
        return 1;
    made->factory = reinterpret_cast<BVComponentFactoryFn>(
        made->loader.getSymbol(CMetaString(BV_COMPONENT_FACTORY_SYMBOL)));
    if (!made->factory)
        return 1;
    *handle = made.release();
    return 0;
}

void bvUinitialize(BvHandle* handle)
{
    delete handle;
}

namespace {

BVRESULT create(BvHandle* handle, char const* classId, __BVIID__ iid, void** out)
{
    if (!handle || !out)
        return BV_FAIL;
    *out = nullptr;
    IQueryInterface* object = nullptr;
    BVRESULT const made = handle->factory(BVCID(CMetaString(classId)), &object);
    if (made != BV_OK)
        return made;
    if (!object)
        return BV_FAIL;
    BVRESULT const queried = object->QueryInterface(iid, out);
    // The factory's reference is dropped whether or not the query succeeded. The caller keeps only
    // what the query put in *out.
    object->Release();
    return queried;
}

}  // namespace

BVRESULT bvCreateAssemblyContainer(BvHandle* handle, IAssemblyContainer** out)
{
    return create(handle, "CID_CAssemblyContainer", BVIID_IAssemblyContainer,
                  reinterpret_cast<void**>(out));
}

BVRESULT bvCreateBvAssemblyContainer(BvHandle* handle, IQueryInterface** out)
{
    return create(handle, "CID_CBvAssemblyContainer", BVIID_IBvInitialize,
                  reinterpret_cast<void**>(out));
}
