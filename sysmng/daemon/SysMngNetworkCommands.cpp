/*
 * Turns each network step into argument vectors for the command runner and folds their exit
 * statuses into 0 or -2. Address, route and client commands name the interface by its name. The
 * access functions prepare and fill the chain in the IPv4 table first, then in the IPv6 one.
 */
#include "SysMngNetworkCommands.h"

#include "SysMngProcesses.h"

#include <vector>

namespace {

using Command = std::vector<std::string>;

constexpr const char* kFirewalls[] = {"iptables", "ip6tables"};

// Any nonzero status from the runner, whatever its value, becomes -2.
int run(SysMngCommandRunner& runner, Command const& command)
{
    return runner.run(command) == 0 ? 0 : -2;
}

// Leaves the chain present, jumped to from INPUT, and empty. -I puts the jump at the head of INPUT
// only when the -C check finds none, so repeated resets add no second jump.
int prepareChain(SysMngCommandRunner& runner, const char* firewall)
{
    // Fails when the chain is there already; the jump's check tells the rest.
    runner.run({firewall, "-N", kSysMngAccessChain});
    if (runner.run({firewall, "-C", "INPUT", "-j", kSysMngAccessChain}) != 0 &&
        run(runner, {firewall, "-I", "INPUT", "-j", kSysMngAccessChain}) != 0)
        return -2;
    return run(runner, {firewall, "-F", kSysMngAccessChain});
}

}  // namespace

int sysmng_net_add_address(SysMngCommandRunner& runner, std::string const& name,
                           std::string const& address, uint32_t prefix)
{
    return run(runner, {"ip", "addr", "add", address + "/" + std::to_string(prefix), "dev", name});
}

int sysmng_net_add_default_route(SysMngCommandRunner& runner, std::string const& name,
                                 std::string const& gateway, uint32_t metric)
{
    return run(runner, {"route", "-A", "inet", "add", "default", "gw", gateway, "metric",
                        std::to_string(metric), "dev", name});
}

void sysmng_net_stop_clients(SysMngCommandRunner& runner, std::string const& name)
{
    // Complains on every flush of an interface it does not serve.
    runner.runQuietly({"avahi-autoipd", "-k", name});
    kill_process_by_name("udhcpc", name.c_str());
    kill_process_by_name("udhcpc6", name.c_str());
}

void sysmng_net_flush(SysMngCommandRunner& runner, std::string const& name)
{
    sysmng_net_stop_clients(runner, name);
    // The link-local IPv6 address stays: the kernel gives it back only when
    // the link comes up again, and the interface is unreachable over IPv6
    // without it.
    runner.run({"ip", "-4", "addr", "flush", "dev", name});
    runner.run({"ip", "-6", "addr", "flush", "dev", name, "scope", "global"});
}

int sysmng_net_start_dhcp4(SysMngCommandRunner& runner, std::string const& name)
{
    // -b lets udhcpc go to the background when no lease comes at once, so the call returns instead
    // of waiting for a lease.
    return run(runner, {"udhcpc", "-i", name, "-vbt", "1", "-T", "1"});
}

int sysmng_net_start_linklocal4(SysMngCommandRunner& runner, std::string const& name)
{
    // When the DHCP client cannot be started, avahi-autoipd is not started either.
    if (sysmng_net_start_dhcp4(runner, name) != 0)
        return -2;
    return run(runner, {"avahi-autoipd", "-D", name});
}

int sysmng_net_start_dhcp6(SysMngCommandRunner& runner, std::string const& name)
{
    return run(runner, {"udhcpc6", "-i", name, "-vbt", "1", "-T", "1", "-O41", "-O56"});
}

int sysmng_net_access_reset(SysMngCommandRunner& runner)
{
    // The IPv6 table is prepared only after the IPv4 one succeeded.
    for (const char* firewall : kFirewalls)
        if (prepareChain(runner, firewall) != 0)
            return -2;
    return 0;
}

int sysmng_net_access_lock(SysMngCommandRunner& runner, std::string const& name,
                           uint16_t const* ports)
{
    // A null list, or one starting with 0, adds no rule and gives 0. For ports {22, 80, 0} four
    // rules are appended: port 22 in iptables then ip6tables, then port 80 the same way. The first
    // failing command ends the loop with -2, and the rules added before it stay.
    for (; ports && *ports; ++ports)
        for (const char* firewall : kFirewalls)
            if (run(runner, {firewall, "-A", kSysMngAccessChain, "-i", name, "-p", "tcp",
                             "--dport", std::to_string(*ports), "-j", "DROP"}) != 0)
                return -2;
    return 0;
}
