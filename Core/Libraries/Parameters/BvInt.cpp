/*
 * A 64-bit integer parameter with a minimum, a maximum and a quantum that values are snapped to.
 * Setting the current value clamps it into the range and snaps it to a multiple of the quantum
 * that still lies inside. The apply callback may then veto it before the host is notified. The
 * 32-bit getters expose the bounds through bvLow32 and the 64-bit ones unchanged. Loading takes
 * the file's range as given and keeps previous values that fall outside it.
 */
#include "BvInt.h"

#include <climits>

#include "PropertyXml.h"

using namespace property_xml;

namespace {

// The quantum as a divisor; one below 1 would divide by zero or overflow.
long long divisor(int quant)
{
    // A quantum of 0 or below acts as 1, so quantising leaves values unchanged.
    return quant < 1 ? 1 : quant;
}

// (max + quant - 1) / quant * quant with truncation toward zero, computed
// without overflow; a bound that would leave the 64-bit range becomes the
// largest multiple of the quantum that fits.
long long roundMaxUp(long long max, long long quant)
{
    // The sum is formed in 128 bits, so a max near the 64-bit limit cannot overflow. E.g. max 10
    // with quant 4 gives 13 / 4 x 4 = 12, and max LLONG_MAX with quant 10 gives LLONG_MAX / 10 x
    // 10.
    __int128 rounded = (static_cast<__int128>(max) + quant - 1) / quant * quant;
    if (rounded > LLONG_MAX)
        return LLONG_MAX / quant * quant;
    return static_cast<long long>(rounded);
}

} // namespace

BV_INT::BV_INT(IQueryInterface* owner, CMetaString const& name, long long value,
               long long defaultValue, long long min, long long max, int quant)
    : BV_TYPE_BASE(BV_TYPE_INT, owner, name), m_Min(min), m_Max(max), m_Quant(quant)
{
    m_Value = value;
    m_Default = defaultValue;
}

BV_INT::BV_INT(BV_INT const& source)
    : BV_TYPE_BASE(BV_TYPE_INT, source),
      m_Min(source.m_Min),
      m_Max(source.m_Max),
      m_Quant(source.m_Quant)
{
    m_Value = source.m_Value;
    m_Default = source.m_Default;
}

BV_INT& BV_INT::operator=(BV_INT const& source)
{
    if (this == &source)
        return *this;
    assignCommon(source);
    m_Value = source.m_Value;
    m_Default = source.m_Default;
    m_Min = source.m_Min;
    m_Max = source.m_Max;
    m_Quant = source.m_Quant;
    return *this;
}

BV_INT::~BV_INT() = default;

BVRESULT BV_INT::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_NOINTERFACE;
    *out = nullptr;
    switch (iid) {
    case BVIID_IQueryInterface: *out = static_cast<IQueryInterface*>(this); break;
    case BVIID_IxParameter: *out = static_cast<IxParameter*>(this); break;
    case BVIID_IxParameterInt: *out = static_cast<IxParameterInt*>(this); break;
    case BVIID_IBvParameter: *out = static_cast<IBvParameter*>(this); break;
    case BVIID_IBvParameterInt: *out = static_cast<IBvParameterInt*>(this); break;
    case BVIID_IBvParameterInt64: *out = static_cast<IBvParameterInt64*>(this); break;
    default: return BV_NOINTERFACE;
    }
    AddRef();
    return BV_OK;
}

BVRESULT BV_INT::get_Min(int* min)
{
    if (!min)
        return BV_FAIL;
    *min = bvLow32(m_Min);
    return BV_OK;
}

BVRESULT BV_INT::get_Max(int* max)
{
    if (!max)
        return BV_FAIL;
    *max = bvLow32(m_Max);
    return BV_OK;
}

BVRESULT BV_INT::get_Quant(int* quant)
{
    if (!quant)
        return BV_FAIL;
    *quant = m_Quant;
    return BV_OK;
}

BVRESULT BV_INT::setQuant(int quant)
{
    m_Quant = quant;
    return BV_OK;
}

long long BV_INT::quantise(long long value) const
{
    long long quant = divisor(m_Quant);
    // Division truncates toward zero: 17 with quant 5 gives 15, and -17 gives -15.
    return value / quant * quant;
}

long long BV_INT::fitted(long long value) const
{
    long long const min = m_Min;
    long long const max = m_Max;
    long long const step = divisor(m_Quant);
    long long const quantised = quantise(value);
    // Example with min 3, max 20, quant 5: 4 truncates to 0, which is below min, so one step up
    // gives 5. With min 6 and max 9, no multiple of 5 fits, and 7 is returned unsnapped.
    if (quantised >= min && quantised <= max)
        return quantised;
    // Truncation moved it less than one step, across one bound only.
    if (quantised < min && quantised <= LLONG_MAX - step && quantised + step <= max)
        return quantised + step;
    if (quantised > max && quantised >= LLONG_MIN + step && quantised - step >= min)
        return quantised - step;
    return value;
}

BVRESULT BV_INT::setValue64(long long value)
{
    // The minimum is applied first so that the maximum wins when the two
    // cross.
    long long const min = m_Min;
    long long const max = m_Max;
    if (value < min)
        value = min;
    if (value > max)
        value = max;
    // Example with min 0, max 100, quant 10: 137 clamps to 100 and stays 100; 55 snaps to 50.
    value = fitted(value);
    // A refusal by the callback keeps the old value and sends no notification.
    if (runApplyCallback(bvLow32(value)) != BV_OK)
        return BV_FAIL;
    m_Value = value;
    notifyHost(static_cast<IxParameter*>(this));
    return BV_OK;
}

BVRESULT BV_INT::setDefaultValue64(long long value)
{
    // A default outside the range is refused rather than clamped, and no callback or notification
    // runs.
    if (value < m_Min || value > m_Max)
        return BV_FAIL;
    m_Default = fitted(value);
    return BV_OK;
}

BVRESULT BV_INT::setMin64(long long min)
{
    // Each bound is checked only against the other, so equal bounds are allowed; neither bound is
    // snapped, and the current value is not refitted.
    if (min > m_Max)
        return BV_FAIL;
    m_Min = min;
    return BV_OK;
}

BVRESULT BV_INT::setMax64(long long max)
{
    if (max < m_Min)
        return BV_FAIL;
    m_Max = max;
    return BV_OK;
}

BVRESULT BV_INT::getRange(int* min, int* max, int* quant)
{
    // Fails only when every pointer is null; the others are filled independently.
    if (!min && !max && !quant)
        return BV_FAIL;
    if (min)
        *min = bvLow32(m_Min);
    if (max)
        *max = bvLow32(m_Max);
    if (quant)
        *quant = m_Quant;
    return BV_OK;
}

BVRESULT BV_INT::getRange64(long long* min, long long* max, int* quant)
{
    if (!min && !max && !quant)
        return BV_FAIL;
    if (min)
        *min = m_Min;
    if (max)
        *max = m_Max;
    if (quant)
        *quant = m_Quant;
    return BV_OK;
}

BVRESULT BV_INT::setRange64(long long min, long long max, int quant)
{
    // Needs min strictly below max and a quantum of at least 1. Example: min 7, max 12, quant 5
    // give min 5 and max 15; the current and default values are not refitted.
    if (min >= max || quant < 1)
        return BV_FAIL;
    m_Min = min / quant * quant;
    m_Max = roundMaxUp(max, quant);
    m_Quant = quant;
    return BV_OK;
}

BVRESULT BV_INT::load(IXmlEntry* entry)
{
    XmlEntryRef property = findProperty(entry, m_Name);
    if (!property)
        return BV_OK;
    if (!(m_AccessFlags & BV_ACCESS_NOT_STORED)) {
        int flags = static_cast<int>(m_AccessFlags);
        readInt(property.get(), "AccessFlags", flags);
        m_AccessFlags = static_cast<unsigned int>(flags);
    }
    // Read into locals: running components see the old value or the new
    // one, never what the file says before it is checked.
    long long const previousValue = m_Value;
    long long const previousDefault = m_Default;
    long long value = previousValue;
    long long defaultValue = previousDefault;
    long long min = m_Min;
    long long max = m_Max;
    readInt64(property.get(), "Current", value);
    readInt64(property.get(), "Default", defaultValue);
    readInt64(property.get(), "Min", min);
    readInt64(property.get(), "Max", max);
    property.reset();
    // The range is stored before settle runs because fitted reads m_Min and m_Max.
    m_Min = min;
    m_Max = max;

    // The file's range is taken as it stands; a value outside it is not
    // forced in but leaves the previous one in place.
    auto settle = [this, min, max](long long read, long long previous) {
        return (read < min || read > max) ? previous : fitted(read);
    };
    // Example with range 0 to 50, quant 5 and previous value 30: a file value of 70 keeps 30, and
    // 23 becomes 20.
    m_Value = settle(value, previousValue);
    m_Default = settle(defaultValue, previousDefault);
    return BV_OK;
}

BVRESULT BV_INT::save(IXmlEntry* entry)
{
    if (m_AccessFlags & BV_ACCESS_NOT_STORED)
        return BV_OK;
    XmlEntryRef property = openPropertyForSave(entry, m_Name);
    if (!property)
        return BV_OK;
    writeCommonAttributes(property.get(), m_AccessFlags, m_Value, m_Default);
    // Min and Max are written beside the common attributes; the quantum is not stored.
    property->SetAttributeInt64(CMetaString("Min"), m_Min);
    property->SetAttributeInt64(CMetaString("Max"), m_Max);
    return BV_OK;
}

BVRESULT BV_INT::translate(IXmlEntry* entry)
{
    translateDisplayText(entry, m_Name, m_DisplayText);
    return BV_OK;
}
