#pragma once

#include "MetaString.h"

// One shared library loaded with dlopen and its symbols. Failures are
// written in red to standard error; the caller decides what else to report.
// One thread at a time; the library is unloaded on destruction.
class CMetaDynamicLoader
{
public:
    CMetaDynamicLoader();
    ~CMetaDynamicLoader();
    CMetaDynamicLoader(CMetaDynamicLoader const&) = delete;
    CMetaDynamicLoader& operator=(CMetaDynamicLoader const&) = delete;

    // 0 on success, 1 on failure. A second load replaces the library loaded
    // before (a failed one leaves nothing loaded).
    int load(CMetaString const& path);
    // Null when nothing is loaded or the symbol is missing.
    void* getSymbol(CMetaString const& name);
    // The result of dlclose; non-zero when nothing is loaded.
    int unLoad();

private:
    void* m_handle;
};
