/*
 * Base behaviour of a component: interface lookup, links to an owner, branch membership, command
 * execution, events and tracing. put_Owner takes the owner's identity, trace channel and branch
 * statistics, counted or not as HoldOwnerUncounted decides, and releaseOwner gives them back.
 * Initialize fetches the event sink from the owner and UnInitialize releases it. Branch membership
 * follows the branch string through put_Branch, with memberships guarded by the run lock, while
 * posted commands are queued under the post lock and run in batches. Queries the component cannot
 * answer go to the parameter base or, for the container and the sink, to the owner.
 */
#include "BaseComponentImpl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "BaseComponentPrivate.h"
#include "bv/IBranchStat.h"
#include "bv/IEventHub.h"
#include "bv/IIoObjectList.h"
#include "bv/ITraceChannel.h"
#include "bv/TraceMessage.h"

namespace {

// Asks object for an interface and hands it out typed; null when the object
// does not give it.
template <typename Interface>
Interface* queryTyped(IQueryInterface* object, __BVIID__ iid)
{
    void* out = nullptr;
    // A failed query yields null even if the object wrote into out. The cast assumes the object
    // stored a pointer of that interface for iid.
    if (!object || object->QueryInterface(iid, &out) != BV_OK)
        return nullptr;
    return static_cast<Interface*>(out);
}

template <typename Interface>
void releaseAndClear(Interface*& pointer)
{
    if (pointer) {
        // The member is cleared before Release, so anything reached from Release sees it gone.
        Interface* held = pointer;
        pointer = nullptr;
        held->Release();
    }
}

} // namespace

IBaseComponentImpl::IBaseComponentImpl() : m_d(std::make_unique<Private>()) {}

IBaseComponentImpl::~IBaseComponentImpl()
{
    // releaseOwner runs first and unregisters the branches while the owner pointers are still set.
    releaseOwner();
    releaseAndClear(m_pEventSink);
    // Wires hold references both ways, so none to another component is
    // normally left when the last reference goes; a wire to the component
    // itself holds this very object and is simply dropped.
    IBaseComponent* const self = this;
    for (auto* links : {&m_d->outputs, &m_d->inputs})
        for (base_component::PinLink& link : *links)
            if (link.peer != self)
                link.peer->Release();
}

BVRESULT IBaseComponentImpl::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // answer names the object whose reference a successful query takes: the trace channel's,
    // sink's or I/O object list's own count for those interfaces, and this component's count
    // otherwise.
    IQueryInterface* answer = nullptr;
    switch (iid) {
    case BVIID_IBaseComponent:
        *out = static_cast<IBaseComponent*>(this);
        break;
    case BVIID_IBaseTranslate:
        *out = static_cast<IBaseTranslate*>(this);
        break;
    case BVIID_ITraceChannel:
        answer = m_pTraceChannel;
        *out = m_pTraceChannel;
        break;
    case BVIID_IComponentContainer:
        // Parts of a component (its I/O objects) reach the container that
        // owns it through the component.
        return m_pOwner ? m_pOwner->QueryInterface(iid, out) : BV_NOINTERFACE;
    case BVIID_IEventSink:
        // Before Initialize, or after UnInitialize, the sink comes from the owner.
        if (!m_pEventSink)
            return m_pOwner ? m_pOwner->QueryInterface(iid, out) : BV_NOINTERFACE;
        answer = m_pEventSink;
        *out = m_pEventSink;
        break;
    case BVIID_IIoObjectList:
        answer = m_d->ioObjectList;
        *out = m_d->ioObjectList;
        break;
    default:
        return IBaseParameterImpl::QueryInterface(iid, out);
    }
    // A member that is not set answers BV_NOINTERFACE and takes no reference.
    if (!*out)
        return BV_NOINTERFACE;
    if (answer)
        answer->AddRef();
    else
        AddRef();
    return BV_OK;
}

BVRESULT IBaseComponentImpl::get_Branch(CMetaString& branch)
{
    branch = m_Branch;
    return BV_OK;
}

BVRESULT IBaseComponentImpl::put_Branch(CMetaString const& branch)
{
    if (branch == m_Branch)
        return BV_OK;
    // Only names that differ are touched. Going from A and B to B and C leaves A and joins C,
    // while B keeps its membership entry.
    std::vector<CMetaString> const before = base_component::splitBranch(m_Branch);
    std::vector<CMetaString> const after = base_component::splitBranch(branch);
    auto const contains = [](std::vector<CMetaString> const& names, CMetaString const& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<CMetaString> leaving;
    std::vector<CMetaString> joining;
    for (CMetaString const& name : before)
        if (!contains(after, name))
            leaving.push_back(name);
    for (CMetaString const& name : after)
        if (!contains(before, name))
            joining.push_back(name);

    // A component that leaves a branch it runs in stops there first.
    for (CMetaString const& name : leaving)
        runSelf(RunOp::Stop, 0, name);
    unregisterBranches(leaving);
    {
        // Memberships are edited under the run lock, which the branch queries and the enumeration
        // also take.
        std::lock_guard<std::mutex> lock(m_d->runLock);
        auto& memberships = m_d->memberships;
        memberships.erase(std::remove_if(memberships.begin(), memberships.end(),
                                    [&](base_component::BranchMembership const& membership) {
                                        return contains(leaving, membership.name);
                                    }),
                     memberships.end());
    }
    // m_Branch changes only after the leaving branches are gone and before the joining ones are
    // registered.
    m_Branch = branch;
    registerBranches(joining);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::get_Owner(IQueryInterface** owner)
{
    if (!owner)
        return BV_FAIL;
    *owner = nullptr;
    // With no owner the call succeeds and hands out null.
    return m_pOwner ? m_pOwner->QueryInterface(BVIID_IQueryInterface, reinterpret_cast<void**>(owner))
                    : BV_OK;
}

void IBaseComponentImpl::HoldOwnerUncounted()
{
    // put_Owner and releaseOwner both read this flag, so it must be set before an owner is given.
    // Set later, releaseOwner would not return the references put_Owner took.
    m_d->ownerCounted = false;
}

void IBaseComponentImpl::releaseOwner()
{
    unregisterBranches(base_component::splitBranch(m_Branch));
    if (m_d->ownerCounted) {
        // Counted mode gives back the references put_Owner took. Uncounted mode already gave them
        // back in put_Owner, so the pointers are just cleared.
        releaseAndClear(m_d->branchStat);
        releaseAndClear(m_pOwner);
    }
    m_d->branchStat = nullptr;
    m_pOwner = nullptr;
    // The trace channel reference is held in both modes, so it is released in both.
    releaseAndClear(m_pTraceChannel);
}

BVRESULT IBaseComponentImpl::put_Owner(IQueryInterface* owner)
{
    // The new owner's identity reference is taken before the old owner is released. Passing the
    // current owner again in counted mode therefore never lets its count drop to zero in between.
    IQueryInterface* identity = queryTyped<IQueryInterface>(owner, BVIID_IQueryInterface);
    releaseOwner();
    // A null owner only detaches. An owner without IQueryInterface is refused, with the old one
    // already released.
    if (!identity)
        return owner ? BV_NOINTERFACE : BV_OK;
    m_pOwner = identity;
    m_pTraceChannel = queryTyped<ITraceChannel>(identity, BVIID_ITraceChannel);
    m_d->branchStat = queryTyped<IBranchStat>(identity, BVIID_IBranchStat);
    if (!m_d->ownerCounted) {
        // The caller holds the owner; the pointers stay valid while it
        // holds this component.
        identity->Release();
        if (m_d->branchStat)
            m_d->branchStat->Release();
    }
    // Branches are registered only after the owner and its branch statistics are in place.
    registerBranches(base_component::splitBranch(m_Branch));
    return BV_OK;
}

BVRESULT IBaseComponentImpl::Initialize(IXmlEntry* entry)
{
    LoadParameters(entry);
    // A sink already held is kept, so calling Initialize twice takes one reference only.
    if (!m_pEventSink)
        m_pEventSink = queryTyped<IEventSink>(m_pOwner, BVIID_IEventSink);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::ReInitialize(IXmlEntry* entry)
{
    LoadParameters(entry);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::UnInitialize(IXmlEntry* /*entry*/)
{
    releaseAndClear(m_pEventSink);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::StoreState(IXmlEntry* entry)
{
    SaveParameters(entry);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::Translate(IXmlEntry* entry)
{
    TranslateParameters(entry);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::Command(__BV_CONTROL_COMMAND* commands, int count)
{
    if (!commands || count < 0)
        return BV_FAIL;
    BVRESULT result = BV_OK;
    // Every command runs even after a failure. The result is that of the last command, or BV_OK
    // for a count of 0.
    for (int i = 0; i < count; ++i)
        result = OnExecuteCommand(&commands[i]);
    return result;
}

BVRESULT IBaseComponentImpl::PostCommand(__BV_CONTROL_COMMAND* command)
{
    if (!command)
        return BV_FAIL;
    std::lock_guard<std::mutex> lock(m_d->postLock);
    m_d->posted.push_back(*command);
    return BV_OK;
}

BVRESULT IBaseComponentImpl::PostAndExecuteCommand(__BV_CONTROL_COMMAND* command)
{
    BVRESULT const posted = PostCommand(command);
    if (posted != BV_OK)
        return posted;
    // The whole queue, including commands that other threads posted, is taken under the post lock
    // and run outside it, so others can post while the batch runs.
    std::vector<__BV_CONTROL_COMMAND> batch;
    {
        std::lock_guard<std::mutex> lock(m_d->postLock);
        batch.assign(m_d->posted.begin(), m_d->posted.end());
        m_d->posted.clear();
    }
    if (batch.empty())
        return BV_OK;   // another thread ran the batch holding this command
    BVRESULT const result = Command(batch.data(), static_cast<int>(batch.size()));
    // The batch ran on copies, so the result area of its last command is copied back into the
    // caller's record.
    std::memcpy(command->data + __BV_CONTROL_COMMAND::RESULT_OFFSET,
                batch.back().data + __BV_CONTROL_COMMAND::RESULT_OFFSET,
                __BV_CONTROL_COMMAND::RESULT_SIZE);
    return result;
}

BVRESULT IBaseComponentImpl::QueryComponentInterfaceByName(CMetaString const& name,
                                                           __BVIID__ const& iid, void** out)
{
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // This component has no subcomponents, so only its own name matches.
    return name == m_Name ? QueryInterface(iid, out) : BV_NOINTERFACE;
}

BVRESULT IBaseComponentImpl::QueryComponentInterface(__BVIID__ const& iid, void** out)
{
    return QueryInterface(iid, out);
}

BVRESULT IBaseComponentImpl::get_SubComponentByName(CMetaString const& name, IBaseComponent** out)
{
    return QueryComponentInterfaceByName(name, BVIID_IBaseComponent, reinterpret_cast<void**>(out));
}

BVRESULT IBaseComponentImpl::get_FirstSubComponent(IBaseComponent** out)
{
    if (out)
        *out = nullptr;
    return BV_NOTFOUND;
}

BVRESULT IBaseComponentImpl::get_NextSubComponent(IBaseComponent** out)
{
    if (out)
        *out = nullptr;
    return BV_NOTFOUND;
}

BVRESULT IBaseComponentImpl::get_FirstBranch(CMetaString& branch)
{
    {
        std::lock_guard<std::mutex> lock(m_d->runLock);
        // Both calls share the cursor and reset it under the run lock, so enumeration follows the
        // membership order.
        m_d->branchCursor = 0;
    }
    return get_NextBranch(branch);
}

BVRESULT IBaseComponentImpl::get_NextBranch(CMetaString& branch)
{
    std::lock_guard<std::mutex> lock(m_d->runLock);
    if (m_d->branchCursor >= m_d->memberships.size())
        return BV_NOTFOUND;
    branch = m_d->memberships[m_d->branchCursor++].name;
    return BV_OK;
}

BVRESULT IBaseComponentImpl::get_FirstComponentOfBranch(CMetaString const& branch,
                                                        CMetaString& name)
{
    if (!IsMemberOfBranch(branch))
        return BV_NOTFOUND;
    // The component reports itself as the only member of a branch it belongs to.
    name = m_Name;
    return BV_OK;
}

BVRESULT IBaseComponentImpl::get_NextComponentOfBranch(CMetaString const& /*branch*/,
                                                       CMetaString& /*name*/)
{
    return BV_NOTFOUND;
}

bool IBaseComponentImpl::IsMemberOfBranch(CMetaString const& branch) const
{
    std::lock_guard<std::mutex> lock(m_d->runLock);
    for (base_component::BranchMembership const& membership : m_d->memberships)
        if (membership.name == branch)
            return true;
    return false;
}

void IBaseComponentImpl::put_IoObjectList(IIoObjectList* list)
{
    // Stored as given, without taking a reference.
    m_d->ioObjectList = list;
}

CMetaMutex& IBaseComponentImpl::ReceiveLock()
{
    return m_d->receiveLock;
}

BVRESULT IBaseComponentImpl::RaiseEvent(unsigned int identifier, char const* text)
{
    // Answers BV_FAIL whenever no sink is held, as before Initialize or after UnInitialize.
    return m_pEventSink ? m_pEventSink->RaiseEvent(identifier, text) : BV_FAIL;
}

BVRESULT IBaseComponentImpl::RaiseEvent(unsigned int identifier, unsigned int value)
{
    return m_pEventSink ? m_pEventSink->RaiseEvent(identifier, value) : BV_FAIL;
}

void IBaseComponentImpl::TraceLine(unsigned char level, unsigned int line, char const* function,
                                   char const* format, ...)
{
    if (!m_pTraceChannel || !format)
        return;
    // The caller's text is cut to CTraceMessage::SIZE - 1 bytes. It is then passed as an argument
    // to the "%s : %s" format, so it is not read as a format itself.
    char text[CTraceMessage::SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_pTraceChannel->Trace(0, level, 1, line, __FILE__, function, "%s : %s", m_Name.charArray(),
                           text);
}

BVRESULT IBaseComponentImpl::OnWarmUp() { return BV_OK; }
BVRESULT IBaseComponentImpl::OnStart() { return BV_OK; }
BVRESULT IBaseComponentImpl::OnStop() { return BV_OK; }
BVRESULT IBaseComponentImpl::OnCompleteStop() { return BV_OK; }
BVRESULT IBaseComponentImpl::OnPause() { return BV_OK; }
BVRESULT IBaseComponentImpl::OnResume() { return BV_OK; }
BVRESULT IBaseComponentImpl::OnConnect(int, IBaseComponent*, int) { return BV_OK; }
BVRESULT IBaseComponentImpl::OnDisconnect(int, IBaseComponent*, int) { return BV_OK; }
BVRESULT IBaseComponentImpl::OnNotifyConnect(int, IBaseComponent*, int) { return BV_OK; }
BVRESULT IBaseComponentImpl::OnNotifyDisconnect(int, IBaseComponent*, int) { return BV_OK; }
// Without an override, receiving answers BV_NOTIMPL, and so does Command for any nonzero count.
// The lifecycle and connection hooks succeed.
BVRESULT IBaseComponentImpl::OnReceive(int, IStreamPacket*) { return BV_NOTIMPL; }
BVRESULT IBaseComponentImpl::OnExecuteCommand(__BV_CONTROL_COMMAND*) { return BV_NOTIMPL; }
