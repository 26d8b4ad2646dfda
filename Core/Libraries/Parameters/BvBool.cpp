/*
 * A boolean parameter whose current and default values are held as 0 or 1. Setters turn any
 * nonzero input into 1, the apply callback may veto a change of the current value, and the host is
 * notified only after a change is accepted. Values persist through the shared property XML
 * helpers.
 */
#include "BvBool.h"

#include "PropertyXml.h"

using namespace property_xml;

BV_BOOL::BV_BOOL(IQueryInterface* owner, CMetaString const& name, int value, int defaultValue)
    : BV_TYPE_BASE(BV_TYPE_BOOL, owner, name)
{
    m_Value = value;
    m_Default = defaultValue;
}

BV_BOOL::BV_BOOL(BV_BOOL const& source)
    : BV_TYPE_BASE(BV_TYPE_BOOL, source)
{
    m_Value = source.m_Value;
    m_Default = source.m_Default;
}

BV_BOOL& BV_BOOL::operator=(BV_BOOL const& source)
{
    if (this == &source)
        return *this;
    assignCommon(source);
    m_Value = source.m_Value;
    m_Default = source.m_Default;
    return *this;
}

BV_BOOL::~BV_BOOL() = default;

BVRESULT BV_BOOL::QueryInterface(__BVIID__ iid, void** out)
{
    // A null out pointer fails before anything is written; a reference is added only for a
    // supported interface.
    if (!out)
        return BV_NOINTERFACE;
    *out = nullptr;
    switch (iid) {
    case BVIID_IQueryInterface: *out = static_cast<IQueryInterface*>(this); break;
    case BVIID_IxParameter: *out = static_cast<IxParameter*>(this); break;
    case BVIID_IxParameterBool: *out = static_cast<IxParameterBool*>(this); break;
    case BVIID_IBvParameter: *out = static_cast<IBvParameter*>(this); break;
    case BVIID_IBvParameterBool: *out = static_cast<IBvParameterBool*>(this); break;
    default: return BV_NOINTERFACE;
    }
    AddRef();
    return BV_OK;
}

BVRESULT BV_BOOL::setValue(int value)
{
    int const normalised = value != 0 ? 1 : 0;
    // A refusal leaves m_Value unchanged and sends no notification.
    if (runApplyCallback(normalised) != BV_OK)
        return BV_FAIL;
    m_Value = normalised;
    notifyHost(static_cast<IxParameter*>(this));
    return BV_OK;
}

BVRESULT BV_BOOL::setDefaultValue(int value)
{
    // Setting the default runs no callback and notifies no one.
    m_Default = value != 0 ? 1 : 0;
    return BV_OK;
}

BVRESULT BV_BOOL::load(IXmlEntry* entry)
{
    XmlEntryRef property = findProperty(entry, m_Name);
    if (!property)
        return BV_OK;
    // Unlike the integer, the boolean takes the file's flags even when it is
    // marked not-stored.
    int flags = static_cast<int>(m_AccessFlags);
    // The locals start from the current members, so any attribute the readers leave untouched
    // keeps its present value; both values are turned into 0 or 1 after reading.
    long long value = m_Value;
    long long defaultValue = m_Default;
    readInt32Into64(property.get(), "Current", value);
    readInt(property.get(), "AccessFlags", flags);
    readInt32Into64(property.get(), "Default", defaultValue);
    property.reset();
    m_AccessFlags = static_cast<unsigned int>(flags);
    m_Value = value != 0 ? 1 : 0;
    m_Default = defaultValue != 0 ? 1 : 0;
    return BV_OK;
}

BVRESULT BV_BOOL::save(IXmlEntry* entry)
{
    // A not-stored parameter writes nothing and still reports success.
    if (m_AccessFlags & BV_ACCESS_NOT_STORED)
        return BV_OK;
    XmlEntryRef property = openPropertyForSave(entry, m_Name);
    if (property)
        writeCommonAttributes(property.get(), m_AccessFlags, m_Value, m_Default);
    return BV_OK;
}

BVRESULT BV_BOOL::translate(IXmlEntry* entry)
{
    translateDisplayText(entry, m_Name, m_DisplayText);
    return BV_OK;
}
