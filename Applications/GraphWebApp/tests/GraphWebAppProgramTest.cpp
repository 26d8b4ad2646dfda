// The program as a process: it listens on loopback only unless told
// otherwise, SIGINT ends it by that signal after an orderly shutdown, and it
// runs from the build tree on the simulated board as the other programs do.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bvtest/FileText.h"
#include "bvtest/Ports.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"

namespace {

int httpStatus(std::string const& host, int port)
{
    return std::atoi(runCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 2 'http://" +
                                host + ":" + std::to_string(port) + "/api/getXMLFileName'")
                         .c_str());
}

}  // namespace

TEST(GraphWebAppProgram, ListensOnLoopbackAndEndsBySigint)
{
    TempDirectory scratch;
    int const port = bvtest::freePort(SOCK_STREAM);
    std::string const output = scratch.path("output");
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("BV_LIB_ENGINE_PATH", BV_ENGINE_DIR, 1);
        if (!freopen(output.c_str(), "w", stdout))
            _exit(126);
        std::string const portText = std::to_string(port);
        std::string const project = scratch.path("missing.xml");
        execl(GRAPHWEBAPP_PROGRAM, "GraphWebApp", "-p", portText.c_str(), "-m", "api",
              scratch.path().c_str(), project.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (int i = 0; i < 200 && httpStatus("127.0.0.1", port) != 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(httpStatus("127.0.0.1", port), 200);
    std::string const listening = runCommand("ss -Htln 'sport = :" + std::to_string(port) + "'");
    std::string const portSuffix = ":" + std::to_string(port) + " ";
    EXPECT_NE(listening.find("127.0.0.1" + portSuffix), std::string::npos) << listening;
    EXPECT_EQ(listening.find("0.0.0.0" + portSuffix), std::string::npos) << listening;
    EXPECT_EQ(listening.find("*" + portSuffix), std::string::npos) << listening;
    ASSERT_EQ(kill(child, SIGINT), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    std::string const printed = runCommand("cat '" + output + "'");
    EXPECT_NE(printed.find("GraphWebApp: Caught signal 2\nGraphWebApp: exited program normally."),
              std::string::npos)
        << printed;
}

TEST(GraphWebAppProgram, RunsFromTheBuildTreeOnTheSimulatedBoard)
{
    TempDirectory scratch;
    std::string const project = scratch.path("decoder.xml");
    ASSERT_TRUE(std::filesystem::copy_file(BV_SAMPLE_PROJECTS_DIR "/decoder.xml", project));
    int const port = bvtest::freePort(SOCK_STREAM);
    std::string const errors = scratch.path("errors");
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only what the board and the sample project need: no library path
        // and no trace folder.
        setenv("BV_SIMBOARD", "1", 1);
        // A board in the process keeps what its decoders show in this file.
        setenv("BV_SIMBOARD_STATE", scratch.path("board").c_str(), 1);
        setenv("BV_ROOT", scratch.path().c_str(), 1);
        setenv("BV_LIB_ENGINE_PATH", BV_ENGINE_DIR, 1);
        setenv("BV_COMPONENTS", BV_SAMPLE_COMPONENTS_DIR, 1);
        setenv("BV_AUDIO_EXTRA_DEVICES", "null", 1);
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("./");
        if (!freopen("/dev/null", "w", stdout) || !freopen(errors.c_str(), "w", stderr))
            _exit(126);
        std::string const portText = std::to_string(port);
        execl(GRAPHWEBAPP_PROGRAM, "GraphWebApp", "-p", portText.c_str(), "-m", "api",
              scratch.path().c_str(), project.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 400 && httpStatus("127.0.0.1", port) != 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string const device =
        runCommand("curl -s --max-time 30 'http://127.0.0.1:" + std::to_string(port) +
                   "/api/getTreeProperties?Id=Device//Decode'");
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string const printed = bvtest::fileText(errors);
    EXPECT_TRUE(std::filesystem::exists(scratch.path("board")));
    EXPECT_NE(device.find("\"id\":"), std::string::npos) << device;
    EXPECT_EQ(printed.find("could not open board"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Unable to load Lib"), std::string::npos) << printed;
    // The console's own trace channel is there.
    EXPECT_NE(printed.find("GraphWebApp: Server: Listening on"), std::string::npos) << printed;
}
