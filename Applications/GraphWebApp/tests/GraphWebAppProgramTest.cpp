// The program as a process: it listens on loopback only unless told
// otherwise, SIGINT ends it by that signal after an orderly shutdown, it
// runs from the build tree on the simulated board as the other programs do,
// and it keeps serving when clients hold more connections than it has
// descriptors for.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WebServer.h"
#include "bvtest/ChildProgram.h"
#include "bvtest/Eventually.h"
#include "bvtest/FileText.h"
#include "bvtest/Ports.h"
#include "bvtest/RawClient.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"

namespace {

int httpStatus(std::string const& host, int port)
{
    return std::atoi(runCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 2 'http://" +
                                host + ":" + std::to_string(port) + "/api/getXMLFileName'")
                         .c_str());
}

// Lines of the text that contain the fragment.
int linesWith(std::string const& text, std::string const& fragment)
{
    int count = 0;
    for (std::string::size_type at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + fragment.size()))
        ++count;
    return count;
}

// The sockets a process holds open.
int socketsOf(pid_t pid)
{
    int count = 0;
    std::error_code error;
    for (auto const& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        count += std::filesystem::read_symlink(entry.path(), unreadable).string().rfind(
                     "socket:", 0) == 0;
    }
    return count;
}

// The program in mode "api" without a project, on its own port, with at
// most `descriptors` open at once; its trace (standard error) goes to a file.
class ConsoleAtItsLimits : public testing::Test
{
protected:
    void start(int descriptors)
    {
        m_Program = std::make_unique<bvtest::ChildProgram>(
            "/bin/sh",
            std::vector<std::string>{"-c", "ulimit -n " + std::to_string(descriptors) +
                                               " && exec \"$0\" \"$@\" 2>'" + m_Errors + "'",
                                     GRAPHWEBAPP_PROGRAM, "-p", std::to_string(m_Port), "-m",
                                     "api", m_Scratch.path(), m_Scratch.path("missing.xml")},
            std::vector<std::string>{"BV_LIB_ENGINE_PATH=" BV_ENGINE_DIR});
        ASSERT_TRUE(m_Program->started());
        ASSERT_TRUE(served());
    }

    bool served()
    {
        return eventually([this] { return httpStatus("127.0.0.1", m_Port) == 200; }, 10000);
    }

    // Ends the program; its trace.
    std::string stop()
    {
        m_Program->sendSignal(SIGINT);
        m_Program->finish(std::chrono::seconds(10));
        return bvtest::fileText(m_Errors);
    }

    // `count` connections that send nothing.
    std::vector<std::unique_ptr<bvtest::RawClient>> connectIdle(int count)
    {
        std::vector<std::unique_ptr<bvtest::RawClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(
                std::make_unique<bvtest::RawClient>(static_cast<unsigned short>(m_Port)));
            EXPECT_TRUE(clients.back()->connected()) << i;
        }
        return clients;
    }

    TempDirectory m_Scratch;
    int const m_Port = bvtest::freePort(SOCK_STREAM);
    std::string const m_Errors = m_Scratch.path("errors");
    std::unique_ptr<bvtest::ChildProgram> m_Program;
};

}  // namespace

// With every descriptor taken by idle connections, the console stops
// accepting for a while instead of trying again at once, says so once per
// such time rather than for every try, and serves a new client as soon as
// descriptors are free.
TEST_F(ConsoleAtItsLimits, OutOfDescriptorsItWaitsAndSaysSoOnce)
{
    int const kDescriptors = 64;
    char const* const kAgain = "GraphWebApp: Server: accepting connections again";
    start(kDescriptors);
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        // More than it has descriptors for; the rest wait in the queue of
        // the listening socket, which takes them all.
        auto idle = connectIdle(kDescriptors + 32);
        EXPECT_TRUE(eventually(
            [this] { return socketsOf(m_Program->pid()) >= kDescriptors - 16; }, 10000));
        // A few pauses: each ends with another try that fails.
        std::this_thread::sleep_for(bvhttp::kServerTimes.acceptPause * 4);
        idle.clear();
        EXPECT_TRUE(served());
        // The time of failures ends a moment after accepts work again.
        EXPECT_TRUE(eventually(
            [&] { return linesWith(bvtest::fileText(m_Errors), kAgain) == episode; }, 5000));
    }
    std::string const trace = stop();
    EXPECT_EQ(linesWith(trace, "Error from accept"), 0);
    EXPECT_EQ(linesWith(trace, "GraphWebApp: Server: accepting a connection failed (Too many "
                               "open files)"),
              2)
        << trace.substr(0, 4000);
    EXPECT_EQ(linesWith(trace, kAgain), 2);
}

// Clients that have a body refused and go on sending it keep sockets open
// while the console reads them out; no more than the bound of them.
TEST_F(ConsoleAtItsLimits, RefusedUploadsLingerNoMoreThanTheBound)
{
    start(1024);
    int const before = socketsOf(m_Program->pid());
    int const kUploads = 3 * static_cast<int>(bvhttp::kMaxLingering);
    std::string const upload =
        "POST /api/postXMLReinit HTTP/1.1\r\nHost: a\r\nContent-Length: " +
        std::to_string(bvhttp::kMaxRequestBody * 4) + "\r\n\r\n" +
        std::string(64 * 1024, 'b');
    std::vector<std::unique_ptr<bvtest::RawClient>> clients;
    int refused = 0;
    for (int i = 0; i < kUploads; ++i) {
        clients.push_back(
            std::make_unique<bvtest::RawClient>(static_cast<unsigned short>(m_Port)));
        ASSERT_TRUE(clients.back()->connected()) << i;
        clients.back()->sendWhatFits(upload);
        // The refusal, or the end when the console could not keep it open.
        std::string reply;
        refused += clients.back()->readUntil("\r\n\r\n", 10000, reply) &&
                   reply.rfind("HTTP/1.1 413 ", 0) == 0;
    }
    // The first ones at least read their refusal, and are still being read
    // out: the clients have not closed, and the time they may take is
    // seconds. The last refused may not be settled yet, a moment at most.
    EXPECT_GE(refused, static_cast<int>(bvhttp::kMaxLingering));
    int during = 0;
    EXPECT_TRUE(eventually(
        [&] {
            during = socketsOf(m_Program->pid());
            return during - before <= static_cast<int>(bvhttp::kMaxLingering);
        },
        500))
        << during - before;
    clients.clear();
    EXPECT_TRUE(served());
    stop();
}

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
