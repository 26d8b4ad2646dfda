#pragma once

// The network library: a live model of the appliance's Ethernet interfaces
// kept from rtnetlink, and the commands that configure them.
//
// A handle is made by SysMngNetworkInit and freed by SysMngNetworkClose; the
// caller adds its interfaces, then starts the monitor thread, which reads
// the kernel's link and address notifications, restarts an interface's
// address clients when its cable comes back and re-reads its addresses when
// they change. The handle's lock guards the model and the change counter;
// every operation holds it throughout, its commands and pauses included.
// The monitor reads its socket and sleeps between passes without it.
//
// Under a test root prefix (BV_ROOT other than "/") a handle is made only
// inside the namespaces a test made (see sysmng_network_may_change): a test
// changes interfaces nowhere else.
//
// Index arguments are kernel interface indexes. Results: 0 success; -1 bad
// argument or interface not found when adding; -2 a command, socket call,
// thread start or the routing table failed; -3 missing handle or argument,
// a file that cannot be written, an unknown mode; -4 no interface with that
// index, or not in the mode the operation needs.

#include "SysMngCommandRunner.h"

#include <cstdint>
#include <string>

struct SysMngNetworkHandle;

// Commands go through `runner`, which must outlive the handle.
SysMngNetworkHandle* SysMngNetworkInit(SysMngCommandRunner& runner);
// The kernel index of the added interface, or -1; refused while monitoring.
int SysMngNetworkAddIface(SysMngNetworkHandle* handle, const char* name);
int SysMngNetworkStartMonitoring(SysMngNetworkHandle* handle);
int SysMngNetworkStopMonitoring(SysMngNetworkHandle* handle);
void SysMngNetworkClose(SysMngNetworkHandle* handle);

int SysMngNetworkGetCounter(SysMngNetworkHandle* handle, uint32_t* counter);
int SysMngNetworkGetCableInfo(SysMngNetworkHandle* handle, int index, uint8_t* carrier);
int SysMngNetworkGetIPv4Mode(SysMngNetworkHandle* handle, int index, int* mode);
int SysMngNetworkGetIPv6Mode(SysMngNetworkHandle* handle, int index, int* mode);
int SysMngNetworkGetPrimary(SysMngNetworkHandle* handle, int index, int* primary);
int SysMngNetworkGetMacAddr(SysMngNetworkHandle* handle, int index, std::string& text);
// Without an address the getters give "0.0.0.0" or the all-zero IPv6 text.
int SysMngNetworkGetIPv4Addr(SysMngNetworkHandle* handle, int index, std::string& address,
                             std::string& mask);
int SysMngNetworkGetIPv4Gateway(SysMngNetworkHandle* handle, int index, std::string& gateway);
int SysMngNetworkGetIPv6Addr(SysMngNetworkHandle* handle, int index, std::string& address,
                             int* prefix);
int SysMngNetworkGetIPv6Link(SysMngNetworkHandle* handle, int index, std::string& address,
                             int* prefix);

// DHCP and zeroconf wait 4 s before their clients start.
int SysMngNetworkSetIPv4Mode(SysMngNetworkHandle* handle, int index, int mode);
int SysMngNetworkSetIPv6Mode(SysMngNetworkHandle* handle, int index, int mode);
int SysMngNetworkSetIPv4Addr(SysMngNetworkHandle* handle, int index, const char* address,
                             const char* mask);
int SysMngNetworkSetIPv4Gateway(SysMngNetworkHandle* handle, int index, const char* gateway);
int SysMngNetworkSetIPv6Addr(SysMngNetworkHandle* handle, int index, const char* address,
                             uint32_t prefix);
int SysMngNetworkSetPrimary(SysMngNetworkHandle* handle, int index, int primary);
// Stops the address clients, removes the addresses, takes the interface
// down when the service had brought it up, and sets it up again.
int SysMngNetworkFlushSettings(SysMngNetworkHandle* handle, int index);

// The files, at real paths.
int SysMngNetworkSaveSettings(SysMngNetworkHandle* handle, const char* path);
int SysMngNetworkSavePrimary(SysMngNetworkHandle* handle, const char* path);

// The management-access locks (see SysMngNetworkCommands.h).
int SysMngNetworkNetfilterReset(SysMngNetworkHandle* handle);
int SysMngNetworkNetfilterLockPorts(SysMngNetworkHandle* handle, int index,
                                    uint16_t const* ports);

// False when interfaces must not be changed from here: under a test root
// prefix, unless the prefix's "/proc" is that of a PID namespace of its own
// whose first process shares this process's network namespace.
bool sysmng_network_may_change();
