#include "SysMngCheckHelpers.h"
#include "SysMngNetworkText.h"
#include "SysMngRecordChecks.h"
#include "sysmng/SysMngTextChecks.h"

#include <strings.h>

#include <cctype>
#include <cstring>

using namespace sysmng_check;

namespace {

const char kNoIpv4[] = "0.0.0.0";
const char kNoIpv6[] = "0000:0000:0000:0000:0000:0000:0000:0000";

bool checkIpv4Part(network_params_t& r)
{
    // Any IPv4 mode other than static passes, with address, mask and gateway overwritten.
    if (r.ip4Type != IP4_STATIC) {
        sysmng_set_text(r.ipAddress, kNoIpv4);
        sysmng_set_text(r.networkMask, kNoIpv4);
        sysmng_set_text(r.defaultGateway, kNoIpv4);
        return true;
    }
    uint8_t address[4];
    uint8_t mask[4];
    uint32_t prefix = 0;
    // The address is put on the link with the mask's prefix length, which a
    // mask with a gap in its ones does not have.
    if (sysmng_check_ipv4(r.ipAddress, address) != 0 ||
        sysmng_check_ipv4(r.networkMask, mask) != 0 ||
        SysMngNetworkMaskToPrefix(r.networkMask, &prefix) != 0)
        return false;
    if (r.defaultGateway[0] == '\0')
        sysmng_set_text(r.defaultGateway, kNoIpv4);
    uint8_t gateway[4];
    if (sysmng_check_ipv4(r.defaultGateway, gateway) != 0)
        return false;
    // Without a gateway this interface cannot carry the primary default route, so that flag is
    // cleared.
    if (std::strcmp(r.defaultGateway, kNoIpv4) == 0) {
        r.isPrimaryDefaultGateway = 0;
        return true;
    }
    // The default route goes out through this interface, so its gateway
    // must be on the interface's own network.
    for (int i = 0; i < 4; ++i)
        if ((address[i] & mask[i]) != (gateway[i] & mask[i]))
            return false;
    return true;
}

// The kernel takes no interface address that is unspecified, loopback or
// multicast.
bool assignableIpv6(const char* canonical)
{
    // The comparison is on text, so these two addresses are only recognised written out as eight
    // four-digit groups.
    if (std::strcmp(canonical, kNoIpv6) == 0 ||
        std::strcmp(canonical, "0000:0000:0000:0000:0000:0000:0000:0001") == 0)
        return false;
    // Any address beginning with FF, in either case, is multicast.
    return strncasecmp(canonical, "FF", 2) != 0;
}

bool checkIpv6Part(network_params_t& r)
{
    if (r.ip6Type != IP6_STATIC) {
        sysmng_set_text(r.ip6ManualAddress, kNoIpv6);
        r.ip6ManualPrefix = 0;
        return true;
    }
    // Prefix 48 to 128; the address is parsed only when the prefix is in range.
    return r.ip6ManualPrefix >= 48 && r.ip6ManualPrefix <= 128 &&
           sysmng_check_ipv6(r.ip6ManualAddress) == 0 && assignableIpv6(r.ip6ManualAddress);
}

// "GMT", or "GMT" with a sign and a number: "+" up to 14, "-" up to 12.
bool validTimeZone(const char* zone)
{
    // Examples: "GMT+5" passes; "GMT-13" passes the loop but fails the final limit of 12;
    // "GMT+015" passes, as leading zeros are read. Stopping at 15 keeps a long digit run from
    // overflowing `hours`.
    if (std::strncmp(zone, "GMT", 3) != 0)
        return false;
    const char* p = zone + 3;
    if (*p == '\0')
        return true;
    char const sign = *p++;
    if ((sign != '+' && sign != '-') || !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    unsigned hours = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        hours = hours * 10 + static_cast<unsigned>(*p - '0');
        if (hours > 14)
            return false;
    }
    return *p == '\0' && hours <= (sign == '+' ? 14u : 12u);
}

bool checkNtpServer(datetime_params_t& r)
{
    if (!r.useNtp && r.ntpServerAddress[0] == '\0')
        sysmng_set_text(r.ntpServerAddress, kNoIpv4);
    if (sysmng_check_ipv4(r.ntpServerAddress) != 0)
        return false;
    return !r.useNtp || std::strcmp(r.ntpServerAddress, kNoIpv4) != 0;
}

bool checkDaylightSaving(datetime_params_t const& r)
{
    if (!r.isDaylightSavingEnabled)
        return true;
    unsigned startDay, startMonth, stopDay, stopMonth;
    if (sysmng_check_day_month(r.daylightSavingStartDate, &startDay, &startMonth) != 0 ||
        sysmng_check_day_month(r.daylightSavingStopDate, &stopDay, &stopMonth) != 0)
        return false;
    // A period starting and stopping on the same day and month is refused; hours must lie in 0 to
    // 23.
    if (startDay == stopDay && startMonth == stopMonth)
        return false;
    return !above(r.daylightSavingStartHour, 23) && !above(r.daylightSavingStopHour, 23);
}

}  // namespace

int check_network_params(network_params_t& r)
{
    SysMngEndTexts(r);
    SysMngReduceFlag(r.isManagementAccess);
    SysMngReduceFlag(r.isPrimaryDefaultGateway);
    // Only ids 0 and 1 and type 0 are accepted, and each mode must be within its enum's last
    // value.
    if (r.id >= 2 || r.type != 0 || r.ip4Type > IP4_ZEROCONF || r.ip6Type > IP6_STATEFUL)
        return 1;
    // The IPv6 part is checked and normalised only when the IPv4 part passed.
    return checkIpv4Part(r) && checkIpv6Part(r) ? 0 : 1;
}

int check_sap_params(sap_params_t& r)
{
    SysMngEndTexts(r);
    SysMngReduceFlag(r.useDefaultAddressPort);
    // Address and port are checked only when the defaults are not used; the interface must be 0 to
    // 2 either way.
    if (!r.useDefaultAddressPort && (sysmng_check_ipv4(r.ipAddress) != 0 || !validPort(r.port)))
        return 1;
    return r.interface > 2 ? 1 : 0;
}

int check_datetime_params(datetime_params_t& r)
{
    SysMngEndTexts(r);
    // A date or time that does not read is not an error: the clock is then
    // simply not set from it.
    if (sysmng_check_date(r.date) != 0)
        sysmng_set_text(r.date, "");
    if (sysmng_check_time(r.time) != 0)
        sysmng_set_text(r.time, "");
    // Plain "GMT" is accepted outright.
    if (std::strcmp(r.timeZone, "GMT") != 0 && !validTimeZone(r.timeZone))
        return 1;
    SysMngReduceFlag(r.isDaylightSavingEnabled);
    SysMngReduceFlag(r.useNtp);
    // An out-of-range sync period is clamped to 0 to 131072, not refused.
    r.ntpSyncPeriod = clamp(r.ntpSyncPeriod, 0, 131072);
    return checkNtpServer(r) && checkDaylightSaving(r) ? 0 : 1;
}

int compare_network_params(network_params_t const& stored, network_params_t const& r, int full)
{
    // Addresses are compared only for a static mode unless `full` is set, each bounded by its
    // field size; IPv6 text is compared without case since its hex digits may be written either
    // way.
    if (stored.id != r.id || stored.type != r.type || stored.ip4Type != r.ip4Type ||
        stored.ip6Type != r.ip6Type || stored.isPrimaryDefaultGateway != r.isPrimaryDefaultGateway)
        return 1;
    if (r.ip4Type == IP4_STATIC || full) {
        if (std::strncmp(stored.ipAddress, r.ipAddress, sizeof r.ipAddress) != 0 ||
            std::strncmp(stored.networkMask, r.networkMask, sizeof r.networkMask) != 0 ||
            std::strncmp(stored.defaultGateway, r.defaultGateway, sizeof r.defaultGateway) != 0)
            return 1;
    }
    if (r.ip6Type == IP6_STATIC || full) {
        if (strncasecmp(stored.ip6ManualAddress, r.ip6ManualAddress, sizeof r.ip6ManualAddress) != 0 ||
            stored.ip6ManualPrefix != r.ip6ManualPrefix)
            return 1;
    }
    return 0;
}
