/*
 * Holds at most one dlopen handle. load opens a library and replaces any handle already held,
 * getSymbol looks names up in it, and unLoad or the destructor closes it.
 */
#include "MetaDynamicLoader.h"

#include <dlfcn.h>

#include <cstdio>

CMetaDynamicLoader::CMetaDynamicLoader() : m_handle(nullptr) {}

CMetaDynamicLoader::~CMetaDynamicLoader()
{
    if (m_handle)
        unLoad();
}

int CMetaDynamicLoader::load(CMetaString const& path)
{
    void* handle = dlopen(path.charArray(), RTLD_LAZY);
    // Opened before the old handle is closed, so reloading the same library
    // does not unload and reinitialise it.
    if (m_handle)
        dlclose(m_handle);
    // When dlopen fails, the old handle is already closed, so the loader ends up holding none.
    m_handle = handle;
    if (handle)
        return 0;
    char const* reason = dlerror();
    std::fprintf(stderr, "\33[31mUnable to load Lib %s\n\33[0m", path.charArray());
    std::fprintf(stderr, "%s\n", reason ? reason : "");
    return 1;
}

void* CMetaDynamicLoader::getSymbol(CMetaString const& name)
{
    if (!m_handle)
        return nullptr;
    // Clears any stale error first: a symbol's address may be null, so only dlerror tells a failed
    // lookup.
    dlerror();
    void* symbol = dlsym(m_handle, name.charArray());
    if (dlerror()) {
        std::fprintf(stderr, "\33[31mUnable to find symbol %s\n\33[0m", name.charArray());
        return nullptr;
    }
    return symbol;
}

int CMetaDynamicLoader::unLoad()
{
    // Returns 1 when nothing is loaded, otherwise dlclose's result.
    if (!m_handle)
        return 1;
    int const result = dlclose(m_handle);
    m_handle = nullptr;
    return result;
}
