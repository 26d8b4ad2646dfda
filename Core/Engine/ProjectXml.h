#pragma once

#include <functional>

#include "MetaString.h"
#include "bv/IXmlEntry.h"
#include "bv/RefHolder.h"

// Reading and writing helpers of the project model over the XML storage.
// Every entry they hand out sits in a holder that releases it exactly once.
namespace project_xml {

using XmlEntryRef = CRefHolder<IXmlEntry>;

// Lookups answer the storage's result, normalised so that 0 always comes
// with an entry: a null parent or a success without entry is a failure.

// The first child element with that tag.
BVRESULT firstChild(IXmlEntry* parent, char const* tag, XmlEntryRef& child);
// The child with that tag whose "Name" equals name (the storage's named lookup).
BVRESULT namedChild(IXmlEntry* parent, char const* tag, CMetaString const& name,
                    XmlEntryRef& child);

// Visits the children with that tag in document order while visit answers
// true. Answers the result of the first lookup (0 when there is a child).
BVRESULT forEachChild(IXmlEntry* parent, char const* tag,
                      std::function<bool(IXmlEntry*)> const& visit);

// The first child with that tag, in document order, that matches. Answers
// the result of the first lookup; child stays empty when none matches.
BVRESULT findChild(IXmlEntry* parent, char const* tag,
                   std::function<bool(IXmlEntry*)> const& matches, XmlEntryRef& child);

// A text attribute; empty when absent.
CMetaString readText(IXmlEntry* element, char const* attribute);
BVRESULT writeText(IXmlEntry* element, char const* attribute, CMetaString const& value);

// A project file name as the containers open and save it: a relative name is
// taken below the current directory. When that directory cannot be read the
// name stays relative, which the system resolves against the same directory,
// rather than becoming a path below "/".
CMetaString absoluteFilePath(CMetaString const& name);

} // namespace project_xml
