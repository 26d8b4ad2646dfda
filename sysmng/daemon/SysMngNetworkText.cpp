/*
 * Converts between address texts and bytes. readDotted is the strict parser that both conversions
 * share; the formatters write plain decimals for IPv4 and fixed-width upper-case hexadecimal for
 * IPv6 and MAC addresses.
 */
#include "SysMngNetworkText.h"

#include <cstdio>

namespace {

// Four decimal numbers of one to three digits, each at most 255, separated
// by dots and nothing else.
bool readDotted(const char* text, uint32_t (&parts)[4])
{
    if (!text)
        return false;
    const char* at = text;
    for (int i = 0; i < 4; ++i) {
        // Parts after the first must follow a dot, which is consumed here.
        if (i > 0 && *at++ != '.')
            return false;
        uint32_t value = 0;
        int digits = 0;
        for (; *at >= '0' && *at <= '9'; ++at, ++digits) {
            // A fourth digit fails, so "010" reads as 10 but "0010" is refused.
            if (digits == 3)
                return false;
            value = value * 10 + uint32_t(*at - '0');
        }
        if (digits == 0 || value > 255)
            return false;
        parts[i] = value;
    }
    // Anything after the fourth part, even a space, makes the text invalid.
    return *at == '\0';
}

// How many leading ones a byte of a mask holds, or -1 when its ones are not
// contiguous from the top.
int leadingOnes(uint32_t byte)
{
    for (int ones = 0; ones <= 8; ++ones)
        if (byte == ((0xFF00u >> ones) & 0xFFu))
            return ones;
    return -1;
}

}  // namespace

int SysMngNetworkMaskToPrefix(const char* mask, uint32_t* prefix)
{
    uint32_t parts[4];
    if (!prefix || !readDotted(mask, parts))
        return -3;
    uint32_t total = 0;
    bool ended = false;
    for (uint32_t part : parts) {
        int const ones = leadingOnes(part);
        if (ones < 0 || (ended && part != 0))
            return -3;
        total += uint32_t(ones);
        ended = ones < 8;
    }
    *prefix = total;
    return 0;
}

int SysMngNetworkIPv4ToIPv6(const char* address, std::string& text)
{
    uint32_t parts[4];
    if (!readDotted(address, parts))
        return -3;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "::FFFF:%02X%02X:%02X%02X", parts[0], parts[1],
                  parts[2], parts[3]);
    text = buffer;
    return 0;
}

std::string sysmng_ipv4_text(uint8_t const (&address)[4])
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address[0], address[1], address[2],
                  address[3]);
    return buffer;
}

std::string sysmng_ipv4_mask_text(uint32_t prefix)
{
    // Prefix 0 is handled apart because shifting by 32 is undefined; prefix 20 gives 0xFFFFF000,
    // i.e. 255.255.240.0.
    uint32_t const mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - (prefix > 32 ? 32 : prefix));
    uint8_t const bytes[4] = {uint8_t(mask >> 24), uint8_t(mask >> 16), uint8_t(mask >> 8),
                              uint8_t(mask)};
    return sysmng_ipv4_text(bytes);
}

std::string sysmng_ipv6_text(uint8_t const (&address)[16])
{
    std::string text;
    char group[8];
    for (int i = 0; i < 16; i += 2) {
        // Each group is four hexadecimal digits, with no zero compression, so the all-zero address
        // comes out in the form of kSysMngNoIPv6.
        std::snprintf(group, sizeof group, "%02X%02X", address[i], address[i + 1]);
        if (i)
            text += ':';
        text += group;
    }
    return text;
}

std::string sysmng_mac_text(uint8_t const (&mac)[6])
{
    char buffer[18];
    std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buffer;
}
