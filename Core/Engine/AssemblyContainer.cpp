// The assembly container's life cycle, identity and the operations it passes
// on to the component container.

#include "AssemblyContainer.h"

#include <cstdarg>
#include <new>

#include "AssemblyContainerEngine200.h"
#include "BvEnum.h"
#include "ComponentContainer.h"
#include "EventHub.h"
#include "MetaAtomic.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "bv/EngineEvents.h"
#include "bv/IBranchStat.h"
#include "bv/IEventHub.h"

namespace {

// Unit name passed with every trace record this file writes, so its records can be told apart on
// the container's channel.
constexpr char const UNIT[] = "Core/Engine/assemblycontainer";
// Shared text that haveComponentContainer traces each time an operation finds no component
// container.
constexpr char const COMPONENT_CONTAINER_MISSING[] = "BV : AC : Component Container == NULL";

}  // namespace

// Construction and destruction ---------------------------------------------

CAssemblyContainer::CAssemblyContainer()
    : m_Name("AssemblyContainer"), m_Branch("All"), m_StorageFileName("ActiveProfile.xml")
{
    // The hub exists from construction on, so RaiseEngineEvent and the event interfaces of
    // QueryInterface work before Initialize; both still check for a null hub.
    m_EventHub = std::make_unique<CEventHub>();
    makeDictionaryParameter();
    // Tracing is set up before the load monitor starts, because the monitor thread reads the trace
    // channel before every sample.
    setUpTrace(m_TraceConfiguration, true);
    startLoadMonitor();
}

// Tears nothing of the assembly down: while a component container exists it
// holds a reference on this container, so the last Release comes after
// UnInitialize.
CAssemblyContainer::~CAssemblyContainer()
{
    // Traced before releaseTrace, while the channel still exists.
    trace(BV_TRACE_DEBUG, __LINE__, "Destructor", "BV : AssemblyContainer::Destructor.");
    m_Owner.reset();
    m_Document.reset();
    m_DictionaryParameter.reset();
    // The monitor thread is stopped before the trace is released, since that thread reads the
    // channel.
    stopLoadMonitor();
    releaseTrace();
    m_EventHub.reset();
    // Drops any commands that were posted but never executed.
    m_DelayedCommands.RemoveAll();
}

// The new container starts with a reference count of 1, so the caller owns one reference without
// calling AddRef. An exception from allocation or from the constructor becomes a null answer.
IQueryInterface* createAssemblyContainer()
{
    try {
        IAssemblyContainer* container = new CAssemblyContainer();
        return container;
    } catch (...) {
        return nullptr;
    }
}

// Gives "" for a string with no character array, so a %s argument in a trace record is never null.
char const* CAssemblyContainer::text(CMetaString const& value)
{
    char const* chars = value.charArray();
    return chars ? chars : "";
}

// The channel is loaded once and used for the whole record. With no channel the record is dropped
// and nothing else happens.
void CAssemblyContainer::trace(unsigned char level, unsigned int line, char const* function,
                               char const* format, ...) const
{
    ITraceChannel* channel = m_TraceChannel.load();
    if (!channel)
        return;
    va_list args;
    va_start(args, format);
    // The caller's va_list is forwarded together with this file's unit name, the source line and
    // the function name.
    channel->TraceV(0, level, 1, line, UNIT, function, format, args);
    va_end(args);
}

// Identity --------------------------------------------------------------------

BVRESULT CAssemblyContainer::QueryInterface(__BVIID__ iid, void** out)
{
    // A null out pointer fails before anything is touched. Otherwise out is cleared first, so the
    // failures answered here leave null behind.
    if (!out)
        return BV_FAIL;
    *out = nullptr;
    // This object's two own interfaces add a reference on this object. The event interfaces are
    // answered by the hub and the trace interface by the channel. Any other iid goes to the
    // component container, so before Initialize an unknown iid answers BV_FAIL, with a trace,
    // rather than BV_NOINTERFACE.
    switch (iid) {
    case BVIID_IAssemblyContainer:
        *out = static_cast<IAssemblyContainer*>(this);
        AddRef();
        return BV_OK;
    case BVIID_IQueryInterface:
        *out = static_cast<IQueryInterface*>(this);
        AddRef();
        return BV_OK;
    case BVIID_IEventSubscription:
    case BVIID_IEventSink:
        // The pointer handed out is whatever the hub answers, not this object; without a hub the
        // answer is BV_NOINTERFACE.
        return m_EventHub ? m_EventHub->QueryInterface(iid, out) : BV_NOINTERFACE;
    case BVIID_ITraceChannel: {
        ITraceChannel* channel = m_TraceChannel.load();
        if (!channel)
            return BV_NOINTERFACE;
        // The caller gets its own reference on the channel and must release it; the container
        // keeps its own.
        channel->AddRef();
        *out = channel;
        return BV_OK;
    }
    default:
        if (!haveComponentContainer("QueryInterface"))
            return BV_FAIL;
        return m_ComponentContainer->QueryInterface(iid, out);
    }
}

unsigned int CAssemblyContainer::AddRef()
{
    // Atomic, so references may be taken and dropped from different threads.
    return static_cast<unsigned int>(metaAtomicIncr(&m_RefCount));
}

unsigned int CAssemblyContainer::Release()
{
    // The count is kept in a local, so nothing of the object is read after delete this.
    int const count = metaAtomicDecr(&m_RefCount);
    if (count == 0)
        delete this;
    return static_cast<unsigned int>(count);
}

BVRESULT CAssemblyContainer::get_Owner(IQueryInterface** out)
{
    // A null out pointer fails. When no owner is set the answer is BV_OK with null.
    if (!out)
        return BV_FAIL;
    if (!m_Owner) {
        *out = nullptr;
        return BV_OK;
    }
    // The owner's QueryInterface adds the reference that the caller receives.
    return m_Owner->QueryInterface(BVIID_IQueryInterface, reinterpret_cast<void**>(out));
}

// A held owner is let go before the new one is taken, so that setting an
// owner twice keeps one reference, not two.
BVRESULT CAssemblyContainer::put_Owner(IQueryInterface* owner)
{
    m_Owner.reset();
    if (!owner)
        return BV_OK;
    // receive() exposes the holder's slot, so the owner's QueryInterface writes its new reference
    // straight into m_Owner. If that query fails, the container is left with no owner.
    return owner->QueryInterface(BVIID_IQueryInterface,
                                 reinterpret_cast<void**>(m_Owner.receive()));
}

// Names -----------------------------------------------------------------------

BVRESULT CAssemblyContainer::get_Name(CMetaString& name)
{
    name = m_Name;
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_Name(CMetaString const& name)
{
    // No check is made on the name setters; any value, the empty string included, is stored as
    // given.
    m_Name = name;
    return BV_OK;
}

BVRESULT CAssemblyContainer::get_Branch(CMetaString& branch)
{
    branch = m_Branch;
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_Branch(CMetaString const& branch)
{
    m_Branch = branch;
    return BV_OK;
}

BVRESULT CAssemblyContainer::get_DisplayText(CMetaString& text)
{
    text = m_DisplayText;
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_DisplayText(CMetaString const& text)
{
    m_DisplayText = text;
    return BV_OK;
}

BVRESULT CAssemblyContainer::get_ReferenceName(CMetaString& name)
{
    name = m_ReferenceName;
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_ReferenceName(CMetaString const& name)
{
    m_ReferenceName = name;
    return BV_OK;
}

BVRESULT CAssemblyContainer::get_StorageFileName(CMetaString& name)
{
    name = m_StorageFileName;
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_StorageFileName(CMetaString const& name)
{
    // The name is resolved to a path only when Initialize or StoreState run, so a change takes
    // effect at the next of those. An empty name makes Initialize, ReInitialize and StoreState
    // fail.
    m_StorageFileName = name;
    return BV_OK;
}

// Presence checks -------------------------------------------------------------

bool CAssemblyContainer::haveComponentContainer(char const* function) const
{
    if (m_ComponentContainer)
        return true;
    trace(BV_TRACE_ERROR, __LINE__, function, COMPONENT_CONTAINER_MISSING);
    return false;
}

bool CAssemblyContainer::haveModel(char const* function) const
{
    if (m_ProjectModel)
        return true;
    trace(BV_TRACE_ERROR, __LINE__, function, "BV : AC : Base Assembly Engine == NULL");
    return false;
}

bool CAssemblyContainer::haveDocumentAndModel(char const* function) const
{
    // The document is checked first, so when both the document and the model are missing only the
    // storage message is traced.
    if (!m_Document) {
        trace(BV_TRACE_ERROR, __LINE__, function, "BV : AC : XML Storage == NULL");
        return false;
    }
    return haveModel(function);
}

BVRESULT CAssemblyContainer::documentRoot(XmlEntryRef& root) const
{
    if (!m_Document)
        return BV_FAIL;
    // receive() lets the storage write the root straight into the caller's holder. A success that
    // gives no entry is turned into BV_FAIL.
    BVRESULT const result = m_Document->GetRoot(root.receive());
    if (result != BV_OK)
        return result;
    return root ? BV_OK : BV_FAIL;
}

// Life cycle ------------------------------------------------------------------

BVRESULT CAssemblyContainer::Initialize(IXmlEntry*)
{
    trace(BV_TRACE_DEBUG, __LINE__, "Initialize", "BV : AssemblyContainer::Initialize()");
    // An empty name fails before anything is torn down, so an assembly already built stays as it
    // is.
    if (m_StorageFileName.isEmpty()) {
        trace(BV_TRACE_ERROR, __LINE__, "Initialize", "BV : AC : m_wcStorageFileName == ''");
        return BV_FAIL;
    }
    // A second Initialize would otherwise strand the assembly built by the
    // first, which holds a reference on this container.
    if (m_Document || m_ProjectModel)
        UnInitialize(nullptr);

    CMetaString path = project_xml::absoluteFilePath(m_StorageFileName);
    m_Document = CRefHolder<IXmlStorage>(CreateXmlStorage(path));
    if (!m_Document) {
        trace(BV_TRACE_ERROR, __LINE__, "Initialize", "BV : AC : failed to create xml storage '%s'",
              text(path));
        return BV_FAIL;
    }
    XmlEntryRef root;
    if (documentRoot(root) != BV_OK) {
        trace(BV_TRACE_ERROR, __LINE__, "Initialize", "BV : AC : XML : failed to get root");
        return BV_FAIL;
    }
    // The model gets the channel pointer as it stands now. The channel is made at construction and
    // never replaced.
    m_ProjectModel = std::make_unique<CAssemblyContainerEngine200>(m_TraceChannel.load());
    CMetaString assembly;
    // The order matters: the selected assembly is read first, then the assemblies are listed, the
    // selection is made and its profiles are listed. Only after that is the component container
    // built from them. Listeners hear INIT_BEGIN before any of this and INIT_END after it.
    m_ProjectModel->read_SelectedAssembly(root.get(), assembly);
    RaiseEngineEvent(BV_EVENT_INIT_BEGIN);
    m_ProjectModel->ListAssemblies(root.get());
    m_ProjectModel->SelectAssembly(assembly);
    m_ProjectModel->ListProfiles(root.get(), assembly);
    // This step returns nothing. Its failures are only traced, and Initialize still answers BV_OK.
    createAndInitializeAssembly(root.get());

    CMetaString dictionary;
    m_DictionaryParameter->get_Text(dictionary);
    if (dictionary.isEmpty())
        put_Dictionary(m_DictionaryDirectory + dictionary);

    // The root is released before INIT_END is raised.
    root.reset();
    RaiseEngineEvent(BV_EVENT_INIT_END);
    return BV_OK;
}

void CAssemblyContainer::createAndInitializeAssembly(IXmlEntry* root)
{
    if (!root) {
        trace(BV_TRACE_ERROR, __LINE__, "CreateAndInitializeAssembly",
              "BV : AC : XML storage root == NULL");
        return;
    }
    // A failed allocation returns quietly, and no component container is built.
    IComponentContainer* container = new (std::nothrow) CComponentContainer();
    if (!container)
        return;
    m_ComponentContainer = ComponentContainerRef(container);
    // Setting this container as owner gives the component container its reference on this
    // container. UninitializeAndFreeAssembly hands that reference back by setting the owner to
    // null.
    container->put_Owner(static_cast<IQueryInterface*>(this));
    container->Initialize(root);
    // The component and segment pairs are listed after the container is initialized. The
    // dictionary is applied last, so the display texts of the members just listed are translated.
    m_ProjectModel->ListComponentSegmentPairs(root, container);
    ApplyDictionary();
}

BVRESULT CAssemblyContainer::ReinitializeAssembly(IXmlEntry* root)
{
    // A missing root, container or model is traced, but the answer is still BV_OK.
    if (!root || !m_ComponentContainer || !m_ProjectModel) {
        trace(BV_TRACE_ERROR, __LINE__, "ReinitializeAssembly",
              "BV : AC : Assembly Container not initialized");
        return BV_OK;
    }
    RaiseEngineEvent(BV_EVENT_INIT_BEGIN);
    // The same component container object is rebuilt in place; it is not replaced.
    m_ComponentContainer->ReInitialize(root);
    BVRESULT const result =
        m_ProjectModel->ListComponentSegmentPairs(root, m_ComponentContainer.get());
    ApplyDictionary();
    RaiseEngineEvent(BV_EVENT_INIT_END);
    return result;
}

BVRESULT CAssemblyContainer::StoreAssemblyState(IXmlEntry* root)
{
    if (!root || !m_ComponentContainer) {
        trace(BV_TRACE_ERROR, __LINE__, "StoreAssemblyState",
              "BV : AC : Assembly Container not initialized");
        return BV_OK;
    }
    // Whatever StoreState reports is not passed on; this always answers BV_OK.
    m_ComponentContainer->StoreState(root);
    return BV_OK;
}

void CAssemblyContainer::StoreStateNoSave()
{
    if (!m_ComponentContainer) {
        trace(BV_TRACE_ERROR, __LINE__, "StoreStateNoSave", "AC : Component Container == NULL");
        return;
    }
    if (!m_Document) {
        trace(BV_TRACE_ERROR, __LINE__, "StoreStateNoSave", "BV : AC : XML Storage == NULL");
        return;
    }
    XmlEntryRef root;
    // The result is not checked. A root that cannot be had stays null, and StoreAssemblyState then
    // traces "not initialized" and writes nothing.
    documentRoot(root);
    StoreAssemblyState(root.get());
}

BVRESULT CAssemblyContainer::ReInitialize(IXmlEntry*)
{
    trace(BV_TRACE_DEBUG, __LINE__, "ReInitialize", "BV : AssemblyContainer::ReInitialize()");
    // ReInitialize works only on a document that an earlier Initialize loaded.
    if (!m_Document || m_StorageFileName.isEmpty()) {
        trace(BV_TRACE_ERROR, __LINE__, "ReInitialize", "BV : AC : XML Storage == NULL");
        return BV_FAIL;
    }
    if (!haveModel("ReInitialize"))
        return BV_FAIL;
    XmlEntryRef root;
    BVRESULT result = documentRoot(root);
    if (result != BV_OK) {
        trace(BV_TRACE_ERROR, __LINE__, "ReInitialize", "BV : AC : XML storage root == NULL");
        return result;
    }
    // The model sees "None" unless read_SelectedAssembly writes another name.
    CMetaString assembly("None");
    m_ProjectModel->read_SelectedAssembly(root.get(), assembly);
    RaiseEngineEvent(BV_EVENT_INIT_BEGIN);
    m_ProjectModel->ListAssemblies(root.get());
    m_ProjectModel->SelectAssembly(assembly);
    m_ProjectModel->ListProfiles(root.get(), assembly);
    // The answer from rebuilding the assembly becomes ReInitialize's answer.
    result = ReinitializeAssembly(root.get());
    root.reset();
    RaiseEngineEvent(BV_EVENT_INIT_END);
    return result;
}

// The document is saved as a whole through the storage, which replaces the
// file atomically, so a failed save leaves the previous file intact.
BVRESULT CAssemblyContainer::StoreState(IXmlEntry*)
{
    // Saving needs both a file name and a built assembly.
    if (m_StorageFileName.isEmpty() || !m_ComponentContainer) {
        trace(BV_TRACE_ERROR, __LINE__, "StoreState",
              "BV : AC : Storage File Name == '' or Component Container == NULL");
        return BV_FAIL;
    }
    if (!m_Document) {
        trace(BV_TRACE_ERROR, __LINE__, "StoreState", "BV : AC : XML Storage == NULL");
        return BV_FAIL;
    }
    XmlEntryRef root;
    BVRESULT result = documentRoot(root);
    // When the root cannot be had, neither the component values nor the dictionary are stored. The
    // document is still saved, and the root failure is the answer.
    if (result == BV_OK) {
        StoreAssemblyState(root.get());
        XmlEntryRef configuration;
        // The dictionary parameter is written under <ConfigurationSection>. A missing section is
        // traced but does not change the result.
        if (project_xml::firstChild(root.get(), "ConfigurationSection", configuration) == BV_OK)
            m_DictionaryParameter->Save(configuration.get());
        else
            trace(BV_TRACE_ERROR, __LINE__, "StoreState",
                  "BV : AC : XML : <ConfigurationSection> not found");
    }
    // The root is released before the document is saved.
    root.reset();
    // The caller learns of a save that did not reach the disk.
    if (m_Document->Save(project_xml::absoluteFilePath(m_StorageFileName)) != BV_OK &&
        result == BV_OK)
        result = BV_FAIL;
    return result;
}

BVRESULT CAssemblyContainer::UnInitialize(IXmlEntry*)
{
    // The loaded dictionary is dropped first, and the root lookup's result is what UnInitialize
    // answers. Teardown goes on whatever that result is.
    m_DictionaryStorage.reset();
    BVRESULT result = BV_OK;
    if (m_Document) {
        XmlEntryRef root;
        if (m_ComponentContainer) {
            result = documentRoot(root);
            // Without its root the assembly is still taken down, only
            // without profile entries, rather than left holding this
            // container.
            UninitializeAndFreeAssembly(root.get());
        }
        root.reset();
        m_Document.reset();
    }
    // The model is dropped even when there is no document. A second UnInitialize therefore finds
    // nothing to tear down and answers BV_OK.
    m_ProjectModel.reset();
    trace(BV_TRACE_DEBUG, __LINE__, "UnInitialize", "BV : AssemblyContainer::UnInitialize()");
    return result;
}

void CAssemblyContainer::UninitializeAndFreeAssembly(IXmlEntry* root)
{
    // The order is needed: the components are uninitialized against the root first. Then the owner
    // is cleared, which gives back the component container's reference on this container. Only
    // then is the holder's reference on the component container released.
    m_ComponentContainer->UnInitialize(root);
    m_ComponentContainer->put_Owner(nullptr);
    m_ComponentContainer.reset();
}

void CAssemblyContainer::RaiseEngineEvent(unsigned int code)
{
    if (!m_EventHub)
        return;
    // The record is zero-filled, and only the event code is set.
    __BV_EVENT record{};
    record.identifier = code;
    m_EventHub->RaiseEvent(&record);
}

// What a container of components does not do --------------------------------

BVRESULT CAssemblyContainer::QueryOutputFormat(__BV_CONNECTION*, IStreamPacket**)
{
    // This container takes no part in stream connections. The format, connection, disconnection
    // and allocator operations all answer BV_NOTIMPL.
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::TryOutputFormat(__BV_CONNECTION*, IStreamPacket*)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::NotifyFormat(__BV_CONNECTION*, IStreamPacket*)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::Connect(int, CMetaString&, IBaseComponent*, int, CMetaString&)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::Disconnect(int, IBaseComponent*, int)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::DisconnectAll()
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::NotifyConnect(int, CMetaString&, IBaseComponent*, int, CMetaString&)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::NotifyDisconnect(int, IBaseComponent*, int)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::Deliver(IStreamPacket*)
{
    // Packets handed to the container are ignored, and the answer is still BV_OK.
    return BV_OK;
}

BVRESULT CAssemblyContainer::Deliver(int, IStreamPacket*)
{
    return BV_OK;
}

BVRESULT CAssemblyContainer::Receive(int, IStreamPacket*)
{
    return BV_OK;
}

BVRESULT CAssemblyContainer::InputQueryAllocator(unsigned int, IStreamPacketAllocator**)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::OutputQueryAllocator(unsigned int, IStreamPacketAllocator**)
{
    return BV_NOTIMPL;
}

BVRESULT CAssemblyContainer::ShowPropertyPage()
{
    // Only a warning is traced, and the answer is BV_OK.
    trace(BV_TRACE_WARNING, __LINE__, "ShowPropertyPage",
          "BV : AC : ShowPropertyPage() NOT IMPLEMENTED");
    return BV_OK;
}

// Run control, commands and lookups of the component container ---------------

template <class Call>
BVRESULT CAssemblyContainer::underContainerMutex(char const* function, Call call)
{
    // The lock is held across both the presence check and the call. The mutex is recursive, so a
    // call that reaches run control again on the same thread does not block.
    CMetaAutoMutex const hold(&m_ContainerMutex);
    if (!haveComponentContainer(function))
        return BV_FAIL;
    return call(m_ComponentContainer.get());
}

BVRESULT CAssemblyContainer::Start(unsigned long long time, CMetaString const& branch)
{
    // The lambda captures time and branch by reference; it runs at once, inside the lock.
    return underContainerMutex("Start",
                               [&](IComponentContainer* c) { return c->Start(time, branch); });
}

BVRESULT CAssemblyContainer::Pause(unsigned long long time, CMetaString const& branch)
{
    return underContainerMutex("Pause",
                               [&](IComponentContainer* c) { return c->Pause(time, branch); });
}

BVRESULT CAssemblyContainer::Resume(unsigned long long time, CMetaString const& branch)
{
    return underContainerMutex("Resume",
                               [&](IComponentContainer* c) { return c->Resume(time, branch); });
}

BVRESULT CAssemblyContainer::Stop(unsigned long long time, CMetaString const& branch)
{
    return underContainerMutex("Stop",
                               [&](IComponentContainer* c) { return c->Stop(time, branch); });
}

BVRESULT CAssemblyContainer::Command(__BV_CONTROL_COMMAND* commands, int count)
{
    return underContainerMutex("Command",
                               [&](IComponentContainer* c) { return c->Command(commands, count); });
}

BVRESULT CAssemblyContainer::QueryComponentInterfaceByName(CMetaString const& name,
                                                           __BVIID__ const& iid, void** out)
{
    // Without a component container, out is cleared when it is given, and the lookup fails with a
    // trace.
    if (!haveComponentContainer("QueryComponentInterfaceByName")) {
        if (out)
            *out = nullptr;
        return BV_FAIL;
    }
    return m_ComponentContainer->QueryComponentInterfaceByName(name, iid, out);
}

BVRESULT CAssemblyContainer::QueryComponentInterface(__BVIID__ const& iid, void** out)
{
    if (!haveComponentContainer("QueryComponentInterface")) {
        if (out)
            *out = nullptr;
        // Unlike the other lookups, this one answers BV_NOTIMPL, not BV_FAIL, when there is no
        // component container.
        return BV_NOTIMPL;
    }
    return m_ComponentContainer->QueryComponentInterface(iid, out);
}

BVRESULT CAssemblyContainer::get_SubComponentByName(CMetaString const& name, IBaseComponent** out)
{
    if (!haveComponentContainer("get_SubComponentByName")) {
        if (out)
            *out = nullptr;
        return BV_FAIL;
    }
    return m_ComponentContainer->get_SubComponentByName(name, out);
}

BVRESULT CAssemblyContainer::get_FirstSubComponent(IBaseComponent** out)
{
    if (!haveComponentContainer("get_FirstSubComponent")) {
        if (out)
            *out = nullptr;
        return BV_FAIL;
    }
    return m_ComponentContainer->get_FirstSubComponent(out);
}

BVRESULT CAssemblyContainer::get_NextSubComponent(IBaseComponent** out)
{
    // It continues the walk that get_FirstSubComponent began; the component container keeps the
    // walk's position.
    if (!haveComponentContainer("get_NextSubComponent")) {
        if (out)
            *out = nullptr;
        return BV_FAIL;
    }
    return m_ComponentContainer->get_NextSubComponent(out);
}

BVRESULT CAssemblyContainer::get_FirstBranch(CMetaString& branch)
{
    // Without a container, branch is left untouched and the answer is BV_FAIL.
    if (!haveComponentContainer("get_FirstBranch"))
        return BV_FAIL;
    return m_ComponentContainer->get_FirstBranch(branch);
}

BVRESULT CAssemblyContainer::get_NextBranch(CMetaString& branch)
{
    if (!haveComponentContainer("get_NextBranch"))
        return BV_FAIL;
    return m_ComponentContainer->get_NextBranch(branch);
}

BVRESULT CAssemblyContainer::get_FirstComponentOfBranch(CMetaString const& branch,
                                                        CMetaString& name)
{
    if (!haveComponentContainer("get_FirstComponentOfBranch"))
        return BV_FAIL;
    return m_ComponentContainer->get_FirstComponentOfBranch(branch, name);
}

BVRESULT CAssemblyContainer::get_NextComponentOfBranch(CMetaString const& branch, CMetaString& name)
{
    if (!haveComponentContainer("get_NextComponentOfBranch"))
        return BV_FAIL;
    return m_ComponentContainer->get_NextComponentOfBranch(branch, name);
}

BVRESULT CAssemblyContainer::get_BranchState(CMetaString const& branch, int* state)
{
    // Without a component container the answer is BV_NOTIMPL, and nothing is traced.
    if (!m_ComponentContainer)
        return BV_NOTIMPL;
    void* raw = nullptr;
    BVRESULT const result = m_ComponentContainer->QueryInterface(BVIID_IBranchStat, &raw);
    if (result != BV_OK)
        return result;
    // The holder takes the reference that QueryInterface added and releases it on return.
    CRefHolder<IBranchStat> const statistics(static_cast<IBranchStat*>(raw));
    if (statistics)
        statistics->get_BranchState(branch, state);
    return BV_OK;
}
