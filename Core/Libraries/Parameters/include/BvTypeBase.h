#pragma once

#include <atomic>

#include "IBvParameter.h"
#include "IBvParameterHost.h"
#include "IxParameter.h"
#include "MetaString.h"

// Type codes reported by get_Type/getType.
enum : int {
    BV_TYPE_ENUM = 0,
    BV_TYPE_INT = 1,
    BV_TYPE_BOOL = 2,
    BV_TYPE_TEXT = 3,
};

// Access-flag bits of a parameter.
enum : unsigned int {
    BV_ACCESS_READONLY = 0x1,     // for user interfaces; not enforced here
    BV_ACCESS_HIDDEN = 0x2,       // for user interfaces; not enforced here
    BV_ACCESS_NOT_STORED = 0x200, // save writes nothing
    BV_ACCESS_FIXED_ITEMS = 0x800, // an enumeration's items are not taken from files
    BV_ACCESS_CHANGED = 0x80000000u, // changed at run time; never written to a file
};

// Bit of a component entry's own "AccessFlags": save updates existing
// "Property" elements only and adds none.
constexpr int BV_ENTRY_UPDATE_ONLY = 0x8;

// A number one thread may write while others read it: a component's own
// thread sets its status values while the application reads them, and a
// rebuild loads stored values into parameters that running components read.
// On a 32-bit processor a plain 64-bit store could also be seen half done.
class BvSharedNumber
{
public:
    BvSharedNumber(long long value = 0) noexcept : m_number(value) {}
    BvSharedNumber(BvSharedNumber const& other) noexcept : m_number(other.m_number.load()) {}
    BvSharedNumber& operator=(BvSharedNumber const& other) noexcept
    {
        m_number.store(other.m_number.load());
        return *this;
    }
    BvSharedNumber& operator=(long long value) noexcept
    {
        m_number.store(value);
        return *this;
    }
    operator long long() const noexcept { return m_number.load(); }

private:
    std::atomic<long long> m_number;
};

// The state every parameter class shares. A parameter lives exactly as long
// as the component member that holds it; its AddRef and Release count
// nothing. The owner host is a counted reference taken at construction (or
// by setOwner) and dropped by the destructor.
class BV_TYPE_BASE
{
public:
    virtual ~BV_TYPE_BASE();

    BV_TYPE_BASE(BV_TYPE_BASE const&) = delete;
    BV_TYPE_BASE& operator=(BV_TYPE_BASE const&) = delete;

protected:
    BV_TYPE_BASE();
    // Asks owner (when not null) for its host.
    BV_TYPE_BASE(int type, IQueryInterface* owner, CMetaString const& name);
    // A copy's start: its own reference on the source's host, the source's
    // name, display text and access flags; value and default are left to the
    // class, the apply callback is never copied.
    BV_TYPE_BASE(int type, BV_TYPE_BASE const& source);

    // Assignment's share: the source's host (when it has one), name, display
    // text and access flags; the target keeps its own callback.
    void assignCommon(BV_TYPE_BASE const& source);

    // setOwner: the new host's reference is taken before the old one goes.
    BVRESULT replaceHost(IBvParameterHost* host);
    BVRESULT copyHost(IBvParameterHost** out) const;
    void notifyHost(IxParameter* view) const;
    // The apply callback's answer; 0 when no callback is set.
    BVRESULT runApplyCallback(int value, CMetaString const& text) const;
    // The same with an empty text, made only when a callback is set: values
    // such as counters change once a packet, and the text costs an
    // allocation.
    BVRESULT runApplyCallback(int value) const;

    BVRESULT storeAccessFlags(unsigned int flags)
    {
        m_AccessFlags = flags;
        return BV_OK;
    }
    BVRESULT storeDisplayText(CMetaString const& text)
    {
        m_DisplayText = text;
        return BV_OK;
    }
    BVRESULT storeApplyCallback(void* userData, BV_APPLY_CALLBACK callback);
    BVRESULT copyName(CMetaString& out) const;
    BVRESULT copyDisplayText(CMetaString& out) const;
    BVRESULT copyType(int* out) const;
    BVRESULT copyAccessFlags(int* out) const;
    BVRESULT copyValue(int* out) const;
    BVRESULT copyDefault(int* out) const;

    int m_Type = BV_TYPE_ENUM;
    unsigned int m_AccessFlags = 0;
    CMetaString m_Name;
    CMetaString m_DisplayText;
    IBvParameterHost* m_Host = nullptr;
    BvSharedNumber m_Value = 0;
    BvSharedNumber m_Default = 0;
    void* m_CallbackData = nullptr;
    BV_APPLY_CALLBACK m_Callback = nullptr;
};

// The low 32 bits of a 64-bit value, as every 32-bit getter reports it.
inline int bvLow32(long long value)
{
    return static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(value)));
}
