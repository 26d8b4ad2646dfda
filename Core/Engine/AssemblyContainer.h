#pragma once

#include <atomic>
#include <memory>

#include "ListTemplate.h"
#include "MetaMutex.h"
#include "MetaString.h"
#include "ProjectXml.h"
#include "TraceLoader.h"
#include "bv/ControlCommand.h"
#include "bv/IAssemblyContainer.h"
#include "bv/IComponentContainer.h"
#include "bv/ITraceChannel.h"
#include "bv/IXmlEntry.h"

class BV_ENUM;
class CAssemblyContainerEngine200;
class CEventHub;
class CMetaSemaphore;
class CMetaThread;
class IBaseParameter;
class IBvParameterInt64;
class IxParameter;

// An application's handle on one project file: owns the loaded document,
// the project model that lists and selects its assemblies and profiles, the
// one component container that builds the selected assembly, the event hub
// through which applications hear the engine and the components, its own
// trace node and channel ("Brevanta"), the load monitor and the dictionary.
// Selection changes store the running components' values into the document
// and rebuild the same component container in place; only StoreState writes
// the file.
//
// Threads and locks. Applications call it from one thread at a time. The
// container mutex (recursive) is held only around run control and commands
// passed to the component container; everything else takes no lock of the
// container. The load monitor thread touches only its own readings and the
// trace channel, which is made once and then only reconfigured (never
// replaced while anyone may hold it), so the trace library stays loaded for
// the container's whole life.
//
// Ownership. The component container holds a reference on this container
// (its owner) from Initialize to UnInitialize, so applications call
// UnInitialize before their last Release; the destructor tears nothing of
// the assembly down.
class CAssemblyContainer : public IAssemblyContainer
{
public:
    CAssemblyContainer();
    CAssemblyContainer(CAssemblyContainer const&) = delete;
    CAssemblyContainer& operator=(CAssemblyContainer const&) = delete;

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT get_Name(CMetaString& name) override;
    BVRESULT put_Name(CMetaString const& name) override;
    BVRESULT get_Branch(CMetaString& branch) override;
    BVRESULT put_Branch(CMetaString const& branch) override;
    BVRESULT get_DisplayText(CMetaString& text) override;
    BVRESULT put_DisplayText(CMetaString const& text) override;
    BVRESULT get_ReferenceName(CMetaString& name) override;
    BVRESULT put_ReferenceName(CMetaString const& name) override;

    // The argument is not used by any of the four: the container works on
    // the project file named by the storage file name.
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT StoreState(IXmlEntry* entry) override;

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

    BVRESULT Start(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Pause(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Resume(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Stop(unsigned long long time, CMetaString const& branch) override;
    BVRESULT Command(__BV_CONTROL_COMMAND* commands, int count) override;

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

    // Posting keeps a copy and runs nothing; PostAndExecuteCommand posts,
    // hands every posted command, oldest first, to Command in one call and
    // copies the result area of its own record back.
    BVRESULT PostCommand(__BV_CONTROL_COMMAND* command) override;
    BVRESULT PostAndExecuteCommand(__BV_CONTROL_COMMAND* command) override;

    BVRESULT get_Owner(IQueryInterface** owner) override;
    BVRESULT put_Owner(IQueryInterface* owner) override;
    BVRESULT InputQueryAllocator(unsigned int pin, IStreamPacketAllocator** out) override;
    BVRESULT OutputQueryAllocator(unsigned int pin, IStreamPacketAllocator** out) override;

    BVRESULT get_StorageFileName(CMetaString& name) override;
    BVRESULT put_StorageFileName(CMetaString const& name) override;
    BVRESULT get_TraceDestination(CMetaString& destination) override;
    BVRESULT put_TraceDestination(CMetaString const& destination) override;
    BVRESULT put_TraceConfig(CMetaString const& configuration) override;

    BVRESULT get_ComponentParameter(CMetaString const& component, CMetaString const& parameter,
                                    int* value) override;
    BVRESULT get_ComponentParameterDefault(CMetaString const& component,
                                           CMetaString const& parameter, int* value) override;
    BVRESULT put_ComponentParameter(CMetaString const& component, CMetaString const& parameter,
                                    int value) override;
    BVRESULT put_ComponentParameterDefault(CMetaString const& component,
                                           CMetaString const& parameter, int value) override;
    BVRESULT get_ComponentParameter64(CMetaString const& component, CMetaString const& parameter,
                                      long long* value) override;
    BVRESULT get_ComponentParameterDefault64(CMetaString const& component,
                                             CMetaString const& parameter,
                                             long long* value) override;
    BVRESULT put_ComponentParameter64(CMetaString const& component, CMetaString const& parameter,
                                      long long value) override;
    BVRESULT put_ComponentParameterDefault64(CMetaString const& component,
                                             CMetaString const& parameter,
                                             long long value) override;
    BVRESULT get_ComponentParameterText(CMetaString const& component, CMetaString const& parameter,
                                        CMetaString& value) override;
    BVRESULT get_ComponentParameterDefaultText(CMetaString const& component,
                                               CMetaString const& parameter,
                                               CMetaString& value) override;
    BVRESULT put_ComponentParameterText(CMetaString const& component, CMetaString const& parameter,
                                        CMetaString const& value) override;
    BVRESULT put_ComponentParameterDefaultText(CMetaString const& component,
                                               CMetaString const& parameter,
                                               CMetaString const& value) override;

    BVRESULT get_Assembly(CMetaString& name) override;
    BVRESULT put_Assembly(CMetaString const& name) override;
    BVRESULT get_Profile(CMetaString const& segment, CMetaString& profile) override;
    BVRESULT put_Profile(CMetaString const& segment, CMetaString const& profile) override;
    BVRESULT ReloadAssemblySelection() override;
    BVRESULT copy_ProfileEntry(CMetaString const& unused1, CMetaString const& unused2,
                               CMetaString const& newProfile) override;

    BVRESULT get_FirstAssembly(CMetaString& name) override;
    BVRESULT get_NextAssembly(CMetaString& name) override;
    BVRESULT get_FirstSegment(CMetaString& name) override;
    BVRESULT get_NextSegment(CMetaString& name) override;
    BVRESULT get_FirstProfile(CMetaString const& segment, CMetaString& profile) override;
    BVRESULT get_NextProfile(CMetaString& profile) override;
    BVRESULT get_FirstComponent(CMetaString const& segment, CMetaString& component) override;
    BVRESULT get_NextComponent(CMetaString& component) override;
    BVRESULT get_Segment(CMetaString const& component, CMetaString& segment) override;

    BVRESULT ShowPropertyPage() override;
    BVRESULT get_BranchState(CMetaString const& branch, int* state) override;

    // The dictionary: loads the file of that name (relative to the current
    // directory) and hands it to the component container for translation of
    // the members' display texts; an empty name loads nothing. Answers 0.
    BVRESULT put_Dictionary(CMetaString const& name);
    // Hands the loaded dictionary, when there is one, to the component
    // container. Answers 0.
    BVRESULT ApplyDictionary();

    // The load monitor's routine; userData is the container.
    static unsigned int loadMonitorThreadRoutine(void* userData);

private:
    ~CAssemblyContainer() override;

    using XmlEntryRef = project_xml::XmlEntryRef;
    using ComponentContainerRef = CRefHolder<IComponentContainer>;

    // Life cycle steps (AssemblyContainer.cpp).
    void createAndInitializeAssembly(IXmlEntry* root);
    BVRESULT ReinitializeAssembly(IXmlEntry* root);
    BVRESULT StoreAssemblyState(IXmlEntry* root);
    void StoreStateNoSave();
    void UninitializeAndFreeAssembly(IXmlEntry* root);
    void RaiseEngineEvent(unsigned int code);
    // The document's root entry; the storage's result, with a success that
    // gives no entry reported as a failure.
    BVRESULT documentRoot(XmlEntryRef& root) const;
    // The operations that need the component container, the document or
    // the project model trace their absence through these and answer false.
    bool haveComponentContainer(char const* function) const;
    bool haveDocumentAndModel(char const* function) const;
    bool haveModel(char const* function) const;
    // Run control and commands under the container mutex.
    template <class Call>
    BVRESULT underContainerMutex(char const* function, Call call);

    // Parameter access (AssemblyContainerParameters.cpp). The component's
    // parameter list (released by the holder) and the parameter, or the
    // lookup's failure, traced under function.
    BVRESULT findParameter(char const* function, CMetaString const& component,
                           CMetaString const& parameter,
                           CRefHolder<IBaseParameter>& list, IxParameter** found);
    BVRESULT markChangedAndNotify(IBaseParameter* list, IxParameter* parameter);
    // As findParameter, and the parameter's 64-bit view.
    BVRESULT findInt64(char const* function, CMetaString const& component,
                       CMetaString const& parameter, CRefHolder<IBaseParameter>& list,
                       IxParameter** item, CRefHolder<IBvParameterInt64>& wide);
    // Looks the parameter (and, for onInt64, its 64-bit view) up and runs the
    // action on it; a failed lookup answers for the action.
    template <class Action>
    BVRESULT onParameter(char const* function, CMetaString const& component,
                         CMetaString const& parameter, Action&& action);
    template <class Action>
    BVRESULT onInt64(char const* function, CMetaString const& component,
                     CMetaString const& parameter, Action&& action);

    // Tracing and the load monitor (AssemblyContainerTrace.cpp, LoadMonitor.cpp).
    void setUpTrace(CMetaString const& configuration, bool atConstruction);
    void startLoadMonitor();
    void stopLoadMonitor();
    void releaseTrace();
    void runLoadMonitor();
    void makeDictionaryParameter();

    // Text of a string for a trace argument, never null.
    static char const* text(CMetaString const& value);
    // One record on the container's trace channel, when it has one.
    void trace(unsigned char level, unsigned int line, char const* function, char const* format,
               ...) const __attribute__((format(printf, 5, 6)));

    ComponentContainerRef m_ComponentContainer;
    CMetaMutex m_ContainerMutex;
    CMetaString m_Name;
    CMetaString m_ReferenceName;
    CMetaString m_DisplayText;
    CMetaString m_Branch;
    CMetaString m_DictionaryDirectory;  // no operation sets it
    CMetaString m_StorageFileName;
    CMetaString m_DictionaryFileName;
    CMetaString m_TraceConfiguration;
    int m_RefCount = 1;
    CListTemplate<__BV_CONTROL_COMMAND> m_DelayedCommands{32};
    CRefHolder<IXmlStorage> m_Document;
    CRefHolder<IXmlStorage> m_DictionaryStorage;
    std::unique_ptr<BV_ENUM> m_DictionaryParameter;
    CRefHolder<IQueryInterface> m_Owner;
    std::unique_ptr<CAssemblyContainerEngine200> m_ProjectModel;
    P7HandlePtr m_TraceLibrary;
    CRefHolder<ITraceNode> m_TraceNode;
    // One reference; read by the load monitor before every sample.
    std::atomic<ITraceChannel*> m_TraceChannel{nullptr};
    std::unique_ptr<CEventHub> m_EventHub;
    std::unique_ptr<CMetaSemaphore> m_MonitorSemaphore;
    std::unique_ptr<CMetaThread> m_MonitorThread;
    unsigned char m_KernelCounter = 0;
    unsigned char m_TotalCounter = 0;
    unsigned char m_MemoryCounter = 0;
};

// The engine factory's creator of "CID_CAssemblyContainer": a new container
// with one reference, or null without memory.
IQueryInterface* createAssemblyContainer();
