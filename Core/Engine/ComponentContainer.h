#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "BaseParameterImpl.h"
#include "MetaMutex.h"
#include "MetaString.h"
#include "ProjectXml.h"
#include "bv/ControlCommand.h"
#include "bv/IBaseTranslate.h"
#include "bv/IBranchStat.h"
#include "bv/IComponentContainer.h"

class CModuleTable;
class IEventSink;
class ITraceChannel;
class IXmlEntry;

// One member of an assembly as the project lists it, with the component
// made for it. The record owns one reference through each pointer; a record
// taken apart hands them on (or releases them) explicitly.
struct TOL_ASSEMBLY_MEMBER
{
    CMetaString Name;
    CMetaString Module;
    CMetaString Path;
    CMetaString DisplayText;
    CMetaString Reference;
    CMetaString Branch;  // one branch name, or several joined by "/"
    CMetaString BVCID;
    CRefHolder<IQueryInterface> object;  // the component as created
    CRefHolder<IBaseComponent> component;
    std::list<std::unique_ptr<TOL_ASSEMBLY_MEMBER>> virtualList;  // Virtual sub-records
    int shell = 0;           // 1 for the record of a shell component
    CMetaString ownerName;   // a shell's creator

    // The same member of two builds: same class, name, reference and branch.
    bool isSameMember(TOL_ASSEMBLY_MEMBER const& other) const;
};

// One wire of an assembly; the indexes stay 0 until the pins are found.
struct TOL_ASSEMBLY_WIRE
{
    CMetaString Source;
    int outputIndex = 0;
    CMetaString Destination;
    int inputIndex = 0;
    CMetaString inputName;
    CMetaString outputName;
};

// The counters of one branch, as its members report them.
struct TOL_BRANCH_STAT
{
    std::uint32_t startCount = 0;  // container Start calls minus Stop calls
    std::int32_t memberCount = 0;
    std::int32_t runningCount = 0;
    std::int32_t pausedCount = 0;
    CMetaString name;
};

using MemberList = std::list<std::unique_ptr<TOL_ASSEMBLY_MEMBER>>;
using WireList = std::list<std::unique_ptr<TOL_ASSEMBLY_WIRE>>;

// The component container of one assembly: builds the selected assembly's
// members from the project's root entry, owns and wires their components,
// rebuilds in place when the selection changes, runs branches through the
// root members and keeps the branch statistics the members report.
//
// The assembly container constructs it (count 1), gives it its owner and
// drives it: Initialize, ReInitialize any number of times, StoreState,
// UnInitialize, put_Owner(null) and the last Release. Building never fails:
// faults are traced and leave the member or wire concerned incomplete.
//
// Locks: the member mutex (recursive) guards the member, new-member, wire,
// root member and profile lists and is held while components are called, so
// a component may call back on the same thread. The branch-statistics mutex
// guards the branch records only; branch events are raised after it is
// released, in the order the counters changed, so that an event subscriber
// may call into the container from the callback while another thread holds
// the member mutex and waits for the reporting component.
class CComponentContainer : public IComponentContainer,
                            public IBaseParameterImpl,
                            public IBranchStat,
                            public IBaseTranslate
{
public:
    CComponentContainer();
    CComponentContainer(CComponentContainer const&) = delete;
    CComponentContainer& operator=(CComponentContainer const&) = delete;

    // IQueryInterface: 0, 27, 30 (the container), 35, 38, 25 (the owner's
    // trace channel), 40 and 41 (asked of the owner's event sink), 29 (asked
    // of the owner), 7 (asked of the members); 4 otherwise, 1 for a null out.
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    // The container's own names; "Component Container" until renamed.
    BVRESULT get_Name(CMetaString& name) override;
    BVRESULT put_Name(CMetaString const& name) override;
    BVRESULT get_Branch(CMetaString& branch) override;
    BVRESULT put_Branch(CMetaString const& branch) override;
    BVRESULT get_DisplayText(CMetaString& text) override;
    BVRESULT put_DisplayText(CMetaString const& text) override;
    BVRESULT get_ReferenceName(CMetaString& name) override;
    BVRESULT put_ReferenceName(CMetaString const& name) override;

    // Build, rebuild, teardown and stored state against the project's root
    // entry (null is allowed). All four answer 0.
    BVRESULT Initialize(IXmlEntry* root) override;
    BVRESULT ReInitialize(IXmlEntry* root) override;
    BVRESULT UnInitialize(IXmlEntry* root) override;
    BVRESULT StoreState(IXmlEntry* root) override;

    // The container negotiates no format and carries no packets.
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;
    BVRESULT TryOutputFormat(__BV_CONNECTION* connection, IStreamPacket* format) override;
    BVRESULT NotifyFormat(__BV_CONNECTION* connection, IStreamPacket* format) override;
    BVRESULT Connect(int outputPin, CMetaString& outputName, IBaseComponent* peer, int inputPin,
                     CMetaString& inputName) override;
    BVRESULT Disconnect(int outputPin, IBaseComponent* peer, int inputPin) override;
    BVRESULT DisconnectAll() override;
    BVRESULT NotifyConnect(int pin, CMetaString& pinName, IBaseComponent* peer, int peerPin,
                           CMetaString& peerPinName) override;
    BVRESULT NotifyDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT Deliver(IStreamPacket* packet) override;
    BVRESULT Deliver(int pin, IStreamPacket* packet) override;
    BVRESULT Receive(int pin, IStreamPacket* packet) override;

    // Run control through the root members (the first member when there are
    // none); the answer is the last component's, 1 when none was called.
    // From another thread while a member is being taken down, a stop is kept
    // for the end of the rebuild and answered 0; the others are answered 1.
    BVRESULT Start(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Pause(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Resume(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Stop(unsigned long long time, CMetaString const& branch) override;
    // Branch-state queries (type 10) are answered here; other commands go to
    // the root members.
    BVRESULT Command(__BV_CONTROL_COMMAND* commands, int count) override;
    BVRESULT PostCommand(__BV_CONTROL_COMMAND* command) override;
    BVRESULT PostAndExecuteCommand(__BV_CONTROL_COMMAND* command) override;

    // Lookup by member name and enumeration.
    BVRESULT QueryComponentInterfaceByName(CMetaString const& name, __BVIID__ const& iid,
                                           void** out) override;
    BVRESULT QueryComponentInterface(__BVIID__ const& iid, void** out) override;
    BVRESULT get_SubComponentByName(CMetaString const& name, IBaseComponent** out) override;
    BVRESULT get_FirstSubComponent(IBaseComponent** out) override;
    BVRESULT get_NextSubComponent(IBaseComponent** out) override;
    BVRESULT get_FirstBranch(CMetaString& branch) override;
    BVRESULT get_NextBranch(CMetaString& branch) override;
    BVRESULT get_FirstComponentOfBranch(CMetaString const& branch, CMetaString& name) override;
    BVRESULT get_NextComponentOfBranch(CMetaString const& branch, CMetaString& name) override;

    BVRESULT get_Owner(IQueryInterface** owner) override;
    // Takes the owner's IQueryInterface, trace channel and event sink (null
    // lets go of all three).
    BVRESULT put_Owner(IQueryInterface* owner) override;

    BVRESULT InputQueryAllocator(unsigned int pin, IStreamPacketAllocator** out) override;
    BVRESULT OutputQueryAllocator(unsigned int pin, IStreamPacketAllocator** out) override;

    // IComponentContainer.
    BVRESULT Reserved46() override;
    BVRESULT Reserved47() override;
    BVRESULT CreateShellComponent(IBaseComponent* component, CMetaString const& referenceName,
                                  IIoObjectParameter* object) override;
    BVRESULT DestroyShellComponent(CMetaString const& name, IIoObjectParameter* object) override;

    // IBaseTranslate: the dictionary's entries of the current assembly go
    // to the members of the same names.
    BVRESULT Translate(IXmlEntry* dictionaryRoot) override;

    // IBranchStat.
    BVRESULT AddBranchMember(CMetaString const& branch) override;
    BVRESULT RemoveBranchMember(CMetaString const& branch) override;
    BVRESULT get_BranchState(CMetaString const& branch, int* state) override;
    BVRESULT put_BranchRun(CMetaString const& branch) override;
    BVRESULT put_BranchPause(CMetaString const& branch) override;
    BVRESULT put_BranchResume(CMetaString const& branch) override;
    BVRESULT put_BranchStop(CMetaString const& branch) override;

protected:
    // Run by the last Release; UnInitialize comes first.
    ~CComponentContainer() override;

private:
    struct Sections;
    struct PendingEvent
    {
        unsigned int identifier = 0;
        CMetaString text;
    };
    enum class RunOp : unsigned char { Start, Pause, Resume, Stop };
    struct DeferredStop
    {
        unsigned long long time;
        CMetaString branch;
    };
    class TakingDownMember;

    // Reading the project (ComponentContainerProject.cpp).
    BVRESULT ListAssemblyMembers(MemberList& list, IXmlEntry* assembly, IXmlEntry* componentsSection);
    BVRESULT ListAssemblyWires(MemberList& list, WireList& wires, IXmlEntry* assembly,
                               IXmlEntry* componentsSection);
    BVRESULT ListAssemblyRootMembers(std::vector<TOL_ASSEMBLY_MEMBER*>& roots, MemberList& list,
                                     IXmlEntry* assembly);
    BVRESULT ListAssemblyProfileSegments(IXmlEntry* assembly, IXmlEntry* acSection,
                                         IXmlEntry* profilesSection);
    BVRESULT resolvePinIndex(IXmlEntry* componentsSection, CMetaString const& member,
                             CMetaString const& reference, bool output, CMetaString const& pinName,
                             int* index);
    project_xml::XmlEntryRef MemberProfileEntry(IXmlEntry* profilesSection, CMetaString const& name);
    void addMembersToModuleTable(MemberList const& list);

    // Building and taking down (ComponentContainerBuild.cpp).
    void createMember(TOL_ASSEMBLY_MEMBER& member, Sections const& sections);
    void rebuildMember(TOL_ASSEMBLY_MEMBER& member, Sections const& sections);
    void connectWires(MemberList& list, WireList const& wires, char const* function,
                      bool withArguments);
    void disconnectWires();
    void dropChangedMembers();
    // Takes a record out of a list (and out of the root members).
    std::unique_ptr<TOL_ASSEMBLY_MEMBER> unlinkMember(MemberList& list, MemberList::iterator position);
    // Takes the member's component down and lets go of it; the count its
    // object's last Release answered.
    unsigned int releaseMember(TOL_ASSEMBLY_MEMBER& member, IXmlEntry* entry, bool teardownCommands);

    // Member lookups (ComponentContainerLookup.cpp); shells
    // (ComponentContainerShell.cpp).
    TOL_ASSEMBLY_MEMBER* FindComponentByName(MemberList& list, CMetaString const& name);
    IBaseComponent* FindIBaseComponentByName(MemberList& list, CMetaString const& name);
    CMetaString FindReferenceComponent(MemberList& list, CMetaString const& name);
    CMetaString FindShellComponentName(MemberList& list, CMetaString const& creatorName,
                                       CMetaString const& reference, CMetaString& branch);
    std::unique_ptr<TOL_ASSEMBLY_MEMBER> RemoveComponentByName(MemberList& list,
                                                               CMetaString const& name);
    static void destroyShellRecord(std::unique_ptr<TOL_ASSEMBLY_MEMBER> record,
                                   IIoObjectParameter* object);

    // Run control and branch statistics (ComponentContainerRun.cpp).
    BVRESULT runBranch(RunOp op, unsigned long long time, CMetaString const& branch);
    // Takes the member mutex for a run-control call; false when another
    // thread holds it to take a member down: a stop is then kept for later,
    // any other call is refused.
    bool lockForRun(RunOp op, unsigned long long time, CMetaString const& branch);
    // The stops kept during a rebuild, made now; or dropped with the assembly.
    void runDeferred();
    void dropDeferred();
    void stopStartedBranches();
    void clearBranches();
    TOL_BRANCH_STAT* findBranch(CMetaString const& name) const;
    int branchState(CMetaString const& name) const;
    void queueBranchEvent(unsigned int identifier, CMetaString const& branch);
    void deliverBranchEvents();
    void raiseEvent(unsigned int identifier, CMetaString const& text);
    // The member records from the cursor's record on; the end when it left
    // the list.
    MemberList::iterator memberAt(TOL_ASSEMBLY_MEMBER const* cursor);

    BVRESULT ownerAssemblyContainer(void** out);
    // The container's identity, as its members get it for their owner.
    IQueryInterface* identity()
    {
        return static_cast<IQueryInterface*>(static_cast<IComponentContainer*>(this));
    }

    // One "BV : CC : ..." record on the owner's trace channel, when held.
    void trace(unsigned char level, unsigned int line, char const* function, char const* format,
               ...) const __attribute__((format(printf, 5, 6)));

    MemberList m_MemberList;
    MemberList m_NewMemberList;
    WireList m_WireList;
    std::vector<TOL_ASSEMBLY_MEMBER*> m_RootMemberList;  // records of m_MemberList, not owned
    std::vector<project_xml::XmlEntryRef> m_ProfileList;  // highest priority first
    std::deque<__BV_CONTROL_COMMAND> m_PostedCommands;
    mutable CMetaMutex m_BranchStatMutex;
    std::list<std::unique_ptr<TOL_BRANCH_STAT>> m_BranchList;
    // Branch events not yet raised, oldest first; guarded by the
    // branch-statistics mutex. One thread at a time delivers them.
    std::deque<PendingEvent> m_PendingEvents;
    bool m_DeliveringEvents = false;
    // The enumeration cursors name the record the next call looks at (null
    // at the end); a record that left its list in between ends the walk.
    TOL_ASSEMBLY_MEMBER const* m_SubComponentCursor = nullptr;
    TOL_BRANCH_STAT const* m_BranchCursor = nullptr;
    TOL_ASSEMBLY_MEMBER const* m_BranchMemberCursor = nullptr;
    CRefHolder<IQueryInterface> m_Owner;
    std::unique_ptr<CModuleTable> m_ModuleTable;
    IXmlEntry* m_RootInProgress = nullptr;  // not counted; set while building
    CRefHolder<IEventSink> m_EventSink;
    CRefHolder<ITraceChannel> m_TraceChannel;
    mutable CMetaMutex m_MemberMutex;
    CMetaString m_Name;
    CMetaString m_ReferenceName;
    CMetaString m_DisplayText;
    CMetaString m_Branch;
    int m_ReInitializing = 0;
    // Members being taken down (by the holder of the member mutex) and the
    // stops that came meanwhile from other threads; guarded by
    // m_DeferredLock, which is never held while waiting for anything else.
    std::mutex m_DeferredLock;
    std::condition_variable m_TakingDownBegins;
    int m_TakingDown = 0;
    std::vector<DeferredStop> m_DeferredStops;
};
