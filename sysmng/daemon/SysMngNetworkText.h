#pragma once

// The texts the network part reads and writes: dotted IPv4 addresses and
// masks, IPv6 addresses in their eight-group form without shortening, MAC
// addresses in upper-case hexadecimal. Results of the two conversions are 0
// or -3 for a text that is not what they read.

#include <cstdint>
#include <string>

inline constexpr const char* kSysMngNoIPv4 = "0.0.0.0";
inline constexpr const char* kSysMngNoIPv6 = "0000:0000:0000:0000:0000:0000:0000:0000";

// The prefix length of a dotted netmask whose ones are contiguous.
int SysMngNetworkMaskToPrefix(const char* mask, uint32_t* prefix);
// The IPv4-mapped IPv6 form of a dotted IPv4 address.
int SysMngNetworkIPv4ToIPv6(const char* address, std::string& text);

std::string sysmng_ipv4_text(uint8_t const (&address)[4]);
// The dotted mask of a prefix length (above 32 counts as 32).
std::string sysmng_ipv4_mask_text(uint32_t prefix);
std::string sysmng_ipv6_text(uint8_t const (&address)[16]);
std::string sysmng_mac_text(uint8_t const (&mac)[6]);
