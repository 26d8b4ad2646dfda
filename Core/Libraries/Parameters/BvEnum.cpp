/*
 * An enumeration parameter backed by a fixed-size array of items, each with a value, a text, a
 * display text and a visibility flag. The current and default selections are stored as item values
 * rather than indices. Most setters of the selection accept only visible items, while the lookups
 * by index or by value for renaming ignore visibility. Three independent cursors walk the visible
 * items for the First/Next text, display text and value accessors. Reallocating through
 * createArray resets both selections to 0, so every path that builds or copies items assigns the
 * values afterwards.
 */
#include "BvEnum.h"

#include <new>

namespace {

// What the item getters answer for an enumeration without item storage.
CMetaString const& noText()
{
    // A function-local static, so the returned reference stays valid after the call.
    static CMetaString const empty;
    return empty;
}

} // namespace

BV_ENUM::BV_ENUM(IQueryInterface* owner, CMetaString const& name, long long value,
                 long long defaultValue, unsigned int count, ...)
    : BV_TYPE_BASE(BV_TYPE_ENUM, owner, name)
{
    va_list pairs;
    va_start(pairs, count);
    // The variadic tail holds count pairs of an int value and a char pointer text. The value and
    // default are kept only when items exist; otherwise they stay at the 0 that createArray left.
    createFromPairs(count, pairs);
    va_end(pairs);
    if (m_ItemCount > 0) {
        m_Value = value;
        m_Default = defaultValue;
    }
}

BV_ENUM::BV_ENUM(unsigned long, IQueryInterface* owner, CMetaString const& name, long long value,
                 long long defaultValue, unsigned int count)
    : BV_TYPE_BASE(BV_TYPE_ENUM, owner, name)
{
    // Allocates count blank items to be filled by setItem; the value and default are assigned even
    // when allocation failed.
    createArray(count);
    m_Value = value;
    m_Default = defaultValue;
}

BV_ENUM::BV_ENUM() = default;

BV_ENUM::BV_ENUM(int type, IQueryInterface* owner, CMetaString const& name)
    : BV_TYPE_BASE(type, owner, name)
{
}

BV_ENUM::BV_ENUM(BV_ENUM const& source) : BV_ENUM(BV_TYPE_ENUM, source) {}

BV_ENUM::BV_ENUM(int type, BV_ENUM const& source)
    : BV_TYPE_BASE(type, source), m_UnmatchedItems(source.m_UnmatchedItems)
{
    // Items are copied before the values because copyArrayFrom may reallocate, and reallocation
    // zeroes m_Value and m_Default.
    copyArrayFrom(source);
    m_Value = source.m_Value;
    m_Default = source.m_Default;
}

BV_ENUM& BV_ENUM::operator=(BV_ENUM const& source)
{
    if (this == &source)
        return *this;
    assignCommon(source);
    copyArrayFrom(source);
    m_Value = source.m_Value;
    m_Default = source.m_Default;
    m_UnmatchedItems = source.m_UnmatchedItems;
    return *this;
}

BV_ENUM::~BV_ENUM()
{
    destroyArray();
}

void BV_ENUM::createFromPairs(unsigned int count, va_list pairs)
{
    // If allocation fails, the variadic arguments are left unread and the list stays empty.
    if (createArray(count) != BV_OK)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        int const value = va_arg(pairs, int);
        char const* const text = va_arg(pairs, char const*);
        BV_ENUM_VALUE& item = m_Items[i];
        item.m_Value = value;
        // A null text becomes empty, and the display text starts as a copy of the text.
        item.m_Text = text ? text : "";
        item.m_DisplayText = item.m_Text;
    }
}

BVRESULT BV_ENUM::createArray(unsigned int count)
{
    // At least one element is allocated, so a count of 0 still gives a non-null array. Its single
    // default item is what the index getters fall back to, while m_ItemCount stays 0.
    m_Items.reset(new (std::nothrow) BV_ENUM_VALUE[count ? count : 1]);
    m_ItemCount = m_Items ? count : 0;
    m_Value = 0;
    m_Default = 0;
    return m_Items ? BV_OK : BV_FAIL;
}

BVRESULT BV_ENUM::copyArrayFrom(BV_ENUM const& source)
{
    if (this == &source)
        return BV_OK;
    // An array of the same size is reused and overwritten; any other size is freed and
    // reallocated.
    if (m_ItemCount != source.m_ItemCount)
        destroyArray();
    if (!m_Items && createArray(source.m_ItemCount) != BV_OK)
        return BV_FAIL;
    for (unsigned int i = 0; i < m_ItemCount; ++i)
        m_Items[i] = source.m_Items[i];
    return BV_OK;
}

BVRESULT BV_ENUM::destroyArray()
{
    m_Items.reset();
    m_ItemCount = 0;
    return BV_OK;
}

BVRESULT BV_ENUM::findItem(long long value, unsigned int* index)
{
    // When values repeat, the first item with the value wins, and hidden items match too.
    for (unsigned int i = 0; i < m_ItemCount; ++i) {
        if (m_Items[i].m_Value == value) {
            if (index)
                *index = i;
            return BV_OK;
        }
    }
    return BV_FAIL;
}

BVRESULT BV_ENUM::showAllItems(unsigned long visible)
{
    for (unsigned int i = 0; i < m_ItemCount; ++i)
        m_Items[i].m_Visible = visible;
    return BV_OK;
}

BVRESULT BV_ENUM::recreateItems(unsigned int count)
{
    destroyArray();
    return createArray(count);
}

BVRESULT BV_ENUM::put_ListSize(int count)
{
    // Negative sizes are refused; any other size discards all items and, through createArray,
    // resets both selections to 0.
    if (count < 0)
        return BV_FAIL;
    return recreateItems(static_cast<unsigned int>(count));
}

BVRESULT BV_ENUM::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_NOINTERFACE;
    *out = nullptr;
    switch (iid) {
    case BVIID_IQueryInterface: *out = static_cast<IQueryInterface*>(this); break;
    case BVIID_IxParameter: *out = static_cast<IxParameter*>(this); break;
    case BVIID_IxParameterEnum: *out = static_cast<IxParameterEnum*>(this); break;
    case BVIID_IBvParameter: *out = static_cast<IBvParameter*>(this); break;
    case BVIID_IBvParameterEnum: *out = static_cast<IBvParameterEnum*>(this); break;
    default: return BV_NOINTERFACE;
    }
    AddRef();
    return BV_OK;
}

// Item access -------------------------------------------------------------

BV_ENUM_VALUE const* BV_ENUM::itemOrFirst(unsigned int index) const
{
    if (!m_Items)
        return nullptr;
    // An out-of-range index falls back to item 0; e.g. index 7 with three items reads item 0.
    return &m_Items[index < m_ItemCount ? index : 0];
}

BV_ENUM_VALUE* BV_ENUM::firstVisibleWithValue(long long value)
{
    for (unsigned int i = 0; i < m_ItemCount; ++i) {
        if (m_Items[i].m_Visible && m_Items[i].m_Value == value)
            return &m_Items[i];
    }
    return nullptr;
}

BV_ENUM_VALUE* BV_ENUM::firstVisibleWithText(CMetaString const& text)
{
    for (unsigned int i = 0; i < m_ItemCount; ++i) {
        if (m_Items[i].m_Visible && m_Items[i].m_Text == text)
            return &m_Items[i];
    }
    return nullptr;
}

unsigned long BV_ENUM::getItemVisible(unsigned int index)
{
    // Unlike the other getters, an out-of-range index answers 0 instead of item 0's flag.
    return index < m_ItemCount ? m_Items[index].m_Visible : 0;
}

long long BV_ENUM::getItemValue(unsigned int index)
{
    BV_ENUM_VALUE const* item = itemOrFirst(index);
    return item ? item->m_Value : 0;
}

CMetaString const& BV_ENUM::getItemText(unsigned int index)
{
    BV_ENUM_VALUE const* item = itemOrFirst(index);
    return item ? item->m_Text : noText();
}

CMetaString const& BV_ENUM::getItemDisplayText(unsigned int index)
{
    BV_ENUM_VALUE const* item = itemOrFirst(index);
    return item ? item->m_DisplayText : noText();
}

BVRESULT BV_ENUM::setItem(unsigned int index, unsigned long visible, long long value,
                          CMetaString const& text, CMetaString const& displayText)
{
    // Replaces every field of the item without moving the selection, unlike setItemValue.
    if (index >= m_ItemCount)
        return BV_FAIL;
    BV_ENUM_VALUE& item = m_Items[index];
    item.m_Visible = visible;
    item.m_Value = value;
    item.m_Text = text;
    item.m_DisplayText = displayText;
    return BV_OK;
}

BVRESULT BV_ENUM::setItemValue(unsigned int index, long long value)
{
    if (index >= m_ItemCount)
        return BV_FAIL;
    // A selection that pointed at the item follows it to its new value.
    BV_ENUM_VALUE& item = m_Items[index];
    // Example: with current value 3 and item 2 holding 3, setItemValue(2, 9) makes both the item
    // and the current value 9.
    if (m_Value == item.m_Value)
        m_Value = value;
    if (m_Default == item.m_Value)
        m_Default = value;
    item.m_Value = value;
    return BV_OK;
}

BVRESULT BV_ENUM::setItemText(unsigned int index, CMetaString const& text)
{
    if (index >= m_ItemCount)
        return BV_FAIL;
    m_Items[index].m_Text = text;
    // Resetting the display text discards any translation loaded for the item.
    m_Items[index].m_DisplayText = text;
    return BV_OK;
}

BVRESULT BV_ENUM::setItemDisplayText(unsigned int index, CMetaString const& text)
{
    if (index >= m_ItemCount)
        return BV_FAIL;
    m_Items[index].m_DisplayText = text;
    return BV_OK;
}

BVRESULT BV_ENUM::setValueText(long long value, CMetaString const& text)
{
    unsigned int index = 0;
    // findItem ignores visibility, so hidden items can be renamed by value.
    if (findItem(value, &index) != BV_OK)
        return BV_FAIL;
    return setItemText(index, text);
}

BVRESULT BV_ENUM::setValueDisplayText(long long value, CMetaString const& text)
{
    unsigned int index = 0;
    if (findItem(value, &index) != BV_OK)
        return BV_FAIL;
    return setItemDisplayText(index, text);
}

// Selection ---------------------------------------------------------------

BVRESULT BV_ENUM::selectValue(long long value)
{
    // Only a visible item with the value is accepted; the callback receives the value through
    // bvLow32.
    if (!firstVisibleWithValue(value))
        return BV_FAIL;
    // The item exists, so the callback is told but cannot refuse.
    runApplyCallback(bvLow32(value));
    m_Value = value;
    notifyHost(static_cast<IxParameter*>(this));
    return BV_OK;
}

BVRESULT BV_ENUM::selectText(CMetaString const& text)
{
    BV_ENUM_VALUE const* item = firstVisibleWithText(text);
    if (!item)
        return BV_FAIL;
    // Selecting by text runs no callback, sets no changed flag and sends no notification.
    m_Value = item->m_Value;
    return BV_OK;
}

BVRESULT BV_ENUM::put_Text(CMetaString const& text)
{
    // The changed flag is set before the lookup, so it stays set even when no visible item has the
    // text.
    m_AccessFlags |= BV_ACCESS_CHANGED;
    BV_ENUM_VALUE const* item = firstVisibleWithText(text);
    if (!item)
        return BV_FAIL;
    // Taken before the callback, which may rebuild the item list.
    long long const value = item->m_Value;
    runApplyCallback(bvLow32(value), text);
    m_Value = value;
    notifyHost(static_cast<IxParameter*>(this));
    return BV_OK;
}

BVRESULT BV_ENUM::setDefaultValue(int value)
{
    // The default must name a visible item; otherwise it is left as it was.
    if (!firstVisibleWithValue(value))
        return BV_FAIL;
    m_Default = value;
    return BV_OK;
}

CMetaString const& BV_ENUM::getSelectionText()
{
    for (unsigned int i = 0; i < m_ItemCount; ++i) {
        // Matching by value ignores visibility. With no match, the text of item 0 is returned, or
        // that of the placeholder when the list is empty.
        if (m_Items[i].m_Value == m_Value)
            return m_Items[i].m_Text;
    }
    return getItemText(0);
}

CMetaString const& BV_ENUM::getSelectionDisplayText()
{
    for (unsigned int i = 0; i < m_ItemCount; ++i) {
        if (m_Items[i].m_Value == m_Value)
            return m_Items[i].m_DisplayText;
    }
    return getItemDisplayText(0);
}

BVRESULT BV_ENUM::get_Text(CMetaString& text)
{
    text = getSelectionText();
    return BV_OK;
}

BVRESULT BV_ENUM::get_ListSize(int* size)
{
    // Counts every item, hidden ones included; a null pointer fails.
    if (!size)
        return BV_FAIL;
    *size = static_cast<int>(m_ItemCount);
    return BV_OK;
}

// Iteration ---------------------------------------------------------------

BV_ENUM_VALUE* BV_ENUM::visibleAtCursor(unsigned int& cursor)
{
    // Moves the caller's cursor past hidden items and leaves it on the item found; callers step
    // past it after use. With visibility 0,1,0,1 the walk yields items 1 and 3, then null once the
    // cursor reaches 4.
    while (cursor < m_ItemCount && !m_Items[cursor].m_Visible)
        ++cursor;
    return cursor < m_ItemCount ? &m_Items[cursor] : nullptr;
}

BVRESULT BV_ENUM::get_FirstText(CMetaString& text)
{
    // Each First call resets only its own cursor, so the text, display text and value walks do not
    // disturb one another.
    m_TextCursor = 0;
    return get_NextText(text);
}

BVRESULT BV_ENUM::put_FirstText(CMetaString const& text)
{
    m_TextCursor = 0;
    return put_NextText(text);
}

BVRESULT BV_ENUM::get_NextText(CMetaString& text)
{
    BV_ENUM_VALUE const* item = visibleAtCursor(m_TextCursor);
    if (!item)
        return BV_FAIL;
    text = item->m_Text;
    ++m_TextCursor;
    return BV_OK;
}

BVRESULT BV_ENUM::put_NextText(CMetaString const& text)
{
    BV_ENUM_VALUE* item = visibleAtCursor(m_TextCursor);
    if (!item)
        return BV_FAIL;
    item->m_Text = text;
    item->m_DisplayText = text;
    ++m_TextCursor;
    return BV_OK;
}

BVRESULT BV_ENUM::get_FirstDisplayText(CMetaString& text)
{
    m_DisplayTextCursor = 0;
    return get_NextDisplayText(text);
}

BVRESULT BV_ENUM::put_FirstDisplayText(CMetaString const& text)
{
    m_DisplayTextCursor = 0;
    return put_NextDisplayText(text);
}

BVRESULT BV_ENUM::get_NextDisplayText(CMetaString& text)
{
    BV_ENUM_VALUE const* item = visibleAtCursor(m_DisplayTextCursor);
    if (!item)
        return BV_FAIL;
    text = item->m_DisplayText;
    ++m_DisplayTextCursor;
    return BV_OK;
}

BVRESULT BV_ENUM::put_NextDisplayText(CMetaString const& text)
{
    BV_ENUM_VALUE* item = visibleAtCursor(m_DisplayTextCursor);
    if (!item)
        return BV_FAIL;
    item->m_DisplayText = text;
    ++m_DisplayTextCursor;
    return BV_OK;
}

BVRESULT BV_ENUM::get_FirstValue(int* value)
{
    m_ValueCursor = 0;
    return get_NextValue(value);
}

BVRESULT BV_ENUM::put_FirstValue(int value)
{
    m_ValueCursor = 0;
    return put_NextValue(value);
}

BVRESULT BV_ENUM::get_NextValue(int* value)
{
    if (!value)
        return BV_FAIL;
    // Fails on a null out pointer or after the last visible item; the value is handed out through
    // bvLow32 to fit the int interface.
    BV_ENUM_VALUE const* item = visibleAtCursor(m_ValueCursor);
    if (!item)
        return BV_FAIL;
    *value = bvLow32(item->m_Value);
    ++m_ValueCursor;
    return BV_OK;
}

BVRESULT BV_ENUM::put_NextValue(int value)
{
    if (!visibleAtCursor(m_ValueCursor))
        return BV_FAIL;
    // m_ValueCursor now sits on the visible item, and setItemValue lets the selection follow the
    // changed value.
    setItemValue(m_ValueCursor, value);
    ++m_ValueCursor;
    return BV_OK;
}
