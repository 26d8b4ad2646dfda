#include "bvtest/MemberRef.h"

#include <dlfcn.h>

namespace bvtest {

std::shared_ptr<void> holdLibraryOf(void const* object)
{
    if (!object)
        return {};
    // Every interface is a polymorphic class: its first word points into
    // the virtual table of the class that implements it.
    void const* const table = *static_cast<void const* const*>(object);
    Dl_info info{};
    if (!dladdr(table, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    // Another count on a library already loaded; never a second copy.
    void* const handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return {};
    return std::shared_ptr<void>(handle, [](void* held) { dlclose(held); });
}

} // namespace bvtest
