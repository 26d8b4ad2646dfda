#pragma once

#include "MetaString.h"

// A new string holding the process environment variable's value, or null
// when it is not set; the caller frees it with metaFreeString.
CMetaString* metaGetEnv(CMetaString const& name);
// Frees a string of metaGetEnv; null is allowed.
void metaFreeString(CMetaString* text);
