// Programs linked through simboard_autoload run on a simulated board when
// the environment asks for it, and share its EEPROM through a file.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the probe under /bin/sh with the environment assignments given; its
// first output line, or "exit N" when it fails.
std::string runProbe(const std::string& environment, const std::string& arguments)
{
    const std::string command = "env -u BV_SIMBOARD " + environment + " " + BV_PROBE_PATH + " " +
                                arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    if (status != 0)
        return "exit " + std::to_string(WEXITSTATUS(status));
    std::string text = got ? line : "";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST(AutoInstall, TheBoardIsThereOnlyWhenTheEnvironmentAsksForIt)
{
    EXPECT_EQ(runProbe("", "present"), "no");
    EXPECT_EQ(runProbe("BV_SIMBOARD=0", "present"), "no");
    EXPECT_EQ(runProbe("BV_SIMBOARD=1", "present"), "yes");
}

TEST(AutoInstall, TheBoardComesWithItsKeyDeviceAndWatchdog)
{
    EXPECT_EQ(runProbe("BV_ROOT=/nonexistent", "devices"), "no");
    EXPECT_EQ(runProbe("BV_SIMBOARD=1 BV_ROOT=/nonexistent", "devices"), "yes");
}

TEST(AutoInstall, ProcessesShareTheEepromThroughItsFile)
{
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("simboard-probe-" + std::to_string(::getpid())))
                                 .string();
    std::filesystem::remove(file);
    const std::string environment = "BV_SIMBOARD=1 BV_SIMBOARD_EEPROM=" + file;
    EXPECT_EQ(runProbe(environment, "poke 300 0x5A"), "");
    EXPECT_EQ(runProbe(environment, "peek 300"), "90");
    // Without the file each process has a board of its own.
    EXPECT_EQ(runProbe("BV_SIMBOARD=1", "peek 300"), "255");
    std::filesystem::remove(file);
}

TEST(AutoInstall, AProcessKeepsWhatItsDecodersShowInTheStateFile)
{
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("simboard-state-" + std::to_string(::getpid())))
                                 .string();
    std::filesystem::remove(file);
    EXPECT_EQ(runProbe("BV_SIMBOARD_STATE=" + file, "present"), "no");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(runProbe("BV_SIMBOARD=1 BV_SIMBOARD_STATE=" + file, "present"), "yes");
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_EQ(text.str(),
              "pictures 0\nwidth 1920\nheight 1080\ninterlaced 0\nframe_duration 3600\n");
    std::filesystem::remove(file);
}

}  // namespace
