#pragma once

#include "bv/BvCid.h"
#include "bv/IQueryInterface.h"

// The entry point of every component library and of the engine. For a class
// it serves, the factory creates a new object (reference count 1), stores its
// IQueryInterface in *out and answers BV_OK; for any other class, or when the
// object cannot be made, it answers BV_FAIL and leaves *out untouched. The
// caller asks the new object for the interface it wants and then releases
// the factory's reference.
//
// The engine finds the function with dlsym under its plain name, so it has C
// linkage although its parameters are C++ types (g++ accepts that). Each
// library defines its own; a library loaded with dlopen is searched first,
// so the engine's own definition never shadows a plug-in's.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out);

typedef BVRESULT (*BVComponentFactoryFn)(BVCID const& classId, IQueryInterface** out);

// The symbol the module table resolves in a component library.
constexpr char const BV_COMPONENT_FACTORY_SYMBOL[] = "BVComponentFactory";
