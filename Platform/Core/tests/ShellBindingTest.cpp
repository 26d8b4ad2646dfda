// A shell component and its I/O object after the container bound them: the
// shell never keeps the parameters of an object that went or let go of it,
// and holds its owner without keeping it alive. Components reach their
// owner's container through interface 30.

#include <gtest/gtest.h>

#include <memory>

#include "BvParameters.h"
#include "bvtest/FakeOwner.h"
#include "IOObjectBase.h"
#include "bvtest/TestComponent.h"
#include "bv/IXmlEntry.h"

namespace {

class LevelObject : public CIOObjectBase
{
public:
    LevelObject() : CIOObjectBase(nullptr, 1, 0, nullptr) { AddParamToShellComponent(&m_Level); }

private:
    BV_INT m_Level{nullptr, "Level", 5, 5, 0, 100, 1};
};

IShellComponent* linkOf(IShellComponentImpl* shell)
{
    return static_cast<IShellComponent*>(shell);
}

class ShellBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shell->put_Name("Input Level");
        // The container's binding: the object first, then the shell.
        ASSERT_EQ(BV_OK, object->put_ShellComponent(linkOf(shell.get())));
        ASSERT_EQ(BV_OK, linkOf(shell.get())->put_IoObject(object.get()));
        ASSERT_EQ(BV_OK, level(&value));
        ASSERT_EQ(5, value);
    }

    BVRESULT level(int* out)
    {
        CRefHolder<IxParameter> parameter;
        BVRESULT const result = shell->get_Parameter("Level", parameter.receive());
        return result != BV_OK ? result : parameter->get_Value(out);
    }

    // The shell is unbound: no object, no parameter, and reloading its
    // profile touches nothing of the object.
    void expectUnbound()
    {
        CRefHolder<IIoObjectParameter> bound;
        EXPECT_EQ(BV_FAIL, linkOf(shell.get())->get_IoObject(bound.receive()));
        EXPECT_FALSE(bound);
        EXPECT_EQ(0u, shell->ParameterCount());
        EXPECT_EQ(BV_NOTFOUND, level(&value));
        EXPECT_EQ(BV_OK, shell->ReInitialize(profile()));
    }

    IXmlEntry* profile()
    {
        if (!m_Profile) {
            m_Storage.reset(CreateXmlStorageFromText(
                "<Group Name=\"Input Level\"><Property Name=\"Level\" AccessFlags=\"0\" Current=\"42\"/></Group>"));
            if (m_Storage)
                m_Storage->GetRoot(m_Profile.receive());
        }
        return m_Profile.get();
    }

    CRefHolder<IShellComponentImpl> shell = makeRef<IShellComponentImpl>();
    CRefHolder<LevelObject> object = makeRef<LevelObject>();
    int value = 0;

private:
    std::unique_ptr<IXmlStorage, void (*)(IXmlStorage*)> m_Storage{
        nullptr, [](IXmlStorage* storage) { storage->Release(); }};
    CRefHolder<IXmlEntry> m_Profile;
};

TEST_F(ShellBindingTest, TheBoundShellLoadsItsProfileIntoTheObject)
{
    EXPECT_EQ(BV_OK, shell->ReInitialize(profile()));
    ASSERT_EQ(BV_OK, level(&value));
    EXPECT_EQ(42, value);
}

// The container could not find the shell when the host went (its record
// came later in the member list): the object goes while still bound.
TEST_F(ShellBindingTest, AnObjectThatGoesWhileBoundLeavesTheShellEmpty)
{
    object.reset();
    expectUnbound();
}

TEST_F(ShellBindingTest, AnObjectThatLetsGoOfItsShellUnbindsTheShellToo)
{
    EXPECT_EQ(BV_OK, object->put_ShellComponent(nullptr));
    expectUnbound();
    // The object keeps its parameter all the same.
    CRefHolder<IxParameter> own;
    EXPECT_EQ(BV_OK, object->get_Parameter("Level", own.receive()));
}

TEST_F(ShellBindingTest, AShellGoingFirstStopsWatchingItsObject)
{
    EXPECT_EQ(BV_OK, object->put_ShellComponent(nullptr));
    // The shell, bound again from its side only, goes before the object.
    EXPECT_EQ(BV_OK, linkOf(shell.get())->put_IoObject(object.get()));
    shell.reset();
    // The object is whole, and its end reaches no shell.
    CRefHolder<IxParameter> own;
    EXPECT_EQ(BV_OK, object->get_Parameter("Level", own.receive()));
    own.reset();
    object.reset();
}

// The container holds its shells: a shell holding the container would keep
// a container whose hosts never destroyed their shells alive forever.
TEST(ShellOwnerTest, AShellHoldsItsOwnerWithoutAReference)
{
    FakeOwner owner;
    unsigned int const before = owner.references();
    CRefHolder<IShellComponentImpl> shell = makeRef<IShellComponentImpl>();
    shell->put_Name("Input Level");
    shell->put_Branch("Decode");
    ASSERT_EQ(BV_OK, shell->put_Owner(static_cast<IComponentContainer*>(&owner)));
    EXPECT_EQ(before, owner.references());
    EXPECT_EQ(1, owner.counts("Decode").members);

    CRefHolder<IQueryInterface> held;
    ASSERT_EQ(BV_OK, shell->get_Owner(held.receive()));
    EXPECT_EQ(static_cast<IQueryInterface*>(static_cast<IComponentContainer*>(&owner)), held.get());
    held.reset();

    shell.reset();
    EXPECT_EQ(before, owner.references());
    EXPECT_EQ(0, owner.counts("Decode").members);
}

TEST(ShellOwnerTest, AnOrdinaryComponentCountsItsOwner)
{
    FakeOwner owner;
    unsigned int const before = owner.references();
    CRefHolder<TestComponent> component = makeRef<TestComponent>();
    ASSERT_EQ(BV_OK, component->put_Owner(static_cast<IComponentContainer*>(&owner)));
    EXPECT_GT(owner.references(), before);
    component->put_Owner(nullptr);
    EXPECT_EQ(before, owner.references());
}

// I/O objects and other parts of a component find the component container
// by asking the component for interface 30: its owner answers.
TEST(ComponentContainerInterfaceTest, AComponentAnswersInterface30WithItsOwner)
{
    FakeOwner owner;
    CRefHolder<TestComponent> component = makeRef<TestComponent>();
    void* view = reinterpret_cast<void*>(1);
    EXPECT_EQ(BV_NOINTERFACE, component->QueryInterface(BVIID_IComponentContainer, &view));
    EXPECT_EQ(nullptr, view);

    ASSERT_EQ(BV_OK, component->put_Owner(static_cast<IComponentContainer*>(&owner)));
    unsigned int const held = owner.references();
    ASSERT_EQ(BV_OK, component->QueryInterface(BVIID_IComponentContainer, &view));
    EXPECT_EQ(static_cast<IComponentContainer*>(&owner), view);
    EXPECT_EQ(held + 1, owner.references());
    static_cast<IComponentContainer*>(view)->Release();

    component->put_Owner(nullptr);
    EXPECT_EQ(BV_NOINTERFACE, component->QueryInterface(BVIID_IComponentContainer, &view));
}

}  // namespace
