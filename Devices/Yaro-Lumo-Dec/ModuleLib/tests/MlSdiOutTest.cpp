// The SDI output ports, their frame generators and embedded audio, and both
// generations of cable driver, on the simulated board.

#include "MlOutputsFixture.h"

#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr unsigned kHd = VIDEO_OUT_PORT_HD;
constexpr unsigned kSd = VIDEO_OUT_PORT_SD;

// Module-1 boards (serial "C...").
class MlSdiModule1Test : public mltest::OutputsFixture
{
protected:
    MlSdiModule1Test() : OutputsFixture(mltest::firstGeneration()) {}
};

// Module-2 boards (the default serial "G...").
class MlSdiModule2Test : public mltest::OutputsFixture
{
protected:
    // The config defaults to an empty SimBoardConfig; MlSemtechListTest passes one whose root is
    // its temporary folder.
    explicit MlSdiModule2Test(simboard::SimBoardConfig config = {})
        : OutputsFixture(std::move(config))
    {
    }
};

// One rate case: the format, whether its rate is x/1.001, the rate code, class and format word the
// port should report, and the values expected in cable-driver registers 33 to 35.
struct RateCase {
    unsigned format;
    bool fractional;
    unsigned rateCode;
    unsigned rateClass;
    uint32_t formatWord;
    unsigned driver33, driver34, driver35;
};

class MlSdiFormatTest : public MlSdiModule1Test, public ::testing::WithParamInterface<RateCase>
{
};

// The FPGA keeps the values of both rate families in indirect registers 279
// and 285 (integer) and 280 and 286 (x/1.001); the set-up copies one pair
// into the active registers 276 and 284.
TEST_P(MlSdiFormatTest, SetsThePortAndCopiesTheRateFamilysRegisters)
{
    const RateCase& c = GetParam();
    // Distinct markers in all four source registers show which pair was copied into 276 and 284.
    fpga().setSdiRegister(kHd, 279, 0x279);
    fpga().setSdiRegister(kHd, 285, 0x285);
    fpga().setSdiRegister(kHd, 280, 0x280);
    fpga().setSdiRegister(kHd, 286, 0x286);
    fpga().setReg(0xC010, 0xFFFFFFFF);  // configuration bits outside the fields stay

    ASSERT_EQ(ML_SdiOut_SetFormat(m_handle, kHd, c.format), 0);
    const simboard::SimSdiPortView port = fpga().sdiPort(kHd);
    EXPECT_FALSE(port.inReset);
    EXPECT_TRUE(port.formatSet);
    EXPECT_EQ(port.rateClass, c.rateClass);
    EXPECT_EQ(port.rateCode, c.rateCode);
    EXPECT_EQ(port.fractional, c.fractional);
    EXPECT_EQ(port.formatWord, c.formatWord);
    // Only the bits in 0x17E0 may change; every other bit of 0xC010 must still read 1.
    EXPECT_EQ(fpga().reg(0xC010) & ~0x17E0u, 0xFFFFFFFF & ~0x17E0u);
    EXPECT_EQ(fpga().sdiRegister(kHd, 276), c.fractional ? 0x280u : 0x279u);
    EXPECT_EQ(fpga().sdiRegister(kHd, 284), c.fractional ? 0x286u : 0x285u);
    EXPECT_EQ(fpga().sdiRegister(kHd, 0), 3u);
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 2), 1u);
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 32), 113u);
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 33), c.driver33);
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 34), c.driver34);
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 35), c.driver35);
    // It ends with a soft reset of the port: asserted, then released.
    const auto controls = writes(0xC000, 0xC004);
    // writes() yields the logged (address, value) writes in the range in order, so the last two
    // must be the reset's assertion and release.
    ASSERT_GE(controls.size(), 2u);
    EXPECT_EQ(controls[controls.size() - 2].second & 1, 1u);
    EXPECT_EQ(controls.back().second & 1, 0u);
}

// The format word gains 1024 for an x/1.001 rate and is otherwise 32 | 5 for both 720p cases; only
// the UHDp59 case expects a nonzero register 35.
INSTANTIATE_TEST_SUITE_P(
    Rates, MlSdiFormatTest,
    ::testing::Values(RateCase{VIDEO_OUT_FORMAT_720P30, false, 9, 1, 32 | 5, 136, 32, 0},
                      RateCase{VIDEO_OUT_FORMAT_720P29, true, 9, 1, 32 | 5 | 1024, 136, 32, 0},
                      RateCase{VIDEO_OUT_FORMAT_UHDP59, true, 14, 7, 480 | 22 | 1024, 128, 32,
                               48}));

TEST_F(MlSdiModule1Test, AComputerFormatSwitchesThePortOff)
{
    // The port is first set to an SDI format, and the cleared log then holds only the writes of
    // the switch to 1280x800p50.
    ASSERT_EQ(ML_SdiOut_SetFormat(m_handle, kHd, VIDEO_OUT_FORMAT_720P50), 0);
    fpga().clearLog();
    ASSERT_EQ(ML_SdiOut_SetFormat(m_handle, kHd, VIDEO_OUT_FORMAT_1280X800P50), 0);
    // The computer format leaves the port held in reset, with 4 in cable-driver register 2 and 113
    // in register 33.
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 2), 4u);
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 33), 113u);
    EXPECT_TRUE(fpga().sdiPort(kHd).inReset);
    EXPECT_TRUE(writes(0xC004, 0xC00C).empty());  // no indirect access
}

TEST_F(MlSdiModule1Test, ArgumentsOutsideTheTablesAreRefusedUntouched)
{
    // Port 2, format VIDEO_OUT_FORMAT_COUNT, source 9 and audio mode 4 are each refused with 1,
    // and the empty log shows none of them wrote a register.
    EXPECT_EQ(ML_SdiOut_SetFormat(m_handle, 2, VIDEO_OUT_FORMAT_PAL), 1);
    EXPECT_EQ(ML_SdiOut_SetFormat(m_handle, kHd, VIDEO_OUT_FORMAT_COUNT), 1);
    EXPECT_EQ(ML_SdiOut_SetSource(m_handle, kHd, 9), 1);
    EXPECT_EQ(ML_SdiOut_FrameGenFormat(m_handle, 2, VIDEO_OUT_FORMAT_PAL), 1);
    const unsigned char black[3] = {16, 128, 128};
    EXPECT_EQ(ML_SdiOut_FrameGenColor(m_handle, 2, black), 1);
    EXPECT_EQ(ML_SdiOut_AudioConfigure(m_handle, kSd, 3, 4), 1);
    EXPECT_TRUE(fpga().log().empty());
}

TEST_F(MlSdiModule1Test, InitSelectsTheFirstGenerationDriver)
{
    ASSERT_EQ(ML_SdiOut_Init(m_handle, kHd), 0);
    // On a module-1 board Init writes 0x101 to register 0x1C and leaves Semtech register 0x7F at
    // 0; port 2 is refused.
    EXPECT_EQ(fpga().reg(0x1C), 0x101u);
    EXPECT_EQ(fpga().semtechRegister(kHd, 0x7F), 0u);
    EXPECT_EQ(ML_SdiOut_Init(m_handle, 2), 1);
}

TEST_F(MlSdiModule1Test, SourcesSelectThePathAndTheTestSourceOptions)
{
    fpga().setReg(0xD010, 0xF);
    ASSERT_EQ(ML_SdiOut_SetSource(m_handle, kSd, SDI_OUT_SOURCE_HD), 0);
    EXPECT_EQ(fpga().sdiPort(kSd).source, 2u);
    EXPECT_EQ(fpga().sdiPort(kSd).sourceOptions, 0xFu);  // untouched
    // Options for sources 2 to 8, all of which select path 1; sources 4 and 8 both clear the
    // options.
    const unsigned options[] = {0x4, 0x1, 0x0, 0x9, 0x8, 0x2, 0x0};
    for (unsigned source = 2; source <= 8; ++source) {
        ASSERT_EQ(ML_SdiOut_SetSource(m_handle, kSd, source), 0);
        EXPECT_EQ(fpga().sdiPort(kSd).source, 1u) << source;
        EXPECT_EQ(fpga().sdiPort(kSd).sourceOptions, options[source - 2]) << source;
    }
    ASSERT_EQ(ML_SdiOut_SetSource(m_handle, kSd, SDI_OUT_SOURCE_OWN), 0);
    EXPECT_EQ(fpga().sdiPort(kSd).source, 0u);
    // Configuration first, then control.
    const auto all = writes(0xD000, 0xD014);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].first, 0xD010u);
    EXPECT_EQ(all.back().first, 0xD000u);
}

TEST_F(MlSdiModule1Test, EmbeddedAudioModeAndPairs)
{
    // 0xC018 starts with its upper half set and 0x70E below; reading 0xFFFF0701 afterwards shows
    // the upper half and 0x700 kept while 0x0E became 0x01.
    fpga().setReg(0xC018, 0xFFFF0000 | 0x70E);
    // Pairs 0x1000F with mode 3 give compressed audio on pairs 0xF; pairs 15 with mode 1 give
    // uncompressed audio.
    ASSERT_EQ(ML_SdiOut_AudioConfigure(m_handle, kHd, 0x1000F, 3), 0);
    simboard::SimSdiPortView port = fpga().sdiPort(kHd);
    EXPECT_TRUE(port.audioEnabled);
    EXPECT_EQ(port.audioMode, 3u);
    EXPECT_TRUE(port.compressedAudio);
    EXPECT_EQ(port.audioPairs, 0xFu);  // 16 bits
    EXPECT_EQ(fpga().reg(0xC018), 0xFFFF0000u | 0x701u);
    ASSERT_EQ(ML_SdiOut_AudioConfigure(m_handle, kHd, 15, 1), 0);
    port = fpga().sdiPort(kHd);
    EXPECT_EQ(port.audioMode, 1u);
    EXPECT_FALSE(port.compressedAudio);
}

// One generator case, with line and pixel numbers as the simulated generator reports them;
// second-field lines and the second vertical sync are -1 for a progressive format.
struct GeneratorCase {
    unsigned format;
    unsigned generatorClass;
    int firstLine, lastLine, firstLine2, lastLine2, totalLines, secondField;
    int activePixels, totalPixels, frontPorch, syncWidth, hSyncPolarity;
    int vSyncLine, vSyncLines, vSync2Start, vSync2End, vSyncPolarity;
};

class MlFrameGeneratorTest : public MlSdiModule1Test,
                             public ::testing::WithParamInterface<GeneratorCase>
{
};

TEST_P(MlFrameGeneratorTest, TimingReadsBackAndTheColourStartsBlack)
{
    const GeneratorCase& c = GetParam();
    ASSERT_EQ(ML_SdiOut_FrameGenEnable(m_handle, kSd, 1), 0);
    ASSERT_EQ(ML_SdiOut_FrameGenFormat(m_handle, kSd, c.format), 0);
    const simboard::SimFrameGeneratorView g = fpga().frameGenerator(kSd);
    EXPECT_FALSE(g.enabled);  // the class write stops it
    EXPECT_EQ(g.generatorClass, c.generatorClass);
    EXPECT_EQ(g.firstLine, c.firstLine);
    EXPECT_EQ(g.lastLine, c.lastLine);
    EXPECT_EQ(g.firstLine2, c.firstLine2);
    EXPECT_EQ(g.lastLine2, c.lastLine2);
    EXPECT_EQ(g.totalLines, c.totalLines);
    EXPECT_EQ(g.secondField, c.secondField);
    EXPECT_EQ(g.activePixels, c.activePixels);
    EXPECT_EQ(g.totalPixels, c.totalPixels);
    EXPECT_EQ(g.frontPorch, c.frontPorch);
    EXPECT_EQ(g.syncWidth, c.syncWidth);
    EXPECT_EQ(g.hSyncPolarity, c.hSyncPolarity);
    EXPECT_EQ(g.vSyncLine, c.vSyncLine);
    EXPECT_EQ(g.vSyncLines, c.vSyncLines);
    EXPECT_EQ(g.vSync2Start, c.vSync2Start);
    EXPECT_EQ(g.vSync2End, c.vSync2End);
    EXPECT_EQ(g.vSyncPolarity, c.vSyncPolarity);
    // 0x20080040 is 64 | 512 << 10 | 512 << 20, the black 16, 128, 128 each shifted up two bits;
    // 0xF024 stays 0.
    EXPECT_EQ(fpga().reg(0xF020), 0x20080040u);
    EXPECT_EQ(fpga().reg(0xF024), 0u);
    EXPECT_EQ(fpga().reg(0xF004) & 0xF000F800, 0xF000F800u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MlFrameGeneratorTest,
    ::testing::Values(
        GeneratorCase{VIDEO_OUT_FORMAT_PAL, 2, 23, 311, 336, 624, 625, 313, 720, 864, 12, 63, 0,
                      1, 3, 313, 316, 0},
        GeneratorCase{VIDEO_OUT_FORMAT_1080I59, 1, 21, 561, 584, 1124, 1125, 564, 1920, 2200,
                      88, 44, 1, 1, 5, 563, 568, 1},
        GeneratorCase{VIDEO_OUT_FORMAT_4KP60, 0, 83, 2243, -1, -1, 2250, -1, 4096, 4400, 88, 88,
                      1, 1, 10, -1, -1, 1},
        GeneratorCase{VIDEO_OUT_FORMAT_1024X768P60, 0, 36, 804, -1, -1, 806, -1, 1024, 1344, 24,
                      136, 0, 1, 6, -1, -1, 0}));

TEST_F(MlSdiModule1Test, GeneratorColourAndEnableFlag)
{
    const unsigned char colour[3] = {0x51, 0x5A, 0xF0};
    ASSERT_EQ(ML_SdiOut_FrameGenColor(m_handle, kHd, colour), 0);
    const unsigned char black[3] = {16, 128, 128};
    ASSERT_EQ(ML_SdiOut_FrameGenColor(m_handle, kSd, black), 0);
    // 0xF020 reads the black value after the SD write, while the HD colour is read back through
    // the view's y, cb and cr.
    EXPECT_EQ(fpga().reg(0xF020), 0x20080040u);
    simboard::SimFrameGeneratorView g = fpga().frameGenerator(kHd);
    EXPECT_EQ(g.y, 0x51u);
    EXPECT_EQ(g.cb, 0x5Au);
    EXPECT_EQ(g.cr, 0xF0u);
    // Enable with 1 sets both enabled and flag; Enable with 0 clears the flag, and only Disable is
    // checked to clear enabled.
    ASSERT_EQ(ML_SdiOut_FrameGenEnable(m_handle, kHd, 1), 0);
    EXPECT_TRUE(fpga().frameGenerator(kHd).enabled);
    EXPECT_TRUE(fpga().frameGenerator(kHd).flag);
    ASSERT_EQ(ML_SdiOut_FrameGenEnable(m_handle, kHd, 0), 0);
    EXPECT_FALSE(fpga().frameGenerator(kHd).flag);
    ASSERT_EQ(ML_SdiOut_FrameGenDisable(m_handle, kHd), 0);
    EXPECT_FALSE(fpga().frameGenerator(kHd).enabled);
}

TEST_F(MlSdiModule1Test, CableDriverWritesGoToTheirPort)
{
    // 0x85 lands in register 5 and 0x1FF as 0xFF, on the SD driver only; register 0x1E000 then
    // reads 0x11.
    ASSERT_EQ(ML_SdiOut_CableDriverWrite(m_handle, kSd, 0x85, 0x1FF), 0);
    EXPECT_EQ(fpga().cableDriverRegister(kSd, 5), 0xFFu);  // 7-bit register, 8-bit value
    EXPECT_EQ(fpga().cableDriverRegister(kHd, 5), 0u);
    EXPECT_EQ(fpga().reg(0x1E000), 0x11u);
}

TEST_F(MlSdiModule2Test, FormatSetUpEnablesTheSemtechOutputAndDisableTurnsItOff)
{
    // On a module-2 board an NTSC set-up writes 8 to Semtech register 0x734A of the SD device
    // only; Disable with reset flag 0 then writes 10 there.
    ASSERT_EQ(ML_SdiOut_SetFormat(m_handle, kSd, VIDEO_OUT_FORMAT_NTSC), 0);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x734A), 8u);
    EXPECT_EQ(fpga().semtechRegister(kHd, 0x734A), 0u);
    ASSERT_EQ(ML_SdiOut_Disable(m_handle, kSd, 0), 0);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x734A), 10u);
    EXPECT_FALSE(fpga().sdiPort(kSd).inReset);  // without the reset flag
    EXPECT_EQ(fpga().cableDriverRegister(kSd, 2), 0u);  // no module-1 writes
}

TEST_F(MlSdiModule2Test, InitConfiguresTheDeviceWithoutTheListWhenItDoesNotAskForIt)
{
    // Unlike MlSemtechListTest, register 0x7383 is not set to 0x10 here, so Init writes its own
    // Semtech registers, 0xAD00 in 0x7F among them, and leaves list register 0x59 and the SD
    // device at 0.
    ASSERT_EQ(ML_SdiOut_Init(m_handle, kHd), 0);
    EXPECT_EQ(fpga().reg(0x1C), 0x10000u);
    EXPECT_EQ(fpga().semtechRegister(kHd, 0x7F), 0xAD00u);
    EXPECT_EQ(fpga().semtechRegister(kHd, 0x7349), 0x19u);
    EXPECT_EQ(fpga().semtechRegister(kHd, 0x732B), 0xE60u);
    EXPECT_EQ(fpga().semtechRegister(kHd, 0x59), 0u);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x7F), 0u);
}

// A device that reports 0x10 needs the maker's list, read from the firmware
// folder under a private root.
class MlSemtechListTest : public MlSdiModule2Test
{
protected:
    // m_root is static, so its folder exists before rooted() hands it to the base class and the
    // list path is built from it.
    static simboard::SimBoardConfig rooted()
    {
        simboard::SimBoardConfig config;
        config.root = m_root.path();
        return config;
    }
    MlSemtechListTest()
        : MlSdiModule2Test(rooted()), m_path(m_root.path() + ML_SEMTECH_CONFIG_PATH)
    {
    }

    void SetUp() override
    {
        MlSdiModule2Test::SetUp();
        // 0x10 in the SD device's register 0x7383 makes it ask for the list; only the folder is
        // created, so a test starts without a list file.
        fpga().setSemtechRegister(kSd, 0x7383, 0x10);
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
    }
    void TearDown() override
    {
        // Removing the file keeps one test's list from reaching the next, whose first check is the
        // missing-list case.
        std::filesystem::remove(m_path);
        MlSdiModule2Test::TearDown();
    }

    // The maker's list starts and ends with these pairs; the filler between
    // them writes registers 0x1000 up.
    void writeList(unsigned pairs, const std::string& extra = "")
    {
        // Opening truncates, so each call replaces the list. Three opening pairs, pairs - 5 filler
        // pairs, the extra text and two closing pairs make exactly pairs pairs without extra;
        // pairs = 20 writes filler registers 0x1000 to 0x100E.
        std::ofstream file(m_path);
        file << "# maker's list\n0x59 0x501\n0x51 0x301\n\n0x6480 0x9000  # comment\n";
        // std::hex stays set, so both filler words go out in hexadecimal without a 0x prefix: at =
        // 10 gives "100a a".
        for (unsigned at = 0; at + 5 < pairs; ++at)
            file << std::hex << 0x1000 + at << " " << at << "\n";
        file << extra << "0x59 0x500\n0x51 0x300\n";
    }

    static TempDirectory m_root;
    std::string m_path;
};

TempDirectory MlSemtechListTest::m_root;

// The index of the first write command to a device register, or -1.
int commandIndex(const std::vector<std::pair<uint32_t, uint32_t>>& commands, unsigned reg,
                 bool last = false)
{
    // commands are (address, value) writes; one to device register reg carries 0x2000 | reg << 16,
    // so 0x51 is 0x512000. With last set the scan goes on and returns the final match.
    int found = -1;
    for (size_t at = 0; at < commands.size(); ++at) {
        if (commands[at].second == (0x2000u | reg << 16)) {
            found = static_cast<int>(at);
            if (!last)
                break;
        }
    }
    return found;
}

TEST_F(MlSemtechListTest, TheListIsWrittenInOrderBeforeTheOutputSetUp)
{
    writeList(ML_SEMTECH_CONFIG_PAIRS);
    ASSERT_EQ(ML_Semtech_ConfigureCableDriver(m_handle, kSd), 0);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x6480), 0x9000u);
    // Filler register 0x1007 exists only when ML_SEMTECH_CONFIG_PAIRS is at least 13, as at = 7
    // needs 7 + 5 < pairs.
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x1000 + 7), 7u);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x59), 0x500u);  // the last write wins
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x51), 0x300u);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x734A), 8u);
    const auto commands = writes(0x23000, 0x23004);
    // The last 0x51 write precedes the first 0x7349 write, and the first 0x7F write precedes the
    // first 0x59 write: 0x7F comes before the list and the list before the output set-up.
    EXPECT_LT(commandIndex(commands, 0x51, true), commandIndex(commands, 0x7349));
    EXPECT_LT(commandIndex(commands, 0x7F), commandIndex(commands, 0x59));
}

// Rather than report a cable driver that was never configured as ready, the
// set-up fails when the list is missing or not the maker's whole list.
TEST_F(MlSemtechListTest, AMissingOrDamagedListFailsBeforeAnyOfItIsWritten)
{
    struct Case {
        char const* what;
        unsigned pairs;
        char const* extra;
    };
    // Apart from the count cases, each adds one malformed line to a list one pair short, so the
    // count is right and only that line's form can make it fail.
    const Case cases[] = {
        {"one pair short", ML_SEMTECH_CONFIG_PAIRS - 1, ""},
        {"one pair too many", ML_SEMTECH_CONFIG_PAIRS + 1, ""},
        {"a third word", ML_SEMTECH_CONFIG_PAIRS - 1, "0x10 0x20 0x30\n"},
        {"a value above 16 bits", ML_SEMTECH_CONFIG_PAIRS - 1, "0x10 0x10000\n"},
        {"no hexadecimal number", ML_SEMTECH_CONFIG_PAIRS - 1, "0x10 zz\n"},
        {"a register alone", ML_SEMTECH_CONFIG_PAIRS - 1, "0x10\n"},
    };
    EXPECT_EQ(ML_Semtech_ConfigureCableDriver(m_handle, kSd), 1) << "no list";
    for (const Case& c : cases) {
        writeList(c.pairs, c.extra);
        EXPECT_EQ(ML_Semtech_ConfigureCableDriver(m_handle, kSd), 1) << c.what;
    }
    // After every refusal 0x7F holds 0xAD00 while 0x59 and 0x734A are still 0, and with the last
    // damaged list in place Init on the port fails too.
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x7F), 0xAD00u);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x59), 0u);
    EXPECT_EQ(fpga().semtechRegister(kSd, 0x734A), 0u);
    EXPECT_EQ(ML_SdiOut_Init(m_handle, kSd), 1);
}

}  // namespace
