#pragma once

#include <string>

#include "MetaString.h"
#include "bv/IXmlEntry.h"

// Owns one framework reference and drops it at the end of the scope.
template <typename Interface>
class Ref
{
public:
    Ref() = default;
    explicit Ref(Interface* pointer) : m_pointer(pointer) {}
    Ref(Ref const&) = delete;
    Ref& operator=(Ref const&) = delete;
    Ref(Ref&& other) noexcept : m_pointer(other.m_pointer) { other.m_pointer = nullptr; }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_pointer = other.m_pointer;
            other.m_pointer = nullptr;
        }
        return *this;
    }
    ~Ref() { reset(); }

    Interface* get() const { return m_pointer; }
    Interface* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    // Releases the current pointer and hands out the slot for an out-pointer.
    Interface** out()
    {
        reset();
        return &m_pointer;
    }
    void reset()
    {
        if (m_pointer != nullptr) {
            m_pointer->Release();
            m_pointer = nullptr;
        }
    }

private:
    Interface* m_pointer = nullptr;
};

using EntryRef = Ref<IXmlEntry>;
using StorageRef = Ref<IXmlStorage>;

inline std::string AttributeOf(IXmlEntry* entry, char const* name)
{
    CMetaString value("<absent>");
    entry->GetAttribute(name, value);
    return value.charArray();
}

inline std::string TagOf(IXmlEntry* entry)
{
    CMetaString tag;
    entry->GetTag(tag);
    return tag.charArray();
}

inline std::string TextOf(IXmlStorage* storage)
{
    CMetaString text;
    storage->SaveToText(text);
    return text.charArray();
}
