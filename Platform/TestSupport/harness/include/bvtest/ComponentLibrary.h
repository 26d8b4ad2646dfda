#pragma once

#include <string>

#include "bv/BvCid.h"
#include "bv/IBaseComponent.h"
#include "bv/RefHolder.h"

namespace bvtest {

// The folder of the test component library and of the trace library, as
// built beside the harness.
std::string testComponentDirectory();
std::string traceLibraryDirectory();

// A component plug-in library loaded by path, as the engine loads it, and
// its BVComponentFactory.
class ComponentLibrary
{
public:
    // module as a project names it ("fileIo" for libfileIo.so), directory
    // its folder.
    ComponentLibrary(std::string const& module, std::string const& directory);
    ~ComponentLibrary();
    ComponentLibrary(ComponentLibrary const&) = delete;
    ComponentLibrary& operator=(ComponentLibrary const&) = delete;

    // Empty when the library and its factory were found, else why not.
    std::string const& error() const { return m_Error; }

    // A new component of the class from the factory: BV_OK with the
    // component, the factory's refusal, or BV_FAIL without a factory or when
    // the object is no component.
    BVRESULT create(std::string const& classId, CRefHolder<IBaseComponent>& component) const;

private:
    void* m_Library = nullptr;
    BVRESULT (*m_Factory)(BVCID const&, IQueryInterface**) = nullptr;
    std::string m_Error;
};

} // namespace bvtest
