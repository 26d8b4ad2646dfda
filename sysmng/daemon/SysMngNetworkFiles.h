#pragma once

// The files from which the appliance's start-up scripts configure the
// interfaces (ifupdown's interfaces file, the primary file), and the
// default route of an interface as the kernel's routing table lists it.

#include "SysMngNetworkModel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kSysMngNetworkFolder = "/mnt/conf/network";
inline constexpr const char* kSysMngInterfacesFile = "/mnt/conf/network/interfaces";
inline constexpr const char* kSysMngPrimaryFile = "/mnt/conf/network/primary";
inline constexpr const char* kSysMngDiscoveryFile = "/mnt/conf/network/discovery";
inline constexpr const char* kSysMngRouteTable = "/proc/net/route";

using SysMngInterfaceList = std::vector<std::unique_ptr<SysMngInterface>>;
// The default gateway of an interface as dotted text ("0.0.0.0" none).
using SysMngGatewayLookup = std::function<std::string(SysMngInterface const&)>;

std::string sysmng_interfaces_text(SysMngInterfaceList const& interfaces,
                                   SysMngGatewayLookup const& gateway);
// The name of the one primary interface and a line feed, or "none" when no
// interface or several are primary.
std::string sysmng_primary_text(SysMngInterfaceList const& interfaces);

// Replaces a file (a real path) with the text, making its folder first; 0,
// or -3 when it cannot be written.
int sysmng_write_network_file(std::string const& path, std::string const& text);

// The default route of the interface named `name` in a routing table in the
// kernel's text form (a real path): its gateway as dotted text and whether
// it is primary (metric 0); "0.0.0.0" and false without such a line. 0, or
// -2 when the table cannot be read.
int sysmng_read_default_route(std::string const& path, std::string const& name,
                              std::string& gateway, bool& primary);
// The same, telling also whether the table has such a line.
int sysmng_find_default_route(std::string const& path, std::string const& name,
                              std::string& gateway, bool& primary, bool& found);
