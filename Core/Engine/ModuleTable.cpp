/*
 * Keeps a list of records that map class identifiers to library paths, and creates objects through
 * those records. addModule builds each path with makeLibraryPath, which expands "$(NAME)"
 * environment references in the template and appends the platform's library file name.
 * createComponentInstance finds the record and lets resolveFactory load the library and look up
 * its factory symbol once. It then asks the object the factory made for the requested interface.
 * Records own their loaders, and Clear, which the destructor calls, deletes every record together
 * with its loader.
 */
#include "ModuleTable.h"

#include <string>

#include "MetaDynamicLoader.h"
#include "MetaEnvironment.h"
#include "MetaFileSystem.h"

namespace {

// Frees the strings metaGetEnv hands out, so each lookup result is released on every path out of
// expandVariables.
struct EnvironmentValueDeleter
{
    void operator()(CMetaString* value) const { metaFreeString(value); }
};
using EnvironmentValue = std::unique_ptr<CMetaString, EnvironmentValueDeleter>;

std::string expandVariables(std::string text)
{
    // Searching resumes after the last replacement, so a value is never scanned for references
    // again; e.g. with HOME set to "/h", "$(HOME)/x" becomes "/h/x" and the scan continues at
    // index 2.
    size_t from = 0;
    for (;;) {
        size_t const start = text.find("$(", from);
        if (start == std::string::npos)
            break;
        size_t const close = text.find(')', start + 2);
        // An unclosed "$(" ends expansion and leaves the rest of the text as it is.
        if (close == std::string::npos)
            break;
        std::string const name = text.substr(start + 2, close - start - 2);
        EnvironmentValue const value(metaGetEnv(CMetaString(name.c_str())));
        // An unset variable stays in the text literally, and the scan moves past its closing
        // parenthesis.
        if (!value) {
            from = close + 1;
            continue;
        }
        std::string const replacement = value->charArray();
        text.replace(start, close - start + 1, replacement);
        from = start + replacement.size();
    }
    return text;
}

// Loads the record's library on its first use only, so that a library that
// failed to load is not tried (and reported) again on every create.
void resolveFactory(CModuleRecord& record)
{
    if (record.loader)
        return;
    record.loader = std::make_unique<CMetaDynamicLoader>();
    // On a failed load the loader stays set and factory stays null, so this and every later create
    // for the record answers BV_FAIL.
    if (record.loader->load(record.libraryPath) != 0)
        return;
    record.factory = reinterpret_cast<BVComponentFactoryFn>(
        record.loader->getSymbol(CMetaString(BV_COMPONENT_FACTORY_SYMBOL)));
}

}  // namespace

CModuleRecord::CModuleRecord(CMetaString const& classIdentifier, CMetaString const& path)
    : classId(classIdentifier), libraryPath(path)
{
}

CModuleRecord::~CModuleRecord() = default;

CModuleTable::CModuleTable() = default;

CModuleTable::~CModuleTable()
{
    Clear();
}

bool CModuleTable::addModule(CMetaString const& classId, CMetaString const& moduleName,
                             CMetaString const& pathTemplate)
{
    // Duplicate class identifiers are refused, so the first match find returns is also the only
    // one.
    if (find(BVCID(classId)))
        return false;
    m_Records.push_back(
        std::make_unique<CModuleRecord>(classId, makeLibraryPath(pathTemplate, moduleName)));
    return true;
}

CModuleRecord* CModuleTable::find(BVCID const& classId) const
{
    for (auto const& record : m_Records) {
        if (classId == record->classId)
            return record.get();
    }
    return nullptr;
}

void CModuleTable::Clear()
{
    m_Records.clear();
}

CMetaString CModuleTable::makeLibraryPath(CMetaString const& pathTemplate,
                                          CMetaString const& moduleName)
{
    char const* text = pathTemplate.charArray();
    // A null template text counts as empty, which gives a path that starts with the separator.
    std::string path = expandVariables(text ? text : "");
    path += CMetaFileSystem::getNativeSeparator().charArray();
    path += CMetaFileSystem::getNativeLibName(moduleName).charArray();
    return CMetaString(path.c_str());
}

BVRESULT createComponentInstance(CModuleTable& table, BVCID const& classId,
                                 __BVIID__ const& iid, void** out)
{
    if (!out)
        return BV_FAIL;
    CModuleRecord* record = table.find(classId);
    if (!record)
        return BV_FAIL;
    resolveFactory(*record);
    if (!record->factory)
        return BV_FAIL;

    IQueryInterface* object = nullptr;
    // Any non-OK answer of the factory becomes BV_NOTIMPL, whatever code the factory itself
    // returned.
    if (record->factory(classId, &object) != BV_OK)
        return BV_NOTIMPL;
    if (!object)
        return BV_FAIL;
    BVRESULT const found = object->QueryInterface(iid, out);
    // The factory's reference is dropped whatever QueryInterface answered, so the object lives on
    // only through what the query put in *out.
    object->Release();
    return found == BV_OK ? BV_OK : BV_NOINTERFACE;
}
