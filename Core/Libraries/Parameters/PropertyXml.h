#pragma once

#include "MetaString.h"
#include "bv/IXmlEntry.h"
#include "bv/RefHolder.h"

// Handling of the "Property" element through which each parameter persists
// itself below a component's entry. Private to the parameter library.

// A namespace of its own keeps these generic names out of the way of other
// libraries loaded into the same process.
namespace property_xml {

using XmlEntryRef = CRefHolder<IXmlEntry>;

// The child "Property" of entry whose "Name" is name; empty when entry is null
// or holds none.
XmlEntryRef findProperty(IXmlEntry* entry, CMetaString const& name);

// The element save writes into: the existing "Property" of that name, or a
// new one carrying the name unless the entry's own "AccessFlags" has the
// update-only bit. Empty when entry is null or nothing may be or could be
// created.
XmlEntryRef openPropertyForSave(IXmlEntry* entry, CMetaString const& name);

// translate's common part: the display text becomes the "DisplayText" of
// the named "Property" (empty when it has none); nothing changes when there
// is no such element. Returns that element for further reading.
XmlEntryRef translateDisplayText(IXmlEntry* entry, CMetaString const& name,
                                 CMetaString& displayText);

// "AccessFlags" without the run-time change bit, then "Current" and "Default"
// as 64-bit numbers.
void writeCommonAttributes(IXmlEntry* property, unsigned int accessFlags, long long value,
                           long long defaultValue);

// The first "Value" child of property, and the one after child.
XmlEntryRef firstValueChild(IXmlEntry* property);
XmlEntryRef nextValueChild(IXmlEntry* child);

// Attribute reads into a target that stays as it is when the attribute is
// absent or unreadable.
void readInt(IXmlEntry* element, char const* name, int& target);
void readInt64(IXmlEntry* element, char const* name, long long& target);
void readText(IXmlEntry* element, char const* name, CMetaString& target);
// A 32-bit attribute widened with its sign into a 64-bit target.
void readInt32Into64(IXmlEntry* element, char const* name, long long& target);

} // namespace property_xml
