// Parameter access by member and parameter name, and delayed commands.

#include <cstring>
#include <functional>

#include "AssemblyContainerTestSupport.h"
#include "BvTypeBase.h"
#include "IxParameter.h"
#include "bv/ControlCommand.h"
#include "bv/IBaseParameter.h"
#include "bv/IBranchStat.h"

using namespace actest;

namespace {

// Exercises the container's parameter access by member name and parameter name, in its plain,
// 64-bit, text and default forms, and its posted command list. Each access resolves the member
// first and the parameter second; the result code and the traced message tell which lookup failed,
// and failed reads leave their out-arguments alone. ParameterAccess adds two helpers on top of
// PipelineTest, which supplies m_Container, m_Journal, parameter() and traced(): one reads a
// parameter's access flags straight from the member, the other reads its text through the
// container. Commands are posted into a list that the next PostAndExecuteCommand delivers in
// order, and m_Journal records what the Source member received.
class ParameterAccess : public PipelineTest
{
protected:
    // Goes to the member's IBaseParameter list directly rather than through the container, so it
    // sees the flags that the container's writes leave. It returns 0 when the member or parameter
    // is missing, which looks the same as having no flags set.
    unsigned int accessFlags(char const* component, char const* name)
    {
        void* raw = nullptr;
        m_Container->QueryComponentInterfaceByName(CMetaString(component), BVIID_IBaseParameter,
                                                   &raw);
        Ref<IBaseParameter> const list(static_cast<IBaseParameter*>(raw));
        IxParameter* parameter = nullptr;
        if (!list || list->get_Parameter(CMetaString(name), &parameter) != BV_OK || !parameter)
            return 0;
        int flags = 0;
        parameter->get_AccessFlags(&flags);
        return static_cast<unsigned int>(flags);
    }

    // Starts from "unset", so a failed read, which leaves the out-argument alone, shows up as that
    // text.
    std::string text(char const* component, char const* name)
    {
        CMetaString value("unset");
        m_Container->get_ComponentParameterText(CMetaString(component), CMetaString(name), value);
        return str(value);
    }
};

// One call through the container, the result it must return and, when message is set, a text that
// must appear in the traces.
struct AccessCase
{
    char const* what;
    std::function<BVRESULT(IAssemblyContainer*)> call;
    BVRESULT expected;
    char const* message;  // traced by the call; null for none
};

// The lookups fail in order: an unknown member, including one named in the wrong case, gives
// BV_NOINTERFACE, while an unknown parameter or a form the parameter doesn't support gives
// BV_FAIL. Writes that are only out of range, or aimed at a read-only status, still succeed, and
// default text writes are not implemented.
TEST_F(ParameterAccess, ResultsFollowTheLookupAndTheParametersForm)
{
    int value = -7;
    long long wide = -7;
    CMetaString textValue("unchanged");
    // The lambdas capture value, wide and textValue by reference, so the checks after the loop see
    // what the failed reads did to them.
    AccessCase const cases[] = {
        {"an unknown component",
         [&](IAssemblyContainer* c) {
             return c->get_ComponentParameter(ms("Nobody"), ms("Packet Size"), &value);
         },
         BV_NOINTERFACE, "get_ComponentParameter: BV : AC : component 'Nobody' not found"},
        {"a member name in another case",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameter(ms("source"), ms("Packet Size"), 1);
         },
         BV_NOINTERFACE, "put_ComponentParameter: BV : AC : component 'source' not found"},
        {"an unknown parameter",
         [&](IAssemblyContainer* c) {
             return c->get_ComponentParameter(ms("Source"), ms("Nothing"), &value);
         },
         BV_FAIL, "get_ComponentParameter: BV : AC : parameter 'Source'\\'Nothing' not found"},
        {"a 64-bit read of a boolean",
         [&](IAssemblyContainer* c) {
             return c->get_ComponentParameter64(ms("Source"), ms("Enabled"), &wide);
         },
         BV_FAIL,
         "get_ComponentParameter64: BV : AC : parameters 'Source'\\'Enabled' does not have Int64 interface"},
        {"a 64-bit write of an enumeration",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameter64(ms("Source"), ms("Pattern"), 1);
         },
         BV_FAIL,
         "put_ComponentParameter64: BV : AC : parameters 'Source'\\'Pattern' does not have Int64 interface"},
        {"a text that is no item",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameterText(ms("Source"), ms("Pattern"), ms("Sideways"));
         },
         BV_FAIL,
         "put_ComponentParameterText: BV : AC : could not set parameter 'Source'\\'Pattern' to \"Sideways\""},
        {"a text written to an integer",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameterText(ms("Source"), ms("Packet Size"), ms("12"));
         },
         BV_FAIL,
         "put_ComponentParameterText: BV : AC : could not set parameter 'Source'\\'Packet Size' to \"12\""},
        {"a text read of an integer",
         [&](IAssemblyContainer* c) {
             return c->get_ComponentParameterText(ms("Source"), ms("Packet Size"), textValue);
         },
         BV_FAIL, nullptr},
        {"a default text write",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameterDefaultText(ms("Source"), ms("Pattern"), ms("Ramp"));
         },
         BV_NOTIMPL, nullptr},
        {"a value beyond the range",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameter(ms("Source"), ms("Packet Size"), 70000);
         },
         BV_OK, nullptr},
        {"a read-only status",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameter(ms("Sink"), ms("Received"), 5);
         },
         BV_OK, nullptr},
        {"an item's text",
         [&](IAssemblyContainer* c) {
             return c->put_ComponentParameterText(ms("Source"), ms("Pattern"), ms("Random"));
         },
         BV_OK, nullptr},
    };
    for (AccessCase const& c : cases) {
        EXPECT_EQ(c.call(m_Container.get()), c.expected) << c.what;
        if (c.message) {
            // traces() is appended on failure to show what was traced instead.
            EXPECT_TRUE(traced(c.message)) << c.what << "\n" << traces();
        }
    }
    // Failed reads leave their out-arguments alone.
    EXPECT_EQ(value, -7);
    EXPECT_EQ(wide, -7);
    EXPECT_EQ(str(textValue), "unchanged");
}

TEST_F(ParameterAccess, WritesClampMarkTheChangeAndIgnoreReadOnly)
{
    // 376 comes from the profile and is not marked changed, so the mark checked below comes from
    // the write alone.
    EXPECT_EQ(parameter("Source", "Packet Size"), 376);  // from the profile
    EXPECT_EQ(accessFlags("Source", "Packet Size") & BV_ACCESS_CHANGED, 0u);
    // 70000 is above the maximum: the write still succeeds and stores 65536.
    ASSERT_EQ(m_Container->put_ComponentParameter(ms("Source"), ms("Packet Size"), 70000), BV_OK);
    EXPECT_EQ(parameter("Source", "Packet Size"), 65536);
    EXPECT_NE(accessFlags("Source", "Packet Size") & BV_ACCESS_CHANGED, 0u);

    // The member marks Received as read-only, yet the container's write goes through and stores 5.
    EXPECT_NE(accessFlags("Sink", "Received") & BV_ACCESS_READONLY, 0u);
    ASSERT_EQ(m_Container->put_ComponentParameter(ms("Sink"), ms("Received"), 5), BV_OK);
    EXPECT_EQ(parameter("Sink", "Received"), 5);

    // Defaults are written without the mark.
    ASSERT_EQ(m_Container->put_ComponentParameterDefault(ms("Pass"), ms("Gain"), 12), BV_OK);
    int gain = 0;
    // The default reads back as written, and the change mark stays clear.
    EXPECT_EQ(m_Container->get_ComponentParameterDefault(ms("Pass"), ms("Gain"), &gain), BV_OK);
    EXPECT_EQ(gain, 12);
    EXPECT_EQ(accessFlags("Pass", "Gain") & BV_ACCESS_CHANGED, 0u);
}

// A value that only fits 64 bits keeps its high part on the way in: it is
// clamped as a whole rather than cut to its low 32 bits first.
TEST_F(ParameterAccess, SixtyFourBitFormsCarryTheWholeValue)
{
    // 0x100000005 is 4294967301. Cut to its low 32 bits it would be 5, but clamped as a whole it
    // reaches the maximum, 65536.
    ASSERT_EQ(m_Container->put_ComponentParameter64(ms("Source"), ms("Packet Size"), 0x100000005ll),
              BV_OK);
    long long value = 0;
    ASSERT_EQ(m_Container->get_ComponentParameter64(ms("Source"), ms("Packet Size"), &value),
              BV_OK);
    EXPECT_EQ(value, 65536);
    EXPECT_NE(accessFlags("Source", "Packet Size") & BV_ACCESS_CHANGED, 0u);

    // Packet Limit takes the 64-bit default forms, and 1000 reads back as written.
    ASSERT_EQ(m_Container->put_ComponentParameterDefault64(ms("Source"), ms("Packet Limit"), 1000),
              BV_OK);
    ASSERT_EQ(
        m_Container->get_ComponentParameterDefault64(ms("Source"), ms("Packet Limit"), &value),
        BV_OK);
    EXPECT_EQ(value, 1000);
}

TEST_F(ParameterAccess, TextFormsWorkOnEnumerationsAndTexts)
{
    // Pattern is an enumeration that shows its item's text; Label is a text parameter that shows
    // its own value.
    EXPECT_EQ(text("Source", "Pattern"), "Zero");
    EXPECT_EQ(text("Source", "Label"), "source");
    ASSERT_EQ(m_Container->put_ComponentParameterText(ms("Source"), ms("Pattern"), ms("Ramp")),
              BV_OK);
    EXPECT_EQ(text("Source", "Pattern"), "Ramp");
    // The text "Ramp" selects the item whose value is 1, and the write sets the change mark just
    // as a numeric write does.
    EXPECT_EQ(parameter("Source", "Pattern"), 1);
    EXPECT_NE(accessFlags("Source", "Pattern") & BV_ACCESS_CHANGED, 0u);
    // A text parameter stores the written text as it is, here including a space.
    ASSERT_EQ(m_Container->put_ComponentParameterText(ms("Source"), ms("Label"), ms("camera 2")),
              BV_OK);
    EXPECT_EQ(text("Source", "Label"), "camera 2");
}

// The default's text is found by the default value, also after an earlier
// walk over the texts stopped half-way.
TEST_F(ParameterAccess, TheDefaultTextIsTheItemOfTheDefaultValue)
{
    CMetaString value;
    // With the profile's default value, the default text is "Zero".
    ASSERT_EQ(m_Container->get_ComponentParameterDefaultText(ms("Source"), ms("Pattern"), value),
              BV_OK);
    EXPECT_EQ(str(value), "Zero");
    // After the default becomes 2, each of two rounds must give the item "Random".
    ASSERT_EQ(m_Container->put_ComponentParameterDefault(ms("Source"), ms("Pattern"), 2), BV_OK);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(
            m_Container->get_ComponentParameterDefaultText(ms("Source"), ms("Pattern"), value),
            BV_OK);
        EXPECT_EQ(str(value), "Random") << round;
    }
    // The lookup traces the default item it found.
    EXPECT_TRUE(traced("BV : AC : parameter 'Source'\\'Pattern' default value Random"));
}

// Commands ---------------------------------------------------------------------

__BV_CONTROL_COMMAND command(std::uint32_t type, char const* name)
{
    // Only type and name are set; the rest of the record is left as its declaration makes it.
    __BV_CONTROL_COMMAND record;
    record.type = type;
    record.name = CMetaString(name);
    return record;
}

TEST_F(ParameterAccess, PostedCommandsReachTheComponentsInOrderInOneCall)
{
    __BV_CONTROL_COMMAND first = command(100, "first");
    __BV_CONTROL_COMMAND second = command(101, "second");
    __BV_CONTROL_COMMAND third = command(102, "third");
    // PostCommand only queues, so the journal stays empty until an execution.
    EXPECT_EQ(m_Container->PostCommand(&first), BV_OK);
    EXPECT_EQ(m_Container->PostCommand(&second), BV_OK);
    // Nothing runs before the execution.
    EXPECT_TRUE(m_Journal.lines(" command ").empty());
    // PostAndExecuteCommand appends its own command and delivers the whole list to the member in
    // posting order, all within this call.
    EXPECT_EQ(m_Container->PostAndExecuteCommand(&third), BV_OK);
    EXPECT_EQ(m_Journal.lines(" command "),
              (std::vector<std::string>{"Source command 100 first", "Source command 101 second",
                                        "Source command 102 third"}));

    // The list is empty again: the next execution carries its own command only.
    m_Journal.clear();
    // The journal was cleared, so only the second execution's lines are compared; a list left over
    // would show 100 to 102 again.
    __BV_CONTROL_COMMAND fourth = command(103, "fourth");
    EXPECT_EQ(m_Container->PostAndExecuteCommand(&fourth), BV_OK);
    EXPECT_EQ(m_Journal.lines(" command "),
              (std::vector<std::string>{"Source command 103 fourth"}));
}

TEST_F(ParameterAccess, AnExecutedCommandGetsItsResultAreaBack)
{
    // The branch must be running so that the state query has a known answer.
    ASSERT_EQ(m_Container->Start(0, ms("Decode")), BV_OK);
    int state = 0;
    ASSERT_TRUE(eventually([&] {
        m_Container->get_BranchState(ms("Decode"), &state);
        return state == BV_BRANCH_RUNNING;
    }));
    __BV_CONTROL_COMMAND earlier = command(BV_CMD_BRANCH_STATE, "Missing");
    __BV_CONTROL_COMMAND query = command(BV_CMD_BRANCH_STATE, "Decode");
    // The result area is filled with a nonzero pattern, so a result word equal to
    // BV_BRANCH_RUNNING can only come from the execution.
    std::memset(query.data + __BV_CONTROL_COMMAND::RESULT_OFFSET, 0xAB,
                __BV_CONTROL_COMMAND::RESULT_SIZE);
    // The query for "Missing" is queued ahead of the real one; its own record is checked below.
    EXPECT_EQ(m_Container->PostCommand(&earlier), BV_OK);
    EXPECT_EQ(m_Container->PostAndExecuteCommand(&query), BV_OK);
    // The result is written back into the record passed to PostAndExecuteCommand.
    EXPECT_EQ(query.resultWord(), static_cast<std::uint32_t>(BV_BRANCH_RUNNING));
    // The posting caller's record is a copy: it keeps its own area.
    EXPECT_EQ(earlier.resultWord(), 0u);
    m_Container->Stop(0, ms("Decode"));
}

TEST_F(ParameterAccess, PostedCommandsSurviveUnInitialize)
{
    // Posted before the project is unloaded and loaded again.
    __BV_CONTROL_COMMAND early = command(110, "early");
    EXPECT_EQ(m_Container->PostCommand(&early), BV_OK);
    m_Container->UnInitialize(nullptr);
    ASSERT_EQ(m_Container->Initialize(nullptr), BV_OK);
    m_Journal.clear();
    __BV_CONTROL_COMMAND late = command(111, "late");
    // The command posted before UnInitialize is still in the list and goes first.
    EXPECT_EQ(m_Container->PostAndExecuteCommand(&late), BV_OK);
    EXPECT_EQ(m_Journal.lines(" command "),
              (std::vector<std::string>{"Source command 110 early", "Source command 111 late"}));
}

}  // namespace
