// I/O objects inside a component: their shells in the owner's container,
// their parameters under the shell's name, the object graph and the
// I/O-object list that user interfaces read.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BvParameters.h"
#include "bvtest/FakeOwner.h"
#include "IOObjectContainer.h"
#include "bvtest/TestComponent.h"
#include "bv/IIoObjectList.h"
#include "bv/IXmlEntry.h"

namespace {

// Two counters the objects share with their host.
struct Context
{
    // Incremented in OnInputFormat.
    std::uint32_t formats;
    // Incremented in OnConnectionChange. Complete's announcements of the active connections are
    // counted here.
    std::uint32_t connections;
};

// A test object with ports and three parameters, reporting into the
// host's context.
template <unsigned int Inputs, unsigned int Outputs>
class TestObject : public CIOObjectBase
{
public:
    // Port counts come from the template arguments. The parameters are registered with the shell
    // component, so the owner reaches them under the shell's name.
    TestObject() : CIOObjectBase(nullptr, 0, 0, nullptr)
    {
        m_nInputPorts = Inputs;
        m_nOutputPorts = Outputs;
        AddParamToShellComponent(&m_Int);
        AddParamToShellComponent(&m_Bool);
        AddParamToShellComponent(&m_Enum);
    }
    // The factory each descriptor points at.
    static CIOObjectBase* create() { return new TestObject(); }

    int Initialize(_IOOBJECT_DESCRIPTOR* descriptor) override
    {
        CIOObjectBase::Initialize(descriptor);
        // A nonzero result lets the container accept the object. Unready returns 0 and makes
        // creation fail.
        return 1;
    }
    int OnInputFormat(unsigned int, __DATA_FORMAT_*) override
    {
        if (m_pLocalContext)
            ++static_cast<Context*>(m_pLocalContext)->formats;
        __DATA_FORMAT_ const* input = GetInputFormat(0);
        // The input format is copied before forwarding, and an empty format is sent when none has
        // arrived yet. The format then moves on through output 0 to whatever that output feeds.
        __DATA_FORMAT_ copy = input ? *input : __DATA_FORMAT_{};
        return ForwardFormat(0, &copy);
    }
    int OnConnectionChange(unsigned int, std::uint32_t, std::uint32_t, int) override
    {
        if (m_pLocalContext)
            ++static_cast<Context*>(m_pLocalContext)->connections;
        return 0;
    }
    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override
    {
        BVRESULT const result = CIOObjectBase::ApplyParameter(parameter, value);
        // Counts every call, whatever the base returned.
        ++applied;
        return result;
    }

    int applied = 0;
    BV_INT m_Int{nullptr, "BV1 Int Param", 17, 33, 0, 15180, 1};
    BV_BOOL m_Bool{nullptr, "BV1 Bool Param", 0, 0};
    BV_ENUM m_Enum{nullptr, "BV1 Enum Param", 2, 2, 3, 0, "Enum1 0", 1, "Enum1 1", 2, "Enum1 2"};
};

using In = TestObject<0, 1>;
using Mux = TestObject<4, 1>;
using Out = TestObject<1, 0>;

// Values that get_Shape hands back for each kind of object.
std::uint32_t const kInTag = 0x12345678;
std::uint32_t const kMuxTag = 0x12344321;
std::uint32_t const kOutTag = 0x76543210;

_IOOBJECT_CONNECTION_DESC const kMuxInputs[] = {{0, 0, 4, 0, 0}, {1, 0, 4, 0, 0}, {2, 0, 4, 0, 0}};
// Only the second of the mux's three possible connections is active. The list test finds three
// possible connections and one current one, from object 1 port 0.
_IOOBJECT_CONNECTION_DESC const* const kMuxActive[] = {&kMuxInputs[1]};
_IOOBJECT_CONNECTION_DESC const kOutInputs[] = {{4, 0, 3, 0, 0}};
_IOOBJECT_CONNECTION_DESC const* const kOutActive[] = {&kOutInputs[0]};

_IOOBJECT_DESCRIPTOR kIn1 = {&In::create, nullptr, 0, nullptr, 0, {0, "IoTestIn_1", 0, &kInTag}};
_IOOBJECT_DESCRIPTOR kIn2 = {&In::create, nullptr, 0, nullptr, 0, {0, "IoTestIn_2", 1, &kInTag}};
_IOOBJECT_DESCRIPTOR kIn3 = {&In::create, nullptr, 0, nullptr, 0, {0, "IoTestIn_3", 2, &kInTag}};
_IOOBJECT_DESCRIPTOR kMux = {&Mux::create, kMuxInputs, 3, kMuxActive, 1, {0, "IoTestMux_1", 4, &kMuxTag}};
_IOOBJECT_DESCRIPTOR kOut = {&Out::create, kOutInputs, 1, kOutActive, 1, {0, "IoTestOut_1", 3, &kOutTag}};
// get_ObjectIds returns ids in this array order, 0, 1, 2, 4, 3, not sorted.
_IOOBJECT_DESCRIPTOR* kDescriptors[] = {&kIn1, &kIn2, &kIn3, &kMux, &kOut};

// A component that builds its I/O objects in Initialize and lets go of
// them in UnInitialize, as hosts do.
class IoHost : public TestComponent
{
public:
    BVRESULT Initialize(IXmlEntry* entry) override
    {
        BVRESULT const result = TestComponent::Initialize(entry);
        if (result != BV_OK)
            return result;
        // The container is created with this component as its host and with this component's
        // mutex.
        m_Objects = CIOObjectContainer::CreateIOOBjectContainer(
            kDescriptors, 5, nullptr, static_cast<IBaseComponent*>(this), &m_Mutex, 0);
        if (!m_Objects)
            return BV_FAIL;
        // The context is set before Complete, so the connection announcements made by Complete are
        // counted in it.
        m_Objects->SetLocalContext(&context);
        for (unsigned int i = 0; i < 5; ++i)
            m_Objects->GetObject(i, &objects[i]);
        return m_Objects->Complete();
    }
    BVRESULT UnInitialize(IXmlEntry* entry) override
    {
        // Releasing the container takes the shells out of the owner. Afterwards, querying for
        // IIoObjectList returns BV_NOINTERFACE.
        if (m_Objects)
            m_Objects->Release();
        m_Objects = nullptr;
        return TestComponent::UnInitialize(entry);
    }

    Context context{0, 0};
    CIOObjectBase* objects[5] = {};

private:
    CMetaMutex m_Mutex;
    CIOObjectContainer* m_Objects = nullptr;
};

class IOObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before the host joins, so IoTestIn_2's shell appears as "Second Input".
        owner.nameShell("IoTestIn_2", "Second Input");
        owner.addMember(host.get(), "Host", "Test", true);
    }

    FakeOwner owner;
    CRefHolder<IoHost> host = makeRef<IoHost>();
};

TEST_F(IOObjectTest, EachObjectIsAShellMemberReachedByTheShellsName)
{
    ASSERT_EQ(BV_OK, host->Initialize(nullptr));
    std::vector<std::string> shells = owner.shells();
    std::sort(shells.begin(), shells.end());
    EXPECT_EQ((std::vector<std::string>{"IoTestIn_1", "IoTestIn_3", "IoTestMux_1", "IoTestOut_1",
                                        "Second Input"}),
              shells);

    int value = 0;
    EXPECT_EQ(BV_OK, owner.getParameter("Second Input", "BV1 Int Param", &value));
    EXPECT_EQ(17, value);
    // The object's own name no longer reaches the parameters once its shell has been renamed.
    EXPECT_NE(BV_OK, owner.getParameter("IoTestIn_2", "BV1 Int Param", &value));

    EXPECT_EQ(BV_OK, owner.putParameter("Second Input", "BV1 Int Param", 99));
    auto* second = static_cast<In*>(host->objects[1]);
    EXPECT_EQ(99, second->m_Int.getValue());
    // The write reaches only the second input's ApplyParameter. The first input keeps its value of
    // 17.
    EXPECT_EQ(1, second->applied);
    EXPECT_EQ(17, static_cast<In*>(host->objects[0])->m_Int.getValue());

    host->UnInitialize(nullptr);
    EXPECT_TRUE(owner.shells().empty());
}

TEST_F(IOObjectTest, TheShellsProfileLoadsIntoTheObject)
{
    std::unique_ptr<IXmlStorage, void (*)(IXmlStorage*)> storage(
        CreateXmlStorageFromText("<Group Name=\"IoTestMux_1\"><Property Name=\"BV1 Int Param\" "
                                 "AccessFlags=\"0\" Current=\"500\" Default=\"33\"/></Group>"),
        [](IXmlStorage* s) { s->Release(); });
    CRefHolder<IXmlEntry> group;
    ASSERT_EQ(BV_OK, storage->GetRoot(group.receive()));
    // The profile is looked up by shell name, so only the mux loads 500. The output object keeps
    // 17.
    owner.setProfile("IoTestMux_1", group.get());
    ASSERT_EQ(BV_OK, host->Initialize(nullptr));
    EXPECT_EQ(500, static_cast<Mux*>(host->objects[3])->m_Int.getValue());
    EXPECT_EQ(17, static_cast<Out*>(host->objects[4])->m_Int.getValue());
    host->UnInitialize(nullptr);
}

TEST_F(IOObjectTest, FormatsFollowTheActiveConnections)
{
    ASSERT_EQ(BV_OK, host->Initialize(nullptr));
    // Complete announced the two active connections.
    EXPECT_EQ(2u, host->context.connections);

    __DATA_FORMAT_ picture{BV_DATA_FORMAT_VIDEO_FRAME, 25000, BV_DATA_FORMAT_INTERLACED, 1920, {540, 540}};
    // IoTestIn_1 feeds nothing: its connection to the mux is not active.
    EXPECT_EQ(1, host->objects[0]->ForwardFormat(0, &picture));
    EXPECT_EQ(0u, host->context.formats);
    // IoTestIn_2 feeds the mux, the mux the output.
    EXPECT_EQ(1, host->objects[1]->ForwardFormat(0, &picture));
    // IoTestIn_2 reaches the mux, and the mux forwards to the output: two OnInputFormat calls in
    // total.
    EXPECT_EQ(2u, host->context.formats);
    __DATA_FORMAT_ const* arrived = host->objects[4]->GetInputFormat(0);
    ASSERT_NE(nullptr, arrived);
    EXPECT_EQ(1920u, arrived->width);
    EXPECT_EQ(540u, arrived->height[1]);
    // An input object has only output 0, so port 1 returns 0.
    EXPECT_EQ(0, host->objects[1]->ForwardFormat(1, &picture));
    host->UnInitialize(nullptr);
}

TEST_F(IOObjectTest, TheListDescribesObjectsPortsAndConnections)
{
    ASSERT_EQ(BV_OK, host->Initialize(nullptr));
    void* view = nullptr;
    ASSERT_EQ(BV_OK, host->QueryInterface(BVIID_IIoObjectList, &view));
    CRefHolder<IIoObjectList> list(static_cast<IIoObjectList*>(view));

    std::uint32_t* ids = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(BV_OK, list->get_ObjectIds(&ids, &count));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 2, 4, 3}), std::vector<std::uint32_t>(ids, ids + count));
    // Each array the list hands out is returned through FreeArray.
    list->FreeArray(ids);

    struct Expected
    {
        std::uint32_t id;
        char const* name;
        char const* shell;
        std::uint32_t shape;
        unsigned int inputs;
        unsigned int outputs;
    };
    Expected const expected[] = {{1, "IoTestIn_2", "Second Input", kInTag, 0, 1},
                                 {4, "IoTestMux_1", "IoTestMux_1", kMuxTag, 4, 1},
                                 {3, "IoTestOut_1", "IoTestOut_1", kOutTag, 1, 0}};
    for (Expected const& e : expected) {
        SCOPED_TRACE(e.name);
        CMetaString name;
        EXPECT_EQ(BV_OK, list->get_ObjectName(e.id, name));
        EXPECT_STREQ(e.name, name.charArray());
        EXPECT_EQ(BV_OK, list->get_ShellName(e.id, name));
        EXPECT_STREQ(e.shell, name.charArray());
        int shape = 0;
        list->get_Shape(e.id, &shape);
        EXPECT_EQ(e.shape, static_cast<std::uint32_t>(shape));
        _IOOBJECT_PORT* ports = nullptr;
        ASSERT_EQ(BV_OK, list->get_InputPorts(e.id, &ports, &count));
        EXPECT_EQ(e.inputs, count);
        list->FreeArray(ports);
        ASSERT_EQ(BV_OK, list->get_OutputPorts(e.id, &ports, &count));
        EXPECT_EQ(e.outputs, count);
        if (count) {
            EXPECT_NE(nullptr, ports[0].format);
        }
        list->FreeArray(ports);
    }

    _IOOBJECT_CONNECTION* connections = nullptr;
    // Possible and current connections are asked for per object and input port, here mux input 0.
    ASSERT_EQ(BV_OK, list->get_PossibleConnections(4, 0, &connections, &count));
    EXPECT_EQ(3u, count);
    list->FreeArray(connections);
    ASSERT_EQ(BV_OK, list->get_CurrentConnections(4, 0, &connections, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(1u, connections[0].sourceObject);
    EXPECT_EQ(0u, connections[0].sourcePort);
    EXPECT_EQ(4u, connections[0].destinationObject);
    EXPECT_EQ(0u, connections[0].destinationPort);
    list->FreeArray(connections);
    // The mux has input ports 0 to 3 only, so port 4 is not found. Id 99 names no object at all.
    EXPECT_EQ(BV_NOTFOUND, list->get_CurrentConnections(4, 4, &connections, &count));
    int shape = 0;
    EXPECT_EQ(BV_NOTFOUND, list->get_Shape(99, &shape));

    // The list reference is dropped while the container still exists.
    list.reset();
    host->UnInitialize(nullptr);
    EXPECT_EQ(BV_NOINTERFACE, host->QueryInterface(BVIID_IIoObjectList, &view));
}

TEST(IOObjectContainer, ObjectsWorkWithoutAComponentContainer)
{
    CRefHolder<IoHost> host = makeRef<IoHost>();
    ASSERT_EQ(BV_OK, host->Initialize(nullptr));
    EXPECT_EQ(17, static_cast<In*>(host->objects[0])->m_Int.getValue());
    IShellComponent* shell = nullptr;
    // Without an owner there is no shell component. The out pointer is still cleared, and the
    // shell name falls back to the object's own name.
    EXPECT_EQ(BV_FAIL, host->objects[0]->get_ShellComponent(&shell));
    EXPECT_EQ(nullptr, shell);
    EXPECT_STREQ("IoTestIn_1", host->objects[0]->GetShellName().charArray());
    host->UnInitialize(nullptr);
}

// Count Unready's Initialize and Close calls across the creation test.
int g_Refused = 0;
int g_UnreadyClosed = 0;
class Unready : public CIOObjectBase
{
public:
    Unready() : CIOObjectBase(nullptr, 0, 0, nullptr) {}
    static CIOObjectBase* create() { return new Unready(); }
    int Initialize(_IOOBJECT_DESCRIPTOR*) override
    {
        ++g_Refused;
        return 0;
    }
    int Close() override
    {
        ++g_UnreadyClosed;
        return 0;
    }
};

TEST(IOObjectContainer, CreationFailsWhenAnObjectCannotBeMade)
{
    _IOOBJECT_DESCRIPTOR unready = {&Unready::create, nullptr, 0, nullptr, 0, {0, "Unready", 9, nullptr}};
    _IOOBJECT_DESCRIPTOR* withUnready[] = {&kIn1, &unready};
    _IOOBJECT_DESCRIPTOR* withHole[] = {&kIn1, nullptr};
    EXPECT_EQ(nullptr, CIOObjectContainer::CreateIOOBjectContainer(withUnready, 2, nullptr, nullptr,
                                                                    nullptr, 0));
    EXPECT_EQ(1, g_Refused);
    // An object whose Initialize refused is never closed.
    EXPECT_EQ(0, g_UnreadyClosed);  // it was never opened
    // A null entry in the descriptor list also fails creation, as does a null list with a count of
    // zero.
    EXPECT_EQ(nullptr,
              CIOObjectContainer::CreateIOOBjectContainer(withHole, 2, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr,
              CIOObjectContainer::CreateIOOBjectContainer(nullptr, 0, nullptr, nullptr, nullptr, 0));
}

} // namespace
