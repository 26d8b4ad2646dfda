// sysmngctl as a program against the real service in the appliance's
// namespaces, with the decoder application's stand-in behind it.

#include "bvtest/ApplianceService.h"
#include "bvtest/RunCommand.h"
#include "bvtest/SysMngTestClient.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngDecoderRecords.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bvtest::ApplianceService;
using bvtest::hexOf;
using bvtest::PeerProcess;

struct ToolRun {
    int exitCode;
    std::string output;
};

// Runs the tool to its end with `input` on its standard input.
ToolRun runTool(ApplianceService const& service, std::vector<std::string> const& arguments,
                std::string const& input = {})
{
    std::string const in = service.path("ctl.in");
    std::string const out = service.path("ctl.out");
    std::ofstream(in) << input;
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + in + "'",
                                  SYSMNGCTL_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ToolRun run{PeerProcess(argv, -1, out).wait(90000), {}};
    std::ifstream printed(out);
    run.output.assign(std::istreambuf_iterator<char>(printed), {});
    return run;
}

bool hasLine(std::string const& output, std::string const& line)
{
    return output.find("\n" + line + "\n") != std::string::npos;
}

std::string readFile(std::string const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The web user's digest line for a password, as the web server keeps it.
std::string webUserLine(std::string const& password)
{
    std::string const command = "printf '%s' 'user:Yaro Lumo Dec:" + password + "' | md5sum";
    FILE* pipe = popen(command.c_str(), "r");
    char digest[33] = {};
    if (!pipe || std::fscanf(pipe, "%32s", digest) != 1)
        ADD_FAILURE() << "md5sum did not run";
    if (pipe)
        pclose(pipe);
    return std::string("user:Yaro Lumo Dec:") + digest;
}

// How many connections wait in the queue of the listening socket whose path
// ends in `suffix`, as the kernel counts them (the Recv-Q "ss -xl" shows);
// -1 when no such socket listens in this network namespace.
int listenQueueLength(std::string const& suffix)
{
    std::istringstream lines(runCommand("ss -xlH"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string netid, state, path;
        int queue = -1;
        int limit = 0;
        if (fields >> netid >> state >> queue >> limit >> path && path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return queue;
    }
    return -1;
}

// Runs `body` with the service and the decoder stand-in started.
void withService(std::vector<std::string> const& script,
                 std::function<void(ApplianceService&)> const& body)
{
    std::string const skipped =
        bvtest::runWithService(SYSMNGD_PROGRAM, DECODER_STAND_IN, script, body);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST(SysMngCtlEndToEnd, StreamAddedAndListedAndVideoOutputsChanged)
{
    video_out_params_t video{};
    video.outputResolution = 17;
    video.isHdmi = 1;
    withService({"answer 8 1 " + hexOf(&video, sizeof video)}, [&](ApplianceService& service) {
        ToolRun run = runTool(service, {"get_list"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    No stream info")) << run.output;

        run = runTool(service, {"add_stream", "stream=news", "type=udp", "ip=239.1.1.1",
                                "port=5000", "iface=eth0", "v_pid=256"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Stream ID   : 1001")) << run.output;

        run = runTool(service, {"get_list"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    URL         : udp://239.1.1.1:5000")) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Video PID   : 256")) << run.output;

        // An identifier the service does not know fails the run.
        run = runTool(service, {"get_stream", "id=4242"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Command result: FAILURE")) << run.output;

        service.clearDecoderLog();
        run = runTool(service, {"set_vout", "hd_mode=1080p25", "hdmi=dvi"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Resolution     : 1080p50")) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Resolution     : 1080p25")) << run.output;
        video.outputResolution = 14;
        video.hdmiMode = 2;
        EXPECT_TRUE(service.waitForDecoderLog("9 "))
            << ::testing::PrintToString(service.decoderLog());
        // The HD resolution and the HDMI fields as sent; the service fills
        // in the SD side itself.
        std::string const head = hexOf(&video, offsetof(video_out_params_t, outputResolution2));
        bool pushed = false;
        for (std::string const& line : service.decoderLog()) {
            size_t const payload = line.rfind(' ');
            pushed = pushed || (line.compare(0, 2, "9 ") == 0 &&
                                line.compare(payload + 1, head.size(), head) == 0);
        }
        EXPECT_TRUE(pushed) << ::testing::PrintToString(service.decoderLog());
    });
}

TEST(SysMngCtlEndToEnd, StaticAddressAndPasswordFromStandardInput)
{
    withService({}, [&](ApplianceService& service) {
        ToolRun run =
            runTool(service, {"set_net_ip4", "iface=eth1", "mode=static", "ip=192.168.77.5",
                              "mask=255.255.255.0", "gw=192.168.77.1"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        run = runTool(service, {"get_network"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    IPv4 addr    : 192.168.77.5")) << run.output;

        std::ofstream(service.path("/tmp/lumodec.htdigest")) << webUserLine("old secret") << "\n";
        security_params_t banner{};
        banner.isBannerEnabled = 1;
        std::strcpy(banner.bannerText, "Authorised use only");
        {
            bvtest::Client client;
            ASSERT_EQ(client.request(CMD_SECURITY_SET, banner).ack.result, 1u);
        }
        std::string const bannerFile = service.path("/mnt/conf/consent_banner.conf");
        std::string const bannerBefore = readFile(bannerFile);
        ASSERT_NE(bannerBefore.find("Authorised use only"), std::string::npos);

        // Neither password is on the command line; the banner stays on.
        run =
            runTool(service, {"set_password", "current=-", "passwd=-"}, "old secret\nnew secret\n");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
        EXPECT_NE(readFile(service.path("/tmp/lumodec.htdigest")).find(webUserLine("new secret")),
                  std::string::npos);
        EXPECT_EQ(readFile(bannerFile), bannerBefore);
        // The kept digest opens the login as the password does.
        struct stat kept {};
        ASSERT_EQ(stat(service.path("/mnt/conf/lumodec.htdigest").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0600u);

        // The old password no longer opens it.
        run = runTool(service, {"set_password", "current=-", "passwd=-"}, "old secret\nother\n");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Error: System Management service returns error"));
    });
}

// The lines of interface `number` in a network report.
std::string interfaceReport(std::string const& output, int number)
{
    std::string const head = "    Interface    : eth" + std::to_string(number) + "\n";
    std::size_t const begin = output.find(head);
    if (begin == std::string::npos)
        return {};
    std::size_t const end = output.find("    Interface    : ", begin + head.size());
    return output.substr(begin, end == std::string::npos ? end : end - begin);
}

bool reportHas(std::string const& report, std::string const& line)
{
    return report.find(line) != std::string::npos;
}

// A setting that cannot be put on the link is refused before anything
// changes; one that fails while it is applied is reported and the interface
// gets its settings back. Through every change eth1 keeps a link-local IPv6
// address.
TEST(SysMngCtlEndToEnd, NetworkChangeThatCannotBeAppliedLeavesTheInterfaceAsItWas)
{
    withService({}, [&](ApplianceService& service) {
        ToolRun run = runTool(service, {"set_net_ip4", "iface=eth1", "mode=static", "ip=10.20.1.5",
                                        "mask=255.255.255.0", "gw=10.20.1.1"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::string eth1;
        auto const staticAgain = [&] {
            eth1 = interfaceReport(runTool(service, {"get_network"}).output, 1);
            return reportHas(eth1, "    IPv4 type    : static\n") &&
                   reportHas(eth1, "    IPv4 addr    : 10.20.1.5\n") &&
                   reportHas(eth1, "    IPv4 mask    : 255.255.255.0\n") &&
                   reportHas(eth1, "    IPv4 gateway : 10.20.1.1\n") &&
                   reportHas(eth1, "    IPv6 auto    : FE80:");
        };
        EXPECT_TRUE(ApplianceService::eventuallyTrue(staticAgain, 15000)) << eth1;

        run = runTool(service, {"set_net_ip4", "iface=eth1", "mask=255.0.255.0"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Error: System Management service returns error"))
            << run.output;
        EXPECT_TRUE(staticAgain()) << eth1;

        // Without its DHCP client the interface cannot change to DHCP.
        ASSERT_EQ(unlink(service.path("/usr/sbin/udhcpc").c_str()), 0);
        run = runTool(service, {"set_net_ip4", "iface=eth1", "mode=dhcp"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Error: System Management service returns error"))
            << run.output;
        EXPECT_TRUE(ApplianceService::eventuallyTrue(staticAgain, 15000)) << eth1;
    });
}

// The discovery setting changes only with its daemon.
TEST(SysMngCtlEndToEnd, DiscoverySettingFollowsItsDaemon)
{
    withService({}, [&](ApplianceService& service) {
        auto const shown = [&] {
            ToolRun const run = runTool(service, {"get_services"});
            return hasLine(run.output, "    Discovery service : on")    ? std::string("on")
                   : hasLine(run.output, "    Discovery service : off") ? std::string("off")
                                                                         : run.output;
        };
        // The appliance has no daemon's init script here.
        ToolRun run = runTool(service, {"set_services", "mdns=on"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(shown(), "off");

        std::string const script = "/etc/init.d/S50avahi-daemon";
        service.programs().add(script);
        run = runTool(service, {"set_services", "mdns=on"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(shown(), "on");

        service.programs().add(script, "exit 1");
        run = runTool(service, {"set_services", "mdns=off"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(shown(), "on");
    });
}

TEST(SysMngCtlEndToEnd, UpgradeFromTheUploadFolderFollowedToItsEnd)
{
    withService({}, [&](ApplianceService& service) {
        mkdir(service.path("/mnt/data").c_str(), 0755);
        std::string const package = service.path("/mnt/data/fw.pkg");
        std::ofstream(package) << "package";
        ToolRun run = runTool(service, {"upgrade", "package=" + package, "status=on"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Get status   : On")) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Status   : done")) << run.output;

        // Asked once more, the finished upgrade ends the run with 1.
        run = runTool(service, {"upgrade_info"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Status   : done")) << run.output;

        EXPECT_EQ(runTool(service, {"set_vout"}).exitCode, 1);
        EXPECT_EQ(runTool(service, {"help"}).exitCode, 0);
    });
}

// A failed upgrade ends the watch with its failure and exit code 1; the
// service then takes the next upgrade.
TEST(SysMngCtlEndToEnd, AFailedUpgradeEndsTheWatchAndTheNextUpgradeRuns)
{
    withService({}, [&](ApplianceService& service) {
        mkdir(service.path("/mnt/data").c_str(), 0755);
        std::string const package = service.path("/tmp/fw.pkg");
        std::ofstream(package) << "package";
        service.programs().add("firmware_update",
                               "case \"$1\" in --run-update) echo '%% 40 %% Writing'; exit 1;; "
                               "esac\nexit 0");
        ToolRun run = runTool(service, {"upgrade", "package=" + package, "status=on"});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Status   : error")) << run.output;
        EXPECT_TRUE(hasLine(run.output, "Error: Firmware upgrade failed: Writing")) << run.output;

        service.programs().add("firmware_update");
        run = runTool(service, {"upgrade", "package=" + package, "status=on"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Status   : done")) << run.output;
    });
}

// A package named elsewhere goes through a copy in the upload folder; the
// operator's file stays where it is.
TEST(SysMngCtlEndToEnd, UpgradeFromAnyFileTheOperatorNames)
{
    withService({}, [&](ApplianceService& service) {
        mkdir(service.path("/mnt/data").c_str(), 0755);
        std::string const outside = service.path("/tmp/x.pkg");
        std::ofstream(outside) << "package";
        ToolRun const run = runTool(service, {"upgrade", "package=" + outside, "status=on"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(hasLine(run.output, "    Status   : done")) << run.output;
        EXPECT_EQ(readFile(outside), "package");
    });
}

// Tools started together while the service is busy for a moment (here:
// stopped) all find it taking them in turn: none is refused a connection.
TEST(SysMngCtlEndToEnd, TenToolsStartedAtOnceAreAllServed)
{
    withService({}, [&](ApplianceService& service) {
        pid_t const busy = service.pid();
        ASSERT_GT(busy, 0);
        ASSERT_EQ(kill(busy, SIGSTOP), 0);
        std::vector<std::unique_ptr<PeerProcess>> tools;
        for (int i = 0; i < 10; ++i)
            tools.push_back(std::make_unique<PeerProcess>(
                std::vector<std::string>{SYSMNGCTL_PROGRAM, "get_sys_info"}, -1,
                service.path("tool" + std::to_string(i) + ".out")));
        // All ten reach the stopped service and wait in its queue of
        // connections not yet taken; only then does it go on.
        int queued = -1;
        bool const waiting = ApplianceService::eventuallyTrue(
            [&] {
                queued = listenQueueLength("/tmp/sysmng_cmd_client.socket");
                return queued == 10;
            },
            30000);
        ASSERT_EQ(kill(busy, SIGCONT), 0);
        ASSERT_TRUE(waiting) << queued << " tools waited in the service's queue";
        for (int i = 0; i < 10; ++i) {
            int const status = tools[std::size_t(i)]->wait(90000);
            std::string const output = readFile(service.path("tool" + std::to_string(i) + ".out"));
            EXPECT_EQ(status, 0) << "tool " << i << ":" << output;
            EXPECT_TRUE(hasLine(output, "Command result: SUCCESS"))
                << "tool " << i << ":" << output;
        }
    });
}

}  // namespace
