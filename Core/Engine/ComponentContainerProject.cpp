// How the component container reads an assembly out of the project
// document: its sections, members, wires, root members, the current
// profiles and each member's profile group.

#include <algorithm>
#include <vector>

#include "ComponentContainer.h"
#include "ComponentContainerPrivate.h"
#include "ModuleTable.h"
#include "bv/ITraceChannel.h"

using namespace component_container;
using project_xml::XmlEntryRef;
using project_xml::firstChild;
using project_xml::namedChild;

namespace {

// Moves entry on to its next sibling of the same tag (empty at the end).
BVRESULT nextSibling(XmlEntryRef& entry, char const* tag)
{
    XmlEntryRef next;
    // entry takes whatever next holds after the lookup. A lookup that reports BV_OK but yields
    // nothing is turned into BV_NOTFOUND, the same as the normal end of the siblings.
    BVRESULT const result = entry->GetNextSibling(tag, next.receive());
    entry = std::move(next);
    return result == BV_OK && !entry ? BV_NOTFOUND : result;
}

// A walk that ran to the end of its siblings ended normally.
BVRESULT walkResult(BVRESULT lastLookup)
{
    // BV_NOTFOUND from the last sibling lookup only means the siblings ran out, so it becomes
    // BV_OK; any other failure passes through.
    return lastLookup == BV_NOTFOUND ? BV_OK : lastLookup;
}

} // namespace

// A section that root lacks leaves its entry empty. selected is reset to kNoAssembly first, so a
// project without SelectedAssembly keeps that name.
void CComponentContainer::Sections::read(IXmlEntry* root)
{
    firstChild(root, "AssemblyContainerSection", acSection);
    firstChild(root, "AssemblySection", assemblySection);
    firstChild(root, "ComponentsSection", componentsSection);
    firstChild(root, "ProfilesSection", profilesSection);
    selected = kNoAssembly;
    XmlEntryRef selection;
    if (acSection && firstChild(acSection.get(), "SelectedAssembly", selection) == BV_OK)
        selection->GetAttribute("Name", selected);
}

BVRESULT CComponentContainer::Sections::findAssembly()
{
    // Depends on read having set selected and assemblySection.
    return namedChild(assemblySection.get(), "Assembly", selected, assembly);
}

// Appends one record per Member of the assembly's MemberList to list. Name, Branch and Reference
// come from the Member; BVCID, Module and Path come from the ComponentsSection Component named by
// Reference. Virtual children become the record's virtualList. Records are kept even when their
// Component is not found, and the module table is updated for the whole list at the end.
BVRESULT CComponentContainer::ListAssemblyMembers(MemberList& list, IXmlEntry* assembly,
                                                  IXmlEntry* componentsSection)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    static char const kFunction[] = "ListAssemblyMembers";
    XmlEntryRef memberList;
    XmlEntryRef member;
    BVRESULT result = firstChild(assembly, "MemberList", memberList);
    // A missing or empty MemberList only leaves a trace. The loop does not run, but the module
    // table is still updated for records the list already held.
    if (!memberList) {
        trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Assembly is EMPTY");
    } else {
        result = firstChild(memberList.get(), "Member", member);
        if (!member)
            trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Assembly is EMPTY");
    }
    while (member) {
        list.push_back(std::make_unique<TOL_ASSEMBLY_MEMBER>());
        TOL_ASSEMBLY_MEMBER& record = *list.back();
        // One text takes every read of the member, so that an absent
        // attribute repeats the one read before it.
        CMetaString text;
        member->GetAttribute("Name", text);
        record.Name = text;
        // DisplayText starts out equal to the Name.
        record.DisplayText = text;
        member->GetAttribute("Branch", text);
        record.Branch = text;
        // A Branch equal to the kNoAssembly text is traced, but the record is kept.
        if (text == kNoAssembly)
            trace(BV_TRACE_ERROR, __LINE__, kFunction,
                  "BV : CC : Undefined Branch name for component '%s'", record.Name.charArray());
        member->GetAttribute("Reference", text);
        record.Reference = text;

        XmlEntryRef component;
        namedChild(componentsSection, "Component", record.Reference, component);
        // Without a Component, or without its BVCID, the record keeps its BVCID, Module and Path
        // as newly made, and addMembersToModuleTable skips an empty BVCID.
        if (!component) {
            trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Reference for component '%s' not found",
                  record.Name.charArray());
        } else if (component->GetAttribute("BVCID", text) != BV_OK) {
            trace(BV_TRACE_ERROR, __LINE__, kFunction,
                  "BV : CC : BVCID for reference component '%s' not found", record.Reference.charArray());
        } else {
            record.BVCID = text;
            component->GetAttribute("Module", text);
            record.Module = text;
            component->GetAttribute("Path", text);
            record.Path = text;
        }

        XmlEntryRef virtualEntry;
        firstChild(member.get(), "Virtual", virtualEntry);
        // Virtual entries carry only Branch, Name and Reference. They get no BVCID and do not
        // reach the module table.
        while (virtualEntry) {
            auto sub = std::make_unique<TOL_ASSEMBLY_MEMBER>();
            virtualEntry->GetAttribute("Branch", text);
            sub->Branch = text;
            virtualEntry->GetAttribute("Name", text);
            sub->Name = text;
            sub->DisplayText = text;
            virtualEntry->GetAttribute("Reference", text);
            sub->Reference = text;
            record.virtualList.push_back(std::move(sub));
            nextSibling(virtualEntry, "Virtual");
        }
        // result keeps the last sibling lookup, which walkResult turns from end of list into
        // success.
        result = nextSibling(member, "Member");
    }
    addMembersToModuleTable(list);
    return walkResult(result);
}

// Registers each BVCID that m_ModuleTable does not know yet. For two members of one class, the
// first member's Module and Path are added and the second is skipped by find.
void CComponentContainer::addMembersToModuleTable(MemberList const& list)
{
    for (auto const& record : list) {
        // A member without class has nothing to load; its creation fails
        // all the same.
        if (record->BVCID.isEmpty() || m_ModuleTable->find(BVCID(record->BVCID)))
            continue;
        m_ModuleTable->addModule(record->BVCID, record->Module, record->Path);
    }
}

// Finds the Output or Input pin named pinName on the Component named by reference and reads its
// Index into index. An empty reference is reported the same way as a missing Component. On either
// failure index is not written. Traces carry the ListAssemblyWires name, the only caller.
BVRESULT CComponentContainer::resolvePinIndex(IXmlEntry* componentsSection, CMetaString const& member,
                                              CMetaString const& reference, bool output,
                                              CMetaString const& pinName, int* index)
{
    static char const kFunction[] = "ListAssemblyWires";
    XmlEntryRef component;
    if (!reference.isEmpty())
        namedChild(componentsSection, "Component", reference, component);
    if (!component) {
        trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Reference for component '%s' not found",
              member.charArray());
        return BV_NOTFOUND;
    }
    XmlEntryRef pin;
    namedChild(component.get(), output ? "Output" : "Input", pinName, pin);
    if (!pin) {
        trace(BV_TRACE_ERROR, __LINE__, kFunction,
              output ? "BV : CC : Output '%s' for component '%s' not found"
                     : "BV : CC : Input '%s' for component '%s' not found",
              pinName.charArray(), member.charArray());
        return BV_NOTFOUND;
    }
    return pin->GetAttributeInt("Index", index);
}

// Appends one wire per Wire entry of the assembly's ConnectionList. Source and Destination are
// member names, turned into references through list, so list must already hold the members. A pin
// that cannot be resolved leaves that index as the new record has it, and the wire is kept.
BVRESULT CComponentContainer::ListAssemblyWires(MemberList& list, WireList& wires, IXmlEntry* assembly,
                                                IXmlEntry* componentsSection)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    XmlEntryRef connections;
    BVRESULT result = firstChild(assembly, "ConnectionList", connections);
    // A missing ConnectionList returns the lookup's result as it is, without walkResult.
    if (!connections) {
        trace(BV_TRACE_WARNING, __LINE__, "ListAssemblyWires", "BV : CC : Connections list is EMPTY");
        return result;
    }
    // A list without wires is an assembly of unwired members.
    XmlEntryRef wire;
    result = firstChild(connections.get(), "Wire", wire);
    while (wire) {
        wires.push_back(std::make_unique<TOL_ASSEMBLY_WIRE>());
        TOL_ASSEMBLY_WIRE& record = *wires.back();
        CMetaString text;
        wire->GetAttribute("Source", text);
        record.Source = text;
        wire->GetAttribute("Out", text);
        record.outputName = text;
        resolvePinIndex(componentsSection, record.Source, FindReferenceComponent(list, record.Source),
                        true, record.outputName, &record.outputIndex);
        wire->GetAttribute("Destination", text);
        record.Destination = text;
        wire->GetAttribute("In", text);
        record.inputName = text;
        resolvePinIndex(componentsSection, record.Destination,
                        FindReferenceComponent(list, record.Destination), false, record.inputName,
                        &record.inputIndex);
        result = nextSibling(wire, "Wire");
    }
    return walkResult(result);
}

// Collects pointers into list for each name under RootMembers/Member. The pointers are owned by
// list. A name not in list is traced and left out. Without RootMembers, roots stays empty, and a
// plain BV_NOTFOUND lookup counts as success.
BVRESULT CComponentContainer::ListAssemblyRootMembers(std::vector<TOL_ASSEMBLY_MEMBER*>& roots,
                                                      MemberList& list, IXmlEntry* assembly)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    static char const kFunction[] = "ListAssemblyRootMembers";
    roots.clear();
    XmlEntryRef rootMembers;
    BVRESULT result = firstChild(assembly, "RootMembers", rootMembers);
    if (!rootMembers)
        return walkResult(result);
    XmlEntryRef member;
    result = firstChild(rootMembers.get(), "Member", member);
    while (member) {
        CMetaString name;
        member->GetAttribute("Name", name);
        // Checked once per root name, so an empty list is traced once for each name.
        if (list.empty())
            trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Component List is EMPTY");
        auto const found = std::find_if(list.begin(), list.end(),
                                        [&](auto const& record) { return record->Name == name; });
        if (found != list.end())
            roots.push_back(found->get());
        else
            trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Root memeber '%s' not found",
                  name.charArray());
        result = nextSibling(member, "Member");
    }
    return walkResult(result);
}

namespace {

// The Profile of ProfilesSection with both that name and that kind: the
// search starts at the first Profile of the name and goes on through the
// Profiles after it. The result is that of the first search, where a
// profile that is not there is no failure of the storage.
BVRESULT findProfile(IXmlEntry* profilesSection, CMetaString const& name, CMetaString const& kind,
                     XmlEntryRef& profile)
{
    XmlEntryRef candidate;
    // Profiles P (Kind a), Q, P (Kind b), searched for P and b: the walk starts at the first P,
    // whose kind fails, skips Q by name and returns the second P.
    BVRESULT const result = walkResult(namedChild(profilesSection, "Profile", name, candidate));
    while (candidate) {
        CMetaString candidateName;
        CMetaString candidateKind;
        candidate->GetAttribute("Name", candidateName);
        candidate->GetAttribute("Kind", candidateKind);
        if (candidateName == name && candidateKind == kind) {
            profile = std::move(candidate);
            return result;
        }
        nextSibling(candidate, "Profile");
    }
    profile.reset();
    return result;
}

} // namespace

// Rebuilds m_ProfileList from two sources. First come the Segments of the global SelectedProfile,
// then the non-Global Segments of the assembly's ProfileList. Each is resolved in ProfilesSection
// by name and kind. MemberProfileEntry takes the first profile holding a member, which is why this
// order matters. The result is that of the last findProfile, or BV_OK when none ran.
BVRESULT CComponentContainer::ListAssemblyProfileSegments(IXmlEntry* assembly, IXmlEntry* acSection,
                                                          IXmlEntry* profilesSection)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    static char const kFunction[] = "ListAssemblyProfileSegments";
    m_ProfileList.clear();
    BVRESULT result = BV_OK;

    // The global selection first: its profiles win over the assembly's own.
    if (acSection) {
        XmlEntryRef selectedProfile;
        firstChild(acSection, "SelectedProfile", selectedProfile);
        if (!selectedProfile)
            trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Selected Profile Section not found");
        XmlEntryRef segment;
        if (selectedProfile)
            firstChild(selectedProfile.get(), "Segment", segment);
        CMetaString kind;
        CMetaString name;
        // kind and name live across rounds, so a Segment missing one of them reuses the previous
        // Segment's value. Profiles not found here are dropped without a trace, unlike those of
        // the assembly.
        for (; segment; nextSibling(segment, "Segment")) {
            segment->GetAttribute("CurrentProfileKind", kind);
            segment->GetAttribute("CurrentProfileName", name);
            XmlEntryRef profile;
            result = findProfile(profilesSection, name, kind, profile);
            if (profile)
                m_ProfileList.push_back(std::move(profile));
        }
    } else {
        trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Assembly Container Section not found");
    }

    if (!assembly)
        return result;
    XmlEntryRef profileList;
    firstChild(assembly, "ProfileList", profileList);
    if (!profileList) {
        trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Assembly has no compatible profiles listed");
        return result;
    }
    CMetaString scope;
    CMetaString kind;
    CMetaString name;
    XmlEntryRef segment;
    for (firstChild(profileList.get(), "Segment", segment); segment; nextSibling(segment, "Segment")) {
        segment->GetAttribute("Scope", scope);
        // Global segments were already covered by the selection read above.
        if (scope == "Global")
            continue;
        segment->GetAttribute("CurrentProfileKind", kind);
        segment->GetAttribute("CurrentProfileName", name);
        XmlEntryRef profile;
        // A later failed search replaces the result of an earlier one.
        result = findProfile(profilesSection, name, kind, profile);
        if (profile)
            m_ProfileList.push_back(std::move(profile));
        else
            trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Current profile '%s' not found",
                  name.charArray());
    }
    return result;
}

namespace {

// The Group of a member in one profile after following its Links; empty
// when the chain ends without one (a missing Group or Profile, a Link
// without target, or a Link back to a profile already visited).
XmlEntryRef resolveGroup(IXmlEntry* profile, IXmlEntry* profilesSection, CMetaString const& member)
{
    // Profile P has Group m with Link Q, and Q's Group m has Link None: visited becomes [P, Q] and
    // Q's Group is returned. A Link from Q back to P would be found in visited and end the chain
    // empty.
    XmlEntryRef group;
    if (namedChild(profile, "Group", member, group) != BV_OK)
        return XmlEntryRef();
    std::vector<CMetaString> visited;
    CMetaString profileName;
    profile->GetAttribute("Name", profileName);
    visited.push_back(profileName);
    CMetaString link;  // kept from round to round: a Group without Link repeats the last
    while (group) {
        group->GetAttribute("Link", link);
        if (link == "None")
            return group;
        group.reset();
        if (std::find(visited.begin(), visited.end(), link) != visited.end())
            return XmlEntryRef();
        visited.push_back(link);
        XmlEntryRef linked;
        if (namedChild(profilesSection, "Profile", link, linked) != BV_OK)
            return XmlEntryRef();
        namedChild(linked.get(), "Group", member, group);
    }
    return XmlEntryRef();
}

} // namespace

// Asks each profile of m_ProfileList in order and returns the first Group that resolves, so
// profiles of the global selection win over the assembly's. The result is empty when none holds
// the member or when profilesSection is null.
XmlEntryRef CComponentContainer::MemberProfileEntry(IXmlEntry* profilesSection, CMetaString const& name)
{
    if (!profilesSection)
        return XmlEntryRef();
    for (XmlEntryRef const& profile : m_ProfileList) {
        XmlEntryRef group = resolveGroup(profile.get(), profilesSection, name);
        if (group)
            return group;
    }
    return XmlEntryRef();
}
