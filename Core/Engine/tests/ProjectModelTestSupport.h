/*
 * Test helpers read a project either through the document or through the model. str turns a
 * CMetaString into a std::string, and the other helpers build on it. entryAt walks tag steps from
 * a root entry, and attributeAt, profilesOf and childCount build on it or walk sibling chains the
 * same way. The enumeration readers drive the model's First/Next pairs until the first answer
 * other than BV_OK. In the sibling walks each raw entry from GetFirstChild or GetNextSibling is
 * released by hand, and only after the next one has been fetched.
 */
#pragma once

// What the project model's tests share: a recording trace channel, holders
// for storage objects, and readers of the model's enumerations and of the
// document.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BaseAssemblyContainerEngine.h"
#include "MetaString.h"
#include "bv/ITraceChannel.h"
#include "bv/IXmlEntry.h"
#include "bv/RefHolder.h"
#include "bvtest/RecordingTraceChannel.h"

using Names = std::vector<std::string>;

inline std::string str(CMetaString const& text)
{
    return text.charArray();
}

using RecordingTrace = RecordingTraceChannel;

using StoragePtr = CRefHolder<IXmlStorage>;
using EntryPtr = CRefHolder<IXmlEntry>;

inline EntryPtr rootOf(IXmlStorage* storage)
{
    IXmlEntry* root = nullptr;
    // The answer of GetRoot is not checked, so a failing storage yields an empty holder.
    storage->GetRoot(&root);
    return EntryPtr(root);
}

// An entry reached from the root by a path of tags, or of "Tag=Name" steps
// for the child of that tag with that Name; null when a step fails.
inline EntryPtr entryAt(IXmlEntry* root, std::vector<std::string> const& path)
{
    // share is used for the root the caller lends, while entries handed out by the lookups below
    // go into reset.
    EntryPtr current = EntryPtr::share(root);
    for (std::string const& step : path) {
        IXmlEntry* next = nullptr;
        // The step is split at its first '=', so "Profile=Day" looks for a Profile child named
        // Day. An empty path returns the root itself.
        size_t const equals = step.find('=');
        if (equals == std::string::npos)
            current->GetFirstChild(CMetaString(step.c_str()), &next);
        else
            current->FindChildByName(CMetaString(step.substr(0, equals).c_str()),
                                     CMetaString(step.substr(equals + 1).c_str()), &next);
        // One failed step ends the walk with an empty holder instead of the last entry reached.
        if (!next)
            return EntryPtr();
        current.reset(next);
    }
    return current;
}

inline std::string attributeAt(IXmlEntry* root, std::vector<std::string> const& path, char const* name)
{
    EntryPtr entry = entryAt(root, path);
    // "<absent>" comes back when the path does not resolve; otherwise the result is whatever
    // GetAttribute leaves in value.
    CMetaString value("<absent>");
    if (entry)
        entry->GetAttribute(CMetaString(name), value);
    return str(value);
}

// The Name and Kind of every Profile of the project, in document order.
inline std::vector<std::string> profilesOf(IXmlEntry* root)
{
    std::vector<std::string> profiles;
    EntryPtr section = entryAt(root, {"ProfilesSection"});
    IXmlEntry* profile = nullptr;
    if (section)
        section->GetFirstChild(CMetaString("Profile"), &profile);
    while (profile) {
        CMetaString name;
        CMetaString kind;
        profile->GetAttribute(CMetaString("Name"), name);
        profile->GetAttribute(CMetaString("Kind"), kind);
        // Each profile is written as "Name/Kind", for example "Day/Default". A missing attribute
        // leaves its half empty.
        profiles.push_back(str(name) + "/" + str(kind));
        IXmlEntry* next = nullptr;
        // The next sibling is fetched before the current entry is released, because the lookup
        // needs the current entry.
        profile->GetNextSibling(CMetaString("Profile"), &next);
        profile->Release();
        profile = next;
    }
    return profiles;
}

inline std::vector<std::string> assembliesOf(CBaseAssemblyContainerEngine& model)
{
    std::vector<std::string> names;
    CMetaString name;
    // The walk stops at the first answer other than BV_OK, so an empty project or an unloaded
    // model gives an empty list.
    for (BVRESULT r = model.get_FirstAssembly(name); r == BV_OK; r = model.get_NextAssembly(name))
        names.push_back(str(name));
    return names;
}

inline std::vector<std::string> segmentsOf(CBaseAssemblyContainerEngine& model)
{
    std::vector<std::string> names;
    CMetaString name;
    for (BVRESULT r = model.get_FirstSegment(name); r == BV_OK; r = model.get_NextSegment(name))
        names.push_back(str(name));
    return names;
}

inline std::vector<std::string> profilesOfSegment(CBaseAssemblyContainerEngine& model,
                                           char const* segment)
{
    std::vector<std::string> names;
    CMetaString name;
    // The segment is named only on the first call; get_NextProfile continues from the model's own
    // position.
    for (BVRESULT r = model.get_FirstProfile(CMetaString(segment), name); r == BV_OK;
         r = model.get_NextProfile(name))
        names.push_back(str(name));
    return names;
}

inline std::vector<std::string> componentsOfSegment(CBaseAssemblyContainerEngine& model,
                                             char const* segment)
{
    std::vector<std::string> names;
    CMetaString name;
    for (BVRESULT r = model.get_FirstComponent(CMetaString(segment), name); r == BV_OK;
         r = model.get_NextComponent(name))
        names.push_back(str(name));
    return names;
}

inline std::string currentProfile(CBaseAssemblyContainerEngine& model, char const* segment)
{
    CMetaString name;
    CMetaString kind;
    model.get_CurrentProfileName(CMetaString(segment), name);
    model.get_CurrentProfileKind(CMetaString(segment), kind);
    // The answers of both getters are ignored, so a failed lookup shows as empty text on its side
    // of the '/'.
    return str(name) + "/" + str(kind);
}


inline StoragePtr storageFromText(char const* text)
{
    return StoragePtr(CreateXmlStorageFromText(text));
}

// The number of children with that tag.
inline int childCount(IXmlEntry* parent, char const* tag)
{
    int count = 0;
    IXmlEntry* child = nullptr;
    // A null parent counts as zero children.
    if (parent)
        parent->GetFirstChild(CMetaString(tag), &child);
    while (child) {
        ++count;
        IXmlEntry* next = nullptr;
        child->GetNextSibling(CMetaString(tag), &next);
        child->Release();
        child = next;
    }
    return count;
}
