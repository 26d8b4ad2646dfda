// The sysfs models as the board code drives them: write patterns in, board
// state out through the observation functions.

#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using simboard::LedMode;
using simboard::SimBoard;

// Writes `text` (with the given bytes, NULs included) in one write.
int writeFile(const char* path, const std::string& text)
{
    // Returns the count written or -errno, so a table can compare either outcome as one int. errno
    // is saved before sp_close so that the close cannot overwrite it.
    const int fd = sp_open_fixed(path, O_WRONLY);
    if (fd < 0)
        return -errno;
    const ssize_t n = sp_write(fd, text.data(), text.size());
    const int error = errno;
    sp_close(fd);
    return n < 0 ? -error : int(n);
}

// One read of at most 128 bytes; failures come back as marker strings, so tests compare text in
// every case.
std::string readFile(const char* path)
{
    const int fd = sp_open_fixed(path, O_RDONLY);
    if (fd < 0)
        return "<open failed>";
    char buffer[128];
    const ssize_t n = sp_read(fd, buffer, sizeof buffer);
    sp_close(fd);
    return n < 0 ? "<read failed>" : std::string(buffer, size_t(n));
}

class SysfsModelTest : public ::testing::Test
{
protected:
    // m_root is declared before m_board, so it is constructed first and config() can use its path
    // while m_board is initialised; every test gets its own temporary root.
    SysfsModelTest() : m_board(config()) {}
    void SetUp() override { ASSERT_TRUE(m_board.install()); }

    simboard::SimBoardConfig config()
    {
        simboard::SimBoardConfig c;
        c.root = m_root.path();
        return c;
    }

    TempDirectory m_root;
    SimBoard m_board;
};

TEST_F(SysfsModelTest, GpioValueWritesWithTrailingNulSetTheLevel)
{
    // gpio32 answers without an export. The trailing NUL counts among the 2 bytes written, and the
    // value reads back with a newline added.
    EXPECT_EQ(m_board.gpio(32), 0);
    EXPECT_EQ(writeFile("/sys/class/gpio/gpio32/value", std::string("1\0", 2)), 2);
    EXPECT_EQ(m_board.gpio(32), 1);
    EXPECT_EQ(readFile("/sys/class/gpio/gpio32/value"), "1\n");
    EXPECT_EQ(writeFile("/sys/class/gpio/gpio32/value", std::string("0\0", 2)), 2);
    EXPECT_EQ(m_board.gpio(32), 0);
}

TEST_F(SysfsModelTest, GpioFilesFollowExportDirectionAndUnexport)
{
    struct Step {
        const char* path;
        std::string text;
        int result;  // bytes written or -errno
    };
    // The steps run in order, and each depends on the state the earlier ones left: export returns
    // 2 (the length of "77"), and a second export is EBUSY. A value write to the new input is
    // EPERM, "high\n" turns the pin into an output, a non-digit value is EINVAL, and a second
    // unexport is EINVAL.
    const std::vector<Step> steps = {
        {"/sys/class/gpio/gpio77/value", "1", -ENOENT},  // not exported yet
        {"/sys/class/gpio/export", "77", 2},
        {"/sys/class/gpio/export", "77", -EBUSY},
        {"/sys/class/gpio/gpio77/value", "1", -EPERM},  // exported as an input
        {"/sys/class/gpio/gpio77/direction", "sideways", -EINVAL},
        {"/sys/class/gpio/gpio77/direction", "high\n", 5},
        {"/sys/class/gpio/gpio77/value", "x", -EINVAL},
        {"/sys/class/gpio/unexport", "77", 2},
        {"/sys/class/gpio/unexport", "77", -EINVAL},
    };
    for (const Step& step : steps)
        EXPECT_EQ(writeFile(step.path, step.text), step.result) << step.path << " " << step.text;
    // After the unexport the board reports no level for the pin at all.
    EXPECT_EQ(m_board.gpio(77), std::nullopt);
}

TEST_F(SysfsModelTest, DirectionHighMakesAnOutputAtOne)
{
    // "5" is one byte and "high" four; the direction write alone makes the pin an output at level
    // 1.
    ASSERT_EQ(writeFile("/sys/class/gpio/export", "5"), 1);
    ASSERT_EQ(writeFile("/sys/class/gpio/gpio5/direction", "high"), 4);
    EXPECT_EQ(m_board.gpio(5), 1);
    EXPECT_EQ(m_board.gpioDirection(5), "out");
    EXPECT_EQ(readFile("/sys/class/gpio/gpio5/direction"), "out\n");
}

TEST_F(SysfsModelTest, DrivenInputLevelIsRead)
{
    // A level driven from the test side is what the value file reads.
    m_board.setGpioInput(12, 1);
    EXPECT_EQ(readFile("/sys/class/gpio/gpio12/value"), "1\n");
}

// The writes go in order to files in the power LED's folder; mode and delays are the state
// expected afterwards.
struct LedCase {
    const char* name;
    std::vector<std::pair<const char*, std::string>> writes;  // file, text
    LedMode mode;
    unsigned delayOn;
    unsigned delayOff;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const LedCase& led, std::ostream* out) { *out << led.name; }

class LedTest : public SysfsModelTest, public ::testing::WithParamInterface<LedCase>
{
};

TEST_P(LedTest, WritesGiveTheLedState)
{
    const LedCase& c = GetParam();
    const std::string folder = std::string("/sys/class/leds/") + simboard::kLedPower + "/";
    for (const auto& write : c.writes)
        ASSERT_GT(writeFile((folder + write.first).c_str(), write.second), 0) << write.first;
    const simboard::LedStatus status = m_board.led(simboard::kLedPower);
    EXPECT_EQ(status.mode, c.mode);
    // Delays are compared only for timer blinking; in ZeroOnTimeKeepsItOff the expected mode is
    // Off, so its 0 and 500 are never checked.
    if (c.mode == LedMode::Blinking && status.trigger == "timer") {
        EXPECT_EQ(status.delayOnMs, c.delayOn);
        EXPECT_EQ(status.delayOffMs, c.delayOff);
    }
    // The other LEDs are untouched.
    EXPECT_EQ(m_board.led(simboard::kLedError).mode, LedMode::Off);
}

// The lambda names each instance after its LedCase name, so a failure shows which write sequence
// broke.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LedTest,
    ::testing::Values(
        LedCase{"On", {{"brightness", "1"}}, LedMode::On, 0, 0},
        LedCase{"OffThenOn", {{"brightness", "0"}, {"brightness", "1"}}, LedMode::On, 0, 0},
        LedCase{"TimerDefaults", {{"trigger", "timer"}}, LedMode::Blinking, 500, 500},
        LedCase{"TimerWithPeriod",
                {{"trigger", "timer"}, {"delay_off", "250"}, {"delay_on", "250"}},
                LedMode::Blinking,
                250,
                250},
        LedCase{"BrightnessZeroStopsBlinking",
                {{"trigger", "timer"}, {"brightness", "0"}},
                LedMode::Off,
                0,
                0},
        LedCase{"BlinkThenSteadyOn",
                {{"trigger", "timer"}, {"brightness", "0"}, {"brightness", "1"}},
                LedMode::On,
                0,
                0},
        LedCase{"ZeroOnTimeKeepsItOff",
                {{"trigger", "timer"}, {"delay_on", "0"}},
                LedMode::Off,
                0,
                500},
        LedCase{"TriggerNoneSwitchesOff",
                {{"brightness", "1"}, {"trigger", "timer"}, {"trigger", "none"}},
                LedMode::Off,
                0,
                0}),
    [](const ::testing::TestParamInfo<LedCase>& info) { return info.param.name; });

TEST_F(SysfsModelTest, DelayFilesExistOnlyWithTheTimerTrigger)
{
    // delay_on does not exist until the timer trigger is chosen (ENOENT), and an unknown trigger
    // is EINVAL. The trigger file lists every trigger with the active one in brackets, and an LED
    // name the board lacks is ENOENT.
    const std::string folder = std::string("/sys/class/leds/") + simboard::kLedHd + "/";
    EXPECT_EQ(writeFile((folder + "delay_on").c_str(), "100"), -ENOENT);
    EXPECT_EQ(writeFile((folder + "trigger").c_str(), "disco"), -EINVAL);
    ASSERT_EQ(writeFile((folder + "trigger").c_str(), "timer"), 5);
    EXPECT_EQ(readFile((folder + "trigger").c_str()), "none [timer] heartbeat default-on\n");
    EXPECT_EQ(writeFile((folder + "delay_on").c_str(), "100"), 3);
    EXPECT_EQ(readFile((folder + "delay_on").c_str()), "100\n");
    EXPECT_EQ(writeFile("/sys/class/leds/lumo_dec:blue:nothing/brightness", "1"), -ENOENT);
}

TEST_F(SysfsModelTest, ThermalZoneShowsTheSetTemperatureAndRefusesWrites)
{
    // The value is the Linux thermal zone's millidegrees Celsius; setThermalText replaces the file
    // text verbatim, so malformed input such as a trailing x can be served.
    m_board.setSocTemperature(45500);
    EXPECT_EQ(readFile("/sys/class/thermal/thermal_zone0/temp"), "45500\n");
    m_board.setThermalText("45500x\n");
    EXPECT_EQ(readFile("/sys/class/thermal/thermal_zone0/temp"), "45500x\n");
    EXPECT_EQ(writeFile("/sys/class/thermal/thermal_zone0/temp", "1"), -EACCES);
}

TEST_F(SysfsModelTest, UnknownPathsFallThroughToTheRootedFileSystem)
{
    // A path that no model answers is read from under the configured root.
    std::filesystem::create_directories(m_root.path() + "/etc");
    std::ofstream(m_root.path() + "/etc/versions") << "TAG=sim\n";
    EXPECT_EQ(readFile("/etc/versions"), "TAG=sim\n");
}

TEST(VersionsFile, TheBoardOffersItsVersionsUnlessTheRootHoldsTheFile)
{
    TempDirectory root;
    simboard::SimBoardConfig config;
    config.root = root.path();
    config.versions = simboard::kSimulatedVersions;
    SimBoard board(config);
    ASSERT_TRUE(board.install());
    // The configured text is served read-only (writes EACCES), but a file the root holds at
    // /etc/versions takes precedence once it exists.
    EXPECT_EQ(readFile("/etc/versions"), simboard::kSimulatedVersions);
    EXPECT_EQ(writeFile("/etc/versions", "TAG=x\n"), -EACCES);

    std::filesystem::create_directories(root.path() + "/etc");
    std::ofstream(root.path() + "/etc/versions") << "TAG=sim\n";
    EXPECT_EQ(readFile("/etc/versions"), "TAG=sim\n");
}

TEST_F(SysfsModelTest, SimulatedDescriptorsHoldRealNumbersUntilClosed)
{
    // A simulated descriptor occupies a real descriptor number, so a real open gets a different
    // one. The number is close-on-exec while open, becomes invalid after sp_close, and a second
    // close gives EBADF.
    const int simulated = sp_open_fixed("/sys/class/gpio/gpio4/value", O_RDONLY);
    ASSERT_GE(simulated, 0);
    const int real = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(real, 0);
    EXPECT_NE(real, simulated);
    EXPECT_EQ(::fcntl(simulated, F_GETFD), FD_CLOEXEC);
    ::close(real);
    EXPECT_EQ(sp_close(simulated), 0);
    EXPECT_EQ(::fcntl(simulated, F_GETFD), -1);
    EXPECT_EQ(sp_close(simulated), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SimBoardInstall, UninstallGivesBackThePortAndTheRoot)
{
    const std::string rootBefore = sp_root();
    {
        TempDirectory root;
        simboard::SimBoardConfig config;
        config.root = root.path();
        SimBoard board(config);
        ASSERT_TRUE(board.install());
        // A board can be installed only once at a time; while installed, sp_root() is its
        // configured root.
        EXPECT_FALSE(board.install());
        EXPECT_EQ(std::string(sp_root()), root.path());
        const int fd = sp_open_fixed("/sys/class/gpio/gpio9/value", O_RDONLY);
        EXPECT_GE(fd, 0);
        sp_close(fd);
    }
    // Destroying the board uninstalls it: the previous root returns, and the simulated path no
    // longer opens.
    EXPECT_EQ(std::string(sp_root()), rootBefore);
    EXPECT_LT(sp_open_fixed("/sys/class/gpio/gpio9/value", O_RDONLY), 0);
}

TEST(SimBoardInstall, TheBoardInstalledLastServesOpensAndTheOneBelowComesBack)
{
    SimBoard lower;
    SimBoard upper;
    ASSERT_TRUE(lower.install());
    ASSERT_TRUE(upper.install());
    // The board installed last serves the write, and the lower board stays unchanged; after
    // upper.uninstall() the lower one serves again.
    EXPECT_EQ(writeFile("/sys/class/gpio/gpio32/value", "1"), 1);
    EXPECT_EQ(upper.gpio(32), 1);
    EXPECT_EQ(lower.gpio(32), 0);
    upper.uninstall();
    EXPECT_EQ(writeFile("/sys/class/gpio/gpio4/value", "1"), 1);
    EXPECT_EQ(lower.gpio(4), 1);
    EXPECT_EQ(upper.gpio(4), 0);
}

}  // namespace
