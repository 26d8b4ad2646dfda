// Shell components through an application's calls: a shell whose host goes
// while the shell's record sits behind it in the member list must not be
// left holding the host's dead I/O object, and a shell left behind that way
// must not keep the component container alive.

#include "AssemblyContainerTestSupport.h"
#include "bv/IComponentContainer.h"

using namespace actest;

namespace {

class AssemblyContainerShellTest : public ContainerTest
{
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        useProject(TempDirectory::read(BV_TEST_CONTAINER_DIR "/two-assemblies.xml"));
    }

    BVRESULT level(int* value)
    {
        return m_Container->get_ComponentParameter(ms("Input Level"), ms("Level"), value);
    }

    // The references the container's trace channel holds at this moment,
    // ours not counted.
    unsigned int channelReferences()
    {
        Ref<ITraceChannel> const channel = channelOf(m_Container.get());
        if (!channel)
            return 0;
        channel->AddRef();
        return channel->Release() - 1;
    }
};

// After one rebuild in place the shell's record comes after its host's; the
// next rebuild destroys the host first, whose request to destroy the shell
// finds nothing on the list being rebuilt. The shell stays, and is then
// re-initialised.
TEST_F(AssemblyContainerShellTest, AShellWhoseHostWentFirstHoldsNoDeadObjectInTheNextRebuild)
{
    ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    int value = 0;
    ASSERT_EQ(level(&value), BV_OK);
    EXPECT_EQ(value, 42);

    ASSERT_EQ(m_Container->put_Profile(ms("Stream"), ms("Stream Fast")), BV_OK);
    ASSERT_EQ(level(&value), BV_OK);
    EXPECT_EQ(value, 42);

    ASSERT_EQ(m_Container->put_Assembly(ms("Decoder: B")), BV_OK);
    EXPECT_NE(level(&value), BV_OK);
    EXPECT_NE(m_Container->put_ComponentParameter(ms("Input Level"), ms("Level"), 7), BV_OK);

    // Back to the host's assembly: its new shell answers by the name.
    ASSERT_EQ(m_Container->put_Assembly(ms("Decoder: A")), BV_OK);
    ASSERT_EQ(level(&value), BV_OK);
    EXPECT_EQ(value, 42);
    ASSERT_EQ(m_Container->put_Profile(ms("Stream"), ms("Stream Fast")), BV_OK);
    ASSERT_EQ(level(&value), BV_OK);
    EXPECT_EQ(value, 42);
}

// A shell its host never destroyed is still a member when the assembly
// comes down; the component container must still go, taking the shell with
// it, so nothing of the assembly holds the trace channel afterwards.
TEST_F(AssemblyContainerShellTest, AShellLeftBehindDoesNotKeepTheComponentContainer)
{
    unsigned int const before = channelReferences();
    ASSERT_GT(before, 0u);
    ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    ASSERT_EQ(m_Container->put_Profile(ms("Stream"), ms("Stream Fast")), BV_OK);
    ASSERT_EQ(m_Container->put_Assembly(ms("Decoder: B")), BV_OK);
    ASSERT_EQ(m_Container->UnInitialize(nullptr), BV_OK);
    EXPECT_EQ(channelReferences(), before);
}

// The shell of a host that went is held from outside (an application took
// it by name) when the container goes: it must not point at the container
// afterwards.
TEST_F(AssemblyContainerShellTest, AShellHeldPastItsContainerForgetsIt)
{
    ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    ASSERT_EQ(m_Container->put_Profile(ms("Stream"), ms("Stream Fast")), BV_OK);
    ASSERT_EQ(m_Container->put_Assembly(ms("Decoder: B")), BV_OK);
    Ref<IBaseComponent> shell;
    {
        void* view = nullptr;
        ASSERT_EQ(m_Container->QueryInterface(BVIID_IComponentContainer, &view), BV_OK);
        Ref<IComponentContainer> members(static_cast<IComponentContainer*>(view));
        ASSERT_EQ(members->get_SubComponentByName(ms("Input Level"), shell.receive()), BV_OK);
    }
    ASSERT_TRUE(shell);
    ASSERT_EQ(m_Container->UnInitialize(nullptr), BV_OK);

    Ref<IQueryInterface> owner;
    EXPECT_EQ(shell->get_Owner(owner.receive()), BV_OK);
    EXPECT_FALSE(owner);
}

}  // namespace
