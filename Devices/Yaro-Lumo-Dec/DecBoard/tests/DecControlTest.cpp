// The decoder-board component on the simulated board: made by its library's
// factory, placed in an assembly through the engine, driven by parameter
// writes as the decoder application drives it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "DecControl.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"
#include "bvtest/ComponentLibrary.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/ScopedRoot.h"
#include "bvtest/TestAssembly.h"
#include "simboard/SimBoard.h"
#include "simboard/SimFpga.h"
#include "sysport/SysPort.h"
#include "yarolumo_ioctl.h"

namespace {

// These are the class id and module that the factory, the life-cycle cases and device() all use.
constexpr char kClass[] = "CID_CYaroLumoDecControl";
constexpr char kModule[] = "DecBoard";

class DecBoardTest : public ::testing::Test
{
protected:
    // The simulated board is installed before each test. The assert ends the test early if
    // installation fails.
    void SetUp() override { ASSERT_TRUE(board.install()); }

    // Builds a project with one component "Board" of the decoder class, with the two pin lists
    // shown, placed as member "Device". Each test adds its own properties or members on top of
    // this before loading.
    bvtest::ProjectBuilder device()
    {
        bvtest::ProjectBuilder project;
        project.component("Board", kClass, kModule, BV_DECBOARD_DIR, {10, 11, 20, 21, 30, 40, 50},
                          {30, 130})
            .member("Device", "Board", "Test", true);
        return project;
    }

    bvtest::TestAssembly& assembly() { return m_Assembly; }

    simboard::SimBoard board;
    bvtest::TestAssembly m_Assembly;
};

using DecLifeCycle = ::testing::TestWithParam<bvtest::LifeCycleCase>;

TEST_P(DecLifeCycle, EveryClassLivesThroughTheEngine)
{
    // A parameterised test has no fixture, so it installs its own simulated board.
    simboard::SimBoard board;
    ASSERT_TRUE(board.install());
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

// Life-cycle cases are generated for both classes of the module, the decoder control and the
// DVB-ASI receiver.
INSTANTIATE_TEST_SUITE_P(DecBoard, DecLifeCycle,
                         testing::ValuesIn(bvtest::lifeCycleCases(kModule, BV_DECBOARD_DIR,
                                                                   {kClass, "CID_CDvbAsiReceiver"})),
                         bvtest::lifeCycleName);

// An empty error() means the library loaded. An unknown class must fail and leave the holder
// empty, while the known class must yield a component.
TEST(DecFactory, RefusesOtherClassesAndLeavesTheOutPointer)
{
    bvtest::ComponentLibrary library(kModule, BV_DECBOARD_DIR);
    ASSERT_EQ("", library.error());
    CRefHolder<IBaseComponent> component;
    EXPECT_EQ(BV_FAIL, library.create("CID_CNoSuchClass", component));
    EXPECT_FALSE(component);
    EXPECT_EQ(BV_OK, library.create(kClass, component));
    EXPECT_TRUE(component);
}

// With all four outputs on and both audio sources at 0, loading alone must configure SDI port 1
// with its low two audio-pair bits, HDMI, composite PAL and an unmuted balanced codec. "Dec: No
// Stream" reads 1 because no stream is fed.
TEST_F(DecBoardTest, InitializeOpensTheBoardAndConfiguresOutputsAndAudio)
{
    ASSERT_EQ(BV_OK, assembly().load(device()
                                          .property("Device", "HD-SDI Output", "1")
                                          .property("Device", "SD-SDI Output", "1")
                                          .property("Device", "HDMI Output", "1")
                                          .property("Device", "Composite Output", "1")
                                          .property("Device", "Analog Audio source", "0")
                                          .property("Device", "SDI/HDMI Audio Pair 1 source", "0")
                                          .text()));
    EXPECT_NE("", assembly().textValue("Device", "Dec: Version"));
    simboard::SimFpga& fpga = board.fpga();
    EXPECT_FALSE(fpga.sdiPort(1).inReset);
    EXPECT_TRUE(fpga.sdiPort(1).formatSet);
    EXPECT_EQ(3u, fpga.sdiPort(1).audioPairs & 3u);
    EXPECT_TRUE(fpga.sdiPort(1).audioEnabled);
    EXPECT_TRUE(fpga.hdmi().running);
    EXPECT_EQ(19u, fpga.hdmi().vic);  // 720p@50
    EXPECT_TRUE(board.composite().powered);
    EXPECT_EQ(simboard::CompositeStandard::Pal, board.composite().standard);
    EXPECT_FALSE(board.audioCodec().balanced[0].muted);
    EXPECT_EQ(1, assembly().intValue("Device", "Dec: No Stream"));
}

// HD Output Mode 16 written while started must leave VIC 19. After stopping, an unrelated AFD
// Value write is enough for the pending mode to show up as VIC 31.
TEST_F(DecBoardTest, OutputFormatChangesOnlyWhileStopped)
{
    ASSERT_EQ(BV_OK, assembly().load(device().property("Device", "HDMI Output", "1").text()));
    ASSERT_EQ(BV_OK, assembly().start());
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "HD Output Mode", 16));
    EXPECT_EQ(19u, board.fpga().hdmi().vic) << "changed while decoding";
    ASSERT_EQ(BV_OK, assembly().stop());
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "AFD Value", 9));
    EXPECT_EQ(31u, board.fpga().hdmi().vic);  // 1080p@50
}

// Each written value is read back: out-of-range values land on the range ends, for example 2001
// reads 2000 and -200 reads -127. HDMI Mode reads 1 whether 0 or 2 is written, and HD Output Mode
// 13 is kept.
TEST_F(DecBoardTest, ParameterWritesAreClampedAndTheHdmiModeStaysYuv)
{
    ASSERT_EQ(BV_OK, assembly().load(device().text()));
    struct Case
    {
        char const* name;
        int written, read;
    } const cases[] = {
        {"Latency (ms)", 2001, 2000},         {"Latency (ms)", -1, 0},
        {"Analog Balanced volume", -200, -127}, {"Analog Balanced volume", 11, 10},
        {"AES 1 Audio source", 4, 3},          {"AES 1 Audio source", -2, -1},
        {"SDI/HDMI Audio Pair 1 source", 7, 3}, {"AFD Value", 16, 15},
        {"HDMI Mode", 0, 1},                    {"HDMI Mode", 2, 1},
        {"HD Output Mode", 13, 13},
    };
    for (Case const& c : cases) {
        assembly().putInt("Device", c.name, c.written);
        EXPECT_EQ(c.read, assembly().intValue("Device", c.name)) << c.name << " " << c.written;
    }
}

// The same 500 ms gives 45900 ticks without tuning and 27900 with it, 18000 fewer. In
// ultra-low-latency mode tuning makes no difference: 2000 ms gives 180450 either way.
TEST_F(DecBoardTest, LatencyTargetsFollowTheModes)
{
    struct Case
    {
        long long ms;
        bool ull, tuning;
        unsigned int ticks;
    } const cases[] = {
        {500, false, false, 45900}, {500, false, true, 27900}, {100, false, true, 900},
        {2000, true, false, 180450}, {2000, true, true, 180450},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.ticks, CYaroLumoDecControl::LatencyTarget(c.ms, c.ull, c.tuning)) << c.ms;
}

// Scans the FPGA ioctl log for a latency request with at least four argument bytes. value is reset
// per entry, so other requests contribute 0, and the test passes if any latency argument equals 90
// × 310 = 27900 after writing 300 ms.
TEST_F(DecBoardTest, LatencyWriteReachesTheDriver)
{
    ASSERT_EQ(BV_OK, assembly().load(device().text()));
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "Latency (ms)", 300));
    auto const log = board.fpga().log();
    bool seen = false;
    for (auto const& entry : log)
    {
        unsigned int value = 0;
        if (entry.request == yarolumo::kIoctlSetLatency && entry.argument.size() >= 4)
            std::memcpy(&value, entry.argument.data(), 4);
        seen = seen || value == 90u * 310;
    }
    EXPECT_TRUE(seen);
}

// DumpPath returns an empty string for every refused name. An accepted name comes back as the dump
// folder, "/", and the name. Empty, ".", "..", absolute, parent-relative and nested names are all
// refused.
TEST(DecDumpPath, OnlyPlainNamesInsideTheDumpFolder)
{
    ScopedRoot root;
    std::string const folder = sp_path(CYaroLumoDecControl::kDumpFolder);
    struct Case
    {
        char const* name;
        bool accepted;
    } const cases[] = {{"video.h264", true}, {"", false}, {"../etc/passwd", false},
                       {"/etc/passwd", false}, {"..", false}, {".", false}, {"a/b", false}};
    for (Case const& c : cases) {
        std::string const path = CYaroLumoDecControl::DumpPath(CMetaString(c.name));
        EXPECT_EQ(c.accepted, !path.empty()) << c.name;
        if (c.accepted) {
            EXPECT_EQ(folder + "/" + c.name, path);
        }
    }
}

// A probe sink is wired from Device pins 130 and 30. One SendClockInfo call must yield exactly one
// 24-byte packet on pin 30 whose fields match the arguments. The send time is checked only for
// being nonzero.
TEST_F(DecBoardTest, ClockInformationPacketGoesToThePeerOnPin30)
{
    ASSERT_EQ(BV_OK, assembly().load(device()
                                          .testComponent("Clock", bvtest::kProbeSinkClass, {1, 30}, {})
                                          .member("Clock Control", "Clock", "Test")
                                          .wire("Device", 130, "Clock Control", 1)
                                          .wire("Device", 30, "Clock Control", 30)
                                          .text()));
    auto component = assembly().member<IBaseComponent>("Device", BVIID_IBaseComponent);
    ASSERT_TRUE(component);
    auto* device = static_cast<CYaroLumoDecControl*>(component.get());
    ASSERT_EQ(BV_OK, assembly().start());
    ASSERT_EQ(BV_OK, device->SendClockInfo(-600000000, 500000));
    auto sink = assembly().probeSink("Clock Control");
    ASSERT_EQ(1, sink->ReceivedCount());
    bvtest::ProbePacket const seen = sink->Received()[0];
    EXPECT_EQ(30, seen.pin);
    EXPECT_EQ(unsigned(FID_CLOCK_INFO), seen.formatId);
    ASSERT_EQ(24u, seen.data.size());
    ClockInfo info;
    std::memcpy(&info, seen.data.data(), sizeof(info));
    EXPECT_EQ(-600000000, info.currentFill);
    EXPECT_EQ(500000u, info.targetFill);
    EXPECT_GT(info.sendTime, 0u);
}

} // namespace

namespace {

// With a parent-relative dump name, enabling the dump must trace the refusal and create no folder.
// Writing a plain name afterwards must create the folder.
TEST_F(DecBoardTest, DumpNameIsConfinedToTheDumpFolder)
{
    ScopedRoot root;
    ASSERT_EQ(BV_OK, assembly().load(device().property("Device", "Dump File Name", "../escape.h264").text()));
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "Dump Video Bitstream", 1));
    std::string const folder = root.path(CYaroLumoDecControl::kDumpFolder);
    EXPECT_TRUE(assembly().traced("Dump file name must name a file of the dump folder"));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(BV_OK, assembly().putText("Device", "Dump File Name", "video.h264"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Source 2 leaves the balanced output unmuted. Source -1 mutes both the balanced and unbalanced
// outputs of the first channel.
TEST_F(DecBoardTest, AnalogSourceSwitchesTheCodecAndRouting)
{
    ASSERT_EQ(BV_OK, assembly().load(device().property("Device", "Analog Audio source", "2").text()));
    EXPECT_FALSE(board.audioCodec().balanced[0].muted);
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "Analog Audio source", -1));
    EXPECT_TRUE(board.audioCodec().balanced[0].muted);
    EXPECT_TRUE(board.audioCodec().unbalanced[0].muted);
}

// The counter must not exist until Ultra Low Latency Mode comes on. After a further unrelated
// write, ids 1 to 255 are scanned and exactly one counter may carry the name.
TEST_F(DecBoardTest, UllSliceCounterIsCreatedOnceWhenTheModeComesOn)
{
    ASSERT_EQ(BV_OK, assembly().load(device().property("Device", "Telemetry: ULL Slice Delay", "1").text()));
    auto channel = bvtest::channelOf(assembly().container());
    ASSERT_TRUE(channel);
    EXPECT_FALSE(bvtest::hasCounter(channel.get(), "Device/ULL slice delay"));
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "Ultra Low Latency Mode", 1));
    EXPECT_TRUE(bvtest::hasCounter(channel.get(), "Device/ULL slice delay"));
    EXPECT_EQ(BV_OK, assembly().putInt("Device", "AFD Value", 3));
    int found = 0;
    CMetaString name;
    for (unsigned int id = 1; id < 256; ++id)
        found += channel->GetCounterName(static_cast<unsigned char>(id), name) &&
                 name == CMetaString("Device/ULL slice delay");
    EXPECT_EQ(1, found);
}

// StoreState writes project.xml to the assembly's scratch folder. It must keep the configured
// latency but no status parameter, checked by the status names' prefixes.
TEST_F(DecBoardTest, StoredProjectHoldsNoStatusValue)
{
    ASSERT_EQ(BV_OK, assembly().load(device().property("Device", "Latency (ms)", "700").text()));
    ASSERT_EQ(BV_OK, assembly().container()->StoreState(nullptr));
    std::ifstream file(assembly().scratch().path("project.xml"));
    std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("Latency (ms)"));
    for (char const* status : {"Dec: ", "LED: ", "Stats: ", "Audio: Format"})
        EXPECT_EQ(std::string::npos, text.find(status)) << status;
}

} // namespace

namespace {

// Each case writes a value and then calls its predicate at once. The two "SD-SDI Repeats HD-SDI"
// cases run in order, so the second checks that writing 0 moves port 0 back to source 0.
TEST_F(DecBoardTest, ParameterWritesReachTheOutputs)
{
    ASSERT_EQ(BV_OK, assembly().load(device()
                                          .property("Device", "HD-SDI Output", "1")
                                          .property("Device", "SD-SDI Output", "1")
                                          .property("Device", "Composite Output", "1")
                                          .text()));
    simboard::SimFpga& fpga = board.fpga();
    struct Case
    {
        char const* name;
        int value;
        std::function<bool()> seen;
    } const cases[] = {
        {"TimeCode", 1, [&] { return fpga.ancInserters(1).timecodeEnabled; }},
        {"AFD", 1, [&] { return fpga.ancInserters(1).afdEnabled; }},
        {"AFD Value", 9, [&] { return fpga.ancInserters(1).afdCode == 9; }},
        {"SD-SDI Repeats HD-SDI", 1, [&] { return fpga.sdiPort(0).source == 2; }},
        {"SD-SDI Repeats HD-SDI", 0, [&] { return fpga.sdiPort(0).source == 0; }},
        {"SD Output Mode", 1, [&] { return board.composite().standard == simboard::CompositeStandard::Ntsc; }},
        {"Composite Output", 0, [&] { return !board.composite().powered; }},
        {"SDI/HDMI Audio Pair 2 source", 1, [&] { return (fpga.sdiPort(1).audioPairs & 0xC) == 0xC; }},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(BV_OK, assembly().putInt("Device", c.name, c.value)) << c.name;
        EXPECT_TRUE(c.seen()) << c.name << " " << c.value;
    }
}

} // namespace

namespace {

// Collects, in log order, the value of every VCXO request whose argument is at least one record
// long. Shorter entries are skipped.
std::vector<unsigned int> vcxoValues(simboard::SimFpga& fpga)
{
    std::vector<unsigned int> values;
    for (auto const& entry : fpga.log()) {
        yarolumo::VcxoRecord record = {};
        if (entry.request != yarolumo::kIoctlSetVcxo || entry.argument.size() < sizeof(record))
            continue;
        std::memcpy(&record, entry.argument.data(), sizeof(record));
        values.push_back(record.value);
    }
    return values;
}

// A probe source feeds Device pin 30. A four-byte correction must add exactly one VCXO write,
// reading 0xFF00, and a three-byte packet must add none.
TEST_F(DecBoardTest, ClockCorrectionOnPin30SetsTheVcxo)
{
    ASSERT_EQ(BV_OK, assembly().load(device()
                                          .testComponent("Clock", bvtest::kProbeSourceClass, {}, {1})
                                          .member("Clock Control", "Clock", "Test")
                                          .wire("Clock Control", 1, "Device", 30)
                                          .text()));
    ASSERT_EQ(BV_OK, assembly().start());
    auto clock = assembly().probeSource("Clock Control");
    ASSERT_TRUE(clock);
    std::vector<unsigned int> const before = vcxoValues(board.fpga());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(0x8000u, before.back()) << "centred at the start";

    bvtest::ProbePacket correction;
    correction.data = {0x00, 0x01, 0x00, 0x00};
    ASSERT_EQ(BV_OK, clock->Send(1, correction));
    std::vector<unsigned int> const after = vcxoValues(board.fpga());
    ASSERT_EQ(before.size() + 1, after.size());
    EXPECT_EQ(0xFF00u, after.back());

    correction.data = {0x00, 0x02, 0x00};
    ASSERT_EQ(BV_OK, clock->Send(1, correction));
    EXPECT_EQ(after.size(), vcxoValues(board.fpga()).size()) << "three bytes are no correction";
}

} // namespace

namespace {

// The folder in a fresh root is accepted. It is refused once others may write to it, and again
// when a directory symlink replaces it.
TEST(DecDumpFolder, AForeignOrSharedFolderIsRefused)
{
    ScopedRoot root;
    std::string const folder = root.path(CYaroLumoDecControl::kDumpFolder);
    EXPECT_TRUE(CYaroLumoDecControl::DumpFolderReady());
    std::filesystem::permissions(folder, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    EXPECT_FALSE(CYaroLumoDecControl::DumpFolderReady());
    std::filesystem::remove(folder);
    std::filesystem::create_directory_symlink(root.path("tmp"), folder);
    EXPECT_FALSE(CYaroLumoDecControl::DumpFolderReady());
}

} // namespace
