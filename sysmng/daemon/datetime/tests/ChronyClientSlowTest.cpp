#include "ScriptedChronyd.h"
#include "SysMngNtp.h"

#include "bvtest/NetworkNamespace.h"
#include "bvtest/ScopedRoot.h"
#include "bvtest/TempDirectory.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using chronytest::ReceivedRequest;
using chronytest::ReplyFields;
using chronytest::ScriptedChronyd;
using chronytest::reply;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kChronyd = "/usr/sbin/chronyd";
// Five seconds between sends, less the peer's own delay in noticing the
// first of two requests.
constexpr auto kResendGap = std::chrono::milliseconds(4900);

class ChronyClientSlowTest : public ::testing::Test {
protected:
    std::string daemonSocket() const { return m_root.path(kChronydSocketPath); }

    ScopedRoot m_root{{"tmp", "mnt/conf", "var/run/chrony", "usr/sbin", "sbin"}};
};

TEST_F(ChronyClientSlowTest, UnansweredRequestIsSentAgainAfterFiveSeconds)
{
    ScriptedChronyd peer(daemonSocket(), [](ReceivedRequest const& r, int index) {
        return index == 0 ? std::vector<std::string>{}
                          : std::vector<std::string>{reply(r, ReplyFields{})};
    });
    ASSERT_TRUE(peer.ready());
    EXPECT_EQ(chrony_get_state(), CHRONY_SYNCHRONISED);

    std::vector<ReceivedRequest> const requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].attempt(), 0);
    EXPECT_EQ(requests[1].attempt(), 1);
    EXPECT_NE(requests[0].sequence(), requests[1].sequence());
    EXPECT_GE(requests[1].at - requests[0].at, kResendGap);
}

// A reply to another request neither ends the wait nor brings the resend
// forward.
TEST_F(ChronyClientSlowTest, ThreeRequestsAtMostThenNoAnswer)
{
    ScriptedChronyd peer(daemonSocket(), [](ReceivedRequest const& r, int) {
        ReplyFields stale;
        stale.otherSequence = true;
        return std::vector<std::string>{reply(r, stale)};
    });
    ASSERT_TRUE(peer.ready());
    auto const start = steady_clock::now();
    EXPECT_EQ(chrony_get_state(), CHRONY_NO_ANSWER);
    EXPECT_GE(steady_clock::now() - start, seconds(15));

    std::vector<ReceivedRequest> const requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(requests[std::size_t(i)].attempt(), i);
    EXPECT_GE(requests[2].at - requests[1].at, kResendGap);
    EXPECT_GE(requests[1].at - requests[0].at, kResendGap);
}

std::string quoted(std::string const& path) { return "'" + path + "'"; }

void writeScript(std::string const& path, std::string const& body)
{
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

pid_t pidFrom(std::string const& pidFile)
{
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The service's chronyd, started and stopped by the service itself inside a
// network namespace of the test, follows a second chronyd there that serves
// a local reference. The chronyd the service finds under the root is a
// wrapper: it never steps or slews the host's clock (-x) and keeps its pid
// file, command socket and drift file under the root.
TEST_F(ChronyClientSlowTest, RealChronydReportsItsTrackingState)
{
    ASSERT_TRUE(std::filesystem::exists(kChronyd)) << "scripts/setup installs chrony";
    bvtest::NetworkNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.reason();
    // chronyd opens its command socket only in a folder closed to others.
    ASSERT_EQ(::chmod(m_root.path("var/run/chrony").c_str(), 0770), 0);

    std::string const serverConf = m_root.path("server.conf");
    std::ofstream(serverConf) << "local stratum 8\n"
                              << "allow 127.0.0.1\n"
                              << "bindaddress 127.0.0.1\n"
                              << "cmdport 0\n"
                              << "bindcmdaddress " << m_root.path("server.sock") << "\n"
                              << "pidfile " << m_root.path("server.pid") << "\n";
    bvtest::PeerProcess server({kChronyd, "-x", "-d", "-u", "root", "-f", serverConf},
                               ns.descriptor());
    ASSERT_TRUE(server.started());

    std::string const runConf = m_root.path("tmp/chronyd-run.conf");
    writeScript(m_root.path("usr/sbin/chronyd"),
                "while [ $# -gt 0 ]; do [ \"$1\" = -f ] && conf=\"$2\"; shift; done\n"
                "grep -v -e '^rtcsync' -e '^rtconutc' -e '^driftfile' \"$conf\" > " +
                    quoted(runConf) + " || exit 1\n" +
                    "cat >> " + quoted(runConf) + " <<EOF\n" +
                    "pidfile " + m_root.path(kChronydPidPath) + "\n" +
                    "bindcmdaddress " + daemonSocket() + "\n" +
                    "driftfile " + m_root.path("tmp/ntp.drift") + "\n" +
                    "cmdport 0\n" +
                    "EOF\n" +
                    "exec " + kChronyd + " -x -u root -l " + quoted(m_root.path("tmp/chronyd.log")) +
                    " -f " + quoted(runConf) + "\n");
    writeScript(m_root.path("sbin/start-stop-daemon"), "exec /sbin/start-stop-daemon \"$@\"\n");

    time_instance_t instance;
    int32_t period = 16;
    ASSERT_EQ(save_ntp_config(&instance, 0, "127.0.0.1", &period), 1);
    // chronyd leaves the test's process tree when it detaches: whatever
    // happens below, the one it wrote into its pid file is ended.
    struct EndDaemon {
        std::string pidFile;
        ~EndDaemon()
        {
            pid_t const pid = pidFrom(pidFile);
            std::string const name =
                pid > 0 ? TempDirectory::read("/proc/" + std::to_string(pid) + "/comm") : "";
            if (name == "chronyd\n")
                ::kill(pid, SIGKILL);
        }
    } const endDaemon{m_root.path(kChronydPidPath)};
    int started = 0;
    ASSERT_TRUE(ns.run([&] { started = use_ntp_time(&instance, "127.0.0.1"); }));
    ASSERT_EQ(started, 1) << TempDirectory::read(m_root.path("tmp/chronyd.log"));
    pid_t const pid = pidFrom(m_root.path(kChronydPidPath));
    ASSERT_GT(pid, 0);

    // Just started it has no sample yet: it answers, unsynchronised.
    EXPECT_EQ(chrony_get_state(), CHRONY_NOT_SYNCHRONISED);
    int state = CHRONY_NO_ANSWER;
    for (auto const deadline = steady_clock::now() + seconds(60);
         state != CHRONY_SYNCHRONISED && steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state = chrony_get_state();
    }
    EXPECT_EQ(state, CHRONY_SYNCHRONISED) << TempDirectory::read(m_root.path("tmp/chronyd.log"));

    stop_chronyd();
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
    EXPECT_EQ(chrony_get_state(), CHRONY_NO_ANSWER);
}

}  // namespace
