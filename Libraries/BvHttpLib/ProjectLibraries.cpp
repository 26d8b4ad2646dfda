/*
 * Reads the component libraries of a project file as canonical paths, keeps those of one project
 * as the known set, and checks another project's libraries against that set. Both go through
 * librariesOf, so two paths compare equal only when both resolve alike.
 */
#include "ProjectLibraries.h"

#include <climits>
#include <cstdlib>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "ModuleTable.h"

namespace bvhttp {

namespace {

// Empty until setKnownLibraries has run, and replaced whole by each call.
std::set<std::string> g_known;

std::string canonical(std::string const& path)
{
    char buffer[PATH_MAX];
    // realpath fails for a file that does not exist; the path is then kept as the engine made it.
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

bool librariesOf(std::string const& projectFile, std::vector<std::string>& libraries)
{
    pugi::xml_document document;
    if (!document.load_file(projectFile.c_str()))
        return false;
    for (pugi::xpath_node const& node : document.select_nodes("//Component")) {
        pugi::xml_node const component = node.node();
        CMetaString const path = CModuleTable::makeLibraryPath(
            CMetaString(component.attribute("Path").value()),
            CMetaString(component.attribute("Module").value()));
        libraries.push_back(canonical(path.charArray()));
    }
    return true;
}

}  // namespace

void setKnownLibraries(std::string const& projectFile)
{
    std::vector<std::string> libraries;
    // The parse result is not looked at: a file that does not load leaves the set empty, and then
    // every project with a component is refused.
    librariesOf(projectFile, libraries);
    g_known = std::set<std::string>(libraries.begin(), libraries.end());
}

bool referencesOnlyKnownLibraries(std::string const& projectFile, std::string& unknown)
{
    std::vector<std::string> libraries;
    if (!librariesOf(projectFile, libraries)) {
        unknown = "(project does not parse)";
        return false;
    }
    for (std::string const& library : libraries) {
        if (g_known.count(library) == 0) {
            unknown = library;
            return false;
        }
    }
    return true;
}

}  // namespace bvhttp
