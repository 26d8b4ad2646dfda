// The network part's commands as the programs receive them, through a
// runner that records them and answers the exit status the case chooses.

#include "SysMngNetwork.h"
#include "SysMngNetworkCommands.h"
#include "SysMngNetworkControl.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Command = std::vector<std::string>;
using Commands = std::vector<Command>;

// Records every command; a command for which `fails` answers true exits
// with status 1.
class ScriptedRunner : public SysMngCommandRunner
{
public:
    int run(Command const& arguments) override
    {
        // Commands are recorded before the failure is decided, so failing ones are counted too.
        commands.push_back(arguments);
        // With no fails function set, every command exits with 0.
        return fails && fails(arguments) ? 1 : 0;
    }

    Commands commands;
    std::function<bool(Command const&)> fails;
};

bool starts(Command const& command, Command const& head)
{
    // A prefix match; a command shorter than head never matches.
    return command.size() >= head.size() && std::equal(head.begin(), head.end(), command.begin());
}

Command lock(const char* firewall, const char* port)
{
    // The rule expected for one port on eth1, run through the given table program.
    return {firewall, "-A", "sysmng-access", "-i", "eth1", "-p", "tcp", "--dport", port, "-j",
            "DROP"};
}

// A flush stops the DHCP clients it finds in the root prefix's "/proc": a
// scratch root keeps the host's own, and those of other tests, out of its
// reach.
class NetworkCommandsTest : public ::testing::Test
{
protected:
    ScopedRoot m_root;
};

TEST_F(NetworkCommandsTest, EachStepRunsTheseCommands)
{
    struct Case {
        const char* what;
        std::function<int(SysMngCommandRunner&)> step;
        Commands expected;
    };
    // The 0 ends the list: only 22 and 4080 get rules, each first through iptables, then
    // ip6tables.
    uint16_t const ports[] = {22, 4080, 0};
    // Zeroconf runs the DHCP client before the link-local daemon; flush returns nothing, so its
    // lambda returns 0. When every command succeeds, access reset finds the jump already there and
    // adds none.
    Case const cases[] = {
        {"address", [](SysMngCommandRunner& r) { return sysmng_net_add_address(r, "eth0", "10.0.0.2", 24); },
         {{"ip", "addr", "add", "10.0.0.2/24", "dev", "eth0"}}},
        {"default route",
         [](SysMngCommandRunner& r) { return sysmng_net_add_default_route(r, "eth1", "10.0.0.1", 20); },
         {{"route", "-A", "inet", "add", "default", "gw", "10.0.0.1", "metric", "20", "dev", "eth1"}}},
        {"DHCP", [](SysMngCommandRunner& r) { return sysmng_net_start_dhcp4(r, "eth0"); },
         {{"udhcpc", "-i", "eth0", "-vbt", "1", "-T", "1"}}},
        {"zeroconf", [](SysMngCommandRunner& r) { return sysmng_net_start_linklocal4(r, "eth0"); },
         {{"udhcpc", "-i", "eth0", "-vbt", "1", "-T", "1"}, {"avahi-autoipd", "-D", "eth0"}}},
        {"DHCPv6", [](SysMngCommandRunner& r) { return sysmng_net_start_dhcp6(r, "eth1"); },
         {{"udhcpc6", "-i", "eth1", "-vbt", "1", "-T", "1", "-O41", "-O56"}}},
        {"flush",
         [](SysMngCommandRunner& r) {
             sysmng_net_flush(r, "eth1");
             return 0;
         },
         {{"avahi-autoipd", "-k", "eth1"},
          {"ip", "-4", "addr", "flush", "dev", "eth1"},
          {"ip", "-6", "addr", "flush", "dev", "eth1", "scope", "global"}}},
        {"access reset", [](SysMngCommandRunner& r) { return sysmng_net_access_reset(r); },
         {{"iptables", "-N", "sysmng-access"},
          {"iptables", "-C", "INPUT", "-j", "sysmng-access"},
          {"iptables", "-F", "sysmng-access"},
          {"ip6tables", "-N", "sysmng-access"},
          {"ip6tables", "-C", "INPUT", "-j", "sysmng-access"},
          {"ip6tables", "-F", "sysmng-access"}}},
        {"access lock", [&](SysMngCommandRunner& r) { return sysmng_net_access_lock(r, "eth1", ports); },
         {lock("iptables", "22"), lock("ip6tables", "22"), lock("iptables", "4080"),
          lock("ip6tables", "4080")}},
    };
    for (Case const& c : cases) {
        // A fresh runner per case, so each expected list starts empty.
        ScriptedRunner runner;
        EXPECT_EQ(c.step(runner), 0) << c.what;
        EXPECT_EQ(runner.commands, c.expected) << c.what;
    }
}

TEST_F(NetworkCommandsTest, RequestTextsStaySingleArguments)
{
    ScriptedRunner runner;
    // The injected text arrives whole as argument 6, neither split at spaces nor passed through a
    // shell.
    EXPECT_EQ(sysmng_net_add_default_route(runner, "eth0", "1.2.3.4 dev lo; reboot", 0), 0);
    ASSERT_EQ(runner.commands.size(), 1u);
    EXPECT_EQ(runner.commands[0][6], "1.2.3.4 dev lo; reboot");
}

TEST_F(NetworkCommandsTest, FailuresOfEachStep)
{
    struct Case {
        const char* what;
        std::function<bool(Command const&)> fails;
        std::function<int(SysMngCommandRunner&)> step;
        int result;
        std::size_t commands;
    };
    uint16_t const ports[] = {22, 80, 0};
    auto access = [](SysMngCommandRunner& r) { return sysmng_net_access_reset(r); };
    auto locks = [&](SysMngCommandRunner& r) { return sysmng_net_access_lock(r, "eth1", ports); };
    // Counts traced: with the IPv4 check failing, one insert is added, 3 + 1 + 3 = 7 commands;
    // with the IPv6 check and insert both failing, the reset stops at the insert, the 6th command.
    // A refused IPv6 lock stops after the IPv4 rule for port 22 (2 commands), a refused IPv4 lock
    // after 1. A failed DHCP client stops link-local before the daemon starts.
    Case const cases[] = {
        // A chain left from an earlier start is kept: only the check of its
        // jump decides whether the jump is added.
        {"chain exists", [](Command const& c) { return starts(c, {"iptables", "-N"}) || starts(c, {"ip6tables", "-N"}); },
         access, 0, 6},
        {"jump missing", [](Command const& c) { return starts(c, {"iptables", "-C"}); }, access, 0, 7},
        {"jump cannot be added",
         [](Command const& c) { return starts(c, {"ip6tables", "-C"}) || starts(c, {"ip6tables", "-I"}); },
         access, -2, 6},
        {"IPv6 table refuses the lock", [](Command const& c) { return c[0] == "ip6tables"; }, locks,
         -2, 2},
        {"IPv4 table refuses the lock", [](Command const& c) { return c[0] == "iptables"; }, locks, -2,
         1},
        {"DHCP client fails", [](Command const&) { return true; },
         [](SysMngCommandRunner& r) { return sysmng_net_start_linklocal4(r, "eth0"); }, -2, 1},
        {"zeroconf daemon fails", [](Command const& c) { return c[0] == "avahi-autoipd"; },
         [](SysMngCommandRunner& r) { return sysmng_net_start_linklocal4(r, "eth0"); }, -2, 2},
        {"flush ignores failures", [](Command const&) { return true; },
         [](SysMngCommandRunner& r) {
             sysmng_net_flush(r, "eth0");
             return 0;
         },
         0, 3},
    };
    for (Case const& c : cases) {
        ScriptedRunner runner;
        runner.fails = c.fails;
        EXPECT_EQ(c.step(runner), c.result) << c.what;
        EXPECT_EQ(runner.commands.size(), c.commands) << c.what;
    }
}

// Without a model of the interfaces the service layer answers failure and
// runs nothing.
TEST(NetworkControlTest, WithoutInterfacesNothingRuns)
{
    ScopedRoot root{"tmp", "mnt/conf"};
    ScriptedRunner runner;
    DaemonControl control;
    control.commands = &runner;
    // Every setter answers 1 without running anything.
    EXPECT_EQ(network_control_set_dhcp_ip4(control, 0), 1);
    EXPECT_EQ(network_control_set_static_ip4(control, 1, "10.0.0.2", "255.0.0.0", nullptr), 1);
    EXPECT_EQ(network_control_reset_settings(control, 1), 1);
    EXPECT_EQ(network_control_set_access(control, 2, 0), 1);
    // The cable state answers 2 for any port number, including 7.
    EXPECT_EQ(network_control_get_cable_state(control, 0), 2);
    EXPECT_EQ(network_control_get_cable_state(control, 7), 2);
    EXPECT_EQ(network_control_check_updates(control), 1);
    EXPECT_TRUE(runner.commands.empty());

    network_params_t record{};
    // With no interfaces, the record still gets its id, and every address is zero in both
    // families' formats.
    fill_network_params(control, record, 1);
    EXPECT_EQ(record.id, 1u);
    EXPECT_STREQ(record.ipAddress, "0.0.0.0");
    EXPECT_STREQ(record.networkMask, "0.0.0.0");
    EXPECT_STREQ(record.defaultGateway, "0.0.0.0");
    EXPECT_STREQ(record.ip6ManualAddress, "0000:0000:0000:0000:0000:0000:0000:0000");
    EXPECT_STREQ(record.ip6AutoAddress, "0000:0000:0000:0000:0000:0000:0000:0000");
}

// A network boot keeps eth0 as the boot configured it; eth1 is still served.
TEST(NetworkControlTest, NetworkBootLeavesEth0Alone)
{
    ScopedRoot root{"tmp", "mnt/conf"};
    ScriptedRunner runner;
    DaemonControl control;
    control.commands = &runner;
    control.bootMode = 3;
    network_params_t record{};
    record.id = 0;
    record.ip4Type = 1;
    // With bootMode 3, eth0's settings and its reset are accepted without a command; eth1 still
    // fails for lack of interfaces.
    EXPECT_EQ(apply_network_params(control, record), 0);
    EXPECT_EQ(network_control_reset_settings(control, 0), 0);
    record.id = 1;
    EXPECT_EQ(apply_network_params(control, record), 1) << "eth1 is unknown here";
    EXPECT_TRUE(runner.commands.empty());
}

TEST(NetworkControlTest, DiscoverySwitchesTheDaemonAndItsFile)
{
    ScopedRoot root{"tmp", "mnt/conf"};
    ScriptedRunner runner;
    DaemonControl control;
    control.commands = &runner;
    int on = 1;
    // Under a fresh root discovery reads as off; each switch runs the daemon's init script, then
    // the reading follows it.
    EXPECT_EQ(network_control_get_discovery(&on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(network_control_set_discovery(control, 1), 0);
    EXPECT_EQ(network_control_get_discovery(&on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(network_control_set_discovery(control, 0), 0);
    EXPECT_EQ(network_control_get_discovery(&on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(runner.commands, (Commands{{"/etc/init.d/S50avahi-daemon", "start"},
                                         {"/etc/init.d/S50avahi-daemon", "stop"}}));
    // A daemon that does not follow leaves the setting as it was, either way.
    runner.fails = [](Command const&) { return true; };
    // With the script failing, switching on returns 1 and the reading stays off.
    EXPECT_EQ(network_control_set_discovery(control, 1), 1);
    EXPECT_EQ(network_control_get_discovery(&on), 0);
    EXPECT_EQ(on, 0);
    runner.fails = nullptr;
    ASSERT_EQ(network_control_set_discovery(control, 1), 0);
    runner.fails = [](Command const&) { return true; };
    // Switching off with a failing script returns 1 and the reading stays on.
    EXPECT_EQ(network_control_set_discovery(control, 0), 1);
    EXPECT_EQ(network_control_get_discovery(&on), 0);
    EXPECT_EQ(on, 1);
    // Switching on while on still runs the script, so its failure returns 1; the reading stays on.
    EXPECT_EQ(network_control_set_discovery(control, 1), 1) << "a failed restart";
    EXPECT_EQ(network_control_get_discovery(&on), 0);
    EXPECT_EQ(on, 1);
}

}  // namespace

namespace {

// A test that forgot its namespaces changes nothing of the host's network.
TEST(NetworkControlTest, NoInterfaceIsTouchedInTheHostNamespaceUnderATestRoot)
{
    ScopedRoot root{"tmp", "mnt/conf"};
    // Under a test root the module refuses to change interfaces, even when the root's "/proc"
    // points at the host's.
    EXPECT_FALSE(sysmng_network_may_change());
    // The host's own "/proc" under the prefix proves no namespace either.
    std::filesystem::create_directory_symlink("/proc", root.path("proc"));
    EXPECT_FALSE(sysmng_network_may_change());
    ScriptedRunner runner;
    // Because changes are refused, init gives no handle, network_control_init returns 1 and leaves
    // the handle null, and no command runs.
    EXPECT_EQ(SysMngNetworkInit(runner), nullptr);
    DaemonControl control;
    control.commands = &runner;
    EXPECT_EQ(network_control_init(control), 1);
    EXPECT_EQ(control.network.handle, nullptr);
    EXPECT_TRUE(runner.commands.empty());
}

}  // namespace
