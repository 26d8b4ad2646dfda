// The network part on real links: eth0 and eth1 of the appliance's
// namespaces with a peer behind each, the Debian programs (ip, route,
// iptables, busybox's udhcpc against udhcpd in the peer) run through the
// service's program runner.

#include "SysMngNetwork.h"
#include "SysMngNetworkControl.h"
#include "SysMngNetworkFiles.h"
#include "SysMngProcesses.h"
#include "SysMngProgramRunner.h"
#include "SysMngRecordChecks.h"

#include "bvtest/Eventually.h"
#include "bvtest/NetworkNamespace.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"
#include "sysport/SysPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

namespace {

using bvtest::ApplianceNamespace;
using Clock = std::chrono::steady_clock;

// What a record's comparison looks at, for a failure's message.
std::string describe(network_params_t const& r)
{
    return "id " + std::to_string(r.id) + " type " + std::to_string(r.type) + " ip4Type " +
        std::to_string(r.ip4Type) + " " + r.ipAddress + "/" + r.networkMask + " via " +
        r.defaultGateway + " ip6Type " + std::to_string(r.ip6Type) + " " + r.ip6ManualAddress +
        "/" + std::to_string(r.ip6ManualPrefix) + " primary " +
        std::to_string(r.isPrimaryDefaultGateway);
}

// Runs the body inside the appliance's namespaces with the service's paths
// under their root prefix.
#define IN_APPLIANCE(...)                                                                   \
    do {                                                                                    \
        std::string const skipped = ApplianceNamespace::run({}, [&](ApplianceNamespace& ns) { \
            sp_set_root(ns.root().c_str());                                                 \
            (__VA_ARGS__)(ns);                                                              \
        });                                                                                 \
        if (!skipped.empty())                                                               \
            GTEST_SKIP() << skipped;                                                        \
    } while (0)


network_params_t staticRecord(uint32_t number, const char* address, const char* gateway,
                              const char* address6)
{
    network_params_t record{};
    record.id = number;
    record.ip4Type = 0;
    sysmng_set_text(record.ipAddress, address);
    sysmng_set_text(record.networkMask, "255.255.255.0");
    sysmng_set_text(record.defaultGateway, gateway);
    record.ip6Type = 0;
    sysmng_set_text(record.ip6ManualAddress, address6);
    record.ip6ManualPrefix = 64;
    record.isManagementAccess = 1;
    return record;
}

class Service
{
public:
    explicit Service(uint32_t access0 = 1, uint32_t access1 = 1)
    {
        control.systemSettings.managementAccessEth0 = access0;
        control.systemSettings.managementAccessEth1 = access1;
    }
    ~Service() { network_control_close(control); }

    bool start() { return network_control_init(control) == 0; }

    network_params_t record(uint32_t number) const
    {
        network_params_t filled{};
        fill_network_params(control, filled, number);
        return filled;
    }

    DaemonControl control;
};

TEST(NetworkNamespaceTest, StaticAddressesReachTheLinkAndTheRecords)
{
    IN_APPLIANCE([](ApplianceNamespace& ns) {
        Service service;
        ASSERT_TRUE(service.start());
        EXPECT_EQ(network_control_get_cable_state(service.control, 0), 0);
        EXPECT_STREQ(service.record(0).hardwareAddress, "02:42:0A:14:00:02");
        // A link-local IPv6 address comes with the link.
        EXPECT_TRUE(eventually([&] {
            return std::string(service.record(0).ip6AutoAddress).rfind("FE80:", 0) == 0;
        }, 10000));

        network_params_t wanted =
            staticRecord(0, "10.20.0.2", "10.20.0.1", "FD20:0000:0000:0000:0000:0000:0000:0002");
        wanted.isPrimaryDefaultGateway = 1;
        ASSERT_EQ(check_network_params(wanted), 0);
        // The first flush of the interface since the service found it; no
        // zeroconf daemon serves it, and its stop says nothing about that.
        ::testing::internal::CaptureStderr();
        int const reset = network_control_reset_settings(service.control, 0);
        std::string const complaints = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(reset, 0);
        EXPECT_EQ(complaints, "");
        ASSERT_EQ(network_control_save_primary(service.control, 0), 0);
        ASSERT_EQ(apply_network_params(service.control, wanted), 0);

        std::string const shown = runCommand("ip addr show dev eth0");
        EXPECT_NE(shown.find("inet 10.20.0.2/24"), std::string::npos) << shown;
        EXPECT_NE(shown.find("inet6 fd20::2/64"), std::string::npos) << shown;
        // The link-local address survives the change, on the link and in
        // the record.
        EXPECT_NE(shown.find("inet6 fe80::"), std::string::npos) << shown;
        EXPECT_NE(runCommand("ip -4 route show default").find("via 10.20.0.1 dev eth0"),
                  std::string::npos);

        ASSERT_TRUE(eventually([&] {
            return compare_network_params(service.record(0), wanted, 1) == 0;
        }, 10000)) << describe(service.record(0));
        EXPECT_EQ(network_control_check_updates(service.control), 0);
        EXPECT_EQ(service.control.marks.addressChangePush, 1u);
        EXPECT_GT(service.control.changes.networkParameters, 0u);

        ASSERT_EQ(network_control_save_settings(service.control), 0);
        std::string const file = TempDirectory::read(ns.path(kSysMngInterfacesFile));
        EXPECT_NE(file.find("iface eth0 inet static\n\taddress 10.20.0.2\n\tnetmask "
                            "255.255.255.0\n\tgateway 10.20.0.1\n\tmetric  0\n"),
                  std::string::npos)
            << file;
        EXPECT_NE(file.find("\taddress FD20:0000:0000:0000:0000:0000:0000:0002\n\tnetmask 64\n"),
                  std::string::npos)
            << file;
        EXPECT_EQ(TempDirectory::read(ns.path(kSysMngPrimaryFile)), "eth0\n");

        EXPECT_EQ(std::string(service.record(0).ip6AutoAddress).rfind("FE80:", 0), 0u)
            << service.record(0).ip6AutoAddress;

        // Flushing takes the addresses away again, but the link-local one.
        ASSERT_EQ(network_control_reset_settings(service.control, 0), 0);
        EXPECT_EQ(runCommand("ip -4 addr show dev eth0").find("10.20.0.2"), std::string::npos);
        EXPECT_EQ(runCommand("ip -6 addr show dev eth0").find("fd20::2"), std::string::npos);
        EXPECT_TRUE(eventually([&] {
            return runCommand("ip -6 addr show dev eth0 scope link").find("inet6 fe80::") !=
                std::string::npos;
        }, 10000));
    });
}

// udhcpd in the peer namespace of `number`, handing out .100 to .110; its
// probe of an address before offering it is cut short, so that the offer
// comes within the one second the client waits.
class DhcpServer
{
public:
    DhcpServer(ApplianceNamespace const& ns, int number)
    {
        std::string const net = number == 0 ? "10.20.0." : "10.20.1.";
        std::string const config = ns.path("udhcpd" + std::to_string(number) + ".conf");
        std::ofstream(config) << "start " << net << "100\nend " << net << "110\n"
                              << "interface peer" << number << "\n"
                              << "lease_file " << ns.path("udhcpd.leases") << "\n"
                              << "pidfile " << ns.path("udhcpd.pid") << "\n"
                              << "option subnet 255.255.255.0\noption router " << net << "1\n";
        std::ofstream(ns.path("udhcpd.leases"));
        m_Server = std::make_unique<bvtest::PeerProcess>(
            std::vector<std::string>{"udhcpd", "-f", "-a", "100", config}, ns.peer(number));
    }

private:
    std::unique_ptr<bvtest::PeerProcess> m_Server;
};

bool leased(network_params_t const& record)
{
    return std::string(record.ipAddress).rfind("10.20.0.1", 0) == 0 &&
           std::string(record.ipAddress).size() == 11;
}

// DHCP through the real client and server, and the client restarted about
// 4 s after the cable comes back.
TEST(NetworkNamespaceTest, DhcpLeaseAndClientRestartAfterTheCableReturns)
{
    IN_APPLIANCE([](ApplianceNamespace& ns) {
        DhcpServer server(ns, 0);
        Service service;
        ASSERT_TRUE(service.start());
        ASSERT_EQ(network_control_reset_settings(service.control, 0), 0);
        ASSERT_EQ(network_control_set_dhcp_ip4(service.control, 0), 0);
        ASSERT_TRUE(eventually([&] { return leased(service.record(0)); }, 15000))
            << service.record(0).ipAddress;
        network_params_t const got = service.record(0);
        EXPECT_EQ(got.ip4Type, 1u);
        EXPECT_STREQ(got.networkMask, "255.255.255.0");
        EXPECT_STREQ(got.defaultGateway, "10.20.0.1");

        auto const clients = [] { return sysmng_find_processes("udhcpc", "eth0"); };
        ASSERT_EQ(clients().size(), 1u);
        pid_t const first = clients().front();

        ASSERT_EQ(ns.command({"ip", "link", "set", "peer0", "down"}, 0), 0);
        ASSERT_TRUE(eventually([&] { return network_control_get_cable_state(service.control, 0) == 1; }, 5000));
        ASSERT_EQ(ns.command({"ip", "link", "set", "peer0", "up"}, 0), 0);
        auto const back = Clock::now();
        ASSERT_TRUE(eventually([&] { return network_control_get_cable_state(service.control, 0) == 0; }, 5000));
        // The old client goes at once, the new one comes after the pause.
        EXPECT_TRUE(eventually([&] { return clients().empty() || clients().front() != first; }, 3000));
        ASSERT_TRUE(eventually([&] { return !clients().empty() && clients().front() != first; }, 12000));
        double const after = std::chrono::duration<double>(Clock::now() - back).count();
        EXPECT_GT(after, 3.5);
        EXPECT_LT(after, 9.0);
        EXPECT_TRUE(eventually([&] { return leased(service.record(0)); }, 15000));
    });
}

// Whether a TCP connection to address:port succeeds within half a second.
bool connects(int family, const char* address, uint16_t port)
{
    int const fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_storage to{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address, &v4->sin_addr);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &v6->sin6_addr);
        length = sizeof *v6;
    }
    bool done = connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0;
    if (!done && errno == EINPROGRESS) {
        pollfd ready{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        done = poll(&ready, 1, 500) == 1 &&
               getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return done;
}

// A listener on port 80 of every address of the appliance.
int listenOn80()
{
    int const fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(80);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Reach {
    bool eth0v4;
    bool eth0v6;
    bool eth1v4;
    bool eth1v6;
};

Reach reach(ApplianceNamespace const& ns)
{
    Reach seen{};
    ns.inPeer(0, [&] {
        seen.eth0v4 = connects(AF_INET, "10.20.0.2", 80);
        seen.eth0v6 = connects(AF_INET6, "fd20::2", 80);
    });
    ns.inPeer(1, [&] {
        seen.eth1v4 = connects(AF_INET, "10.20.1.2", 80);
        seen.eth1v6 = connects(AF_INET6, "fd20:0:0:1::2", 80);
    });
    return seen;
}

std::string inputRules()
{
    return runCommand("iptables -S INPUT") + runCommand("ip6tables -S INPUT");
}

TEST(NetworkNamespaceTest, AccessLockClosesTheManagementPortsOfOneInterface)
{
    IN_APPLIANCE([](ApplianceNamespace& ns) {
        for (int n = 0; n < 2; ++n) {
            std::string const eth = "eth" + std::to_string(n);
            ASSERT_EQ(ns.command({"ip", "addr", "add", n ? "10.20.1.2/24" : "10.20.0.2/24", "dev", eth}), 0);
            ASSERT_EQ(ns.command({"ip", "-6", "addr", "add", n ? "fd20:0:0:1::2/64" : "fd20::2/64",
                                  "dev", eth, "nodad"}),
                      0);
            ASSERT_EQ(ns.command({"ip", "link", "set", eth, "up"}), 0);
        }
        ASSERT_EQ(ns.command({"iptables", "-A", "INPUT", "-p", "tcp", "--dport", "9999", "-j", "ACCEPT"}), 0);
        int const listener = listenOn80();
        ASSERT_GE(listener, 0);
        ASSERT_TRUE(eventually([&] {
            Reach const r = reach(ns);
            return r.eth0v4 && r.eth0v6 && r.eth1v4 && r.eth1v6;
        }, 5000)) << "both interfaces reachable before any lock";

        {
            // eth0 stored as closed: the lock is set at start.
            Service service(0, 1);
            ASSERT_TRUE(service.start());
            Reach const locked = reach(ns);
            EXPECT_FALSE(locked.eth0v4);
            EXPECT_FALSE(locked.eth0v6);
            EXPECT_TRUE(locked.eth1v4);
            EXPECT_TRUE(locked.eth1v6);
            EXPECT_EQ(service.record(0).isManagementAccess, 0);
        }
        // A second start finds its chain and jump in place and adds none.
        Service service(0, 1);
        ASSERT_TRUE(service.start());
        std::string const rules = inputRules();
        EXPECT_NE(rules.find("--dport 9999 -j ACCEPT"), std::string::npos) << rules;
        std::size_t jumps = 0;
        for (std::size_t at = rules.find("-A INPUT -j sysmng-access"); at != std::string::npos;
             at = rules.find("-A INPUT -j sysmng-access", at + 1))
            ++jumps;
        EXPECT_EQ(jumps, 2u) << rules;

        ASSERT_EQ(apply_network_access(service.control, 1, 1), 0);
        Reach const open = reach(ns);
        EXPECT_TRUE(open.eth0v4);
        EXPECT_TRUE(open.eth0v6);
        EXPECT_TRUE(open.eth1v4);
        EXPECT_TRUE(open.eth1v6);
        EXPECT_EQ(service.control.systemSettings.managementAccessEth0, 1u);
        EXPECT_NE(inputRules().find("--dport 9999 -j ACCEPT"), std::string::npos);
        close(listener);
    });
}

}  // namespace

namespace {

// The DHCPv6 client starts after its pause, is found again by the next
// start of the service, and goes with a flush.
TEST(NetworkNamespaceTest, Dhcp6ClientFoundByTheNextStartAndStoppedByAFlush)
{
    IN_APPLIANCE([](ApplianceNamespace& ns) {
        ASSERT_EQ(symlink(UDHCPC6_STAND_IN, ns.path("/usr/sbin/udhcpc6").c_str()), 0);
        auto const clients = [] { return sysmng_find_processes("udhcpc6", "eth1"); };
        {
            Service service;
            ASSERT_TRUE(service.start());
            EXPECT_EQ(service.record(1).ip6Type, 1u) << "automatic without a client";
            auto const asked = Clock::now();
            ASSERT_EQ(network_control_set_dhcp_ip6(service.control, 1), 0);
            EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(3900));
            EXPECT_EQ(clients().size(), 1u);
            EXPECT_EQ(service.record(1).ip6Type, 2u);
            EXPECT_TRUE(sysmng_find_processes("udhcpc6", "eth0").empty());
        }
        Service again;
        ASSERT_TRUE(again.start());
        EXPECT_EQ(again.record(1).ip6Type, 2u);
        EXPECT_EQ(again.record(0).ip6Type, 1u);
        ASSERT_EQ(network_control_reset_settings(again.control, 1), 0);
        EXPECT_TRUE(eventually([&] { return clients().empty(); }, 2000));
    });
}

}  // namespace

namespace {

// Keeps the commands of the library's handle, from the main thread and the
// monitor alike, and runs none.
class LockedRecorder : public SysMngCommandRunner
{
public:
    int run(std::vector<std::string> const& arguments) override
    {
        std::lock_guard<std::mutex> const guard(m_Lock);
        m_Commands.emplace_back(Clock::now(), arguments);
        return 0;
    }
    std::vector<std::pair<Clock::time_point, std::vector<std::string>>> commands() const
    {
        std::lock_guard<std::mutex> const guard(m_Lock);
        return m_Commands;
    }
    void clear()
    {
        std::lock_guard<std::mutex> const guard(m_Lock);
        m_Commands.clear();
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<Clock::time_point, std::vector<std::string>>> m_Commands;
};

using Command = std::vector<std::string>;

std::vector<Command> only(std::vector<std::pair<Clock::time_point, Command>> const& timed)
{
    std::vector<Command> commands;
    for (auto const& each : timed)
        commands.push_back(each.second);
    return commands;
}

// The library on real links with its commands recorded: what each mode
// allows, and what a cable that comes back restarts.
TEST(NetworkNamespaceTest, LibraryModesAndTheRestartAfterTheCableReturns)
{
    IN_APPLIANCE([](ApplianceNamespace& ns) {
        LockedRecorder recorder;
        SysMngNetworkHandle* const handle = SysMngNetworkInit(recorder);
        ASSERT_NE(handle, nullptr);
        int const eth0 = SysMngNetworkAddIface(handle, "eth0");
        int const eth1 = SysMngNetworkAddIface(handle, "eth1");
        ASSERT_GT(eth0, 0);
        ASSERT_GT(eth1, 0);
        EXPECT_EQ(SysMngNetworkAddIface(handle, "eth9"), -1);
        EXPECT_EQ(SysMngNetworkAddIface(handle, "lo"), -1) << "not an Ethernet link";

        int mode = 0;
        ASSERT_EQ(SysMngNetworkGetIPv4Mode(handle, eth0, &mode), 0);
        EXPECT_EQ(mode, 1) << "no client runs";
        ASSERT_EQ(SysMngNetworkGetIPv6Mode(handle, eth0, &mode), 0);
        EXPECT_EQ(mode, 5) << "no manual address";
        std::string text;
        std::string mask;
        EXPECT_EQ(SysMngNetworkGetIPv4Addr(handle, 999, text, mask), -4);
        EXPECT_EQ(SysMngNetworkSetIPv4Mode(handle, eth0, 4), -3);
        EXPECT_EQ(SysMngNetworkSetIPv6Mode(handle, eth0, 1), -3);
        EXPECT_EQ(SysMngNetworkSetIPv6Addr(handle, eth0, "fd20::2", 64), -4) << "automatic mode";
        EXPECT_EQ(SysMngNetworkSetIPv4Addr(handle, eth0, "10.20.0.2", "255.0.255.0"), -3);
        ASSERT_EQ(SysMngNetworkSetIPv4Addr(handle, eth0, "10.20.0.2", "255.255.255.0"), 0);
        ASSERT_EQ(SysMngNetworkSetPrimary(handle, eth1, 1), 0);
        ASSERT_EQ(SysMngNetworkSetIPv4Gateway(handle, eth1, "10.20.1.1"), 0);
        ASSERT_EQ(SysMngNetworkFlushSettings(handle, eth1), 0);
        EXPECT_EQ(only(recorder.commands()),
                  (std::vector<Command>{
                      {"ip", "addr", "add", "10.20.0.2/24", "dev", "eth0"},
                      {"route", "-A", "inet", "add", "default", "gw", "10.20.1.1", "metric", "0",
                       "dev", "eth1"},
                      {"avahi-autoipd", "-k", "eth1"},
                      {"ip", "-4", "addr", "flush", "dev", "eth1"},
                      {"ip", "-6", "addr", "flush", "dev", "eth1", "scope", "global"}}));

        ASSERT_EQ(SysMngNetworkSetIPv4Mode(handle, eth0, 2), 0);
        EXPECT_EQ(SysMngNetworkSetIPv4Addr(handle, eth0, "10.20.0.2", "255.255.255.0"), -4)
            << "DHCP mode";
        EXPECT_EQ(SysMngNetworkSetIPv4Gateway(handle, eth0, "10.20.0.1"), -4);

        ASSERT_EQ(SysMngNetworkStartMonitoring(handle), 0);
        EXPECT_EQ(SysMngNetworkStartMonitoring(handle), 0);
        EXPECT_EQ(SysMngNetworkAddIface(handle, "eth0"), -1) << "while monitoring";
        uint8_t carrier = 0;
        for (int n = 0; n < 2; ++n)
            ASSERT_EQ(ns.command({"ip", "link", "set", "peer" + std::to_string(n), "down"}, n), 0);
        ASSERT_TRUE(eventually([&] {
            return SysMngNetworkGetCableInfo(handle, eth0, &carrier) == 0 && carrier == 0;
        }, 5000));
        recorder.clear();
        for (int n = 0; n < 2; ++n)
            ASSERT_EQ(ns.command({"ip", "link", "set", "peer" + std::to_string(n), "up"}, n), 0);
        auto const back = Clock::now();
        ASSERT_TRUE(eventually([&] { return recorder.commands().size() >= 3; }, 10000));
        usleep(500 * 1000);
        // eth0 in DHCP mode gets its client again after the pause; eth1,
        // static, only loses its clients.
        auto const seen = recorder.commands();
        auto const of = [&](std::string const& name) {
            std::vector<std::pair<Clock::time_point, Command>> mine;
            for (auto const& each : seen)
                if (std::find(each.second.begin(), each.second.end(), name) != each.second.end())
                    mine.push_back(each);
            return mine;
        };
        auto const eth0Commands = of("eth0");
        EXPECT_EQ(only(eth0Commands),
                  (std::vector<Command>{{"avahi-autoipd", "-k", "eth0"},
                                        {"udhcpc", "-i", "eth0", "-vbt", "1", "-T", "1"}}));
        EXPECT_EQ(only(of("eth1")), (std::vector<Command>{{"avahi-autoipd", "-k", "eth1"}}));
        EXPECT_EQ(seen.size(), 3u);
        if (eth0Commands.size() == 2) {
            EXPECT_LT(eth0Commands[0].first - back, std::chrono::seconds(2));
            EXPECT_GE(eth0Commands[1].first - eth0Commands[0].first, std::chrono::milliseconds(3900));
        }
        uint32_t counter = 0;
        EXPECT_EQ(SysMngNetworkGetCounter(handle, &counter), 0);
        EXPECT_GT(counter, 0u);
        SysMngNetworkClose(handle);
    });
}

}  // namespace

namespace {

// Zeroconf: the DHCP client and avahi-autoipd start, the next start of the
// service knows the mode from avahi-autoipd's process, and a flush stops
// both.
TEST(NetworkNamespaceTest, ZeroconfDaemonsFoundByTheNextStartAndStoppedByAFlush)
{
    IN_APPLIANCE([](ApplianceNamespace&) {
        auto const dispatchers = [] {
            return sysmng_find_processes("avahi-autoipd: [eth1] callout dispatcher", nullptr);
        };
        {
            Service service;
            ASSERT_TRUE(service.start());
            network_params_t record = service.record(1);
            record.ip4Type = 2;
            record.ip6Type = 1;
            ASSERT_EQ(check_network_params(record), 0);
            ASSERT_EQ(apply_network_params(service.control, record), 0);
            EXPECT_EQ(service.record(1).ip4Type, 2u);
            EXPECT_TRUE(eventually([&] { return dispatchers().size() == 1; }, 5000));
            EXPECT_EQ(sysmng_find_processes("udhcpc", "eth1").size(), 1u);
        }
        Service again;
        ASSERT_TRUE(again.start());
        EXPECT_EQ(again.record(1).ip4Type, 2u);
        EXPECT_EQ(again.record(0).ip4Type, 0u);
        ASSERT_EQ(network_control_reset_settings(again.control, 1), 0);
        EXPECT_TRUE(eventually([&] {
            return dispatchers().empty() && sysmng_find_processes("udhcpc", "eth1").empty();
        }, 5000));
    });
}

}  // namespace

namespace {

// Runs the commands with the service's program runner, but fails those
// `refuses` picks without running them. The monitor thread may run
// commands too: the choice is fixed before the service starts, and only
// its arming changes later.
class RefusingRunner : public SysMngCommandRunner
{
public:
    explicit RefusingRunner(std::function<bool(Command const&)> refuses)
        : m_Refuses(std::move(refuses))
    {
    }
    int run(Command const& arguments) override
    {
        return refused(arguments) ? 1 : m_Programs.run(arguments);
    }
    int runQuietly(Command const& arguments) override
    {
        return refused(arguments) ? 1 : m_Programs.runQuietly(arguments);
    }

    std::atomic<bool> armed{false};

private:
    bool refused(Command const& arguments) const { return armed && m_Refuses(arguments); }

    std::function<bool(Command const&)> const m_Refuses;
    SysMngProgramRunner m_Programs;
};

bool addsAddress(Command const& command, const char* address)
{
    return command.size() > 3 && command[0] == "ip" && command[1] == "addr" &&
           command[2] == "add" && (!address || command[3].rfind(address, 0) == 0);
}

// A change that fails puts back what eth1 had; when that fails too, the
// result says so and the service's log names the interface, which is then
// indeed left without its address.
TEST(NetworkNamespaceTest, AFailedChangeSaysWhetherThePreviousSettingsCameBack)
{
    struct Case {
        const char* what;
        const char* refusedAddress;  // null: every address
        int result;
        bool restored;
    } const cases[] = {
        {"only the new address refused", "10.20.1.3/", kSysMngNetworkChangeRestored, true},
        {"the previous address refused too", nullptr, kSysMngNetworkChangeNotRestored, false},
    };
    for (Case const& c : cases) {
        IN_APPLIANCE([&](ApplianceNamespace&) {
            RefusingRunner runner([&](Command const& command) {
                return addsAddress(command, c.refusedAddress);
            });
            Service service;
            service.control.commands = &runner;
            ASSERT_TRUE(service.start());
            uint32_t const access[2] = {1, 1};
            network_params_t first = staticRecord(1, "10.20.1.2", "0.0.0.0",
                                                  "FD20:0000:0000:0001:0000:0000:0000:0002");
            ASSERT_EQ(check_network_params(first), 0);
            ASSERT_EQ(apply_network_change(service.control, {first}, access),
                      kSysMngNetworkChangeApplied);
            // The change starts from what the model shows.
            ASSERT_TRUE(eventually([&] {
                return compare_network_params(service.record(1), first, 1) == 0;
            }, 10000)) << describe(service.record(1));

            network_params_t second = staticRecord(1, "10.20.1.3", "0.0.0.0",
                                                   "FD20:0000:0000:0001:0000:0000:0000:0003");
            ASSERT_EQ(check_network_params(second), 0);
            runner.armed = true;
            ::testing::internal::CaptureStderr();
            int const result = apply_network_change(service.control, {second}, access);
            std::string const logged = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, c.result) << c.what;
            if (c.restored) {
                EXPECT_EQ(logged.find("could not be restored"), std::string::npos)
                    << c.what << ": " << logged;
                EXPECT_TRUE(eventually([&] {
                    return compare_network_params(service.record(1), first, 1) == 0;
                }, 10000)) << c.what << ": " << describe(service.record(1));
            } else {
                EXPECT_NE(logged.find("the settings of eth1 could not be restored"),
                          std::string::npos)
                    << c.what << ": " << logged;
                EXPECT_EQ(logged.find("eth0"), std::string::npos) << c.what << ": " << logged;
                std::string const shown = runCommand("ip -4 addr show dev eth1");
                EXPECT_EQ(shown.find("10.20.1."), std::string::npos) << c.what << ": " << shown;
            }
        });
    }
}

// "udhcpc -i <link>" in a PID namespace of its own below the caller's, as a
// container's client is, or one of a test's appliance seen from the host: a
// shell under the client's name that reads a pipe until the test closes it.
// The shell is the second process of its namespace, so that a signal
// without a handler reaches it (the first takes none from outside).
class ClientBelow
{
public:
    explicit ClientBelow(const char* link)
        : m_Arguments{"udhcpc", "-c", "read line; exit 0", "udhcpc", "-i", link}
    {
        std::vector<char*> argv;
        for (std::string& argument : m_Arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        int hold[2];
        int placed[2];
        if (pipe2(hold, O_CLOEXEC) != 0)
            return;
        if (pipe2(placed, O_CLOEXEC) != 0) {
            close(hold[0]);
            close(hold[1]);
            return;
        }
        m_Pid = fork();
        if (m_Pid == 0) {
            close(hold[1]);
            close(placed[0]);
            _exit(outside(hold[0], placed[1], argv.data()));
        }
        close(hold[0]);
        close(placed[1]);
        m_Hold = hold[1];
        // The other end's copies close with the exec of the shell or the
        // exits of the processes before it; a byte says the shell failed.
        char failed = 0;
        ssize_t got;
        while ((got = read(placed[0], &failed, 1)) < 0 && errno == EINTR) {
        }
        close(placed[0]);
        m_Started = m_Pid > 0 && got == 0;
    }
    ~ClientBelow() { end(); }
    ClientBelow(ClientBelow const&) = delete;
    ClientBelow& operator=(ClientBelow const&) = delete;

    bool started() const { return m_Started; }

    // Whether the root prefix's "/proc", which the service's look-up
    // scans, shows the shell.
    bool shown() const
    {
        std::string commandLine;
        for (std::string const& argument : m_Arguments)
            commandLine += argument + '\0';
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(sp_path("/proc"), error)) {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            std::string const line((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            if (line == commandLine)
                return true;
        }
        return false;
    }

    // Closes the pipe and says how the shell ended: "ended by the test"
    // unless something else ended it first.
    std::string end()
    {
        if (m_Hold >= 0) {
            close(m_Hold);
            m_Hold = -1;
        }
        if (m_Pid <= 0 || !m_Ending.empty())
            return m_Ending;
        int status = 0;
        while (waitpid(m_Pid, &status, 0) < 0) {
            if (errno != EINTR)
                return m_Ending = "not waited for";
        }
        int const code = WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
        if (code == 0)
            m_Ending = "ended by the test";
        else if (code > 128)
            m_Ending = "ended by signal " + std::to_string(code - 128) + " (" +
                       strsignal(code - 128) + ")";
        else
            m_Ending = code == kFailed ? "not started" : "exited with " + std::to_string(code);
        return m_Ending;
    }

private:
    static constexpr int kFailed = 125;

    // How a child ended: its exit status, or 128 and the signal.
    static int reap(pid_t child)
    {
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR)
                return kFailed;
        }
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    // Says that the shell did not start; the status to exit with.
    static int failed(int placed)
    {
        char const byte = 1;
        while (write(placed, &byte, 1) < 0 && errno == EINTR) {
        }
        return kFailed;
    }

    // The first child: only system calls from here on, as the test has
    // threads. It makes the namespace, whose first process starts the shell.
    static int outside(int hold, int placed, char* const* argv)
    {
        pid_t const first = unshare(CLONE_NEWPID) == 0 ? fork() : -1;
        if (first < 0)
            return failed(placed);
        if (first == 0) {
            pid_t const shell = fork();
            if (shell == 0) {
                dup2(hold, 0);
                execv("/bin/sh", argv);
                _exit(failed(placed));
            }
            if (shell < 0)
                _exit(failed(placed));
            close(placed);
            _exit(reap(shell));
        }
        close(placed);
        return reap(first);
    }

    std::vector<std::string> m_Arguments;
    pid_t m_Pid = -1;
    int m_Hold = -1;
    bool m_Started = false;
    std::string m_Ending;
};

// A flush stops the service's own DHCP client of the interface and leaves
// alone the one of a PID namespace below, although the service's "/proc"
// shows it and the service's signal would reach it.
TEST(NetworkNamespaceTest, AFlushStopsOnlyTheClientsOfTheOwnPidNamespace)
{
    IN_APPLIANCE([](ApplianceNamespace&) {
        ClientBelow below("eth1");
        ASSERT_TRUE(below.started());
        ASSERT_TRUE(below.shown());
        Service service;
        ASSERT_TRUE(service.start());
        ASSERT_EQ(network_control_set_dhcp_ip4(service.control, 1), 0);
        auto const clients = [] { return sysmng_find_processes("udhcpc", "eth1"); };
        EXPECT_EQ(clients().size(), 1u) << "the service's own client only";
        ASSERT_EQ(network_control_reset_settings(service.control, 1), 0);
        EXPECT_TRUE(eventually([&] { return clients().empty(); }, 5000));
        EXPECT_EQ(below.end(), "ended by the test");
    });
}

}  // namespace
