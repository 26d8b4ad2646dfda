/*
 * Loads a component library directly, without the engine, and makes components through its
 * exported factory. It also answers the folders of the test components and the trace library,
 * which are fixed at build time. The constructor keeps an error text when loading or the factory
 * lookup fails, and create then answers BV_FAIL.
 */
#include "bvtest/ComponentLibrary.h"

#include <dlfcn.h>

#include "MetaString.h"
#include "bv/BvCid.h"

namespace bvtest {

std::string testComponentDirectory()
{
    return BV_TEST_COMPONENT_DIR;
}

std::string traceLibraryDirectory()
{
    return BV_TEST_P7_DIR;
}

ComponentLibrary::ComponentLibrary(std::string const& module, std::string const& directory)
{
    std::string const path = directory + "/lib" + module + ".so";
    m_Library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_Library) {
        char const* why = dlerror();
        // dlerror can answer null, hence the fallback text.
        m_Error = why ? why : "cannot load " + path;
        return;
    }
    // dlsym on the handle looks in the library first, so the engine's own
    // factory (also named BVComponentFactory) is not found instead.
    m_Factory = reinterpret_cast<BVRESULT (*)(BVCID const&, IQueryInterface**)>(
        dlsym(m_Library, "BVComponentFactory"));
    if (!m_Factory)
        m_Error = path + " has no BVComponentFactory";
}

ComponentLibrary::~ComponentLibrary()
{
    if (m_Library)
        dlclose(m_Library);
}

BVRESULT ComponentLibrary::create(std::string const& classId,
                                  CRefHolder<IBaseComponent>& component) const
{
    // Emptied first, so the caller holds no component on any failure.
    component.reset();
    if (!m_Factory)
        return BV_FAIL;
    CRefHolder<IQueryInterface> object;
    BVRESULT const result = m_Factory(BVCID(CMetaString(classId.c_str())), object.receive());
    if (result != BV_OK)
        return result;
    if (!object)
        return BV_FAIL;
    void* view = nullptr;
    // object goes out of scope on return; component holds only the view answered here.
    if (object->QueryInterface(BVIID_IBaseComponent, &view) != BV_OK || !view)
        return BV_FAIL;
    component.reset(static_cast<IBaseComponent*>(view));
    return BV_OK;
}

} // namespace bvtest
