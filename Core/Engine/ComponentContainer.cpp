// The component container's life cycle, identity, owner and the operations
// of the component interface that a container does not carry out.

#include "ComponentContainer.h"

#include <cstdarg>

#include "ComponentContainerPrivate.h"
#include "ModuleTable.h"
#include "bv/IEventHub.h"
#include "bv/ITraceChannel.h"

using namespace component_container;

// Module, Path and DisplayText are not compared, so a member whose display text alone changed
// still counts as the same member and keeps its component through ReInitialize.
bool TOL_ASSEMBLY_MEMBER::isSameMember(TOL_ASSEMBLY_MEMBER const& other) const
{
    return BVCID == other.BVCID && Name == other.Name && Reference == other.Reference &&
           Branch == other.Branch;
}

// The module table exists from construction on, because createMember and rebuildMember make every
// component through it.
CComponentContainer::CComponentContainer()
    : m_ModuleTable(std::make_unique<CModuleTable>()), m_Name("Component Container")
{
}

CComponentContainer::~CComponentContainer()
{
    // Letting go of the owner first drops the trace channel and event sink too, so nothing during
    // the teardown below is traced or raised.
    put_Owner(nullptr);
    // Whatever UnInitialize left (shells their hosts kept) goes before the
    // module table unloads the libraries their code lives in. Shells hold
    // the container without a reference: one that someone else still holds
    // must not keep pointing here.
    for (MemberList* list : {&m_NewMemberList, &m_MemberList})
        for (auto const& record : *list)
            if (record->shell && record->component)
                record->component->put_Owner(nullptr);
    // The root member list holds raw pointers into the member records, so it is emptied before the
    // records it points at are destroyed.
    m_RootMemberList.clear();
    m_WireList.clear();
    m_NewMemberList.clear();
    m_MemberList.clear();
    m_ProfileList.clear();
    m_ModuleTable.reset();
}

BVRESULT CComponentContainer::QueryInterface(__BVIID__ iid, void** out)
{
    // A null out answers BV_FAIL; otherwise *out is cleared first, so every refused interface
    // leaves it null.
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // The cases that break share the single AddRef at the end; the cases that return hand out
    // their references themselves.
    switch (iid) {
    case BVIID_IBaseComponent:
    case BVIID_IComponentContainer:
        *out = static_cast<IComponentContainer*>(this);
        break;
    case BVIID_IQueryInterface:
        *out = identity();
        break;
    case BVIID_IBranchStat:
        *out = static_cast<IBranchStat*>(this);
        break;
    case BVIID_IBaseTranslate:
        *out = static_cast<IBaseTranslate*>(this);
        break;
    case BVIID_ITraceChannel:
        if (!m_TraceChannel)
            return BV_NOINTERFACE;
        // The channel is returned directly rather than through this object, so its own count is
        // raised here.
        m_TraceChannel->AddRef();
        *out = m_TraceChannel.get();
        return BV_OK;
    case BVIID_IEventSubscription:
    case BVIID_IEventSink:
        // Both the answer and any reference it adds come from the owner's sink.
        return m_EventSink ? m_EventSink->QueryInterface(iid, out) : BV_NOINTERFACE;
    case BVIID_IAssemblyContainer:
        return ownerAssemblyContainer(out);
    case BVIID_ContainerMember:
        return QueryComponentInterface(iid, out);
    default:
        return BV_NOINTERFACE;
    }
    // Only the cases that pointed *out at this object reach this point.
    AddRef();
    return BV_OK;
}

BVRESULT CComponentContainer::ownerAssemblyContainer(void** out)
{
    if (!m_Owner) {
        trace(BV_TRACE_WARNING, __LINE__, "QueryInterface",
              "BV : CC::QueryInterface() : no owner found for interface IID_IAssemblyContainer");
        return BV_NOINTERFACE;
    }
    // Success needs both BV_OK and a non-null pointer; anything else clears *out and traces a
    // warning.
    if (m_Owner->QueryInterface(BVIID_IAssemblyContainer, out) == BV_OK && *out)
        return BV_OK;
    *out = nullptr;
    trace(BV_TRACE_WARNING, __LINE__, "QueryInterface",
          "BV : CC::QueryInterface() : interface IID_IAssemblyContainer not found");
    return BV_NOINTERFACE;
}

unsigned int CComponentContainer::AddRef()
{
    // Every interface of the container forwards to the one count kept by IBaseParameterImpl.
    return IBaseParameterImpl::AddRef();
}

unsigned int CComponentContainer::Release()
{
    return IBaseParameterImpl::Release();
}

BVRESULT CComponentContainer::get_Name(CMetaString& name)
{
    name = m_Name;
    return BV_OK;
}

BVRESULT CComponentContainer::put_Name(CMetaString const& name)
{
    m_Name = name;
    return BV_OK;
}

BVRESULT CComponentContainer::get_Branch(CMetaString& branch)
{
    branch = m_Branch;
    return BV_OK;
}

BVRESULT CComponentContainer::put_Branch(CMetaString const& branch)
{
    m_Branch = branch;
    return BV_OK;
}

BVRESULT CComponentContainer::get_DisplayText(CMetaString& text)
{
    text = m_DisplayText;
    return BV_OK;
}

BVRESULT CComponentContainer::put_DisplayText(CMetaString const& text)
{
    m_DisplayText = text;
    return BV_OK;
}

BVRESULT CComponentContainer::get_ReferenceName(CMetaString& name)
{
    name = m_ReferenceName;
    return BV_OK;
}

BVRESULT CComponentContainer::put_ReferenceName(CMetaString const& name)
{
    m_ReferenceName = name;
    return BV_OK;
}

BVRESULT CComponentContainer::QueryOutputFormat(__BV_CONNECTION*, IStreamPacket**)
{
    return BV_NOTIMPL;
}

BVRESULT CComponentContainer::TryOutputFormat(__BV_CONNECTION*, IStreamPacket*)
{
    return BV_NOTIMPL;
}

BVRESULT CComponentContainer::NotifyFormat(__BV_CONNECTION*, IStreamPacket*)
{
    return BV_NOTIMPL;
}

BVRESULT CComponentContainer::Connect(int outputPin, CMetaString&, IBaseComponent*, int, CMetaString&)
{
    CMetaAutoMutex lock(&m_MemberMutex);
    // Only output pin 0 is accepted; the other arguments are ignored.
    return outputPin != 0 ? BV_FAIL : BV_OK;
}

BVRESULT CComponentContainer::Disconnect(int, IBaseComponent*, int)
{
    // Taking the member mutex makes this call wait for any build or teardown running on another
    // thread before it answers.
    CMetaAutoMutex lock(&m_MemberMutex);
    return BV_OK;
}

BVRESULT CComponentContainer::DisconnectAll()
{
    return BV_OK;
}

BVRESULT CComponentContainer::NotifyConnect(int, CMetaString&, IBaseComponent*, int, CMetaString&)
{
    return BV_OK;
}

BVRESULT CComponentContainer::NotifyDisconnect(int, IBaseComponent*, int)
{
    return BV_OK;
}

BVRESULT CComponentContainer::Deliver(IStreamPacket*)
{
    return BV_OK;
}

BVRESULT CComponentContainer::Deliver(int, IStreamPacket*)
{
    return BV_OK;
}

BVRESULT CComponentContainer::Receive(int, IStreamPacket*)
{
    return BV_OK;
}

BVRESULT CComponentContainer::InputQueryAllocator(unsigned int, IStreamPacketAllocator**)
{
    return BV_NOTIMPL;
}

BVRESULT CComponentContainer::OutputQueryAllocator(unsigned int, IStreamPacketAllocator**)
{
    return BV_NOTIMPL;
}

BVRESULT CComponentContainer::Reserved46()
{
    return BV_FAIL;
}

BVRESULT CComponentContainer::Reserved47()
{
    return BV_FAIL;
}

BVRESULT CComponentContainer::get_Owner(IQueryInterface** owner)
{
    if (!owner)
        return BV_FAIL;
    *owner = nullptr;
    if (!m_Owner)
        return BV_OK;
    // Asking the owner again gives the caller a reference of its own, separate from the one
    // m_Owner holds.
    return m_Owner->QueryInterface(BVIID_IQueryInterface, reinterpret_cast<void**>(owner));
}

BVRESULT CComponentContainer::put_Owner(IQueryInterface* owner)
{
    // All three holders are emptied before anything new is taken, so a new owner never shares the
    // old owner's channel or sink.
    m_EventSink.reset();
    m_TraceChannel.reset();
    m_Owner.reset();
    if (!owner)
        return BV_OK;

    void* view = nullptr;
    BVRESULT result = owner->QueryInterface(BVIID_IQueryInterface, &view);
    if (result == BV_OK && view)
        *m_Owner.receive() = static_cast<IQueryInterface*>(view);
    // Each view is cleared before the next query, so a refused query cannot leave a stale pointer
    // behind.
    view = nullptr;
    result = owner->QueryInterface(BVIID_ITraceChannel, &view);
    if (result == BV_OK && view)
        *m_TraceChannel.receive() = static_cast<ITraceChannel*>(view);
    view = nullptr;
    result = owner->QueryInterface(BVIID_IEventSink, &view);
    if (result == BV_OK && view)
        *m_EventSink.receive() = static_cast<IEventSink*>(view);
    // The answer is that of the event-sink query alone: an owner with no sink gives a non-OK
    // answer even though its identity and trace channel were taken.
    return result;
}

void CComponentContainer::trace(unsigned char level, unsigned int line, char const* function,
                                char const* format, ...) const
{
    ITraceChannel* const channel = m_TraceChannel.get();
    // With no channel held, the record is dropped before the variable arguments are read.
    if (!channel)
        return;
    va_list args;
    va_start(args, format);
    channel->TraceV(0, level, 1, line, kSourceFile, function, format, args);
    va_end(args);
}

void CComponentContainer::raiseEvent(unsigned int identifier, CMetaString const& text)
{
    // With no sink held, the event is dropped.
    if (IEventSink* const sink = m_EventSink.get())
        sink->RaiseEvent(identifier, text.charArray());
}
