// Finding members by name, handing out their interfaces, enumerating the
// members and the members of a branch, and translating them.

#include <algorithm>
#include <iterator>

#include "ComponentContainer.h"
#include "ComponentContainerPrivate.h"
#include "bv/IAssemblyContainer.h"
#include "bv/ITraceChannel.h"

using namespace component_container;
using project_xml::XmlEntryRef;

namespace {

// True when one of the "/"-separated names of a Branch text is branch.
bool inBranch(CMetaString const& text, CMetaString const& branch)
{
    // Splits the text at each '/' from left to right and compares every piece. For text "A/B" and
    // branch "B": the slash is at 1, so the first piece is substring(0, 1) "A"; from becomes 2, no
    // slash follows, end is 3 and substring(2, 1) "B" matches. An empty text never enters the loop
    // and gives false.
    unsigned int const length = text.charCount();
    unsigned int from = 0;
    while (from < length) {
        int const slash = text.findChar('/', from);
        unsigned int const end = slash < 0 ? length : static_cast<unsigned int>(slash);
        if (text.substring(from, static_cast<int>(end - from)) == branch)
            return true;
        // Steps past the slash. After the last piece, from becomes length + 1, which ends the
        // loop, so a trailing '/' adds no empty piece.
        from = end + 1;
    }
    return false;
}

} // namespace

// Linear search by exact Name under the member mutex; when names repeat, the first record wins.
// The pointer stays owned by list and is only good while the record is in it.
TOL_ASSEMBLY_MEMBER* CComponentContainer::FindComponentByName(MemberList& list, CMetaString const& name)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    static char const kFunction[] = "FindComponentByName";
    // An empty list only adds a warning; the loop then finds nothing and the not-found warning
    // follows as well.
    if (list.empty())
        trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component list is EMPTY");
    for (auto const& record : list)
        if (record->Name == name)
            return record.get();
    trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component '%s' not found", name.charArray());
    return nullptr;
}

// Only the first record with the name is considered. If it has no component, later records of the
// same name are not tried, and null comes back after the not-found warning.
IBaseComponent* CComponentContainer::FindIBaseComponentByName(MemberList& list, CMetaString const& name)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    static char const kFunction[] = "FindIBaseComponentByName";
    if (list.empty())
        trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component list is EMPTY");
    for (auto const& record : list) {
        if (record->Name != name)
            continue;
        if (record->component)
            return record->component.get();
        break;
    }
    trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component '%s' not found", name.charArray());
    return nullptr;
}

// Gives the Reference of the first record with the name, or an empty text when there is none.
// ListAssemblyWires passes this on to resolvePinIndex, which reports an empty reference as a
// missing Component.
CMetaString CComponentContainer::FindReferenceComponent(MemberList& list, CMetaString const& name)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    static char const kFunction[] = "FindReferenceComponent";
    if (list.empty())
        trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component list is EMPTY");
    for (auto const& record : list)
        if (record->Name == name)
            return record->Reference;
    trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component '%s' not found", name.charArray());
    return CMetaString();
}

// Looks in the creator's virtualList for the entry whose Reference matches, writes that entry's
// Branch to branch and returns its Name. FindComponentByName takes the member mutex again on this
// thread while it is held here. When the creator or entry is missing, branch is left untouched and
// the reference itself comes back as the name.
CMetaString CComponentContainer::FindShellComponentName(MemberList& list, CMetaString const& creatorName,
                                                        CMetaString const& reference, CMetaString& branch)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    if (TOL_ASSEMBLY_MEMBER const* const creator = FindComponentByName(list, creatorName)) {
        for (auto const& sub : creator->virtualList) {
            if (sub->Reference == reference) {
                branch = sub->Branch;
                return sub->Name;
            }
        }
    }
    trace(BV_TRACE_WARNING, __LINE__, "FindShellComponentName",
          "BV : CC : ShellComponent with reference name '%s' not found", reference.charArray());
    return reference;
}

// Ownership of the found record passes to the caller through unlinkMember, and only the first
// record of that name is removed. Null means no record had the name, and nothing is traced then.
std::unique_ptr<TOL_ASSEMBLY_MEMBER> CComponentContainer::RemoveComponentByName(MemberList& list,
                                                                               CMetaString const& name)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    auto const found = std::find_if(list.begin(), list.end(),
                                    [&](auto const& record) { return record->Name == name; });
    if (found == list.end())
        return nullptr;
    trace(BV_TRACE_DEBUG, __LINE__, "RemoveComponentByName", "BV : CC : Component '%s' remove",
          name.charArray());
    return unlinkMember(list, found);
}

// Tries each record with the name, first in m_NewMemberList and then in m_MemberList, and returns
// at the first QueryInterface that succeeds. On failure the result is that of the last
// QueryInterface tried, or BV_NOINTERFACE when no named record had an object.
BVRESULT CComponentContainer::QueryComponentInterfaceByName(CMetaString const& name, __BVIID__ const& iid,
                                                            void** out)
{
    static char const kFunction[] = "QueryComponentInterfaceByName";
    // A null out is rejected before locking, and nothing is written.
    if (!out)
        return BV_FAIL;
    CMetaAutoMutex lock(&m_MemberMutex);
    *out = nullptr;
    BVRESULT result = BV_NOINTERFACE;
    // While a rebuild runs, the members being built come first.
    for (MemberList* list : {&m_NewMemberList, &m_MemberList}) {
        for (auto const& record : *list) {
            if (record->Name != name)
                continue;
            if (!record->object) {
                trace(BV_TRACE_ERROR, __LINE__, kFunction,
                      "BV : CC : Component list entry is NULL or pUnk == NULL");
                continue;
            }
            result = record->object->QueryInterface(iid, out);
            if (result == BV_OK)
                return BV_OK;
            *out = nullptr;
            trace(BV_TRACE_ERROR, __LINE__, kFunction,
                  "BV : CC : Component does not support IBaseComponent interface");
        }
    }
    trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component '%s' not found", name.charArray());
    return result;
}

// Same list order as QueryComponentInterfaceByName, but any record may answer. The first record in
// either list that yields iid wins, so a member being built shadows an older one offering the same
// interface.
BVRESULT CComponentContainer::QueryComponentInterface(__BVIID__ const& iid, void** out)
{
    static char const kFunction[] = "QueryComponentInterface";
    if (!out)
        return BV_FAIL;
    CMetaAutoMutex lock(&m_MemberMutex);
    *out = nullptr;
    BVRESULT result = BV_NOINTERFACE;
    for (MemberList* list : {&m_NewMemberList, &m_MemberList}) {
        for (auto const& record : *list) {
            if (!record->object) {
                trace(BV_TRACE_ERROR, __LINE__, kFunction,
                      "BV : CC : Component list entry is NULL or pUnk == NULL");
                continue;
            }
            result = record->object->QueryInterface(iid, out);
            if (result == BV_OK)
                return BV_OK;
            *out = nullptr;
            trace(BV_TRACE_INFO, __LINE__, kFunction, "BV : CC : Component does not support interface %d",
                  static_cast<int>(iid));
        }
    }
    return result;
}

BVRESULT CComponentContainer::get_SubComponentByName(CMetaString const& name, IBaseComponent** out)
{
    // Going through the name lookup means members of m_NewMemberList are found here too, while the
    // sub-component walk below reads m_MemberList only.
    return QueryComponentInterfaceByName(name, BVIID_IBaseComponent, reinterpret_cast<void**>(out));
}

// Turns the stored cursor pointer back into a position by searching m_MemberList. A null cursor,
// or a record no longer in the list, gives end(), which the walks treat as finished. Comparing
// record pointers lets a walk notice that its next record was removed.
MemberList::iterator CComponentContainer::memberAt(TOL_ASSEMBLY_MEMBER const* cursor)
{
    if (!cursor)
        return m_MemberList.end();
    return std::find_if(m_MemberList.begin(), m_MemberList.end(),
                        [&](auto const& record) { return record.get() == cursor; });
}

// Starts the walk. The cursor is set to the second record (null for a one-record list) before the
// head is queried, so get_NextSubComponent goes on from there whatever this call returns.
BVRESULT CComponentContainer::get_FirstSubComponent(IBaseComponent** out)
{
    static char const kFunction[] = "get_FirstSubComponent";
    if (!out)
        return BV_FAIL;
    CMetaAutoMutex lock(&m_MemberMutex);
    *out = nullptr;
    if (m_MemberList.empty()) {
        m_SubComponentCursor = nullptr;
        trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : Component list is EMPTY");
        return BV_NOINTERFACE;
    }
    auto const head = m_MemberList.begin();
    auto const next = std::next(head);
    m_SubComponentCursor = next == m_MemberList.end() ? nullptr : next->get();
    TOL_ASSEMBLY_MEMBER const& record = **head;
    // A head without object still counts as a step: BV_OK with *out null, and the cursor has
    // already moved on.
    if (!record.object) {
        trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Component list entry, pUnk == NULL");
        return BV_OK;
    }
    BVRESULT const result = record.object->QueryInterface(BVIID_IBaseComponent, reinterpret_cast<void**>(out));
    if (result == BV_OK)
        return BV_OK;
    *out = nullptr;
    trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Component does not support IBaseComponent interface");
    return result;
}

// Returns the record at the cursor and moves the cursor one on. For list A, B:
// get_FirstSubComponent gives A with the cursor at B; this gives B with the cursor null; a further
// call finds end() and returns BV_NOTFOUND.
BVRESULT CComponentContainer::get_NextSubComponent(IBaseComponent** out)
{
    static char const kFunction[] = "get_NextSubComponent";
    if (!out)
        return BV_FAIL;
    CMetaAutoMutex lock(&m_MemberMutex);
    *out = nullptr;
    auto const at = memberAt(m_SubComponentCursor);
    if (at == m_MemberList.end()) {
        m_SubComponentCursor = nullptr;
        return BV_NOTFOUND;
    }
    auto const next = std::next(at);
    m_SubComponentCursor = next == m_MemberList.end() ? nullptr : next->get();
    TOL_ASSEMBLY_MEMBER const& record = **at;
    // A record without object gives BV_OK with *out null, as in get_FirstSubComponent.
    if (!record.object) {
        trace(BV_TRACE_ERROR, __LINE__, kFunction,
              "BV : CC : Branch {%s} Module {%s} Component list entry, pUnk == NULL",
              record.Branch.charArray(), record.Module.charArray());
        return BV_OK;
    }
    if (record.object->QueryInterface(BVIID_IBaseComponent, reinterpret_cast<void**>(out)) == BV_OK)
        return BV_OK;
    *out = nullptr;
    trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Component does not support IBaseComponent interface");
    // BV_NOTFOUND here does not end the walk: the cursor has already advanced, so the next call
    // goes on with the record after this one.
    return BV_NOTFOUND;
}

// The branch must be known to findBranch. The branch-stat mutex is released before the member
// mutex is taken, so this method never holds both at once. The cursor is then set to the first
// member, and get_NextComponentOfBranch, which locks the member mutex again, does the search.
BVRESULT CComponentContainer::get_FirstComponentOfBranch(CMetaString const& branch, CMetaString& name)
{
    if (branch.isEmpty())
        return BV_FAIL;
    {
        CMetaAutoMutex lock(&m_BranchStatMutex);
        if (!findBranch(branch))
            return BV_FAIL;
    }
    CMetaAutoMutex lock(&m_MemberMutex);
    m_BranchMemberCursor = m_MemberList.empty() ? nullptr : m_MemberList.front().get();
    return get_NextComponentOfBranch(branch, name);
}

BVRESULT CComponentContainer::get_NextComponentOfBranch(CMetaString const& branch, CMetaString& name)
{
    if (branch.isEmpty())
        return BV_FAIL;
    // Components walk the list from their own threads while the engine may
    // change it: the walk holds the member mutex.
    CMetaAutoMutex lock(&m_MemberMutex);
    // The cursor moves past each record before it is tested. Members X "A", Y "B", Z "A/B" with
    // branch "B": the first call skips X and returns Y with the cursor at Z; the next returns Z
    // with the cursor null; the one after fails at once.
    for (auto it = memberAt(m_BranchMemberCursor); it != m_MemberList.end(); ++it) {
        auto const next = std::next(it);
        m_BranchMemberCursor = next == m_MemberList.end() ? nullptr : next->get();
        if (inBranch((*it)->Branch, branch)) {
            name = (*it)->Name;
            return BV_OK;
        }
    }
    // No later member matched, so the cursor is cleared and further calls fail until
    // get_FirstComponentOfBranch starts again.
    m_BranchMemberCursor = nullptr;
    return BV_FAIL;
}

// Finds LocalizationSection, then AssemblySection, then the Assembly named after the owner's
// assembly below dictionaryRoot. It then hands each member's Member entry to that member's
// component through IBaseTranslate. No owner, no root, or an owner without IAssemblyContainer
// gives BV_OK without any work.
BVRESULT CComponentContainer::Translate(IXmlEntry* dictionaryRoot)
{
    if (!m_Owner || !dictionaryRoot)
        return BV_OK;
    void* view = nullptr;
    if (m_Owner->QueryInterface(BVIID_IAssemblyContainer, &view) != BV_OK || !view)
        return BV_OK;
    CMetaString assemblyName;
    {
        // The holder releases the container at the end of this block, right after the name is
        // read.
        CRefHolder<IAssemblyContainer> assemblyContainer(static_cast<IAssemblyContainer*>(view));
        assemblyContainer->get_Assembly(assemblyName);
    }

    XmlEntryRef localization;
    // A missing section ends the call with that lookup's result as it stands.
    BVRESULT result = dictionaryRoot->GetFirstChild("LocalizationSection", localization.receive());
    if (!localization)
        return result;
    XmlEntryRef assemblies;
    result = localization->GetFirstChild("AssemblySection", assemblies.receive());
    if (!assemblies)
        return result;
    XmlEntryRef assembly;
    result = assemblies->FindChildByName("Assembly", assemblyName, assembly.receive());
    if (!assembly)
        return result;

    CMetaAutoMutex lock(&m_MemberMutex);
    // MemberList is looked up again for each record. The returned result is that of the last
    // lookup made; the Translate calls do not affect it.
    for (auto const& record : m_MemberList) {
        XmlEntryRef memberList;
        result = assembly->GetFirstChild("MemberList", memberList.receive());
        if (!memberList)
            continue;
        XmlEntryRef member;
        result = memberList->FindChildByName("Member", record->Name, member.receive());
        if (!member || !record->component)
            continue;
        void* translate = nullptr;
        // Components without IBaseTranslate are passed over without a trace.
        if (record->component->QueryInterface(BVIID_IBaseTranslate, &translate) == BV_OK && translate) {
            CRefHolder<IBaseTranslate> translator(static_cast<IBaseTranslate*>(translate));
            translator->Translate(member.get());
        }
    }
    return result;
}
