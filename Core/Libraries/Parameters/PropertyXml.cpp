/*
 * Helpers that locate, create and read the "Property" and "Value" elements a parameter persists
 * itself in. Every raw IXmlEntry handed out by the XML interface is passed through adopt, so that
 * a reference holder owns it, and the holder is emptied when the call reported failure. The read
 * helpers assign to their target only when the attribute getter succeeds. Missing attributes
 * therefore leave the caller's defaults in place.
 */
#include "PropertyXml.h"

#include "BvTypeBase.h"

namespace property_xml {

namespace {

XmlEntryRef adopt(BVRESULT result, IXmlEntry* entry)
{
    // A handle handed out with a failure result is still the caller's.
    XmlEntryRef ref(entry);
    if (result != BV_OK)
        ref.reset();
    return ref;
}

} // namespace

XmlEntryRef findProperty(IXmlEntry* entry, CMetaString const& name)
{
    if (!entry)
        return XmlEntryRef();
    IXmlEntry* property = nullptr;
    BVRESULT result = entry->FindChildByName(CMetaString("Property"), name, &property);
    return adopt(result, property);
}

XmlEntryRef openPropertyForSave(IXmlEntry* entry, CMetaString const& name)
{
    if (!entry)
        return XmlEntryRef();
    int entryFlags = 0;
    // A missing "AccessFlags" leaves entryFlags at 0, which allows creation. With flags 0x9, for
    // example, the 0x8 bit is set, so a property that is not found yields an empty result.
    readInt(entry, "AccessFlags", entryFlags);
    XmlEntryRef property = findProperty(entry, name);
    if (property || (entryFlags & BV_ENTRY_UPDATE_ONLY))
        return property;
    IXmlEntry* created = nullptr;
    BVRESULT const result = entry->AppendChild(CMetaString("Property"), &created);
    property = adopt(result, created);
    if (property)
        property->SetAttribute(CMetaString("Name"), name);
    return property;
}

XmlEntryRef translateDisplayText(IXmlEntry* entry, CMetaString const& name,
                                 CMetaString& displayText)
{
    XmlEntryRef property = findProperty(entry, name);
    if (property) {
        CMetaString text;
        // text starts empty, so a property without "DisplayText" clears the display text instead
        // of keeping the old one.
        readText(property.get(), "DisplayText", text);
        displayText = text;
    }
    return property;
}

void writeCommonAttributes(IXmlEntry* property, unsigned int accessFlags, long long value,
                           long long defaultValue)
{
    // Masking keeps the run-time change bit out of files: flags 0x80000201 are written as 0x201.
    property->SetAttributeInt(CMetaString("AccessFlags"),
                              static_cast<int>(accessFlags & ~BV_ACCESS_CHANGED));
    property->SetAttributeInt64(CMetaString("Current"), value);
    property->SetAttributeInt64(CMetaString("Default"), defaultValue);
}

XmlEntryRef firstValueChild(IXmlEntry* property)
{
    IXmlEntry* child = nullptr;
    // property is used without a null check, and so is child in nextValueChild. Callers must pass
    // an element they already hold.
    BVRESULT result = property->GetFirstChild(CMetaString("Value"), &child);
    return adopt(result, child);
}

XmlEntryRef nextValueChild(IXmlEntry* child)
{
    IXmlEntry* next = nullptr;
    BVRESULT result = child->GetNextSibling(CMetaString("Value"), &next);
    return adopt(result, next);
}

void readInt(IXmlEntry* element, char const* name, int& target)
{
    int value = target;
    if (element->GetAttributeInt(CMetaString(name), &value) == BV_OK)
        target = value;
}

void readInt64(IXmlEntry* element, char const* name, long long& target)
{
    long long value = target;
    if (element->GetAttributeInt64(CMetaString(name), &value) == BV_OK)
        target = value;
}

void readText(IXmlEntry* element, char const* name, CMetaString& target)
{
    CMetaString value;
    if (element->GetAttribute(CMetaString(name), value) == BV_OK)
        target = value;
}

void readInt32Into64(IXmlEntry* element, char const* name, long long& target)
{
    // The attribute is read as a 32-bit int and then converted, so -2 stays -2 rather than
    // becoming 4294967294.
    int value = 0;
    if (element->GetAttributeInt(CMetaString(name), &value) == BV_OK)
        target = value;
}

} // namespace property_xml
