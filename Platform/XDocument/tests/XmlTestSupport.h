/*
 * Test helpers: aliases for the reference holders, and readers that return an entry's attribute or
 * tag or a storage's text as std::string while ignoring the result codes.
 */
#pragma once

#include <string>

#include "MetaString.h"
#include "bv/IXmlEntry.h"
#include "bv/RefHolder.h"

template <typename Interface>
using Ref = CRefHolder<Interface>;

using EntryRef = Ref<IXmlEntry>;
using StorageRef = Ref<IXmlStorage>;

inline std::string AttributeOf(IXmlEntry* entry, char const* name)
{
    /* "<absent>" survives a failed GetAttribute, because failed reads leave their target
       untouched, so tests compare against it. */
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
