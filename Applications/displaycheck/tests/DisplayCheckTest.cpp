// displaycheck on the simulated board: the outputs it leaves set for an HD
// and an SD format (or the HD picture repeated on SDI port 0), its format
// names, its usage text, and the program itself started as the bench does.

#include "DisplayCheck.h"

#include "MlOutputsFixture.h"
#include "ModuleLib.h"
#include "bvtest/ChildProgram.h"
#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"
#include "yarolumo_ioctl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr unsigned kHd = VIDEO_OUT_PORT_HD;
constexpr unsigned kSd = VIDEO_OUT_PORT_SD;

// The usage text: the three SD words, then every format name in the order of
// its number.
const char kUsage[] =
    "Usage: displaycheck <parameters>\n\nMain parameters:\n"
    "  [hd_fmt] [sd_fmt]     HD and SD formats\n\n"
    "SD formats:\n  pal\n  ntsc\n  copy                  SDI port 0 shows the HD format\n\n"
    "Output formats:\n"
    "  pal\n  ntsc\n  720p25\n  720p29\n  720p30\n  720p50\n  720p59\n  720p60\n"
    "  1080p23\n  1080p24\n  1080p25\n  1080p29\n  1080p30\n  1080i50\n  1080i59\n  1080i60\n"
    "  1080p50\n  1080p59\n  1080p60\n"
    "  UHDp23\n  UHDp24\n  UHDp25\n  UHDp29\n  UHDp30\n  UHDp50\n  UHDp59\n  UHDp60\n"
    "  4Kp23\n  4Kp24\n  4Kp25\n  4Kp29\n  4Kp30\n  4Kp50\n  4Kp59\n  4Kp60\n"
    "  800x600p60\n  1024x768p50\n  1024x768p60\n  1024x768p75\n  1024x768p85\n"
    "  1280x800p50\n  1280x800p60\n  1366x768p50\n  1366x768p60\n  1440x900p50\n"
    "  1440x900p60\n  1600x1200p60\n";

class DisplayCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_board.install());
        m_board.fpga().setHdmiSink(simboard::HdmiSink::Hdmi14);
    }

    // Runs the program's body with these arguments; its exit status.
    int run(std::vector<std::string> arguments)
    {
        std::vector<char*> pointers;
        for (std::string& argument : arguments)
            pointers.push_back(argument.data());
        char* buffer = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&buffer, &length);
        const int status = DisplayCheck_Main(static_cast<int>(pointers.size()), pointers.data(), out);
        std::fclose(out);
        m_output.assign(buffer, length);
        std::free(buffer);
        return status;
    }

    simboard::SimFpga& fpga() { return m_board.fpga(); }

    simboard::SimBoard m_board;
    std::string m_output;
};

// An HD and an SD argument and what the simulator shows after the check.
struct OutputCase {
    const char* hd;
    const char* sd;
    mltest::DisplayCheckView view;
};

class DisplayCheckOutputTest : public DisplayCheckTest,
                               public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P(DisplayCheckOutputTest, EveryOutputKeepsItsFormatAndTheColourAfterTheBoardIsClosed)
{
    const OutputCase& c = GetParam();
    const unsigned resets = fpga().softResets();
    ASSERT_EQ(run({c.hd, c.sd}), 0);
    EXPECT_EQ(m_output, "");
    EXPECT_EQ(fpga().openFiles(), 0u);
    EXPECT_EQ(fpga().softResets(), resets);  // opened without an FPGA reset
    mltest::expectDisplayCheckOutputs(m_board, c.view);
}

// SDI rate codes, HDMI video codes and line counts of the formats.
INSTANTIATE_TEST_SUITE_P(
    Formats, DisplayCheckOutputTest,
    ::testing::Values(
        OutputCase{"1080i50", "pal", {5, 1, false, 20, 1125, simboard::CompositeStandard::Pal}},
        OutputCase{"720p50", "copy", {8, 8, true, 19, 750, simboard::CompositeStandard::Pal}},
        OutputCase{"720p59", "ntsc", {7, 0, false, 4, 750, simboard::CompositeStandard::Ntsc}}),
    [](const ::testing::TestParamInfo<OutputCase>& info) {
        return "hd" + std::string(info.param.hd) + "_" + info.param.sd;
    });

TEST_F(DisplayCheckTest, WrongArgumentsGiveTheUsageAndTouchNoOutput)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"1080i50"},
        {"1080I50", "pal"},           // names are compared exactly
        {"1080i50", "PAL"},
        {"1080i50", "pal", "extra"},
        {"copy", "pal"},              // "copy" is no HD format
        {"1080i", "pal"},             // nor is a prefix of one
        {"1080i50", "720p50"},        // the SD side takes pal, ntsc or copy only
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const unsigned opensBefore = fpga().requestCount(yarolumo::kIoctlSetManualControl);
        EXPECT_EQ(run(arguments), 1);
        EXPECT_EQ(m_output, kUsage);
        // Opened and closed again: each sets the DMA/IRQ control mode.
        EXPECT_EQ(fpga().requestCount(yarolumo::kIoctlSetManualControl), opensBefore + 2);
        EXPECT_EQ(fpga().openFiles(), 0u);
        EXPECT_FALSE(fpga().frameGenerator(kHd).enabled);
        EXPECT_FALSE(fpga().sdiPort(kHd).formatSet);
    }
}

TEST_F(DisplayCheckTest, EveryFormatNameGivesItsNumber)
{
    for (unsigned format = 0; format < VIDEO_OUT_FORMAT_COUNT; ++format)
        EXPECT_EQ(DisplayCheck_FormatByName(ML_VideoFormat_GetName(format)), int(format));
    EXPECT_EQ(DisplayCheck_FormatByName("4Kp60"), VIDEO_OUT_FORMAT_4KP60);
    EXPECT_EQ(DisplayCheck_FormatByName("1600x1200p60"), VIDEO_OUT_FORMAT_1600X1200P60);
    for (const char* name : {"", "4kp60", "1080p", "1080p600", "pal "})
        EXPECT_EQ(DisplayCheck_FormatByName(name), -1) << name;
    EXPECT_EQ(DisplayCheck_FormatByName(nullptr), -1);
}

TEST(DisplayCheckProgramTest, TheProgramSetsTheOutputsOrSaysWhy)
{
    TempDirectory root;
    const std::string prefix = "BV_ROOT=" + root.path();
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"BV_SIMBOARD=1", prefix}, {"1080i50", "pal"}, 0, ""},
        {{"BV_SIMBOARD=1", prefix}, {"720p50", "copy"}, 0, ""},
        {{"BV_SIMBOARD=1", prefix}, {"1080i50"}, 1, kUsage},
        {{"BV_SIMBOARD", prefix}, {"1080i50", "pal"}, 1, "ERROR : ML_Board_Open()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        bvtest::ChildProgram program(BV_DISPLAYCHECK_PATH, c.arguments, c.environment);
        const bvtest::ChildProgram::Result result = program.finish(60s);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.output, c.output);
    }
}

}  // namespace
