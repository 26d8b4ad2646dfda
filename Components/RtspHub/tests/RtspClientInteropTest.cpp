// "RTSP Client" against GStreamer's RTSP server: UDP, interleaved TCP and
// the HTTP tunnel, Digest with a right and a wrong password, the received
// transport stream read back by ffprobe, and a reconnect after the server
// comes back.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "ScriptedRtspServer.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestAssembly.h"

namespace {

// Class identifier under which clientProject registers the client component; the sink uses the
// library's probe class instead.
constexpr char kClass[] = "CID_CRtspClientHub";

// The server script as a child process, ready once it printed "ready" and
// the port it listens on (port 0: the system's choice, which no other test
// can hold).
class RtspServer
{
public:
    // Forks a child that runs the Python server script with port, user and password as arguments,
    // then blocks until the child's first stdout line arrives. Only a line of the form "ready N"
    // with N above zero marks the server ready and sets the port. If the pipe cannot be made, no
    // child starts, m_pid stays -1 and ready() is false, so the callers' ASSERT_TRUE ends the
    // test.
    RtspServer(int port, std::string const& user, std::string const& password)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The child's stdout becomes the pipe's write end, so the script's "ready" line
            // reaches the parent.
            dup2(fds[1], 1);
            close(fds[0]);
            std::string const p = std::to_string(port);
            execl("/usr/bin/python3", "python3", RTSPHUB_PEERS "/rtsp_server.py", p.c_str(), user.c_str(),
                  password.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed; _exit leaves without running atexit handlers or
            // flushing the stdio buffers copied from the parent.
            _exit(127);
        }
        // The parent must drop its copy of the write end; otherwise a child that dies before
        // printing never produces end-of-file, and fgets would block for ever.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[64] = {};
        // For example, a first line "ready 40123" gives m_port 40123 and ready. End-of-file, a
        // line such as "error", or "ready 0" leaves the server not ready.
        m_ready = out && std::fgets(line, sizeof line, out) &&
                  std::sscanf(line, "ready %d", &m_port) == 1 && m_port > 0;
        if (out)
            std::fclose(out);
    }
    // Terminates and reaps the child, so once this returns the port is no longer held and a new
    // server can listen on it; the reconnect test relies on this.
    ~RtspServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }
    int port() const { return m_port; }

private:
    // -1 while no child was forked; the destructor then does nothing.
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_ready = false;
};

// One transport variant: name becomes the suffix of the generated test name, and mode is written
// verbatim to "Preferred transport mode".
struct ModeCase {
    char const* name;
    int mode;
};

// Wires the client's pin 100 to pin 1 of a probe sink and points it at the server's /live path as
// user "viewer". The 1-second reconnection delay is why the reconnect test waits for a trace
// saying "after 1 secs".
bvtest::ProjectBuilder clientProject(int port, int mode, std::string const& password)
    {
        bvtest::ProjectBuilder project;
        project.component("Client", kClass, "rtspHub", RTSPHUB_DIR, {1}, {100})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .member("RTSP Client", "Client", "Test", true)
            .member("Out", "Probe Sink", "Test")
            .textProperty("RTSP Client", "URI", "rtsp://127.0.0.1:" + std::to_string(port) + "/live")
            .textProperty("RTSP Client", "User", "viewer")
            .textProperty("RTSP Client", "Password", password)
            .property("RTSP Client", "Preferred transport mode", std::to_string(mode))
            .property("RTSP Client", "Start port for unicast mode",
                      std::to_string(rtsptest::freeUnicastPort()))
            .property("RTSP Client", "Reconnection delay, secs. Zero equals turn off reconnection.", "1")
            .property("RTSP Client", "Required latency, ms", "100")
            .wire("RTSP Client", 100, "Out", 1);
    return project;
}

// Sums the sizes of the packets that the sink's Received() returns and, when data is given,
// appends their bytes in that order. The tests poll it repeatedly while packets still arrive.
std::size_t receivedBytes(bvtest::TestAssembly& assembly, std::string* data = nullptr)
    {
        auto sink = assembly.probeSink("Out");
        std::size_t total = 0;
        for (bvtest::ProbePacket const& packet : sink->Received()) {
            total += packet.data.size();
            if (data)
                data->append(packet.data.begin(), packet.data.end());
        }
    return total;
}

class RtspClientInterop : public ::testing::TestWithParam<ModeCase>
{
};

}  // namespace

// With the right credentials, the client must be challenged with 401 and answer with Digest. It
// must then deliver over 64 KiB (65536 bytes) within 15 s, and the bytes, written as one file
// after stop, must probe as having an h264 stream.
TEST_P(RtspClientInterop, PlaysWithTheRightPasswordAndTheStreamDemuxes)
{
    RtspServer server(0, "viewer", "secret");
    ASSERT_TRUE(server.ready());
    int const port = server.port();
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(clientProject(port, GetParam().mode, "secret").text()));
    ASSERT_EQ(BV_OK, assembly.start());
    // On a timeout, the assembly's traces are printed to show where the session stalled.
    EXPECT_TRUE(eventually([&] { return receivedBytes(assembly) > 64 * 1024; }, 15000))
        << assembly.traces();
    EXPECT_TRUE(assembly.traced("RTSP HUB: Got \"401 Unauthorized\", use authorization"));
    EXPECT_EQ(BV_OK, assembly.stop());
    std::string data;
    receivedBytes(assembly, &data);
    TempDirectory folder;
    std::string const file = folder.path() + "/received.ts";
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // The probe prints one codec name per stream; only the presence of h264 is checked.
    std::string const probe =
        runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + file);
    EXPECT_NE(probe.find("h264"), std::string::npos) << probe;
    EXPECT_EQ(BV_OK, assembly.unload());
}

// With a wrong password, the client answers the first 401, receives a second one and logs the
// credentials warning; no packet may reach the sink.
TEST_P(RtspClientInterop, WrongPasswordIsRefusedTwiceAndNothingPlays)
{
    RtspServer server(0, "viewer", "secret");
    ASSERT_TRUE(server.ready());
    int const port = server.port();
    bvtest::TestAssembly assembly;
    ASSERT_EQ(BV_OK, assembly.load(clientProject(port, GetParam().mode, "wrong").text()));
    ASSERT_EQ(BV_OK, assembly.start());
    EXPECT_TRUE(eventually([&] {
        return assembly.traced("RTSP HUB: The client already was unauthorized but got \"401 Unauthorized\" "
                               "again. Are credentials ok?");
    }));
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(receivedBytes(assembly), 0u);
    EXPECT_EQ(BV_OK, assembly.unload());
}

// Each test above runs once per mode, named after ModeCase::name, for example
// PlaysWithTheRightPasswordAndTheStreamDemuxes/Tcp.
INSTANTIATE_TEST_SUITE_P(Modes, RtspClientInterop,
                         ::testing::Values(ModeCase{"Udp", 2}, ModeCase{"Tcp", 3}, ModeCase{"HttpTunnel", 4}),
                         [](testing::TestParamInfo<ModeCase> const& info) { return info.param.name; });

// The server is held by pointer so it can be destroyed mid-test and started again on the same
// port, which the client's URI keeps fixed.
TEST(RtspClientReconnect, PlaysAgainAfterTheServerRestarts)
{
    bvtest::TestAssembly assembly;
    auto server = std::make_unique<RtspServer>(0, "viewer", "secret");
    ASSERT_TRUE(server->ready());
    int const port = server->port();
    // Interleaved: the end of the server is seen on the connection at once.
    ASSERT_EQ(BV_OK, assembly.load(clientProject(port, 3, "secret").text()));
    ASSERT_EQ(BV_OK, assembly.start());
    ASSERT_TRUE(eventually([&] { return receivedBytes(assembly) > 0; }, 15000));
    server.reset();
    EXPECT_TRUE(eventually([&] { return assembly.traced("RTSP HUB: connection error, try to reconnect after 1 secs"); }));
    // Bytes received up to the outage; the restarted server must add more than 50 KiB (51200
    // bytes) on top.
    std::size_t const before = receivedBytes(assembly);
    // Reusing the port works because reset() reaped the old process.
    server = std::make_unique<RtspServer>(port, "viewer", "secret");
    ASSERT_TRUE(server->ready());
    EXPECT_TRUE(eventually([&] { return receivedBytes(assembly) > before + 50 * 1024; }, 15000));
    EXPECT_EQ(BV_OK, assembly.stop());
    EXPECT_EQ(BV_OK, assembly.unload());
}
