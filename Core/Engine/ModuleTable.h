#pragma once

#include <memory>
#include <vector>

#include "MetaString.h"
#include "bv/BvCid.h"
#include "bv/ComponentFactory.h"

class CMetaDynamicLoader;

// One class identifier the engine knows how to create, and where from. The
// library is loaded on the first create and stays loaded, or stays failed,
// until the table is cleared.
struct CModuleRecord
{
    CModuleRecord(CMetaString const& classIdentifier, CMetaString const& path);
    ~CModuleRecord();

    CMetaString classId;
    CMetaString libraryPath;
    std::unique_ptr<CMetaDynamicLoader> loader;  // null until first use
    BVComponentFactoryFn factory = nullptr;      // null until resolved
};

// The engine's component libraries, one record per class identifier. Two
// class identifiers of one library get two records, each with its own
// loader. The table has no lock: its user serialises creation.
class CModuleTable
{
public:
    CModuleTable();
    ~CModuleTable();
    CModuleTable(CModuleTable const&) = delete;
    CModuleTable& operator=(CModuleTable const&) = delete;

    // Appends a record for the class unless one exists; true when appended.
    bool addModule(CMetaString const& classId, CMetaString const& moduleName,
                   CMetaString const& pathTemplate);

    // First record of the class, or null.
    CModuleRecord* find(BVCID const& classId) const;
    unsigned int count() const { return static_cast<unsigned int>(m_Records.size()); }

    // Deletes every record, unloading its library. Objects made from those
    // libraries must be gone by then.
    void Clear();

    // The template with each "$(NAME)" of a set environment variable
    // replaced by its value (once: a value is not expanded again), then "/"
    // and the platform's file name of the module ("lib" + module + ".so").
    static CMetaString makeLibraryPath(CMetaString const& pathTemplate,
                                       CMetaString const& moduleName);

private:
    std::vector<std::unique_ptr<CModuleRecord>> m_Records;
};

// Creates an object of the class through its library's factory and asks it
// for iid. BV_OK with the interface in *out; BV_FAIL when the class is not in
// the table, its library or factory cannot be had (a failed load is never
// retried), the factory made no object, or out is null; BV_NOTIMPL when the
// factory refused; BV_NOINTERFACE when the object lacks the interface. Only
// the reference handed out in *out survives the call.
BVRESULT createComponentInstance(CModuleTable& table, BVCID const& classId,
                                 __BVIID__ const& iid, void** out);
