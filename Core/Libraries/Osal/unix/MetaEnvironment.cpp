#include "MetaEnvironment.h"

#include <cstdlib>
#include <memory>
#include <new>

CMetaString* metaGetEnv(CMetaString const& name)
{
    char const* value = std::getenv(name.charArray());
    if (!value)
        return nullptr;
    // Ownership passes to the caller, who gives it back to metaFreeString.
    return new (std::nothrow) CMetaString(value);
}

void metaFreeString(CMetaString* text)
{
    std::unique_ptr<CMetaString> owned(text);
}
