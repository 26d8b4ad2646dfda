/*
 * Implements a free-text parameter as item 0 of an enumeration. The constructor builds the item
 * list from the variadic (value, text) pairs. The text accessors read and write that item. save
 * reuses the enumeration's common part and then writes only item 0's text.
 */
#include "BvText.h"

#include "PropertyXml.h"

using namespace property_xml;

BV_TEXT::BV_TEXT(IQueryInterface* owner, CMetaString const& name, long long, long long,
                 unsigned int count, ...)
    : BV_ENUM(BV_TYPE_TEXT, owner, name)
{
    // Creating the list clears value and default, so the arguments given for
    // them have no effect.
    va_list pairs;
    va_start(pairs, count);
    createFromPairs(count, pairs);
    va_end(pairs);
}

BV_TEXT::BV_TEXT(BV_TEXT const& source)
    : BV_ENUM(BV_TYPE_TEXT, source)
{
}

BV_TEXT& BV_TEXT::operator=(BV_TEXT const& source)
{
    BV_ENUM::operator=(source);
    return *this;
}

BV_TEXT::~BV_TEXT() = default;

BVRESULT BV_TEXT::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_NOINTERFACE;
    switch (iid) {
    case BVIID_IxParameterText: *out = static_cast<IxParameterEnum*>(this); break;
    case BVIID_IBvParameterText: *out = static_cast<IBvParameterText*>(this); break;
    default: return BV_ENUM::QueryInterface(iid, out);
    }
    // AddRef here is the enumeration's, which returns 1 without counting anything.
    AddRef();
    return BV_OK;
}

BVRESULT BV_TEXT::get_Text(CMetaString& text)
{
    text = getItemText(0);
    return BV_OK;
}

BVRESULT BV_TEXT::put_Text(CMetaString const& text)
{
    // The callback's answer is ignored, so it cannot stop the text from being stored.
    runApplyCallback(0, text);
    // Checked after the callback, which may rebuild the item list.
    BVRESULT result = BV_FAIL;
    if (m_ItemCount > 0) {
        m_Items[0].m_Text = text;
        m_Items[0].m_DisplayText = text;
        result = BV_OK;
    }
    // The host is told even when there was no item to take the text and the call returns 1.
    notifyHost(static_cast<IxParameterEnum*>(this));
    return result;
}

BVRESULT BV_TEXT::save(IXmlEntry* entry)
{
    XmlEntryRef property = saveCommon(entry);
    if (!property || (m_AccessFlags & BV_ACCESS_FIXED_ITEMS) || m_ItemCount == 0)
        return BV_OK;
    BV_ENUM_VALUE const& item = m_Items[0];
    // The file's own "Value" child keeps its index; only the text is ours.
    if (XmlEntryRef child = firstValueChild(property.get())) {
        child->SetAttribute(CMetaString("Text"), item.m_Text);
        return BV_OK;
    }
    // With no existing "Value" child to update, a hidden item is not written at all. A visible one
    // gets a new "Value" carrying its value as "Index" and its text.
    if (!item.m_Visible)
        return BV_OK;
    IXmlEntry* created = nullptr;
    BVRESULT const result = property->AppendChild(CMetaString("Value"), &created);
    XmlEntryRef child(created);
    if (result == BV_OK && child) {
        child->SetAttributeInt64(CMetaString("Index"), item.m_Value);
        child->SetAttribute(CMetaString("Text"), item.m_Text);
    }
    // When the append fails, the property is left without a "Value" child and BV_OK is still
    // returned.
    return BV_OK;
}
