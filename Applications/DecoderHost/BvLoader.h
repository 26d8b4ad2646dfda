#pragma once

// The engine loader glue: loads the engine library at run time and makes
// its assembly containers through the library's component factory. Shared
// by the decoder application and the pipeline console.
//
// One handle per loaded engine; it owns the library, which stays loaded
// until bvUinitialize. Containers made through a handle must be released
// before that.

#include "MetaString.h"
#include "bv/BvTypes.h"

class IAssemblyContainer;
class IQueryInterface;
struct BvHandle;

// Loads the engine from directory (the platform's library name of
// "brevanta" under it, or the name alone for an empty directory) and
// resolves its factory. 0 with a new handle in *handle; 1 with *handle null
// when loading or resolving fails (or handle is null).
int bvInitialize(BvHandle** handle, CMetaString const& directory);

// Unloads the engine and frees the handle; null is allowed.
void bvUinitialize(BvHandle* handle);

// A new decoder-style assembly container (interface 29) in *out. 1 for a
// null handle or out pointer; otherwise the factory's non-zero result as it
// is, or the interface query's result.
BVRESULT bvCreateAssemblyContainer(BvHandle* handle, IAssemblyContainer** out);

// The same for the engine's discovery container (interface 1).
BVRESULT bvCreateBvAssemblyContainer(BvHandle* handle, IQueryInterface** out);
