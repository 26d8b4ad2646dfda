// The decoder-board component's still pictures on the simulated board: the
// colour or JPEG picture of "Splash Screen" written into each port's
// still-picture area of the frame memory when the component stops, and the
// no-stream banner written over a picture slot.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "DecControl.h"
#include "JpegFixture.h"
#include "MLVideoFormat.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/RecordingOwner.h"
#include "bvtest/TestAssembly.h"
#include "simboard/SimBoard.h"
#include "simboard/SimFpga.h"

namespace {

constexpr char kClass[] = "CID_CYaroLumoDecControl";
constexpr char kModule[] = "DecBoard";

// Still-picture areas of the HD (1) and SD (0) ports and their formats as
// the defaults choose them.
struct Port {
    unsigned int index;
    uint32_t address;
    unsigned int format;
};
const Port kPorts[] = {{1, 0x1B550000, 5}, {0, 0x1B400000, 0}};

// A frame-buffer pixel: Y in 12 bits little endian, then U or V.
unsigned int luma(std::vector<uint8_t> const& memory, size_t pixel)
{
    return (memory[pixel * 3] | memory[pixel * 3 + 1] << 8) >> 4;
}
unsigned int chroma(std::vector<uint8_t> const& memory, size_t pixel)
{
    return memory[pixel * 3 + 2];
}

class DecSplashTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(board.install()); }

    // Loads the component with the splash value, runs it and stops it.
    void runAndStop(std::string const& splash)
    {
        bvtest::ProjectBuilder project;
        project.component("Board", kClass, kModule, BV_DECBOARD_DIR, {10, 11, 20, 21, 30, 40, 50},
                          {30, 130})
            .member("Device", "Board", "Test", true)
            .textProperty("Device", "Splash Screen", splash);
        ASSERT_EQ(BV_OK, assembly.load(project.text()));
        ASSERT_EQ(BV_OK, assembly.start());
        ASSERT_EQ(BV_OK, assembly.stop());
    }

    std::vector<uint8_t> still(Port const& port)
    {
        uint32_t const bytes = ML_VideoFormat_GetWidth(port.format) *
                               ML_VideoFormat_GetHeight(port.format) * 3 / 48 * 48;
        return board.fpga().frameMemory(port.address, bytes);
    }

    simboard::SimBoard board;
    bvtest::TestAssembly assembly;
};

struct ColourCase {
    const char* value;
    unsigned int y, u, v;
};

class DecSplashColourTest : public DecSplashTest, public ::testing::WithParamInterface<ColourCase>
{};

TEST_P(DecSplashColourTest, ColourFillsBothStillAreas)
{
    ColourCase const& c = GetParam();
    runAndStop(c.value);
    for (Port const& port : kPorts) {
        SCOPED_TRACE(port.index);
        std::vector<uint8_t> const memory = still(port);
        ASSERT_FALSE(memory.empty());
        size_t const pixels = memory.size() / 3;
        for (size_t pixel : {size_t(0), size_t(1), pixels / 2, pixels / 2 + 1, pixels - 2, pixels - 1}) {
            SCOPED_TRACE(pixel);
            EXPECT_EQ(c.y, luma(memory, pixel));
            EXPECT_EQ(pixel % 2 ? c.v : c.u, chroma(memory, pixel));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, DecSplashColourTest,
                         ::testing::Values(ColourCase{"@000000", 0, 128, 128},
                                           ColourCase{"@FFFFFF", 255, 128, 128},
                                           ColourCase{"@FF0000", 76, 90, 255}));

TEST_F(DecSplashTest, JpegIsScaledToEachPortsFormat)
{
    std::vector<uint8_t> const jpeg =
        imgtest::makeJpeg(64, 36, TJSAMP_420, 32, {0, 0, 0}, {200, 0, 0});
    ASSERT_FALSE(jpeg.empty());
    std::string const path = assembly.scratch().path("splash.jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(jpeg.data()), std::streamsize(jpeg.size()));
    runAndStop(path);
    EXPECT_TRUE(assembly.traced("Image splash screen: 64x36"));
    for (Port const& port : kPorts) {
        SCOPED_TRACE(port.index);
        std::vector<uint8_t> const memory = still(port);
        size_t const width = ML_VideoFormat_GetWidth(port.format);
        size_t const row = ML_VideoFormat_GetHeight(port.format) / 2 * width;
        EXPECT_LT(luma(memory, row), 24u);  // black on the left
        EXPECT_NEAR(chroma(memory, row), 128, 8);
        EXPECT_NEAR(luma(memory, row + width - 2), 60, 12);  // red on the right
        EXPECT_GT(chroma(memory, row + width - 1), 200u);
    }
}

TEST_F(DecSplashTest, MissingFileLeavesNoSplash)
{
    runAndStop("/no/such/splash.jpg");
    EXPECT_TRUE(assembly.traced("Could not open \"/no/such/splash.jpg\""));
    for (Port const& port : kPorts)
        EXPECT_EQ(std::vector<uint8_t>(48, 0), board.fpga().frameMemory(port.address, 48));
}

// The component made in the test's process with its banner operations in
// reach.
class TestableBanner : public CYaroLumoDecControl
{
public:
    using CYaroLumoDecControl::NoStreamBannerUpdate;
    using CYaroLumoDecControl::ShowNoStreamBanner;
};

struct BannerCase {
    const char* name;
    unsigned int port, format, slot;
    bool interlaced;
    uint32_t slotAddress;
    unsigned int lines;  // written
};

class DecBannerTest : public DecSplashTest, public ::testing::WithParamInterface<BannerCase>
{};

// A square banner is as tall as the output is wide: on SD that is more than
// a slot holds, so only the slot's lines are written.
TEST_P(DecBannerTest, BannerCoversTheSlotTopWithoutPassingItsEnd)
{
    BannerCase const& c = GetParam();
    std::vector<uint8_t> const jpeg = imgtest::makeJpeg(64, 64, TJSAMP_444, 0, {}, {200, 200, 200});
    std::string const path = assembly.scratch().path("banner.jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(jpeg.data()), std::streamsize(jpeg.size()));
    bvtest::RecordingOwner owner;
    auto* dec = new TestableBanner();
    dec->put_Owner(static_cast<IEventSink*>(&owner));
    ASSERT_EQ(BV_OK, dec->Initialize(nullptr));
    EXPECT_EQ(BV_OK, dec->NoStreamBannerUpdate(CMetaString(path.c_str())));
    EXPECT_EQ(BV_OK, dec->ShowNoStreamBanner(c.port, c.format, c.slot, c.interlaced));
    dec->UnInitialize(nullptr);
    dec->put_Owner(nullptr);
    dec->Release();

    uint32_t const written = ML_VideoFormat_GetWidth(c.format) * c.lines * 3 / 48 * 48;
    std::vector<uint8_t> const memory = board.fpga().frameMemory(c.slotAddress, written);
    EXPECT_NEAR(luma(memory, 0), 200, 12);
    EXPECT_NEAR(luma(memory, written / 3 - 1), 200, 12);
    // The window ends there: a longer read finds no picture.
    EXPECT_EQ(std::vector<uint8_t>(written + 48, 0),
              board.fpga().frameMemory(c.slotAddress, written + 48));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DecBannerTest,
    ::testing::Values(BannerCase{"SdCropped", 0, 0, 3, false, 0x1A000000 + 3 * 0x140000, 606},
                      BannerCase{"HdInterlaced", 1, 5, 2, true, 2 * 0x1A00000, 640}),
    [](::testing::TestParamInfo<BannerCase> const& info) { return std::string(info.param.name); });

} // namespace
