/*
 * Runs test projects in an assembly container from the component factory, and reads back
 * parameters, branch states, trace counters and engine events. TestAssembly writes the project
 * into its scratch directory, points the container at that file, and forwards initialise, start,
 * stop and parameter calls. Without a container, these calls return BV_FAIL or a -1 or empty
 * value. EventRecorder subscribes to the container's events for the assembly's lifetime. The trace
 * is sent to a file in the scratch directory, and traces() reads it back.
 */
#include "bvtest/TestAssembly.h"

#include "bv/ComponentFactory.h"
#include "bvtest/ComponentLibrary.h"

namespace bvtest {

// An empty holder means the factory failed or gave no object; callers check for it, and
// TestAssembly then turns every call into a failure.
CRefHolder<IAssemblyContainer> newAssemblyContainer()
{
    CRefHolder<IQueryInterface> object;
    if (BVComponentFactory(BVCID(CMetaString("CID_CAssemblyContainer")), object.receive()) != BV_OK ||
        !object)
        return CRefHolder<IAssemblyContainer>();
    void* container = nullptr;
    object->QueryInterface(BVIID_IAssemblyContainer, &container);
    return CRefHolder<IAssemblyContainer>(static_cast<IAssemblyContainer*>(container));
}

// A null object gives an empty holder rather than a failed query.
CRefHolder<ITraceChannel> channelOf(IQueryInterface* object)
{
    void* channel = nullptr;
    if (object)
        object->QueryInterface(BVIID_ITraceChannel, &channel);
    return CRefHolder<ITraceChannel>(static_cast<ITraceChannel*>(channel));
}

namespace {

// The identifier of the named counter, or -1.
int counterId(ITraceChannel* channel, char const* name)
{
    // Identifiers are tried upward from 0, and the scan stops at the first one the channel has no
    // name for, so a counter is found only if all lower identifiers are named; the first match
    // wins.
    for (unsigned int id = 0; id < 256; ++id) {
        CMetaString counter;
        if (!channel->GetCounterName(static_cast<unsigned char>(id), counter))
            return -1;
        if (str(counter) == name)
            return static_cast<int>(id);
    }
    return -1;
}

} // namespace

// When the name is not found, ReadCounter is not called and *value is left untouched.
bool readCounter(ITraceChannel* channel, char const* name, long long* value)
{
    int const id = counterId(channel, name);
    return id >= 0 && channel->ReadCounter(static_cast<unsigned char>(id), value);
}

bool hasCounter(ITraceChannel* channel, char const* name)
{
    return counterId(channel, name) >= 0;
}

// The recorder passes itself as the context to the static deliver(), which is how events reach
// add(); the cookie kept here is what the destructor unsubscribes with.
EventRecorder::EventRecorder(IAssemblyContainer* container)
{
    void* raw = nullptr;
    if (container)
        container->QueryInterface(BVIID_IEventSubscription, &raw);
    m_Subscription.reset(static_cast<IEventSubscription*>(raw));
    if (m_Subscription)
        m_Subscription->Subscribe(&EventRecorder::deliver, this, &m_Cookie);
}

EventRecorder::~EventRecorder()
{
    if (m_Subscription)
        m_Subscription->Unsubscribe(m_Cookie, nullptr);
}

// Only the first data word of each event is recorded.
BVRESULT EventRecorder::deliver(void* context, __BV_EVENT* event)
{
    static_cast<EventRecorder*>(context)->add(event->identifier, event->text, event->data[0]);
    return BV_OK;
}

// m_Events is built from m_Container.get(), so the container must be declared ahead of it; if the
// container or the scratch directory is missing, no trace file is set and traces() returns empty.
TestAssembly::TestAssembly()
    : m_TraceDirectory("./", traceLibraryDirectory().c_str()),
      m_Components("BV_TEST_COMPONENTS", testComponentDirectory().c_str()),
      m_Container(newAssemblyContainer()),
      m_Events(std::make_unique<EventRecorder>(m_Container.get()))
{
    if (!m_Container || !m_Scratch.valid())
        return;
    m_TraceLog = m_Scratch.path("trace.log");
    m_Container->put_TraceDestination(ms("file:" + m_TraceLog));
}

// The recorder is dropped explicitly after the container is uninitialised, so it unsubscribes
// before the other members go.
TestAssembly::~TestAssembly()
{
    if (m_Container)
        m_Container->UnInitialize(nullptr);
    m_Events.reset();
}

// The file is written even without a container; only the storage setting depends on the container.
std::string TestAssembly::useProject(std::string const& text, std::string const& name)
{
    std::string const path = m_Scratch.write(name, text);
    if (m_Container)
        m_Container->put_StorageFileName(ms(path));
    return path;
}

BVRESULT TestAssembly::load(std::string const& text)
{
    useProject(text);
    return m_Container ? m_Container->Initialize(nullptr) : BV_FAIL;
}

BVRESULT TestAssembly::unload()
{
    return m_Container ? m_Container->UnInitialize(nullptr) : BV_FAIL;
}

BVRESULT TestAssembly::start(std::string const& branch)
{
    return m_Container ? m_Container->Start(0, ms(branch)) : BV_FAIL;
}

BVRESULT TestAssembly::stop(std::string const& branch)
{
    return m_Container ? m_Container->Stop(0, ms(branch)) : BV_FAIL;
}

// -1 also stands for a container that did not report a state.
int TestAssembly::branchState(std::string const& branch)
{
    int state = -1;
    if (m_Container)
        m_Container->get_BranchState(ms(branch), &state);
    return state;
}

int TestAssembly::intValue(std::string const& component, std::string const& name)
{
    int value = -1;
    if (m_Container)
        m_Container->get_ComponentParameter(ms(component), ms(name), &value);
    return value;
}

std::string TestAssembly::textValue(std::string const& component, std::string const& name)
{
    CMetaString value;
    if (m_Container)
        m_Container->get_ComponentParameterText(ms(component), ms(name), value);
    return str(value);
}

BVRESULT TestAssembly::putInt(std::string const& component, std::string const& name, int value)
{
    return m_Container ? m_Container->put_ComponentParameter(ms(component), ms(name), value) : BV_FAIL;
}

BVRESULT TestAssembly::putText(std::string const& component, std::string const& name,
                               std::string const& value)
{
    return m_Container ? m_Container->put_ComponentParameterText(ms(component), ms(name), ms(value))
                       : BV_FAIL;
}

std::string TestAssembly::traces() const
{
    return m_TraceLog.empty() ? std::string() : TempDirectory::read(m_TraceLog);
}

// A plain substring search over the whole trace file, read again on each call.
bool TestAssembly::traced(std::string const& message) const
{
    return traces().find(message) != std::string::npos;
}

} // namespace bvtest
