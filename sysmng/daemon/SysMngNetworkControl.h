#pragma once

// The service's side of the network: interface numbers 0 and 1 of the
// settings records map to "eth0" and "eth1" of the network library. Every
// operation runs on the main thread and answers 0 on success and 1 on
// failure (a number above 1, an interface the library does not know, or any
// failure of the library). The state lives in the control block.

#include "DaemonControl.h"

#include <cstdint>
#include <string>
#include <vector>

// The ports a management-access lock closes.
inline constexpr uint16_t kSysMngManagementPorts[] = {22, 80, 443, 4080, 0};

// Makes the model of both interfaces, fills the records last reported from
// it, sets the access locks the stored flags ask for, and starts watching.
int network_control_init(DaemonControl& control);
void network_control_close(DaemonControl& control);
// When the model changed since the last call: the address-change push and
// the network and ports change counters.
int network_control_check_updates(DaemonControl& control);

int network_control_get_settings_ip4(DaemonControl const& control, uint32_t number,
                                     std::string& address, std::string& mask,
                                     std::string& gateway);
int network_control_get_settings_ip6(DaemonControl const& control, uint32_t number,
                                     std::string& address, int* prefix);
int network_control_get_linklocal_ip6(DaemonControl const& control, uint32_t number,
                                      std::string& address, int* prefix);

// An empty gateway or null sets none.
int network_control_set_static_ip4(DaemonControl& control, uint32_t number,
                                   const char* address, const char* mask, const char* gateway);
int network_control_set_dhcp_ip4(DaemonControl& control, uint32_t number);
int network_control_set_linklocal_ip4(DaemonControl& control, uint32_t number);
int network_control_set_static_ip6(DaemonControl& control, uint32_t number,
                                   const char* address, uint32_t prefix);
int network_control_set_linklocal_ip6(DaemonControl& control, uint32_t number);
int network_control_set_dhcp_ip6(DaemonControl& control, uint32_t number);
// Leaves eth0 alone on an appliance booted over the network.
int network_control_reset_settings(DaemonControl& control, uint32_t number);
// Any number above 1 marks no interface primary.
int network_control_save_primary(DaemonControl& control, uint32_t number);
int network_control_save_settings(DaemonControl& control);

int network_control_reset_access(DaemonControl& control);
// Access 0 locks the management ports of the interface; anything else
// leaves them as they are.
int network_control_set_access(DaemonControl& control, uint32_t number, uint32_t access);
// 0 cable connected, 1 no cable, 2 unknown.
int network_control_get_cable_state(DaemonControl const& control, uint32_t number);

int network_control_get_discovery(int* on);
int network_control_set_discovery(DaemonControl& control, int on);

// The record of interface 0 or 1 as the running system has it.
void fill_network_params(DaemonControl const& control, network_params_t& record,
                         uint32_t number);
// Configures the interface as a checked record asks.
int apply_network_params(DaemonControl& control, network_params_t const& record);
// Resets the locks, locks what the flags close, and stores the flags.
int apply_network_access(DaemonControl& control, uint32_t eth0, uint32_t eth1);
// Results of apply_network_change.
inline constexpr int kSysMngNetworkChangeApplied = 0;
inline constexpr int kSysMngNetworkChangeRestored = 1;
inline constexpr int kSysMngNetworkChangeNotRestored = 2;

// Applies checked records of one request: the interfaces whose record
// differs from the running one are flushed and configured, the primary
// mark follows the records, and the access flags (eth0, eth1) are applied.
// When a step fails, the interfaces it touched, the primary mark and the
// access locks get back what they had (Restored); when some of that fails
// too, what stays lost is logged and the result is NotRestored.
int apply_network_change(DaemonControl& control, std::vector<network_params_t> const& records,
                         uint32_t const (&access)[2]);
