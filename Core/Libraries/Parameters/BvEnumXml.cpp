// Persistence of enumerations: the "Property" element with one "Value" child
// per visible item.

#include "BvEnum.h"
#include "PropertyXml.h"

using namespace property_xml;

BVRESULT BV_ENUM::load(IXmlEntry* entry)
{
    XmlEntryRef property = findProperty(entry, m_Name);
    if (!property)
        return BV_OK;

    // A file may fix the item list but never unfix it.
    bool const wasFixed = (m_AccessFlags & BV_ACCESS_FIXED_ITEMS) != 0;
    int flags = static_cast<int>(m_AccessFlags);
    readInt(property.get(), "AccessFlags", flags);
    m_AccessFlags = static_cast<unsigned int>(flags);
    if (wasFixed)
        m_AccessFlags |= BV_ACCESS_FIXED_ITEMS;

    long long current = 0;
    if (!(m_AccessFlags & BV_ACCESS_FIXED_ITEMS))
        loadItems(property.get(), current);
    long long defaultValue = current;
    readInt32Into64(property.get(), "Current", current);
    readInt32Into64(property.get(), "Default", defaultValue);
    property.reset();

    // A value the list does not offer leaves the previous one.
    if (firstVisibleWithValue(current))
        m_Value = current;
    if (firstVisibleWithValue(defaultValue))
        m_Default = defaultValue;
    return BV_OK;
}

// The file's "Value" children say which items are visible and what they are
// called; an index that matches no item is skipped, so a file cannot add
// items. fallback receives the first child's index.
void BV_ENUM::loadItems(IXmlEntry* property, long long& fallback)
{
    m_UnmatchedItems.clear();
    XmlEntryRef child = firstValueChild(property);
    if (!child) {
        showAllItems(1);
        return;
    }
    showAllItems(0);
    // Attributes a child lacks are inherited from the child before it.
    long long index = 0;
    CMetaString text;
    readInt64(child.get(), "Index", index);
    fallback = index;
    bool matched = false;
    for (; child; child = nextValueChild(child.get())) {
        readInt64(child.get(), "Index", index);
        readText(child.get(), "Text", text);
        unsigned int item = 0;
        if (findItem(index, &item) == BV_OK) {
            setItem(item, 1, index, text, text);
            matched = true;
        } else {
            m_UnmatchedItems.emplace_back(index, text);
        }
    }
    if (matched)
        m_UnmatchedItems.clear();
}

property_xml::XmlEntryRef BV_ENUM::saveCommon(IXmlEntry* entry)
{
    if (m_AccessFlags & BV_ACCESS_NOT_STORED)
        return XmlEntryRef();
    XmlEntryRef property = openPropertyForSave(entry, m_Name);
    if (property)
        writeCommonAttributes(property.get(), m_AccessFlags, m_Value, m_Default);
    return property;
}

BVRESULT BV_ENUM::save(IXmlEntry* entry)
{
    XmlEntryRef property = saveCommon(entry);
    if (property && !(m_AccessFlags & BV_ACCESS_FIXED_ITEMS) && m_ItemCount > 0)
        saveItems(property.get());
    return BV_OK;
}

// Items already listed in the file are left as the file has them.
void BV_ENUM::saveItems(IXmlEntry* property)
{
    if (firstValueChild(property))
        return;
    std::vector<std::pair<long long, CMetaString>> listed;
    for (unsigned int i = 0; i < m_ItemCount; ++i) {
        if (m_Items[i].m_Visible)
            listed.emplace_back(m_Items[i].m_Value, m_Items[i].m_Text);
    }
    if (listed.empty())
        listed = m_UnmatchedItems;
    for (auto const& item : listed) {
        IXmlEntry* created = nullptr;
        BVRESULT const result = property->AppendChild(CMetaString("Value"), &created);
        XmlEntryRef child(created);
        if (result != BV_OK || !child)
            return;
        child->SetAttributeInt64(CMetaString("Index"), item.first);
        child->SetAttribute(CMetaString("Text"), item.second);
    }
}

BVRESULT BV_ENUM::translate(IXmlEntry* entry)
{
    XmlEntryRef property = translateDisplayText(entry, m_Name, m_DisplayText);
    if (!property)
        return BV_OK;
    long long index = 0;
    CMetaString text;
    for (XmlEntryRef child = firstValueChild(property.get()); child;
         child = nextValueChild(child.get())) {
        readInt64(child.get(), "Index", index);
        readText(child.get(), "DisplayText", text);
        unsigned int item = 0;
        if (findItem(index, &item) == BV_OK)
            m_Items[item].m_DisplayText = text;
    }
    return BV_OK;
}
