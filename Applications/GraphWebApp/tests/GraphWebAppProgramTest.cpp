// The program as a process: it listens on loopback only unless told
// otherwise, and SIGINT ends it by that signal after an orderly shutdown.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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
