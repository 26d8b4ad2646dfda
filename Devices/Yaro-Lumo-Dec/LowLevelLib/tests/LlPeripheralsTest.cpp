// Versions, revision-dependent SDI module, temperature, LEDs, GPIOs and I2C
// through the simulated board.

#include "LlTestSupport.h"

#include "MetaString.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bvtest/TempDirectory.h"

namespace {

using lltest::BoardFixture;

// A default configuration that differs only in the folder where the simulator puts the appliance
// files.
simboard::SimBoardConfig withRoot(const std::string& root)
{
    simboard::SimBoardConfig config;
    config.root = root;
    return config;
}

// A scratch root folder for the appliance's files, made before the board.
struct RootFolder {
    TempDirectory m_folder;
    // Initialised from m_folder, which is declared first and so already exists.
    std::string const m_root = m_folder.path();
};

// RootFolder is the first base, so its folder and m_root are built before BoardFixture's
// constructor reads m_root; swapping the bases would pass an unbuilt string to withRoot.
class LlPeripheralsTest : private RootFolder, public BoardFixture
{
protected:
    LlPeripheralsTest() : BoardFixture(withRoot(m_root)) {}

    void SetUp() override
    {
        // Stops before install if the scratch folder gave no path.
        ASSERT_FALSE(m_root.empty());
        BoardFixture::SetUp();
        open();
    }

    void writeVersions(const std::string& text)
    {
        ::mkdir((m_root + "/etc").c_str(), 0755);
        // Truncates each time so every case starts from its own text; the mkdir before it fails
        // harmlessly once the folder exists.
        std::ofstream(m_root + "/etc/versions", std::ios::trunc) << text;
    }

    std::string version()
    {
        CMetaString text;
        // EXPECT rather than ASSERT, because the helper returns a value.
        EXPECT_EQ(LL_GetSoftwareVersion(m_handle, &text), 0);
        return text.charArray();
    }
};

// All three keys give MAJOR.MIDDLE.MINOR, and the CRLF in the first case must not reach the text.
// Without MIDDLE only MAJOR is used. Without MAJOR the last TAG wins, even beside a MIDDLE. An
// empty file gives Unknown.
TEST_F(LlPeripheralsTest, SoftwareVersionJoinsTheVersionKeys)
{
    struct Case {
        const char* file;
        const char* version;
    };
    const Case cases[] = {
        {"SW_VERSION_MAJOR=2\nSW_VERSION_MIDDLE=1\r\nSW_VERSION_MINOR=5\n", "2.1.5"},
        {"SW_VERSION_MAJOR=2\nSW_VERSION_MINOR=5\n", "2"},
        {"TAG=build-77\n", "build-77"},
        {"TAG=old\nTAG=new\nSW_VERSION_MIDDLE=3\n", "new"},
        {"", "Unknown"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.file);
        writeVersions(entry.file);
        EXPECT_EQ(version(), entry.version);
    }
    CMetaString serial;
    // Even with a null handle the serial query returns 0, giving Unknown on this board.
    EXPECT_EQ(LL_GetSerialNumber(nullptr, &serial), 0);
    EXPECT_STREQ(serial.charArray(), "Unknown");
}

// The SoC text is in thousandths of a degree, so 45500 gives 45.5; trailing junk, an empty line or
// letters make the call return 1.
TEST_F(LlPeripheralsTest, SocTemperatureIsParsedStrictly)
{
    float degrees = 0;
    m_board.setThermalText("45500\n");
    ASSERT_EQ(LL_GetTemp(m_handle, TEMP_SENSOR_SOC, &degrees), 0);
    EXPECT_FLOAT_EQ(degrees, 45.5f);
    for (const char* bad : {"45500x\n", "\n", "abc"}) {
        m_board.setThermalText(bad);
        EXPECT_EQ(LL_GetTemp(m_handle, TEMP_SENSOR_SOC, &degrees), 1) << bad;
    }
    // The remote sensor's register 1 is read as a signed byte: 0xF6 is -10.
    m_board.setI2cRegister(simboard::kTemperatureSensor, 1, 0xF6);
    ASSERT_EQ(LL_GetTemp(m_handle, TEMP_SENSOR_BOARD_REMOTE, &degrees), 0);
    EXPECT_FLOAT_EQ(degrees, -10.0f);
    // Sensor index 7 is outside the known sensors and returns 1.
    EXPECT_EQ(LL_GetTemp(m_handle, TEMP_SENSOR(7), &degrees), 1);
}

// Status 1 and 0 set the LED mode on and off; blink sets the timer trigger even for 0, and a
// period of 250 gives equal on and off delays.
TEST_F(LlPeripheralsTest, LedsFollowStatusAndBlink)
{
    ASSERT_EQ(LL_LedSetStatus(m_handle, FRONTPANEL_LED_ERROR, 1), 0);
    EXPECT_EQ(m_board.led(simboard::kLedError).mode, simboard::LedMode::On);
    ASSERT_EQ(LL_LedSetBlink(m_handle, FRONTPANEL_LED_DECODE, 0), 0);
    EXPECT_EQ(m_board.led(simboard::kLedDecode).trigger, "timer");
    ASSERT_EQ(LL_LedSetBlink(m_handle, FRONTPANEL_LED_HD, 250), 0);
    EXPECT_EQ(m_board.led(simboard::kLedHd).delayOnMs, 250u);
    EXPECT_EQ(m_board.led(simboard::kLedHd).delayOffMs, 250u);
    ASSERT_EQ(LL_LedSetStatus(m_handle, FRONTPANEL_LED_ERROR, 0), 0);
    EXPECT_EQ(m_board.led(simboard::kLedError).mode, simboard::LedMode::Off);
    // LED index 4 is refused with 1.
    EXPECT_EQ(LL_LedSetStatus(m_handle, FRONTPANEL_LED_CTRL(4), 1), 1);
}

TEST_F(LlPeripheralsTest, GpiosAndI2cRegistersAreReached)
{
    ASSERT_EQ(LL_SetGpio(m_handle, simboard::kGpioCompositePower, 1), 0);
    EXPECT_EQ(m_board.gpio(simboard::kGpioCompositePower), 1);
    m_board.setGpioInput(60, 1);
    unsigned int level = 0;
    ASSERT_EQ(LL_GetGpio(m_handle, 60, &level), 0);
    EXPECT_EQ(level, 1u);
    // GPIO 999 returns 1.
    EXPECT_EQ(LL_GetGpio(m_handle, 999, &level), 1);

    // The bus number goes in bits 16 and up and the device address in the low bits: bus 1 here.
    const I2C_DEV codec = (1u << 16) | simboard::kAudioCodec.address;
    ASSERT_EQ(LL_WriteI2C(m_handle, codec, 0x10, 0x42), 0);
    EXPECT_EQ(m_board.i2cRegister(simboard::kAudioCodec, 0x10), 0x42);
    unsigned char value = 0;
    ASSERT_EQ(LL_ReadI2C(m_handle, codec, 0x10, &value), 0);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(LL_ReadI2C(m_handle, (2u << 16) | 0x18, 0x10, &value), 1);  // no bus 2
}

// The SDI module follows the board revision letter.
class LlRevisionTest : public ::testing::TestWithParam<std::pair<char, SDI_SPI_MODULE>>
{
};

// Builds its own board outside any fixture, opens it with reset argument 0 and checks the module
// for one serial letter.
TEST_P(LlRevisionTest, SdiModuleFollowsTheRevisionLetter)
{
    simboard::SimBoardConfig config;
    // The letter followed by 1000001, e.g. G1000001.
    config.identity.boardSerial = std::string(1, GetParam().first) + "1000001";
    simboard::SimBoard board(config);
    ASSERT_TRUE(board.install());
    void* handle = nullptr;
    ASSERT_EQ(LL_OpenBoard(0, 0, nullptr, 0, 0, &handle), 0);
    SDI_SPI_MODULE module = SDI_SPI_MODULE_0;
    EXPECT_EQ(LL_GetSdiModule(handle, &module), 0);
    EXPECT_EQ(module, GetParam().second);
    // Closed once to match the single open, since no fixture tears this board down.
    EXPECT_EQ(LL_CloseBoard(handle), 0);
}

// A and F give module 1; G and K give module 2.
INSTANTIATE_TEST_SUITE_P(Letters, LlRevisionTest,
                         ::testing::Values(std::make_pair('A', SDI_SPI_MODULE_1),
                                           std::make_pair('F', SDI_SPI_MODULE_1),
                                           std::make_pair('G', SDI_SPI_MODULE_2),
                                           std::make_pair('K', SDI_SPI_MODULE_2)));

}  // namespace
