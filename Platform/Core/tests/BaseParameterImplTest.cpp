// The parameter list of the component base: order, lookup, writes by name
// and persistence in a profile entry.

#include <gtest/gtest.h>

#include <string>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "bv/RefHolder.h"
#include "bv/IXmlEntry.h"

namespace {

// A component with one parameter of each kind, registered in table order.
class ParameterComponent : public IBaseComponentImpl
{
public:
    // The order of these calls is the order that get_FirstParameter and get_NextParameter walk,
    // and the order that put_FirstParameter and put_NextParameter fill by position. The first test
    // checks this sequence.
    ParameterComponent()
    {
        AddParameter(&m_Count);
        AddParameter(&m_Enabled);
        AddParameter(&m_Mode);
        AddParameter(&m_Path);
        AddParameter(&m_Offset);
    }

    BV_INT m_Count{nullptr, "Count", 5, 5, 0, 100, 1};
    BV_BOOL m_Enabled{nullptr, "Enabled", 0, 0};
    BV_ENUM m_Mode{nullptr, "Mode", 0, 0, 3, 0, "Auto", 1, "Manual", 2, "Off"};
    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "input.ts"};
    // Offset takes values wider than 32 bits. The tests write 2^33 + 7 and 2^35 through setValue64
    // and read them back through getValue64.
    BV_INT m_Offset{nullptr, "Offset", 0, 0, -(1LL << 40), 1LL << 40, 1};

    // Holds the names of parameters whose base ApplyParameter succeeded, in call order. The tests
    // compare it to see which writes reached the component.
    std::vector<std::string> applied;
    // Returned only after the base has already applied the value. Setting it to BV_FAIL makes
    // put_Parameter fail even though the name is still recorded.
    BVRESULT refuse = BV_OK;

protected:
    // The base runs first. If it fails, its result is passed on and nothing is recorded, so writes
    // the base rejects never show up in applied.
    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override
    {
        BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
        if (result != BV_OK)
            return result;
        CMetaString name;
        parameter->get_Name(name);
        applied.push_back(name.charArray());
        return refuse;
    }
};

std::string nameOf(IxParameter* parameter)
{
    CMetaString name;
    parameter->get_Name(name);
    return name.charArray();
}

class BaseParameterTest : public ::testing::Test
{
protected:
    // Each test gets its own component, so applied and the parameter values start fresh.
    CRefHolder<ParameterComponent> component = makeRef<ParameterComponent>();
};

TEST_F(BaseParameterTest, ParametersAreListedInRegistrationOrder)
{
    std::vector<std::string> names;
    IxParameter* parameter = nullptr;
    // The walk stops at the first result other than BV_OK.
    for (BVRESULT more = component->get_FirstParameter(&parameter); more == BV_OK;
         more = component->get_NextParameter(&parameter))
        names.push_back(nameOf(parameter));
    EXPECT_EQ((std::vector<std::string>{"Count", "Enabled", "Mode", "Path", "Offset"}), names);
    // Running off the end clears the out pointer rather than leaving the last parameter in it.
    // Further calls keep reporting BV_NOTFOUND.
    EXPECT_EQ(nullptr, parameter);
    EXPECT_EQ(BV_NOTFOUND, component->get_NextParameter(&parameter));
}

TEST_F(BaseParameterTest, LookupMatchesTheWholeNameByteForByte)
{
    struct Case
    {
        char const* name;
        bool found;
    };
    // Lookup is case-sensitive and takes no prefix or trailing space. The empty name matches
    // nothing.
    Case const cases[] = {{"Mode", true}, {"mode", false}, {"Mod", false}, {"Mode ", false}, {"", false}};
    for (Case const& c : cases) {
        // A non-null sentinel proves that a miss actively writes null instead of leaving the
        // pointer untouched.
        IxParameter* parameter = reinterpret_cast<IxParameter*>(1);
        EXPECT_EQ(c.found ? BV_OK : BV_NOTFOUND, component->get_Parameter(c.name, &parameter)) << c.name;
        EXPECT_EQ(c.found, parameter != nullptr) << c.name;
    }
    // A null out pointer is a call error, BV_FAIL, which is kept apart from a name that is not
    // there.
    EXPECT_EQ(BV_FAIL, component->get_Parameter("Mode", nullptr));
}

TEST_F(BaseParameterTest, AWriteByNameReachesApplyParameter)
{
    IxParameter* count = nullptr;
    ASSERT_EQ(BV_OK, component->get_Parameter("Count", &count));
    // Changes the component's own parameter object, then hands that same object back through
    // put_Parameter, which routes it into ApplyParameter.
    count->put_Value(42);
    EXPECT_EQ(BV_OK, component->put_Parameter(count));
    EXPECT_EQ(std::vector<std::string>{"Count"}, component->applied);

    component->refuse = BV_FAIL;
    // The base applies the value and records "Count", but refuse turns the result into BV_FAIL. A
    // null parameter fails outright.
    EXPECT_EQ(BV_FAIL, component->put_Parameter(count));
    EXPECT_EQ(BV_FAIL, component->put_Parameter(nullptr));
}

TEST_F(BaseParameterTest, AValueFromAnotherObjectOfTheSameNameIsCopiedIn)
{
    BV_INT offset(nullptr, "Offset", 0, 0, -(1LL << 40), 1LL << 40, 1);
    offset.setValue64((1LL << 33) + 7);
    // A separate object is matched to m_Offset by its name. The value 2^33 + 7 = 8589934599
    // survives only because both sides use the 64-bit accessors.
    EXPECT_EQ(BV_OK, component->put_Parameter(&offset));
    EXPECT_EQ((1LL << 33) + 7, component->m_Offset.getValue64());

    BV_ENUM mode(nullptr, "Mode", 2, 0, 3, 0, "Auto", 1, "Manual", 2, "Off");
    EXPECT_EQ(BV_OK, component->put_Parameter(&mode));
    EXPECT_EQ(2, component->m_Mode.getValue());

    BV_TEXT path(nullptr, "Path", 0, 0, 1, 0, "other.ts");
    EXPECT_EQ(BV_OK, component->put_Parameter(&path));
    CMetaString text;
    component->m_Path.get_Text(text);
    EXPECT_STREQ("other.ts", text.charArray());

    BV_BOOL unknown(nullptr, "Unknown", 1, 0);
    // An unknown name returns BV_NOTFOUND without reaching ApplyParameter. That is why applied
    // lists only the three matched writes, in the order they were made.
    EXPECT_EQ(BV_NOTFOUND, component->put_Parameter(&unknown));
    EXPECT_EQ((std::vector<std::string>{"Offset", "Mode", "Path"}), component->applied);
}

TEST_F(BaseParameterTest, OrderedWritesFollowTheList)
{
    BV_INT first(nullptr, "Anything", 9, 0, 0, 100, 1);
    BV_BOOL second(nullptr, "Else", 1, 0);
    // Positional writes ignore the names of the incoming objects: "Anything" lands on Count and
    // "Else" lands on Enabled.
    EXPECT_EQ(BV_OK, component->put_FirstParameter(&first));
    EXPECT_EQ(BV_OK, component->put_NextParameter(&second));
    EXPECT_EQ(9, component->m_Count.getValue());
    EXPECT_EQ(1, component->m_Enabled.getValue());
}

TEST_F(BaseParameterTest, RemovingAParameterKeepsTheWalkInPlace)
{
    IxParameter* parameter = nullptr;
    component->get_FirstParameter(&parameter);
    component->get_NextParameter(&parameter);   // "Enabled"
    // Count comes before the current walk position, which is Enabled. Removing it must not shift
    // the walk, so the next step still yields Mode. A second removal of the same object returns
    // BV_NOTFOUND.
    EXPECT_EQ(BV_OK, component->RemoveParameter(&component->m_Count));
    EXPECT_EQ(BV_NOTFOUND, component->RemoveParameter(&component->m_Count));
    component->get_NextParameter(&parameter);
    EXPECT_EQ("Mode", nameOf(parameter));
    EXPECT_EQ(4u, component->ParameterCount());
}

TEST_F(BaseParameterTest, TheProfileEntryLoadsAndStoresEveryParameter)
{
    // The deleter releases the storage through its own reference count instead of deleting it.
    std::unique_ptr<IXmlStorage, void (*)(IXmlStorage*)> storage(
        CreateXmlStorageFromText(
            "<Profile><Group Name=\"Player\">"
            "<Property Name=\"Count\" AccessFlags=\"0\" Current=\"17\" Default=\"5\" Min=\"0\" Max=\"100\"/>"
            "<Property Name=\"Enabled\" AccessFlags=\"0\" Current=\"1\" Default=\"0\"/>"
            "</Group></Profile>"),
        [](IXmlStorage* s) { s->Release(); });
    ASSERT_TRUE(storage);
    CRefHolder<IXmlEntry> root;
    ASSERT_EQ(BV_OK, storage->GetRoot(root.receive()));
    CRefHolder<IXmlEntry> group;
    ASSERT_EQ(BV_OK, root->GetFirstChild("Group", group.receive()));

    ASSERT_EQ(BV_OK, component->Initialize(group.get()));
    EXPECT_EQ(17, component->m_Count.getValue());
    EXPECT_EQ(1, component->m_Enabled.getValue());
    // Loading values from the profile does not go through ApplyParameter.
    EXPECT_TRUE(component->applied.empty());

    component->m_Count.setValue(23);
    component->m_Offset.setValue64(1LL << 35);
    // StoreState writes every parameter. Offset had no Property entry in the text, yet the
    // reloaded component reads its value back. Enabled keeps the 1 taken from the profile.
    ASSERT_EQ(BV_OK, component->StoreState(group.get()));
    CRefHolder<ParameterComponent> reloaded = makeRef<ParameterComponent>();
    ASSERT_EQ(BV_OK, reloaded->Initialize(group.get()));
    EXPECT_EQ(23, reloaded->m_Count.getValue());
    EXPECT_EQ(1LL << 35, reloaded->m_Offset.getValue64());
    EXPECT_EQ(1, reloaded->m_Enabled.getValue());

    // Null entries leave every value alone.
    EXPECT_EQ(BV_OK, reloaded->Initialize(nullptr));
    // Null entries return BV_OK and change no value.
    EXPECT_EQ(BV_OK, reloaded->StoreState(nullptr));
    EXPECT_EQ(23, reloaded->m_Count.getValue());
    component->UnInitialize(nullptr);
    reloaded->UnInitialize(nullptr);
}

TEST_F(BaseParameterTest, TranslationTakesTheDisplayTexts)
{
    std::unique_ptr<IXmlStorage, void (*)(IXmlStorage*)> storage(
        CreateXmlStorageFromText("<Member Name=\"Player\">"
                                 "<Property Name=\"Count\" DisplayText=\"Anzahl\"/></Member>"),
        [](IXmlStorage* s) { s->Release(); });
    CRefHolder<IXmlEntry> member;
    ASSERT_EQ(BV_OK, storage->GetRoot(member.receive()));
    void* view = nullptr;
    // QueryInterface hands back an added reference, as the last test shows by releasing each
    // success. Here the holder takes that reference over.
    ASSERT_EQ(BV_OK, component->QueryInterface(BVIID_IBaseTranslate, &view));
    CRefHolder<IBaseTranslate> translate(static_cast<IBaseTranslate*>(view));
    translate->Translate(member.get());
    EXPECT_STREQ("Anzahl", component->m_Count.getDisplayText().charArray());
    // A parameter with no DisplayText entry keeps its name as its display text.
    EXPECT_STREQ("Enabled", component->m_Enabled.getDisplayText().charArray());
}

TEST_F(BaseParameterTest, TheComponentAnswersItsInterfacesWithAReference)
{
    struct Case
    {
        __BVIID__ iid;
        BVRESULT expected;
    };
    Case const cases[] = {{BVIID_IQueryInterface, BV_OK}, {BVIID_IBaseComponent, BV_OK},
                          {BVIID_IBaseParameter, BV_OK},  {BVIID_IBvParameterHost, BV_OK},
                          {BVIID_IBaseTranslate, BV_OK},  {BVIID_ITraceChannel, BV_NOINTERFACE},
                          {BVIID_IEventSink, BV_NOINTERFACE}, {BVIID_IIoObjectList, BV_NOINTERFACE},
                          {BVIID_IStreamPacketAllocator, BV_NOINTERFACE}};
    for (Case const& c : cases) {
        // Non-null sentinel again: a failed query must reset the out pointer to null.
        void* view = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, component->QueryInterface(c.iid, &view)) << c.iid;
        // Every interface shares the object's count.
        if (c.expected == BV_OK)
            component->Release();
        else
            EXPECT_EQ(nullptr, view);
    }
    component->AddRef();
    // After the loop, only the fixture's holder keeps a reference. One AddRef followed by one
    // Release therefore returns 1.
    EXPECT_EQ(1u, component->Release());
    // A null out pointer gives BV_FAIL, not BV_NOINTERFACE.
    EXPECT_EQ(BV_FAIL, component->QueryInterface(BVIID_IBaseComponent, nullptr));
}

} // namespace
