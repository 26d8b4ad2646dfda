/*
 * Keeps the engine's view of a project XML document in three lists: a selectable list of assembly
 * names read from <AssemblySection>, a list of profile segments that each hold a current profile
 * name and kind, and a list that pairs each member component with the segment whose current
 * profile resolves a group for it. The listing functions fill these lists from the document. The
 * First/Next functions walk them through cursors kept in members, so a Next call only continues
 * the walk its matching First started, and a clear resets it. Profile lookups follow Group links
 * across the profiles of <ProfilesSection>, and the edit helpers delete and clone profiles, change
 * access flags, and read or write custom display texts. Failures are traced through the channel
 * given at construction, which may be null.
 */
#include "BaseAssemblyContainerEngine.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

#include "bv/IBaseComponent.h"
#include "bv/ITraceChannel.h"

using project_xml::findChild;
using project_xml::firstChild;
using project_xml::forEachChild;
using project_xml::namedChild;
using project_xml::readText;
using project_xml::writeText;
using project_xml::XmlEntryRef;

namespace {

// Passed as the source file of every trace record this engine writes.
constexpr char kUnit[] = "Core/Engine/cbaseassemblycontainerengine";

// The only item of the assembly list until a project has been listed.
constexpr char kNoProjectText[] = "Empty. Specify XML Configuration file.";

} // namespace

// Fills in the unit and the current line, so each call names only the level, the function and the
// format with its arguments.
#define AC_TRACE(level, function, ...) traceAt(kUnit, __LINE__, level, function, __VA_ARGS__)

// The channel may be null; traceAt then drops every message. The assembly list exists from
// construction on, so the assembly functions can use it before any project is listed.
CBaseAssemblyContainerEngine::CBaseAssemblyContainerEngine(ITraceChannel* trace)
    : m_Trace(trace),
      m_AssemblyList(std::make_unique<BV_ENUM>(nullptr, CMetaString("Assembly List"), 0, 0, 1,
                                               0, kNoProjectText))
{
}

CBaseAssemblyContainerEngine::~CBaseAssemblyContainerEngine() = default;

void CBaseAssemblyContainerEngine::traceAt(char const* file, unsigned int line,
                                           unsigned char level, char const* function,
                                           char const* format, ...) const
{
    // Without a channel the variadic arguments are never read and nothing is formatted.
    if (!m_Trace)
        return;
    // The list is handed to TraceV whole; va_end below must run on this path once va_start has
    // run.
    va_list args;
    va_start(args, format);
    m_Trace->TraceV(0, level, 1, line, file, function, format, args);
    va_end(args);
}

// Emptying the list would leave any held position or record dangling, so the segment and profile
// cursors are reset with it. A later get_NextSegment or get_NextProfile then returns BV_NOTFOUND.
void CBaseAssemblyContainerEngine::clearSegments()
{
    m_SegmentList.clear();
    m_SegmentCursor = nullptr;
    m_ProfileCursorRecord = nullptr;
    m_ProfileCursorIndex = 0;
}

// The cursor's segment name is cleared as well, so get_NextComponent cannot match anything after a
// clear.
void CBaseAssemblyContainerEngine::clearComponents()
{
    m_ComponentList.clear();
    m_ComponentCursor = nullptr;
    m_ComponentCursorSegment = CMetaString();
}

// Assemblies ---------------------------------------------------------------

BVRESULT CBaseAssemblyContainerEngine::get_Assembly(CMetaString& name)
{
    // Gives the text of the selected item, not its index.
    name = m_AssemblyList->getSelectionText();
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::put_Assembly(CMetaString const& name)
{
    // Selects by text and passes on the list's result; unlike SelectAssembly it traces nothing on
    // failure.
    return m_AssemblyList->selectText(name);
}

BVRESULT CBaseAssemblyContainerEngine::get_AssemblyText(CMetaString& name)
{
    return get_Assembly(name);
}

BVRESULT CBaseAssemblyContainerEngine::SelectAssembly(CMetaString const& name)
{
    BVRESULT const result = m_AssemblyList->selectText(name);
    if (result != BV_OK)
        AC_TRACE(BV_TRACE_ERROR, "SelectAssembly", "BV : AC : Assembly '%s' not found",
                 name.charArray());
    return result;
}

BVRESULT CBaseAssemblyContainerEngine::put_AssemblyIndex(int index)
{
    // Asking for the index that is already selected returns BV_NOTFOUND and leaves the list
    // untouched.
    if (m_AssemblyList->getValue() == index)
        return BV_NOTFOUND;
    // An index that names no assembly is refused by the list; say so.
    return m_AssemblyList->put_Value(index);
}

BVRESULT CBaseAssemblyContainerEngine::get_FirstAssembly(CMetaString& name)
{
    // Starts the list's own walk, which get_NextAssembly continues.
    BVRESULT const result = m_AssemblyList->get_FirstText(name);
    if (result != BV_OK)
        AC_TRACE(BV_TRACE_WARNING, "get_FirstAssembly", "BV : AC : Assembly List is EMPTY");
    return result;
}

BVRESULT CBaseAssemblyContainerEngine::get_NextAssembly(CMetaString& name)
{
    return m_AssemblyList->get_NextText(name);
}

BVRESULT CBaseAssemblyContainerEngine::ListAssemblies(IXmlEntry* root)
{
    XmlEntryRef section;
    // The names are collected first, so the list is resized once and then filled; a section with
    // no Assembly children leaves the old list and its selection as they were.
    BVRESULT result = firstChild(root, "AssemblySection", section);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "ListAssemblies", "BV : AC : <AssemblySection> not found");
        return result;
    }
    std::vector<CMetaString> names;
    result = forEachChild(section.get(), "Assembly", [&](IXmlEntry* assembly) {
        // Each Assembly child adds its Name text, in document order, duplicates included.
        names.push_back(readText(assembly, "Name"));
        return true;
    });
    if (names.empty()) {
        AC_TRACE(BV_TRACE_ERROR, "ListAssemblies", "BV : AC : Assembly List is EMPY");
        // Returns the result of the child walk, which can be BV_OK even though nothing was listed.
        return result;
    }
    // A new list starts with value and default 0: the first assembly is
    // selected until the owner picks one by name.
    result = m_AssemblyList->put_ListSize(static_cast<int>(names.size()));
    if (result != BV_OK)
        return result;
    // Item i gets value i and the name as both texts, so index i matches the i-th Assembly: names
    // A and B become items (0, A) and (1, B).
    for (unsigned int i = 0; i < names.size(); ++i)
        m_AssemblyList->setItem(i, 1, i, names[i], names[i]);
    return BV_OK;
}

// Shared by the read and write functions; it traces under the caller's function name, so the
// messages point at the public call.
BVRESULT CBaseAssemblyContainerEngine::openSelectedAssembly(IXmlEntry* root, char const* function,
                                                            XmlEntryRef& selected)
{
    XmlEntryRef section;
    BVRESULT result = firstChild(root, "AssemblyContainerSection", section);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : <AssemblyContainerSection> not found");
        return result;
    }
    result = firstChild(section.get(), "SelectedAssembly", selected);
    if (result != BV_OK)
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : <SelectedAssembly> not found");
    return result;
}

BVRESULT CBaseAssemblyContainerEngine::read_SelectedAssembly(IXmlEntry* root, CMetaString& name)
{
    XmlEntryRef selected;
    BVRESULT const result = openSelectedAssembly(root, "read_SelectedAssembly", selected);
    if (result != BV_OK)
        return result;
    // Here the name is read as an attribute of <SelectedAssembly>.
    return selected->GetAttribute(CMetaString("Name"), name);
}

BVRESULT CBaseAssemblyContainerEngine::write_SelectedAssembly(IXmlEntry* root,
                                                              CMetaString const& name)
{
    XmlEntryRef selected;
    BVRESULT const result = openSelectedAssembly(root, "write_SelectedAssembly", selected);
    if (result != BV_OK)
        return result;
    // Here the name is written as child text through writeText, the form GetCurrentAssembly reads
    // back with readText.
    return writeText(selected.get(), "Name", name);
}

BVRESULT CBaseAssemblyContainerEngine::GetCurrentAssembly(IXmlEntry* root, IXmlEntry** assembly)
{
    // A null out-pointer is the only failure; a null root gives BV_OK with *assembly null.
    if (!assembly)
        return BV_FAIL;
    *assembly = nullptr;
    if (!root)
        return BV_OK;
    XmlEntryRef section;
    BVRESULT result = firstChild(root, "AssemblyContainerSection", section);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "GetCurrentAssembly",
                 "BV : AC : <AssemblyContainerSection> not found");
        return result;
    }
    XmlEntryRef selected;
    firstChild(section.get(), "SelectedAssembly", selected);
    // The selected name is compared with the Name text of each Assembly below, and the first match
    // is the one handed out.
    CMetaString const name = readText(selected.get(), "Name");

    XmlEntryRef assemblies;
    result = firstChild(root, "AssemblySection", assemblies);
    if (result != BV_OK)
        return result;
    XmlEntryRef found;
    result = findChild(assemblies.get(), "Assembly",
                       [&](IXmlEntry* candidate) { return readText(candidate, "Name") == name; },
                       found);
    *assembly = found.release();
    return result;
}

// Segments and profiles ----------------------------------------------------

BVRESULT CBaseAssemblyContainerEngine::ListProfiles(IXmlEntry* root, CMetaString const& assembly)
{
    // Each lookup failure returns BV_FAIL or the lookup's result before m_ListedAssembly changes.
    XmlEntryRef section;
    if (firstChild(root, "AssemblySection", section) != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "ListProfiles", "BV : AC : <AssemblySection> not found");
        return BV_FAIL;
    }
    XmlEntryRef element;
    if (namedChild(section.get(), "Assembly", assembly, element) != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "ListProfiles", "BV : AC : Assembly '%s' not found",
                 assembly.charArray());
        return BV_FAIL;
    }
    XmlEntryRef profileList;
    BVRESULT const result = firstChild(element.get(), "ProfileList", profileList);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "ListProfiles", "BV : AC : Profile List of Assembly '%s' is EMPTY",
                 assembly.charArray());
        return result;
    }
    // Its result is not checked; the body in this file only returns BV_NOTIMPL and leaves
    // m_SegmentList as it was.
    ListProfiles(root, profileList.get());
    m_ListedAssembly = assembly;
    // Running this after listing makes each segment that has profiles hold a current name and kind
    // that exist together in its list.
    VerifyCurrentProfilesSelection(root);
    return BV_OK;
}

// Returns BV_NOTIMPL without reading either entry or touching the segment list.
BVRESULT CBaseAssemblyContainerEngine::ListProfiles(IXmlEntry*, IXmlEntry*)
{
    return BV_NOTIMPL;
}

// Returns BV_NOTIMPL and writes nothing; VerifyCurrentProfilesSelection calls it and ignores the
// result.
BVRESULT CBaseAssemblyContainerEngine::write_SegmentCurrentSelection(IXmlEntry*,
                                                                     TOL_PROFILE_SEGMENT*)
{
    return BV_NOTIMPL;
}

BVRESULT CBaseAssemblyContainerEngine::get_FirstSegment(CMetaString& segment)
{
    // The output is cleared first, so every failure hands back an empty name.
    segment = CMetaString();
    m_SegmentCursor = nullptr;
    if (m_SegmentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "get_FirstSegment", "BV : AC : Segment List is EMPTY");
        return BV_NOTFOUND;
    }
    // next() returns the record at a position and advances the position, so the cursor then points
    // past the returned segment, and a null cursor means the walk is over.
    POSITION position = m_SegmentList.head();
    segment = m_SegmentList.next(position)->segmentName;
    m_SegmentCursor = position;
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::get_NextSegment(CMetaString& segment)
{
    segment = CMetaString();
    // The cursor is null after the last segment, before any First call, or after clearSegments.
    if (!m_SegmentCursor)
        return BV_NOTFOUND;
    segment = m_SegmentList.next(m_SegmentCursor)->segmentName;
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::get_FirstProfile(CMetaString const& segment,
                                                        CMetaString& profile)
{
    profile = CMetaString();
    m_ProfileCursorRecord = nullptr;
    m_ProfileCursorIndex = 0;
    // An empty name, like an unknown one, ends at the trace and the BV_NOTFOUND at the bottom.
    if (segment.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "get_FirstProfile", "BV : AC : Invalid Sement name '%s'",
                 segment.charArray());
    } else if (m_SegmentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "get_FirstProfile",
                 "BV : AC : get_FirstProfile() : Profile-Segment list is EMPTY");
    } else {
        for (POSITION position = m_SegmentList.head(); position;) {
            TOL_PROFILE_SEGMENT* record = m_SegmentList.next(position);
            // Only the first record with the requested name is used, even when later records share
            // it.
            if (record->segmentName != segment)
                continue;
            if (record->profileCount <= 0) {
                AC_TRACE(BV_TRACE_WARNING, "get_FirstProfile",
                         "BV : AC : First Profile of Segment '%s' not found", segment.charArray());
                return BV_NOTFOUND;
            }
            profile = record->profiles[0].name;
            m_ProfileCursorRecord = record;
            // Index 1 makes get_NextProfile resume at the second pair: with profiles P0 and P1,
            // First gives P0, Next gives P1, and the next Next gives BV_NOTFOUND.
            m_ProfileCursorIndex = 1;
            return BV_OK;
        }
    }
    // Also reached when no segment has the requested name.
    AC_TRACE(BV_TRACE_WARNING, "get_FirstProfile", "BV : AC : '%s' segment's profile list is EMPTY",
             segment.charArray());
    return BV_NOTFOUND;
}

BVRESULT CBaseAssemblyContainerEngine::get_NextProfile(CMetaString& profile)
{
    profile = CMetaString();
    TOL_PROFILE_SEGMENT const* record = m_ProfileCursorRecord;
    // The record pointer points into m_SegmentList and is nulled by clearSegments and by each
    // get_FirstProfile call.
    if (!record || m_ProfileCursorIndex >= record->profileCount)
        return BV_NOTFOUND;
    profile = record->profiles[m_ProfileCursorIndex++].name;
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::copyCurrentProfile(CMetaString const& segment,
                                                          CMetaString& out,
                                                          CMetaString TOL_PROFILE_SEGMENT::*field,
                                                          char const* function)
{
    // The pointer to member picks either the name or the kind field. The loop does not stop at a
    // match, so when segment names repeat, the last record with that name supplies the value.
    bool found = false;
    for (POSITION position = m_SegmentList.head(); position;) {
        TOL_PROFILE_SEGMENT const* record = m_SegmentList.next(position);
        if (record->segmentName == segment) {
            out = record->*field;
            found = true;
        }
    }
    if (found)
        return BV_OK;
    AC_TRACE(BV_TRACE_WARNING, function, "BV : AC : Segment '%s' not found", segment.charArray());
    // Differs from the BV_NOTFOUND the walk functions return, so callers can tell a missing
    // segment apart.
    return BV_SEGMENT_NOT_FOUND;
}

BVRESULT CBaseAssemblyContainerEngine::get_CurrentProfileName(CMetaString const& segment,
                                                              CMetaString& profile)
{
    return copyCurrentProfile(segment, profile, &TOL_PROFILE_SEGMENT::currentProfileName,
                              "get_CurrentProfileName");
}

BVRESULT CBaseAssemblyContainerEngine::get_CurrentProfileKind(CMetaString const& segment,
                                                              CMetaString& kind)
{
    return copyCurrentProfile(segment, kind, &TOL_PROFILE_SEGMENT::currentProfileKind,
                              "get_CurrentProfileKind");
}

BVRESULT CBaseAssemblyContainerEngine::SelectProfile(CMetaString const& segment,
                                                     CMetaString const& profile,
                                                     TOL_PROFILE_SEGMENT** record)
{
    // Every path returns BV_OK, found or not; *record is only written on a match, so the caller
    // must preset it to tell the cases apart.
    if (m_SegmentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "SelectProfile", "BV : AC : Profile '%s' Segment List is EMPTY",
                 profile.charArray());
        return BV_OK;
    }
    for (POSITION position = m_SegmentList.head(); position;) {
        TOL_PROFILE_SEGMENT* candidate = m_SegmentList.next(position);
        if (candidate->segmentName != segment)
            continue;
        // Every segment with that name is searched in turn; the first pair whose name matches
        // wins.
        for (int i = 0; i < candidate->profileCount; ++i) {
            TOL_PROFILE_PAIR const& pair = candidate->profiles[i];
            if (pair.name != profile)
                continue;
            // The kind is taken from the pair in the list, since the caller gives only the name.
            candidate->currentProfileName = pair.name;
            candidate->currentProfileKind = pair.kind;
            if (record)
                *record = candidate;
            return BV_OK;
        }
    }
    AC_TRACE(BV_TRACE_WARNING, "SelectProfile", "BV : AC : Profile '%s' in Segment '%s' NOT FOUND",
             profile.charArray(), segment.charArray());
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::VerifyCurrentProfilesSelection(IXmlEntry* root)
{
    if (m_SegmentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "VerifyCurrentProfilesSelection",
                 "BV : AC : Profile-Segment list is EMPTY");
        return BV_OK;
    }
    for (POSITION position = m_SegmentList.head(); position;) {
        TOL_PROFILE_SEGMENT* record = m_SegmentList.next(position);
        // Segments without profiles keep whatever selection they had.
        if (record->profileCount <= 0)
            continue;
        TOL_PROFILE_PAIR const* begin = record->profiles.get();
        TOL_PROFILE_PAIR const* end = begin + record->profileCount;
        // Name and kind must match in the same pair: a current (Day, A) among pairs (Day, B) and
        // (Night, A) is not compatible and is reset to (Day, B).
        bool const compatible = std::any_of(begin, end, [&](TOL_PROFILE_PAIR const& pair) {
            return pair.name == record->currentProfileName && pair.kind == record->currentProfileKind;
        });
        if (compatible)
            continue;
        AC_TRACE(BV_TRACE_WARNING, "VerifyCurrentProfilesSelection",
                 "BV : AC : Profile name :%s kind:%s not found. Set first from the list, '%s'",
                 record->currentProfileName.charArray(), record->currentProfileKind.charArray(),
                 begin->name.charArray());
        record->currentProfileName = begin->name;
        record->currentProfileKind = begin->kind;
        // The result is not checked; the body in this file writes nothing to the document.
        write_SegmentCurrentSelection(root, record);
    }
    return BV_OK;
}

// Members ------------------------------------------------------------------

BVRESULT CBaseAssemblyContainerEngine::ListComponentSegmentPairs(IXmlEntry* root,
                                                                 IBaseComponent* container)
{
    // Cleared first, so every early return leaves the component list empty.
    clearComponents();
    if (!root || !container || m_SegmentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "ListComponentSegmentPairs",
                 "BV : AC : Profile-Segment list NOT INITIALIZED");
        return BV_OK;
    }
    XmlEntryRef profilesSection;
    BVRESULT const result = firstChild(root, "ProfilesSection", profilesSection);
    CRefHolder<IBaseComponent> member;
    // A container with no first member gets the same message as a missing section; if the section
    // was found, result is still BV_OK and the list stays empty.
    if (result != BV_OK || container->get_FirstSubComponent(member.receive()) != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, "ListComponentSegmentPairs",
                 "BV : AC : <ProfilesSection> not found");
        return result;
    }
    // A member that the container could not create comes as an empty entry.
    do {
        if (member) {
            auto record = std::make_unique<TOL_COMPONENT_SEGMENT>();
            member->get_Name(record->componentName);
            // The segment stays empty when no segment's current profile resolves a group for this
            // member.
            record->segmentName = segmentOfMember(profilesSection.get(), record->componentName);
            m_ComponentList.append(std::move(record));
        }
    } while (container->get_NextSubComponent(member.receive()) == BV_OK);
    return result;
}

CMetaString CBaseAssemblyContainerEngine::segmentOfMember(IXmlEntry* profilesSection,
                                                          CMetaString const& member)
{
    // Segments are tried in list order. The first one whose current profile, found by name and
    // kind, resolves a group for the member gives the answer.
    for (POSITION position = m_SegmentList.head(); position;) {
        TOL_PROFILE_SEGMENT const* record = m_SegmentList.next(position);
        XmlEntryRef profile;
        FindProfile(profilesSection, record->currentProfileName, record->currentProfileKind,
                    profile.receive());
        if (!profile)
            continue;
        XmlEntryRef group;
        FindProfileGroup(profile.get(), profilesSection, member, group.receive());
        if (group)
            return record->segmentName;
    }
    return CMetaString();
}

BVRESULT CBaseAssemblyContainerEngine::get_FirstComponent(CMetaString const& segment,
                                                          CMetaString& component)
{
    component = CMetaString();
    m_ComponentCursor = nullptr;
    m_ComponentCursorSegment = CMetaString();
    if (segment.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "get_FirstComponent", "BV : AC : Segment '%s' not found",
                 segment.charArray());
        return BV_NOTFOUND;
    }
    if (m_ComponentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "get_FirstComponent",
                 "BV : AC : Component-Segment list is empty");
        return BV_NOTFOUND;
    }
    for (POSITION position = m_ComponentList.head(); position;) {
        TOL_COMPONENT_SEGMENT const* record = m_ComponentList.next(position);
        if (record->segmentName == segment) {
            component = record->componentName;
            // The position after the match is stored, so get_NextComponent continues past it.
            m_ComponentCursor = position;
            m_ComponentCursorSegment = segment;
            return BV_OK;
        }
    }
    return BV_NOTFOUND;
}

BVRESULT CBaseAssemblyContainerEngine::get_NextComponent(CMetaString& component)
{
    component = CMetaString();
    // Records of other segments are skipped, and each next() call advances the cursor, so the loop
    // ends when the list runs out. With (A, S1), (B, S2), (C, S1), First for S1 gives A, Next
    // gives C, and the next Next gives BV_NOTFOUND.
    while (m_ComponentCursor) {
        TOL_COMPONENT_SEGMENT const* record = m_ComponentList.next(m_ComponentCursor);
        if (record->segmentName == m_ComponentCursorSegment) {
            component = record->componentName;
            return BV_OK;
        }
    }
    return BV_NOTFOUND;
}

BVRESULT CBaseAssemblyContainerEngine::get_Segment(CMetaString const& component,
                                                   CMetaString& segment)
{
    // Returns BV_OK in every case. An empty list empties the output, but a component that is not
    // in a non-empty list leaves segment as the caller passed it.
    if (m_ComponentList.isEmpty()) {
        AC_TRACE(BV_TRACE_WARNING, "get_Segment", "BV : AC : Component-Segment list is empty");
        segment = CMetaString();
        return BV_OK;
    }
    for (POSITION position = m_ComponentList.head(); position;) {
        TOL_COMPONENT_SEGMENT const* record = m_ComponentList.next(position);
        if (record->componentName == component) {
            segment = record->segmentName;
            break;
        }
    }
    return BV_OK;
}

// Profile lookup and editing -------------------------------------------------

BVRESULT CBaseAssemblyContainerEngine::FindProfile(IXmlEntry* profilesSection,
                                                   CMetaString const& name,
                                                   CMetaString const& kind, IXmlEntry** profile)
{
    if (!profile)
        return BV_FAIL;
    *profile = nullptr;
    // An empty name or kind returns BV_NOTFOUND without searching, with *profile already null.
    if (name.isEmpty() || kind.isEmpty())
        return BV_NOTFOUND;
    XmlEntryRef found;
    BVRESULT const result = findChild(
        profilesSection, "Profile",
        [&](IXmlEntry* candidate) {
            return readText(candidate, "Name") == name && readText(candidate, "Kind") == kind;
        },
        found);
    if (!found)
        AC_TRACE(BV_TRACE_WARNING, "FindProfile", "BV : AC : Profile '%s' Kind '%s' not found",
                 name.charArray(), kind.charArray());
    *profile = found.release();
    return result;
}

BVRESULT CBaseAssemblyContainerEngine::FindProfileGroup(IXmlEntry* profile,
                                                        IXmlEntry* profilesSection,
                                                        CMetaString const& member,
                                                        IXmlEntry** group)
{
    if (!group)
        return BV_FAIL;
    *group = nullptr;
    XmlEntryRef current;
    // The search starts at the member's Group in the given profile. A Group whose Link is "None"
    // is the answer, and any other Link names the profile whose Group for the same member comes
    // next: Day's group links to Base, whose group has Link None, so Base's group is returned.
    BVRESULT result = namedChild(profile, "Group", member, current);
    if (result != BV_OK)
        return result;
    // A link always leads to the first profile of its name, so a name seen
    // twice means the chain has come back on itself: it ends without group.
    std::vector<CMetaString> followed;
    while (current) {
        CMetaString const link = readText(current.get(), "Link");
        if (link == "None") {
            *group = current.release();
            return BV_OK;
        }
        current.reset();
        // An empty Link ends the search with BV_NOTFOUND and no group.
        if (link.isEmpty())
            return BV_NOTFOUND;
        if (std::find(followed.begin(), followed.end(), link) != followed.end())
            return BV_OK;
        followed.push_back(link);
        XmlEntryRef linked;
        result = namedChild(profilesSection, "Profile", link, linked);
        if (result != BV_OK)
            return result;
        // Its result is not checked. If the linked profile has no Group for the member, current
        // stays empty and the loop ends with BV_OK and no group.
        namedChild(linked.get(), "Group", member, current);
    }
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::findProfileToEdit(IXmlEntry* root, CMetaString const& name,
                                                         CMetaString const& kind,
                                                         char const* function,
                                                         XmlEntryRef& profilesSection,
                                                         XmlEntryRef& profile)
{
    // Returns BV_OK with a null profile when the name exists but not with that kind, and an error
    // result when the section or the name is missing. Callers check both.
    BVRESULT result = firstChild(root, "ProfilesSection", profilesSection);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : <ProfilesSection> not found");
        return result;
    }
    XmlEntryRef named;
    result = namedChild(profilesSection.get(), "Profile", name, named);
    if (result != BV_OK) {
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : Profile '%s' not found", name.charArray());
        return result;
    }
    // Nothing before the first profile of that name can match both, so the
    // walk from the start finds what a walk from that profile on would.
    findChild(
        profilesSection.get(), "Profile",
        [&](IXmlEntry* candidate) {
            return readText(candidate, "Name") == name && readText(candidate, "Kind") == kind;
        },
        profile);
    if (!profile)
        AC_TRACE(BV_TRACE_ERROR, function, "BV : AC : Profile '%s' not found", name.charArray());
    // BV_OK even when no profile was found; only the trace tells the cases apart.
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::delete_Profile(IXmlEntry* root, CMetaString const& name,
                                                      CMetaString const& kind)
{
    XmlEntryRef profilesSection;
    XmlEntryRef profile;
    BVRESULT const result =
        findProfileToEdit(root, name, kind, "delete_Profile", profilesSection, profile);
    if (result != BV_OK || !profile)
        return result;
    // The profile is removed from the section the lookup found, which is its parent.
    return profilesSection->RemoveChild(profile.get());
}

BVRESULT CBaseAssemblyContainerEngine::clone_Profile(IXmlEntry* root, CMetaString const& name,
                                                     CMetaString const& kind,
                                                     CMetaString const& newName, IXmlEntry** copy)
{
    // Cleared first, so every early return leaves the caller holding null.
    if (copy)
        *copy = nullptr;
    XmlEntryRef profilesSection;
    XmlEntryRef profile;
    BVRESULT const result =
        findProfileToEdit(root, name, kind, "clone_Profile", profilesSection, profile);
    if (result != BV_OK || !profile)
        return result;
    XmlEntryRef duplicate;
    if (profile->Duplicate(duplicate.receive()) != BV_OK || !duplicate) {
        AC_TRACE(BV_TRACE_ERROR, "clone_Profile", "BV : AC : Faile dot copy Profile '%s' to '%s'",
                 name.charArray(), newName.charArray());
        // A failed copy is traced, yet BV_OK is returned; the caller sees it only as a null *copy.
        return BV_OK;
    }
    // Only the Name changes. Kind and groups stay those of the source, so the copy is found by
    // newName together with the source's kind.
    writeText(duplicate.get(), "Name", newName);
    if (copy)
        *copy = duplicate.release();
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::update_AccessFlags(IXmlEntry* element, int clearBits,
                                                          int setBits)
{
    // A null element ends the recursion; the result is BV_OK in every case.
    if (!element)
        return BV_OK;
    CMetaString const attribute("AccessFlags");
    forEachChild(element, "Group", [&](IXmlEntry* group) {
        forEachChild(group, "Property", [&](IXmlEntry* property) {
            int flags = 0;
            if (property->GetAttributeInt(attribute, &flags) == BV_OK)
                property->SetAttributeInt(attribute, (flags & ~clearBits) | setBits);
            return true;
        });
        // Nested groups are handled by recursion, so the depth follows how deeply the groups nest.
        update_AccessFlags(group, clearBits, setBits);
        return true;
    });
    return BV_OK;
}

// Dictionary -----------------------------------------------------------------

BVRESULT CBaseAssemblyContainerEngine::read_LocalizationPath(IXmlEntry* root, CMetaString& path)
{
    // Cleared first, so a missing section or attribute gives an empty path with BV_OK.
    path = CMetaString();
    XmlEntryRef section;
    if (firstChild(root, "LocalizationSection", section) == BV_OK)
        section->GetAttribute(CMetaString("Path"), path);
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::read_Translation(IXmlEntry* root, CMetaString const& section,
                                                       CMetaString const& name, CMetaString& text)
{
    XmlEntryRef dictionary;
    XmlEntryRef sectionElement;
    XmlEntryRef value;
    // Any missing step leaves text as the caller passed it and returns BV_OK.
    if (firstChild(root, "CustomDictionarySection", dictionary) != BV_OK ||
        namedChild(dictionary.get(), "Section", section, sectionElement) != BV_OK ||
        namedChild(sectionElement.get(), "Value", name, value) != BV_OK)
        return BV_OK;
    CMetaString const translated = readText(value.get(), "DisplayText");
    // An empty DisplayText also keeps the caller's text, so the argument acts as the fallback.
    if (!translated.isEmpty())
        text = translated;
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::write_Translation(IXmlEntry* root,
                                                        CMetaString const& section,
                                                        CMetaString const& name,
                                                        CMetaString const& text)
{
    XmlEntryRef dictionary;
    XmlEntryRef sectionElement;
    // Neither the dictionary section nor a Section is created, so nothing is written unless both
    // exist already; only a Value can be added.
    if (firstChild(root, "CustomDictionarySection", dictionary) != BV_OK ||
        namedChild(dictionary.get(), "Section", section, sectionElement) != BV_OK)
        return BV_OK;
    XmlEntryRef value;
    if (namedChild(sectionElement.get(), "Value", name, value) != BV_OK) {
        if (sectionElement->AppendChild(CMetaString("Value"), value.receive()) != BV_OK || !value)
            return BV_OK;
        // The new Value gets its Name, so later lookups by that name find it.
        writeText(value.get(), "Name", name);
    }
    writeText(value.get(), "DisplayText", text);
    return BV_OK;
}

// Reserved slots -------------------------------------------------------------

BVRESULT CBaseAssemblyContainerEngine::Reserved11()
{
    // Each reserved slot does nothing and returns BV_OK.
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::Reserved12()
{
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::Reserved13()
{
    return BV_OK;
}

BVRESULT CBaseAssemblyContainerEngine::Reserved14()
{
    return BV_OK;
}
