// Building the selected assembly, rebuilding it in place after a change of
// selection, letting its components store their values and taking it down.

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "ComponentContainer.h"
#include "ComponentContainerPrivate.h"
#include "ModuleTable.h"
#include "bv/EngineEvents.h"
#include "bv/ITraceChannel.h"

using namespace component_container;
using project_xml::XmlEntryRef;

namespace {

// The two commands every component hears right before it is taken down.
void sendTeardownCommands(IBaseComponent* component)
{
    __BV_CONTROL_COMMAND commands[2];
    commands[0].type = BV_CMD_TEARDOWN_BEGIN;
    commands[0].name = "All";
    commands[1].type = BV_CMD_TEARDOWN_END;
    commands[1].name = "All";
    // Both commands go in one Command call, and its answer is not looked at.
    component->Command(commands, 2);
}

} // namespace

BVRESULT CComponentContainer::Initialize(IXmlEntry* root)
{
    static char const kFunction[] = "Initialize";
    // The member mutex is held for the whole build, and m_RootInProgress holds the root without a
    // reference until the build ends.
    CMetaAutoMutex lock(&m_MemberMutex);
    m_RootInProgress = root;
    trace(BV_TRACE_DEBUG, __LINE__, kFunction, "BV : ComponentContainer::Initialize()");

    Sections sections;
    if (root) {
        sections.read(root);
        // BUILD_BEGIN is raised once a root is read, even when the assembly is then not found.
        raiseEvent(BV_EVENT_BUILD_BEGIN, sections.selected);
        // Members and profiles are listed only when the member sections exist and the assembly is
        // found; otherwise the member list stays as it was.
        if (sections.haveMemberSections() && sections.findAssembly() == BV_OK) {
            ListAssemblyMembers(m_MemberList, sections.assembly.get(), sections.componentsSection.get());
            ListAssemblyProfileSegments(sections.assembly.get(), sections.acSection.get(),
                                        sections.profilesSection.get());
        }
    }

    // Components may insert shell records at the head while this walk runs;
    // those are initialised as they are made.
    for (auto it = m_MemberList.begin(); it != m_MemberList.end(); ++it)
        createMember(**it, sections);

    // Wires and root members are resolved against records that already have components, so this
    // comes after the creation walk; the assembly entry is let go once they are read.
    if (sections.assembly) {
        ListAssemblyWires(m_MemberList, m_WireList, sections.assembly.get(),
                          sections.componentsSection.get());
        ListAssemblyRootMembers(m_RootMemberList, m_MemberList, sections.assembly.get());
        sections.assembly.reset();
    }
    // Without an assembly the wire list is not filled here, so this connects only wires already
    // listed.
    connectWires(m_MemberList, m_WireList, kFunction, true);

    // BUILD_END is raised even for a null root, which raised no BUILD_BEGIN.
    raiseEvent(BV_EVENT_BUILD_END, sections.selected);
    m_RootInProgress = nullptr;
    return BV_OK;
}

void CComponentContainer::createMember(TOL_ASSEMBLY_MEMBER& member, Sections const& sections)
{
    static char const kFunction[] = "Initialize";
    // A record that already has an object, such as a shell record, keeps it; only the trace notes
    // it.
    if (member.object)
        trace(BV_TRACE_INFO, __LINE__, kFunction, "BV : CC : createComponentInstance() already exist : '%s'",
              member.Name.charArray());
    else
        createComponentInstance(*m_ModuleTable, BVCID(member.BVCID), BVIID_IQueryInterface,
                                reinterpret_cast<void**>(member.object.receive()));
    // A failed creation leaves the record without an object; later steps skip it.
    if (!member.object) {
        trace(BV_TRACE_WARNING, __LINE__, kFunction, "BV : CC : createComponentInstance failed on '%s'",
              member.Name.charArray());
        return;
    }
    if (!member.component) {
        BVRESULT const result = member.object->QueryInterface(
            BVIID_IBaseComponent, reinterpret_cast<void**>(member.component.receive()));
        // A failed query is reset, so the record never keeps a component pointer it was not given.
        if (result != BV_OK || !member.component) {
            member.component.reset();
            trace(BV_TRACE_ERROR, __LINE__, kFunction,
                  "BV : CC : QueryInterface(IID_IBaseComponent, ...) failed");
            return;
        }
    }
    IBaseComponent* const component = member.component.get();
    component->put_Name(member.Name);
    component->put_ReferenceName(member.Reference);
    // The first display text is the member's name; rebuildMember uses the record's DisplayText
    // instead.
    component->put_DisplayText(member.Name);
    component->put_Owner(identity());
    component->put_Branch(member.Branch);
    // The profile entry may be null when the member has no profile; Initialize gets it either way.
    XmlEntryRef entry = MemberProfileEntry(sections.profilesSection.get(), member.Name);
    component->Initialize(entry.get());
}

void CComponentContainer::connectWires(MemberList& list, WireList const& wires, char const* function,
                                       bool withArguments)
{
    for (auto const& wire : wires) {
        IBaseComponent* const producer = FindIBaseComponentByName(list, wire->Source);
        IBaseComponent* const consumer = FindIBaseComponentByName(list, wire->Destination);
        // A wire whose ends are not both found is skipped without a trace.
        if (!producer || !consumer)
            continue;
        // Wires may close loops (the board's clock corrections come back to
        // it); a packet that circles is stopped where it is delivered.
        if (withArguments) {
            // An index of 0 means the pin was never resolved; the wire is traced but still
            // connected.
            if (wire->inputIndex == 0)
                trace(BV_TRACE_WARNING, __LINE__, function,
                      "BV : CC : Input index should not be 0: %s (%d) to %s (%d)",
                      wire->Source.charArray(), wire->outputIndex, wire->Destination.charArray(),
                      wire->inputIndex);
            if (wire->outputIndex == 0)
                trace(BV_TRACE_WARNING, __LINE__, function,
                      "BV : CC : Output index should not be 0: %s (%d) to %s (%d)",
                      wire->Source.charArray(), wire->outputIndex, wire->Destination.charArray(),
                      wire->inputIndex);
        } else {
            if (wire->inputIndex == 0)
                trace(BV_TRACE_WARNING, __LINE__, function, "BV : CC : Input index should not be 0");
            if (wire->outputIndex == 0)
                trace(BV_TRACE_WARNING, __LINE__, function, "BV : CC : Output index should not be 0");
        }
        // Connect takes non-const names, so copies keep the wire record from being changed.
        CMetaString outputName = wire->outputName;
        CMetaString inputName = wire->inputName;
        producer->Connect(wire->outputIndex, outputName, consumer, wire->inputIndex, inputName);
    }
}

BVRESULT CComponentContainer::ReInitialize(IXmlEntry* root)
{
    static char const kFunction[] = "ReInitialize";
    CMetaAutoMutex lock(&m_MemberMutex);
    m_RootInProgress = root;
    trace(BV_TRACE_DEBUG, __LINE__, kFunction, "BV : ComponentContainer::ReInitialize()");
    m_ReInitializing = 1;
    // A null root changes nothing: only BUILD_END is raised, with no BUILD_BEGIN before it.
    if (!root) {
        m_ReInitializing = 0;
        raiseEvent(BV_EVENT_BUILD_END, CMetaString(kNoAssembly));
        m_RootInProgress = nullptr;
        return BV_OK;
    }

    Sections sections;
    sections.read(root);
    raiseEvent(BV_EVENT_BUILD_BEGIN, sections.selected);
    if (sections.haveMemberSections() && sections.findAssembly() == BV_OK) {
        // The new members go to a separate list so that the old records stay available to match
        // against.
        ListAssemblyMembers(m_NewMemberList, sections.assembly.get(), sections.componentsSection.get());
        ListAssemblyProfileSegments(sections.assembly.get(), sections.acSection.get(),
                                    sections.profilesSection.get());
    }

    // Wires are undone first, while their old components can still be found in m_MemberList; after
    // dropChangedMembers some would no longer be found and would stay connected.
    disconnectWires();
    dropChangedMembers();
    // Each new record takes over the matching old component or has a fresh one made.
    for (auto it = m_NewMemberList.begin(); it != m_NewMemberList.end(); ++it)
        rebuildMember(**it, sections);

    WireList freshWires;
    if (sections.assembly) {
        ListAssemblyWires(m_NewMemberList, freshWires, sections.assembly.get(),
                          sections.componentsSection.get());
        // Root members are now pointers into the new records, which the splice below moves into
        // m_MemberList.
        ListAssemblyRootMembers(m_RootMemberList, m_NewMemberList, sections.assembly.get());
        sections.assembly.reset();
    }

    // What no new member took over goes, last first.
    while (!m_MemberList.empty()) {
        std::unique_ptr<TOL_ASSEMBLY_MEMBER> record = unlinkMember(m_MemberList, std::prev(m_MemberList.end()));
        // These go without teardown commands and without a profile entry, unlike the members
        // dropChangedMembers took down.
        releaseMember(*record, nullptr, false);
    }

    // New wires are connected only after the leftover old components are gone.
    connectWires(m_NewMemberList, freshWires, kFunction, false);
    // m_MemberList is empty at this point, so after the splice it holds exactly the new records.
    m_MemberList.splice(m_MemberList.end(), m_NewMemberList);
    m_WireList = std::move(freshWires);

    m_ReInitializing = 0;
    raiseEvent(BV_EVENT_BUILD_END, sections.selected);
    m_RootInProgress = nullptr;
    // Stops kept while members were being taken down are carried out here, after the rebuild, with
    // the member mutex still held.
    runDeferred();
    return BV_OK;
}

void CComponentContainer::disconnectWires()
{
    for (auto const& wire : m_WireList) {
        IBaseComponent* const producer = FindIBaseComponentByName(m_MemberList, wire->Source);
        IBaseComponent* const consumer = FindIBaseComponentByName(m_MemberList, wire->Destination);
        if (producer && consumer)
            producer->Disconnect(wire->outputIndex, consumer, wire->inputIndex);
    }
    // The list is cleared even for wires whose ends were not found.
    m_WireList.clear();
}

void CComponentContainer::dropChangedMembers()
{
    // A record is kept when any new record matches it; for example, an old member on branch "A" is
    // not matched by a new one on "A/B", so it is taken down and rebuilt.
    auto const kept = [this](auto const& record) {
        return std::any_of(m_NewMemberList.begin(), m_NewMemberList.end(),
                           [&](auto const& fresh) { return fresh->isSameMember(*record); });
    };
    // Each round takes the first record that is not kept: a host taken down
    // removes its shells from the list while the walk runs.
    for (;;) {
        auto const it = std::find_if_not(m_MemberList.begin(), m_MemberList.end(), kept);
        if (it == m_MemberList.end())
            break;
        if ((*it)->shell) {
            // Shells belong to their hosts, which take them down themselves.
            m_NewMemberList.splice(m_NewMemberList.end(), m_MemberList, it);
            continue;
        }
        // Unlinking before the release keeps the root member list from pointing at a record being
        // destroyed.
        std::unique_ptr<TOL_ASSEMBLY_MEMBER> taken = unlinkMember(m_MemberList, it);
        releaseMember(*taken, nullptr, true);
    }
}

void CComponentContainer::rebuildMember(TOL_ASSEMBLY_MEMBER& member, Sections const& sections)
{
    // Only non-shell records without an object look for an old match; the first one that matches
    // gives up its references, and its emptied record is destroyed at the end of this block.
    if (!member.shell && !member.object) {
        auto const same = std::find_if(m_MemberList.begin(), m_MemberList.end(),
                                       [&](auto const& old) { return old->isSameMember(member); });
        if (same != m_MemberList.end()) {
            std::unique_ptr<TOL_ASSEMBLY_MEMBER> old = unlinkMember(m_MemberList, same);
            member.object = std::move(old->object);
            member.component = std::move(old->component);
            member.shell = old->shell;
            member.ownerName = old->ownerName;
        }
    }

    // A component that was taken over keeps its name and owner; it only gets the new branch and is
    // reinitialised. An object with no component gets nothing.
    if (member.object) {
        if (IBaseComponent* const component = member.component.get()) {
            component->put_Branch(member.Branch);
            XmlEntryRef entry = MemberProfileEntry(sections.profilesSection.get(), member.Name);
            component->ReInitialize(entry.get());
        }
        return;
    }

    createComponentInstance(*m_ModuleTable, BVCID(member.BVCID), BVIID_IQueryInterface,
                            reinterpret_cast<void**>(member.object.receive()));
    // Failures here are not traced; the record just stays incomplete.
    if (!member.object)
        return;
    if (member.object->QueryInterface(BVIID_IBaseComponent,
                                      reinterpret_cast<void**>(member.component.receive())) != BV_OK ||
        !member.component) {
        member.component.reset();
        return;
    }
    IBaseComponent* const component = member.component.get();
    component->put_Name(member.Name);
    component->put_ReferenceName(member.Reference);
    // Unlike createMember, the branch is set before the owner and the display text comes from the
    // record's DisplayText.
    component->put_DisplayText(member.DisplayText);
    component->put_Branch(member.Branch);
    component->put_Owner(identity());
    XmlEntryRef entry = MemberProfileEntry(sections.profilesSection.get(), member.Name);
    component->Initialize(entry.get());
}

std::unique_ptr<TOL_ASSEMBLY_MEMBER> CComponentContainer::unlinkMember(MemberList& list,
                                                                       MemberList::iterator position)
{
    // The record is moved out before erase, so it outlives its list node.
    std::unique_ptr<TOL_ASSEMBLY_MEMBER> record = std::move(*position);
    list.erase(position);
    // A root member that goes is no longer run.
    m_RootMemberList.erase(std::remove(m_RootMemberList.begin(), m_RootMemberList.end(), record.get()),
                           m_RootMemberList.end());
    return record;
}

// While it lives, run-control calls from other threads do not wait for the
// member mutex (see lockForRun).
class CComponentContainer::TakingDownMember
{
public:
    explicit TakingDownMember(CComponentContainer& container) : m_Container(container)
    {
        {
            std::lock_guard<std::mutex> hold(m_Container.m_DeferredLock);
            // The count allows nested takedowns; lockForRun reads it under the same lock.
            ++m_Container.m_TakingDown;
        }
        // The waiters are notified after the lock is released, so they can take it at once and see
        // the new count.
        m_Container.m_TakingDownBegins.notify_all();
    }
    ~TakingDownMember()
    {
        std::lock_guard<std::mutex> hold(m_Container.m_DeferredLock);
        // Nothing is notified when the count drops.
        --m_Container.m_TakingDown;
    }
    TakingDownMember(TakingDownMember const&) = delete;
    TakingDownMember& operator=(TakingDownMember const&) = delete;

private:
    CComponentContainer& m_Container;
};

unsigned int CComponentContainer::releaseMember(TOL_ASSEMBLY_MEMBER& member, IXmlEntry* entry,
                                                bool teardownCommands)
{
    TakingDownMember const takingDown(*this);
    // The component is uninitialised, its connections are dropped and its owner is cleared, in
    // that order, before its reference is let go.
    if (IBaseComponent* const component = member.component.get()) {
        if (teardownCommands)
            sendTeardownCommands(component);
        component->UnInitialize(entry);
        component->DisconnectAll();
        component->put_Owner(nullptr);
        member.component.reset();
    }
    // The component reference is dropped first, so the count the object's Release answers shows
    // only the holders outside this record; it is 0 when there was no object.
    IQueryInterface* const object = member.object.release();
    return object ? object->Release() : 0;
}

BVRESULT CComponentContainer::UnInitialize(IXmlEntry* root)
{
    static char const kFunction[] = "UnInitialize";
    CMetaAutoMutex lock(&m_MemberMutex);
    // Started branches are stopped before any member is taken down.
    stopStartedBranches();

    Sections sections;
    if (root) {
        sections.read(root);
        if (sections.haveMemberSections() && sections.findAssembly() == BV_OK)
            ListAssemblyProfileSegments(sections.assembly.get(), sections.acSection.get(),
                                        sections.profilesSection.get());
    }

    // Last first; shells stay for their hosts, whose teardown removes them
    // from the list while this walk runs, so each round looks afresh.
    for (;;) {
        auto const last = std::find_if(m_MemberList.rbegin(), m_MemberList.rend(),
                                       [](auto const& record) { return !record->shell; });
        // The loop ends when only shells remain; any left stay in the list for the destructor.
        if (last == m_MemberList.rend())
            break;
        TOL_ASSEMBLY_MEMBER* const record = last->get();
        XmlEntryRef entry = MemberProfileEntry(sections.profilesSection.get(), record->Name);
        CMetaString name;
        if (record->component) {
            record->component->get_Name(name);
            // The teardown commands are sent here, so releaseMember is told not to send them a
            // second time.
            sendTeardownCommands(record->component.get());
        }
        bool const hadObject = static_cast<bool>(record->object);
        unsigned int const remaining = releaseMember(*record, entry.get(), false);
        // A count left after the record's release means something else still holds the object; for
        // example, a remaining count of 1 traces an error.
        if (hadObject && remaining != 0)
            trace(BV_TRACE_ERROR, __LINE__, kFunction, "BV : CC : Reference counter ERROR. '%s', n = %d",
                  name.charArray(), static_cast<int>(remaining));
        // The record is looked up again by pointer, because the teardown may have changed the
        // list.
        auto const position = std::find_if(m_MemberList.begin(), m_MemberList.end(),
                                           [&](auto const& held) { return held.get() == record; });
        if (position != m_MemberList.end())
            unlinkMember(m_MemberList, position);
    }

    // Resetting the sections lets go of the entries they hold.
    sections = Sections();
    m_ProfileList.clear();
    m_WireList.clear();
    m_RootMemberList.clear();
    clearBranches();
    // With the branches cleared, no stop kept for later has anything left to act on.
    dropDeferred();
    trace(BV_TRACE_DEBUG, __LINE__, kFunction, "BV : ComponentContainer::UnInitialize()");
    return BV_OK;
}

BVRESULT CComponentContainer::StoreState(IXmlEntry* root)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    if (!root)
        return BV_OK;
    Sections sections;
    sections.read(root);
    bool store = true;
    // Without member sections the components always store. A found assembly stores only if its
    // profiles are listed; an assembly that is not found stores only when the lookup answered
    // BV_NOTFOUND.
    if (sections.haveMemberSections()) {
        BVRESULT const lookup = sections.findAssembly();
        if (sections.assembly)
            store = ListAssemblyProfileSegments(sections.assembly.get(), sections.acSection.get(),
                                                sections.profilesSection.get()) == BV_OK;
        else
            store = lookup == BV_NOTFOUND;  // an assembly that is gone keeps the profiles
    }
    if (!store || !sections.profilesSection)
        return BV_OK;
    // Each component writes its own Properties into the Group it is given.
    for (auto const& record : m_MemberList) {
        if (!record->component)
            continue;
        XmlEntryRef entry = MemberProfileEntry(sections.profilesSection.get(), record->Name);
        record->component->StoreState(entry.get());
    }
    return BV_OK;
}
