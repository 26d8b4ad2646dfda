#pragma once

#include <string>

namespace bvhttp {

// The component libraries a project file references, each as the engine
// makes its path from the component's "Path" and "Module" and then with its
// links and ".." resolved. An upload may only name libraries of the project
// the console was started with: the console would otherwise load whatever
// library a client names.
void setKnownLibraries(std::string const& projectFile);

// True when every library that project names is known; otherwise false
// with the first other one in unknown (also for a file that does not parse).
bool referencesOnlyKnownLibraries(std::string const& projectFile, std::string& unknown);

}  // namespace bvhttp
