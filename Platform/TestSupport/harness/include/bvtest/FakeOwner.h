/*
 * Stands in for a component container: tests hand components over with addMember, which takes a
 * reference and sets name, owner and branch, and clear takes them all down again. Run control
 * (Start, Pause, Resume, Stop) and name lookups work on m_Members under m_MemberLock, while branch
 * reports from IBranchStat only update counts and a report list under the separate m_StatLock.
 * Shells made by CreateShellComponent join the same member list, at its front. The reference count
 * starts at 1 and Release never deletes, so the object's lifetime is that of its scope, and
 * references() shows what members still hold.
 */
#pragma once

// A small stand-in for the component container that owns components: it
// keeps members and root members, runs branches through the root members
// under a recursive member lock (as the engine's container does), lists the
// members of a branch, keeps branch statistics, takes events and makes shell
// components, and records what the components tell it.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BaseComponentImpl.h"
#include "bv/RefHolder.h"
#include "IxParameter.h"
#include "MetaMutex.h"
#include "MetaString.h"
#include "ShellComponentImpl.h"
#include "bv/IBranchStat.h"
#include "bv/IComponentContainer.h"
#include "bv/IEventHub.h"
#include "bv/IShellComponent.h"
#include "bvtest/RecordingOwner.h"

class FakeOwner : public IComponentContainer, public IBranchStat, public bvtest::RecordingEventSink
{
public:
    // members moves with add and remove reports, running with run and stop, paused with pause,
    // resume and stop.
    struct BranchCounts
    {
        int members = 0;
        int running = 0;
        int paused = 0;
    };

    FakeOwner() = default;
    ~FakeOwner() override { clear(); }

    // Makes the component a member; the component container gives the owner
    // first and the branch second, a shell gets them the other way round.
    void addMember(IBaseComponent* component, char const* name, char const* branch, bool root,
                   bool ownerFirst = true)
    {
        // The list's own reference, dropped by the Release in clear.
        component->AddRef();
        component->put_Name(name);
        if (ownerFirst) {
            component->put_Owner(static_cast<IComponentContainer*>(this));
            component->put_Branch(branch);
        } else {
            component->put_Branch(branch);
            component->put_Owner(static_cast<IComponentContainer*>(this));
        }
        // The setters above run before the lock; it is taken only to add the member.
        CMetaAutoMutex lock(&m_MemberLock);
        m_Members.push_back({name, branch, component, false});
        // A root gets no extra reference; it shares the member's.
        if (root)
            m_Roots.push_back(component);
    }

    // Takes every member down as the container's teardown does.
    void clear()
    {
        // The list is emptied under the lock and the members are taken down outside it, so a
        // member calling back during UnInitialize finds no members; eachRoot then answers BV_FAIL,
        // which is what a sink's teardown call reports.
        std::vector<Member> members;
        {
            CMetaAutoMutex lock(&m_MemberLock);
            members.swap(m_Members);
            m_Roots.clear();
        }
        // Reverse order takes the last added member down first; shells, inserted at the front, go
        // last.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            it->component->UnInitialize(nullptr);
            it->component->DisconnectAll();
            it->component->put_Owner(nullptr);
            it->component->Release();
        }
    }

    // The project's name for a shell of a reference name.
    void nameShell(char const* reference, char const* name) { m_ShellNames[reference] = name; }
    // The profile entry a member of that name is initialised with.
    void setProfile(char const* name, IXmlEntry* entry) { m_Profiles[name] = entry; }

    // The engine's way to parameters: by member name and parameter name.
    BVRESULT getParameter(char const* component, char const* parameter, int* value)
    {
        CRefHolder<IxParameter> found;
        BVRESULT result = findParameter(component, parameter, found);
        // A failed lookup returns its own code; found is only read on BV_OK.
        return result != BV_OK ? result : found->get_Value(value);
    }
    BVRESULT putParameter(char const* component, char const* parameter, int value)
    {
        CRefHolder<IBaseParameter> list;
        CRefHolder<IxParameter> found;
        BVRESULT result = findParameter(component, parameter, found, &list);
        if (result != BV_OK)
            return result;
        // The value is set on the parameter object and then handed back to the component through
        // put_Parameter, whose result is returned.
        found->put_Value(value);
        return list->put_Parameter(found.get());
    }

    BranchCounts counts(char const* branch)
    {
        std::lock_guard<std::mutex> lock(m_StatLock);
        // operator[] inserts zero counts for an unknown branch, so asking makes that branch known
        // to get_FirstComponentOfBranch and get_BranchState.
        return m_Branches[branch];
    }
    // The branch reports in order, as "run A", "pause A", ...
    std::vector<std::string> reports()
    {
        std::lock_guard<std::mutex> lock(m_StatLock);
        return m_Reports;
    }
    // 1 is the owner's own count, so 1 means no other holder is left.
    unsigned int references() const { return m_RefCount.load(); }
    std::vector<std::string> shells()
    {
        CMetaAutoMutex lock(&m_MemberLock);
        std::vector<std::string> names;
        for (Member const& member : m_Members)
            if (member.shell)
                names.push_back(member.name);
        return names;
    }

    // IQueryInterface
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override
    {
        if (!out)
            return BV_FAIL;
        *out = nullptr;
        switch (iid) {
        case BVIID_IQueryInterface:
        case BVIID_IBaseComponent:
        // These three interfaces answer with the same pointer.
        case BVIID_IComponentContainer:
            *out = static_cast<IComponentContainer*>(this);
            break;
        case BVIID_IBranchStat:
            *out = static_cast<IBranchStat*>(this);
            break;
        case BVIID_IEventSink:
            *out = static_cast<IEventSink*>(this);
            break;
        default:
            return BV_NOINTERFACE;
        }
        // Each successful query adds a reference the caller must Release.
        AddRef();
        return BV_OK;
    }
    unsigned int AddRef() override { return ++m_RefCount; }
    // Release only counts down; the object is never deleted through it.
    unsigned int Release() override { return --m_RefCount; }

    // Run control through the root members, unfiltered.
    BVRESULT Start(unsigned long long time, CMetaString const& branch) override
    {
        return eachRoot([&](IBaseComponent* c) { return c->Start(time, branch); });
    }
    BVRESULT Pause(unsigned long long time, CMetaString const& branch) override
    {
        return eachRoot([&](IBaseComponent* c) { return c->Pause(time, branch); });
    }
    BVRESULT Resume(unsigned long long time, CMetaString const& branch) override
    {
        return eachRoot([&](IBaseComponent* c) { return c->Resume(time, branch); });
    }
    BVRESULT Stop(unsigned long long time, CMetaString const& branch) override
    {
        return eachRoot([&](IBaseComponent* c) { return c->Stop(time, branch); });
    }

    // Members of a branch, as the container lists them: only for a branch
    // some member registered, and matching whole "/"-separated names.
    BVRESULT get_FirstComponentOfBranch(CMetaString const& branch, CMetaString& name) override
    {
        {
            std::lock_guard<std::mutex> lock(m_StatLock);
            // A branch is known only once AddBranchMember (or counts) created its entry.
            if (m_Branches.find(branch.charArray()) == m_Branches.end())
                return BV_FAIL;
        }
        // One cursor serves every branch, so a new First restarts any listing in progress.
        m_BranchCursor = 0;
        return get_NextComponentOfBranch(branch, name);
    }
    BVRESULT get_NextComponentOfBranch(CMetaString const& branch, CMetaString& name) override
    {
        CMetaAutoMutex lock(&m_MemberLock);
        while (m_BranchCursor < m_Members.size()) {
            Member const& member = m_Members[m_BranchCursor++];
            if (inBranch(member.branch, branch.charArray())) {
                name = member.name.c_str();
                return BV_OK;
            }
        }
        return BV_FAIL;
    }
    BVRESULT get_SubComponentByName(CMetaString const& name, IBaseComponent** out) override
    {
        return QueryComponentInterfaceByName(name, BVIID_IBaseComponent,
                                             reinterpret_cast<void**>(out));
    }
    BVRESULT QueryComponentInterfaceByName(CMetaString const& name, __BVIID__ const& iid,
                                           void** out) override
    {
        if (!out)
            return BV_FAIL;
        *out = nullptr;
        CMetaAutoMutex lock(&m_MemberLock);
        // The first member with that name wins; shells sit at the front, so a shell shadows a
        // same-named member.
        for (Member const& member : m_Members)
            if (member.name == name.charArray())
                return member.component->QueryInterface(iid, out);
        // An unknown name gives BV_NOINTERFACE; a known one gives the member's own answer for the
        // interface.
        return BV_NOINTERFACE;
    }

    // IBranchStat: counts as the container keeps them; reports recorded.
    BVRESULT AddBranchMember(CMetaString const& branch) override
    {
        // Only an add creates a branch entry; other reports for an unknown branch are recorded but
        // change no counts.
        return count("add", branch, [](BranchCounts& c) { ++c.members; }, true);
    }
    BVRESULT RemoveBranchMember(CMetaString const& branch) override
    {
        // Clamped, so a remove without a matching add leaves 0.
        return count("remove", branch, [](BranchCounts& c) { c.members = std::max(0, c.members - 1); });
    }
    BVRESULT get_BranchState(CMetaString const& branch, int* state) override
    {
        std::lock_guard<std::mutex> lock(m_StatLock);
        auto const found = m_Branches.find(branch.charArray());
        // With 2 members and 2 running, 1 paused gives PAUSED and 0 paused gives RUNNING; 1
        // running of 2 gives PARTIAL; 0 running gives STOPPED whatever paused says.
        BranchCounts const c = found == m_Branches.end() ? BranchCounts{} : found->second;
        *state = found == m_Branches.end() ? BV_BRANCH_UNKNOWN
                 : c.running == 0          ? BV_BRANCH_STOPPED
                 : c.running == c.members  ? (c.paused ? BV_BRANCH_PAUSED : BV_BRANCH_RUNNING)
                                           : BV_BRANCH_PARTIAL;
        return BV_OK;
    }
    BVRESULT put_BranchRun(CMetaString const& branch) override
    {
        return count("run", branch, [](BranchCounts& c) { ++c.running; });
    }
    BVRESULT put_BranchPause(CMetaString const& branch) override
    {
        return count("pause", branch, [](BranchCounts& c) { ++c.paused; });
    }
    BVRESULT put_BranchResume(CMetaString const& branch) override
    {
        return count("resume", branch, [](BranchCounts& c) { --c.paused; });
    }
    BVRESULT put_BranchStop(CMetaString const& branch) override
    {
        return count("stop", branch, [](BranchCounts& c) {
            --c.running;
            // A stop clears the pause count of the whole branch.
            c.paused = 0;
        });
    }

    // Shells, as the container makes and takes them down.
    BVRESULT CreateShellComponent(IBaseComponent* component, CMetaString const& referenceName,
                                  IIoObjectParameter* object) override
    {
        auto const mapped = m_ShellNames.find(referenceName.charArray());
        // A name set with nameShell replaces the reference name; without one the shell is named by
        // its reference name.
        std::string const name =
            mapped == m_ShellNames.end() ? referenceName.charArray() : mapped->second;
        CMetaString creator;
        component->get_Name(creator);
        CRefHolder<IShellComponentImpl> shell = makeRef<IShellComponentImpl>();
        shell->put_Name(name.c_str());
        // Shells sit in branch "None", so a listing matches them only for that branch.
        shell->put_Branch("None");
        shell->put_Owner(static_cast<IComponentContainer*>(this));
        shell->put_ReferenceName(referenceName);
        // The object is bound before Initialize, so the shell already has it when its profile is
        // read.
        bind(shell.get(), object, true);
        auto const profile = m_Profiles.find(name);
        // The profile is looked up by the shell's final name, and the shell gets null without one.
        shell->Initialize(profile == m_Profiles.end() ? nullptr : profile->second);
        IBaseComponent* member = shell.get();
        // The list's reference, on top of the holder's, which goes when this function returns.
        member->AddRef();
        CMetaAutoMutex lock(&m_MemberLock);
        // At the front, so with no roots eachRoot would drive this shell.
        m_Members.insert(m_Members.begin(), {name, "None", member, true});
        return BV_OK;
    }
    BVRESULT DestroyShellComponent(CMetaString const& name, IIoObjectParameter* object) override
    {
        // Found under the lock, then unbound and released outside it; the shell gets no
        // UnInitialize here.
        Member found;
        {
            CMetaAutoMutex lock(&m_MemberLock);
            auto const it = std::find_if(m_Members.begin(), m_Members.end(),
                                         [&](Member const& m) { return m.shell && m.name == name.charArray(); });
            if (it == m_Members.end())
                return BV_FAIL;
            found = *it;
            m_Members.erase(it);
        }
        bind(found.component, object, false);
        found.component->put_Owner(nullptr);
        found.component->Release();
        return BV_OK;
    }

    // The rest of the component interface is not used by members.
    BVRESULT get_Name(CMetaString& name) override { name = "Fake Owner"; return BV_OK; }
    BVRESULT put_Name(CMetaString const&) override { return BV_OK; }
    BVRESULT get_Branch(CMetaString&) override { return BV_OK; }
    BVRESULT put_Branch(CMetaString const&) override { return BV_OK; }
    BVRESULT get_DisplayText(CMetaString&) override { return BV_OK; }
    BVRESULT put_DisplayText(CMetaString const&) override { return BV_OK; }
    BVRESULT get_ReferenceName(CMetaString&) override { return BV_OK; }
    BVRESULT put_ReferenceName(CMetaString const&) override { return BV_OK; }
    BVRESULT Initialize(IXmlEntry*) override { return BV_OK; }
    BVRESULT ReInitialize(IXmlEntry*) override { return BV_OK; }
    BVRESULT UnInitialize(IXmlEntry*) override { return BV_OK; }
    BVRESULT StoreState(IXmlEntry*) override { return BV_OK; }
    BVRESULT QueryOutputFormat(__BV_CONNECTION*, IStreamPacket**) override { return BV_NOTIMPL; }
    BVRESULT TryOutputFormat(__BV_CONNECTION*, IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT NotifyFormat(__BV_CONNECTION*, IStreamPacket*) override { return BV_NOTIMPL; }
    BVRESULT Connect(int, CMetaString&, IBaseComponent*, int, CMetaString&) override { return BV_FAIL; }
    BVRESULT Disconnect(int, IBaseComponent*, int) override { return BV_OK; }
    BVRESULT DisconnectAll() override { return BV_OK; }
    BVRESULT NotifyConnect(int, CMetaString&, IBaseComponent*, int, CMetaString&) override { return BV_OK; }
    BVRESULT NotifyDisconnect(int, IBaseComponent*, int) override { return BV_OK; }
    BVRESULT Deliver(IStreamPacket*) override { return BV_OK; }
    BVRESULT Deliver(int, IStreamPacket*) override { return BV_OK; }
    BVRESULT Receive(int, IStreamPacket*) override { return BV_OK; }
    BVRESULT Command(__BV_CONTROL_COMMAND*, int) override { return BV_OK; }
    BVRESULT QueryComponentInterface(__BVIID__ const&, void** out) override
    {
        *out = nullptr;
        return BV_NOINTERFACE;
    }
    BVRESULT get_FirstSubComponent(IBaseComponent**) override { return BV_NOTFOUND; }
    BVRESULT get_NextSubComponent(IBaseComponent**) override { return BV_NOTFOUND; }
    BVRESULT get_FirstBranch(CMetaString&) override { return BV_FAIL; }
    BVRESULT get_NextBranch(CMetaString&) override { return BV_FAIL; }
    BVRESULT PostCommand(__BV_CONTROL_COMMAND*) override { return BV_OK; }
    BVRESULT PostAndExecuteCommand(__BV_CONTROL_COMMAND*) override { return BV_OK; }
    // No owner, with BV_OK, so a walk up the owners ends here.
    BVRESULT get_Owner(IQueryInterface** owner) override
    {
        *owner = nullptr;
        return BV_OK;
    }
    BVRESULT put_Owner(IQueryInterface*) override { return BV_OK; }
    BVRESULT InputQueryAllocator(unsigned int, IStreamPacketAllocator**) override { return BV_NOTIMPL; }
    BVRESULT OutputQueryAllocator(unsigned int, IStreamPacketAllocator**) override { return BV_NOTIMPL; }
    BVRESULT Reserved46() override { return BV_FAIL; }
    BVRESULT Reserved47() override { return BV_FAIL; }

private:
    struct Member
    {
        std::string name;
        std::string branch;
        IBaseComponent* component = nullptr;
        bool shell = false;
    };

    static bool inBranch(std::string const& text, std::string const& branch)
    {
        // For text "A/B": branch "A" or "B" matches, and "AB" or "A/B" does not; "A//B" has an
        // empty part that matches "".
        std::size_t from = 0;
        for (;;) {
            std::size_t const slash = text.find('/', from);
            if (text.substr(from, slash == std::string::npos ? std::string::npos : slash - from) == branch)
                return true;
            if (slash == std::string::npos)
                return false;
            from = slash + 1;
        }
    }

    template <typename Call>
    BVRESULT eachRoot(Call call)
    {
        // The lock is held across the members' calls; a call back on the same thread re-enters the
        // recursive mutex, while one from another thread waits until this returns.
        CMetaAutoMutex lock(&m_MemberLock);
        if (m_Roots.empty())
            return m_Members.empty() ? BV_FAIL : call(m_Members.front().component);
        BVRESULT result = BV_OK;
        // Every root is called even after a failure, and only the last answer counts: BV_FAIL then
        // BV_OK returns BV_OK.
        for (IBaseComponent* root : m_Roots)
            result = call(root);
        return result;
    }

    template <typename Change>
    BVRESULT count(char const* what, CMetaString const& branch, Change change, bool create = false)
    {
        std::lock_guard<std::mutex> lock(m_StatLock);
        // Every report is recorded, even for a branch with no entry.
        m_Reports.push_back(std::string(what) + " " + branch.charArray());
        auto found = m_Branches.find(branch.charArray());
        if (found == m_Branches.end() && create)
            found = m_Branches.emplace(branch.charArray(), BranchCounts{}).first;
        if (found != m_Branches.end())
            change(found->second);
        // The answer is BV_OK whatever happened.
        return BV_OK;
    }

    static void bind(IBaseComponent* shell, IIoObjectParameter* object, bool attach)
    {
        void* view = nullptr;
        // A component without BVIID_IShellLink is left unbound.
        if (shell->QueryInterface(BVIID_IShellLink, &view) != BV_OK || !view)
            return;
        auto* link = static_cast<IShellComponent*>(view);
        if (object) {
            // Detaching sets both sides to null; without an object the link is left as it is.
            object->put_ShellComponent(attach ? link : nullptr);
            link->put_IoObject(attach ? object : nullptr);
        }
        // Drops the reference the query added.
        link->Release();
    }

    BVRESULT findParameter(char const* component, char const* parameter, CRefHolder<IxParameter>& found,
                           CRefHolder<IBaseParameter>* keep = nullptr)
    {
        void* view = nullptr;
        // Components are found by name through BVIID_IBaseParameter; an unknown name returns
        // BV_NOINTERFACE.
        BVRESULT result = QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &view);
        if (result != BV_OK)
            return result;
        // The holder adopts the reference the query added.
        CRefHolder<IBaseParameter> list(static_cast<IBaseParameter*>(view));
        result = list->get_Parameter(parameter, found.receive());
        // The list is handed out only when asked for, as putParameter needs it afterwards.
        if (keep)
            *keep = std::move(list);
        return result;
    }

    // Starts at 1 for the owner itself; see references().
    std::atomic<unsigned int> m_RefCount{1};
    CMetaMutex m_MemberLock;
    std::vector<Member> m_Members;
    // Roots hold no references of their own; m_Members does.
    std::vector<IBaseComponent*> m_Roots;
    std::size_t m_BranchCursor = 0;
    std::map<std::string, std::string> m_ShellNames;
    // Stored as given, with no reference taken, so entries must live until the shells are
    // initialised.
    std::map<std::string, IXmlEntry*> m_Profiles;

    // Guards only the branch counts and reports, apart from m_MemberLock.
    std::mutex m_StatLock;
    std::map<std::string, BranchCounts> m_Branches;
    std::vector<std::string> m_Reports;
};
