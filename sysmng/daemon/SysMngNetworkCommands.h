#pragma once

// The commands the network part runs, each an argument vector for the
// command runner: values that came with a request are single arguments that
// no shell sees. Results are 0 when every command of the step exited with
// status 0, else -2.
//
// The management-access locks live in a chain of their own, jumped to from
// INPUT, in both the IPv4 and the IPv6 tables: every interface has a
// link-local IPv6 address, so a lock of IPv4 alone would leave the ports
// open. Resetting makes the chain and its jump when they are missing and
// empties it, so it may run at every start; rules of others in INPUT stay.

#include "SysMngCommandRunner.h"

#include <cstdint>
#include <string>

inline constexpr const char* kSysMngAccessChain = "sysmng-access";

int sysmng_net_add_address(SysMngCommandRunner& runner, std::string const& name,
                           std::string const& address, uint32_t prefix);
int sysmng_net_add_default_route(SysMngCommandRunner& runner, std::string const& name,
                                 std::string const& gateway, uint32_t metric);
// Stops the interface's address clients and removes its addresses but the
// IPv6 link-local one; what fails here is not reported (there may be
// nothing to stop).
void sysmng_net_flush(SysMngCommandRunner& runner, std::string const& name);
// Stops the interface's zeroconf daemon and its DHCP clients.
void sysmng_net_stop_clients(SysMngCommandRunner& runner, std::string const& name);
int sysmng_net_start_dhcp4(SysMngCommandRunner& runner, std::string const& name);
int sysmng_net_start_linklocal4(SysMngCommandRunner& runner, std::string const& name);
int sysmng_net_start_dhcp6(SysMngCommandRunner& runner, std::string const& name);

int sysmng_net_access_reset(SysMngCommandRunner& runner);
// Drops TCP to each port of the list (ended by 0) arriving on the interface.
int sysmng_net_access_lock(SysMngCommandRunner& runner, std::string const& name,
                           uint16_t const* ports);
