#pragma once

#include <cstdarg>
#include <memory>
#include <utility>
#include <vector>

#include "BvTypeBase.h"
#include "bv/IXmlEntry.h"
#include "bv/RefHolder.h"

// One item of an enumeration.
class BV_ENUM_VALUE
{
public:
    BV_ENUM_VALUE() = default;
    BV_ENUM_VALUE(BV_ENUM_VALUE const&) = default;
    BV_ENUM_VALUE& operator=(BV_ENUM_VALUE const&) = default;
    virtual ~BV_ENUM_VALUE() = default;

    unsigned long m_Visible = 1; // 0 hidden, else visible
    long long m_Value = 0;
    CMetaString m_Text;
    CMetaString m_DisplayText;
};

// A choice among a list of items. The value and the default are values of
// items; the selection is the item holding the current value. Hidden items
// stay in the list but are skipped by selection, iteration and saving.
//
// An item list loaded from a file can hide items and rename them but never
// adds any; with BV_ACCESS_FIXED_ITEMS set the file cannot touch the list at
// all, and cannot clear that bit either.
class BV_ENUM : public BV_TYPE_BASE, public virtual IxParameterEnum, public virtual IBvParameterEnum
{
public:
    // count pairs of (int value, char const* text) follow; each becomes a
    // visible item whose text is also its display text. value and
    // defaultValue are taken as given when there is at least one item.
    BV_ENUM(IQueryInterface* owner, CMetaString const& name, long long value,
            long long defaultValue, unsigned int count, ...);
    // count visible items with value 0 and empty texts, to be filled with
    // setItem; the first argument makes no difference.
    BV_ENUM(unsigned long, IQueryInterface* owner, CMetaString const& name, long long value,
            long long defaultValue, unsigned int count);
    // No owner, no item list.
    BV_ENUM();
    BV_ENUM(BV_ENUM const& source);
    BV_ENUM& operator=(BV_ENUM const& source);
    ~BV_ENUM() override;

    // A new list of count visible, empty items (storage for one when count
    // is 0); value and default become 0.
    virtual BVRESULT createArray(unsigned int count);
    // Takes the source's item count and a copy of every item.
    virtual BVRESULT copyArrayFrom(BV_ENUM const& source);
    virtual BVRESULT destroyArray();
    // The first item with that value, visible or not; 1 when none.
    virtual BVRESULT findItem(long long value, unsigned int* index);
    virtual BVRESULT showAllItems(unsigned long visible);

    // recreateItems for a count that is not negative; 1 otherwise.
    BVRESULT put_ListSize(int count);

    BVRESULT Load(IXmlEntry* entry) override { return load(entry); }
    BVRESULT Save(IXmlEntry* entry) override { return save(entry); }
    BVRESULT Translate(IXmlEntry* entry) override { return translate(entry); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override { return 1; }
    unsigned int Release() override { return 1; }

    BVRESULT get_Type(int* type) override { return copyType(type); }
    BVRESULT get_AccessFlags(int* flags) override { return copyAccessFlags(flags); }
    BVRESULT put_AccessFlags(int flags) override { return setAccessFlags(static_cast<unsigned int>(flags)); }
    BVRESULT get_Name(CMetaString& name) override { return copyName(name); }
    BVRESULT get_DisplayText(CMetaString& text) override { return copyDisplayText(text); }
    BVRESULT get_Owner(IBvParameterHost** host) override { return copyHost(host); }
    BVRESULT get_Value(int* value) override { return copyValue(value); }
    BVRESULT put_Value(int value) override { return setValue(value); }
    BVRESULT get_DefaultValue(int* value) override { return copyDefault(value); }
    BVRESULT put_DefaultValue(int value) override { return setDefaultValue(value); }
    BVRESULT put_ApplyCallback(void* userData, BV_APPLY_CALLBACK callback) override
    {
        return storeApplyCallback(userData, callback);
    }
    BVRESULT get_Text(CMetaString& text) override;
    // Marks the parameter changed at run time, then selects the visible item
    // with that text.
    BVRESULT put_Text(CMetaString const& text) override;
    BVRESULT get_ListSize(int* size) override;
    BVRESULT get_FirstText(CMetaString& text) override;
    BVRESULT put_FirstText(CMetaString const& text) override;
    BVRESULT get_NextText(CMetaString& text) override;
    BVRESULT put_NextText(CMetaString const& text) override;
    BVRESULT get_FirstValue(int* value) override;
    BVRESULT put_FirstValue(int value) override;
    BVRESULT get_NextValue(int* value) override;
    BVRESULT put_NextValue(int value) override;
    BVRESULT get_FirstDisplayText(CMetaString& text) override;
    BVRESULT put_FirstDisplayText(CMetaString const& text) override;
    BVRESULT get_NextDisplayText(CMetaString& text) override;
    BVRESULT put_NextDisplayText(CMetaString const& text) override;

    BVRESULT load(IXmlEntry* entry) override;
    BVRESULT save(IXmlEntry* entry) override;
    BVRESULT translate(IXmlEntry* entry) override;
    int getType() override { return m_Type; }
    CMetaString const& getName() override { return m_Name; }
    IBvParameterHost* getOwner() override { return m_Host; }
    BVRESULT setOwner(IBvParameterHost* host) override { return replaceHost(host); }
    unsigned int getAccessFlags() override { return m_AccessFlags; }
    BVRESULT setAccessFlags(unsigned int flags) override { return storeAccessFlags(flags); }
    CMetaString const& getDisplayText() override { return m_DisplayText; }
    BVRESULT setDisplayText(CMetaString const& text) override { return storeDisplayText(text); }
    int getValue() override { return bvLow32(m_Value); }
    BVRESULT setValue(int value) override { return selectValue(value); }
    int getDefaultValue() override { return bvLow32(m_Default); }
    BVRESULT setDefaultValue(int value) override;

    BVRESULT selectValue(long long value) override;
    // Selects without callback and without notifying the host.
    BVRESULT selectText(CMetaString const& text) override;
    CMetaString const& getSelectionText() override;
    CMetaString const& getSelectionDisplayText() override;
    unsigned int getItemNum() override { return m_ItemCount; }
    unsigned long getItemVisible(unsigned int index) override;
    long long getItemValue(unsigned int index) override;
    CMetaString const& getItemText(unsigned int index) override;
    CMetaString const& getItemDisplayText(unsigned int index) override;
    BVRESULT setItem(unsigned int index, unsigned long visible, long long value,
                     CMetaString const& text, CMetaString const& displayText) override;
    BVRESULT setItemValue(unsigned int index, long long value) override;
    BVRESULT setItemText(unsigned int index, CMetaString const& text) override;
    BVRESULT setItemDisplayText(unsigned int index, CMetaString const& text) override;
    BVRESULT setValueText(long long value, CMetaString const& text) override;
    BVRESULT setValueDisplayText(long long value, CMetaString const& text) override;
    BVRESULT recreateItems(unsigned int count) override;

protected:
    // The start of a text parameter: type, owner and name, no item list.
    BV_ENUM(int type, IQueryInterface* owner, CMetaString const& name);
    BV_ENUM(int type, BV_ENUM const& source);

    // A new list made from count (int value, char const* text) pairs.
    void createFromPairs(unsigned int count, va_list pairs);
    // Item index, or item 0 when the index is past the end; null when there
    // is no storage at all.
    BV_ENUM_VALUE const* itemOrFirst(unsigned int index) const;
    BV_ENUM_VALUE* firstVisibleWithValue(long long value);
    BV_ENUM_VALUE* firstVisibleWithText(CMetaString const& text);
    // Moves cursor past hidden items; the item there, or null at the end.
    BV_ENUM_VALUE* visibleAtCursor(unsigned int& cursor);
    // save's part up to the items: the element written with the common
    // attributes, or empty when nothing is to be saved.
    CRefHolder<IXmlEntry> saveCommon(IXmlEntry* entry);

    unsigned int m_ItemCount = 0;
    std::unique_ptr<BV_ENUM_VALUE[]> m_Items;
    unsigned int m_TextCursor = 0;
    unsigned int m_DisplayTextCursor = 0;
    unsigned int m_ValueCursor = 0;

private:
    void loadItems(IXmlEntry* property, long long& fallback);
    void saveItems(IXmlEntry* property);

    // The "Value" children (index, text) of the last load when none of them
    // named an item: every item is then hidden, and a save writes this list
    // back so that the next load hides them again.
    std::vector<std::pair<long long, CMetaString>> m_UnmatchedItems;
};
