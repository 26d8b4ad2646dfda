#pragma once

#include "MetaString.h"

// A class identifier: "CID_" followed by the class name ("CLSID_" for the
// engine's packet allocators). Component libraries keep theirs as objects
// built when the library loads, so a lookup compares strings and never
// formats one.
class BVCID
{
public:
    explicit BVCID(CMetaString const& id) : m_Id(id) {}

    CMetaString const& id() const { return m_Id; }
    char const* text() const { return m_Id.charArray(); }

    // Byte-exact and case-sensitive, as every name lookup of the framework.
    bool operator==(BVCID const& other) const { return m_Id == other.m_Id; }
    bool operator!=(BVCID const& other) const { return !(*this == other); }
    bool operator==(CMetaString const& other) const { return m_Id == other; }
    bool operator!=(CMetaString const& other) const { return !(m_Id == other); }

private:
    CMetaString m_Id;
};
