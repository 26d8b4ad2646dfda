/*
 * Tests the record checks for network, SAP and date/time records, and the comparison of network
 * records. Each record test passes runRecordCases a base record from one of the helpers below, a
 * list of named cases and the check function. Each case gives a change to the base, the result the
 * check must return (0 accepts, 1 rejects) and, where not null, expectations on the record the
 * check leaves. Those expectations show that an accepted record is also normalised: ignored
 * addresses are zeroed, flags are reduced to 1 and out-of-range numbers are bounded. The last test
 * calls compare_network_params directly, with its third argument choosing whether DHCP-assigned
 * addresses count.
 */
#include "RecordCases.h"
#include "SysMngRecordChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>

namespace {

// Base network record that passes every rule: interface 0, static IPv4 with the gateway inside the
// address's /24, and stateless IPv6, so the manual IPv6 fields stay empty. Each case changes one
// or two fields to hit one rule.
network_params_t staticEth0()
{
    network_params_t r{};
    r.id = 0;
    r.ip4Type = IP4_STATIC;
    sysmng_set_text(r.ipAddress, "192.168.1.20");
    sysmng_set_text(r.networkMask, "255.255.255.0");
    sysmng_set_text(r.defaultGateway, "192.168.1.1");
    r.ip6Type = IP6_STATELESS;
    r.isManagementAccess = 1;
    r.isPrimaryDefaultGateway = 1;
    return r;
}

// Base SAP record with the custom address in use, so its group address and port are checked.
// Interface 1 is accepted here while the case with interface 3 is rejected.
sap_params_t customSap()
{
    sap_params_t r{};
    r.useDefaultAddressPort = 0;
    r.interface = 1;
    sysmng_set_text(r.ipAddress, "239.255.255.255");
    r.port = 9875;
    return r;
}

// Base clock record set by hand: value-initialisation leaves useNtp and isDaylightSavingEnabled at
// 0, so the empty NTP server and the daylight-saving dates are accepted without being judged.
datetime_params_t manualClock()
{
    datetime_params_t r{};
    sysmng_set_text(r.ntpServerAddress, "");
    r.ntpSyncPeriod = 64;
    sysmng_set_text(r.date, "14.12.2026");
    sysmng_set_text(r.time, "12:30:00");
    sysmng_set_text(r.timeZone, "GMT+1");
    sysmng_set_text(r.daylightSavingStartDate, "31.03");
    sysmng_set_text(r.daylightSavingStopDate, "27.10");
    r.daylightSavingStartHour = 2;
    r.daylightSavingStopHour = 3;
    return r;
}


// Full eight-group form of the all-zero IPv6 address, which the expectations show is written into
// a record whose IPv6 mode is not static.
const char kZeroIpv6[] = "0000:0000:0000:0000:0000:0000:0000:0000";

}  // namespace

TEST(NetworkRecordChecks, EveryRuleGivesItsResultAndNormalisedRecord)
{
    runRecordCases<network_params_t>(
        {
            {"valid static record", [](network_params_t&) {}, 0,
             [](network_params_t const& r) {
                 // With IPv6 stateless, the manual address and prefix are cleared rather than
                 // checked.
                 EXPECT_STREQ(r.ip6ManualAddress, kZeroIpv6);
                 EXPECT_EQ(+r.ip6ManualPrefix, 0);
                 EXPECT_EQ(r.isPrimaryDefaultGateway, 1);
             }},
            {"empty gateway", [](network_params_t& r) { sysmng_set_text(r.defaultGateway, ""); }, 0,
             [](network_params_t const& r) {
                 EXPECT_STREQ(r.defaultGateway, "0.0.0.0");
                 EXPECT_EQ(r.isPrimaryDefaultGateway, 0);
             }},
            {"bad gateway", [](network_params_t& r) { sysmng_set_text(r.defaultGateway, "gw"); }, 1,
             nullptr},
            {"bad mask", [](network_params_t& r) { sysmng_set_text(r.networkMask, "255.255"); }, 1,
             nullptr},
            {"DHCP ignores the addresses",
             [](network_params_t& r) {
                 // Under DHCP the address text is not parsed, so "abc" passes, and all three IPv4
                 // fields are zeroed afterwards.
                 r.ip4Type = IP4_DHCP;
                 sysmng_set_text(r.ipAddress, "abc");
             },
             0,
             [](network_params_t const& r) {
                 EXPECT_STREQ(r.ipAddress, "0.0.0.0");
                 EXPECT_STREQ(r.networkMask, "0.0.0.0");
                 EXPECT_STREQ(r.defaultGateway, "0.0.0.0");
             }},
            {"type 1", [](network_params_t& r) { r.type = 1; }, 1, nullptr},
            {"interface 2", [](network_params_t& r) { r.id = 2; }, 1, nullptr},
            {"IPv4 mode 3", [](network_params_t& r) { r.ip4Type = 3; }, 1, nullptr},
            {"IPv6 mode 3", [](network_params_t& r) { r.ip6Type = 3; }, 1, nullptr},
            {"static IPv6 prefix 47",
             [](network_params_t& r) {
                 // Prefix 47 is rejected and prefix 48 accepted, so 48 is the smallest static
                 // prefix; together with the 128 and 129 cases below, the accepted range is 48 to
                 // 128 inclusive.
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "2001:db8::10");
                 r.ip6ManualPrefix = 47;
             },
             1, nullptr},
            {"static IPv6 prefix 48",
             [](network_params_t& r) {
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "2001:db8::10");
                 r.ip6ManualPrefix = 48;
             },
             0,
             [](network_params_t const& r) {
                 // Normalisation expands "::" to its zero groups, pads each group to four digits
                 // and writes the hex digits in upper case.
                 EXPECT_STREQ(r.ip6ManualAddress, "2001:0DB8:0000:0000:0000:0000:0000:0010");
             }},
            {"static IPv6 prefix 128",
             [](network_params_t& r) {
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "2001:db8::1");
                 r.ip6ManualPrefix = 128;
             },
             0, nullptr},
            {"static IPv6 prefix 129",
             [](network_params_t& r) {
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "2001:db8::1");
                 r.ip6ManualPrefix = 129;
             },
             1, nullptr},
            // Records the apply step could not put on the link.
            {"mask with a gap",
             [](network_params_t& r) { sysmng_set_text(r.networkMask, "255.0.255.0"); }, 1,
             nullptr},
            {"mask with a one after the end",
             [](network_params_t& r) { sysmng_set_text(r.networkMask, "255.255.255.1"); }, 1,
             nullptr},
            {"gateway outside the interface's network",
             [](network_params_t& r) { sysmng_set_text(r.defaultGateway, "192.168.2.1"); }, 1,
             nullptr},
            {"gateway on a wider network",
             [](network_params_t& r) {
                 // A /22 mask (third octet 252, binary 11111100) makes third octets 0 to 3 one
                 // network, so a gateway with third octet 3 is reachable. Under the base /24 mask,
                 // the earlier case with third octet 2 is outside the network.
                 sysmng_set_text(r.networkMask, "255.255.252.0");
                 sysmng_set_text(r.defaultGateway, "192.168.3.254");
             },
             0, nullptr},
            {"no address without a gateway",
             [](network_params_t& r) {
                 // An all-zero address, mask and gateway together are accepted, so a static
                 // interface may be left without an address as long as it also has no gateway.
                 sysmng_set_text(r.ipAddress, "0.0.0.0");
                 sysmng_set_text(r.networkMask, "0.0.0.0");
                 sysmng_set_text(r.defaultGateway, "0.0.0.0");
             },
             0, nullptr},
            {"unspecified static IPv6 address",
             [](network_params_t& r) {
                 // The unspecified address is rejected even with an acceptable prefix; the
                 // loopback and multicast cases below show that those classes are refused as well.
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "::");
                 r.ip6ManualPrefix = 64;
             },
             1, nullptr},
            {"loopback static IPv6 address",
             [](network_params_t& r) {
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "::1");
                 r.ip6ManualPrefix = 128;
             },
             1, nullptr},
            {"multicast static IPv6 address",
             [](network_params_t& r) {
                 r.ip6Type = IP6_STATIC;
                 sysmng_set_text(r.ip6ManualAddress, "ff02::5");
                 r.ip6ManualPrefix = 64;
             },
             1, nullptr},
            {"flags reduced",
             [](network_params_t& r) {
                 // Any nonzero flag value is accepted and reduced to 1.
                 r.isManagementAccess = 6;
                 r.isPrimaryDefaultGateway = 9;
             },
             0,
             [](network_params_t const& r) {
                 EXPECT_EQ(r.isManagementAccess, 1);
                 EXPECT_EQ(r.isPrimaryDefaultGateway, 1);
             }},
        },
        staticEth0(), check_network_params);
}

TEST(SapRecordChecks, CustomAddressNeedsAGroupAndAPort)
{
    runRecordCases<sap_params_t>(
        {
            {"custom group", [](sap_params_t&) {}, 0, nullptr},
            {"custom without port", [](sap_params_t& r) { r.port = 0; }, 1, nullptr},
            {"custom with a bad group", [](sap_params_t& r) { sysmng_set_text(r.ipAddress, "x"); },
             1, nullptr},
            {"default ignores the custom fields",
             [](sap_params_t& r) {
                 // Any nonzero useDefaultAddressPort selects the default and is reduced to 1; the
                 // port 0 and the unparsable group address are then not checked.
                 r.useDefaultAddressPort = 3;
                 r.port = 0;
                 sysmng_set_text(r.ipAddress, "x");
             },
             0, [](sap_params_t const& r) { EXPECT_EQ(r.useDefaultAddressPort, 1); }},
            {"interface 3", [](sap_params_t& r) { r.interface = 3; }, 1, nullptr},
        },
        customSap(), check_sap_params);
}

TEST(DateTimeRecordChecks, EveryRuleGivesItsResultAndNormalisedRecord)
{
    // Date/time rules differ in how they fail. Bad zones, bad NTP servers and bad daylight-saving
    // settings reject the record. A bad date or time is only emptied, and the sync period is
    // bounded to 0..131072: 200000 becomes 131072 and -3 becomes 0.
    runRecordCases<datetime_params_t>(
        {
            {"manual clock", [](datetime_params_t&) {}, 0,
             [](datetime_params_t const& r) { EXPECT_STREQ(r.ntpServerAddress, "0.0.0.0"); }},
            {"GMT+14", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT+14"); }, 0,
             nullptr},
            {"GMT-12", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT-12"); }, 0,
             nullptr},
            {"GMT", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT"); }, 0, nullptr},
            {"GMT+15", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT+15"); }, 1,
             nullptr},
            {"GMT-13", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT-13"); }, 1,
             nullptr},
            {"UTC", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "UTC"); }, 1, nullptr},
            {"GMT+1 with more", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT+1;x"); },
             1, nullptr},
            {"GMT without number", [](datetime_params_t& r) { sysmng_set_text(r.timeZone, "GMT+"); },
             1, nullptr},
            {"NTP to 0.0.0.0",
             [](datetime_params_t& r) {
                 // With NTP on, the server must be a nonzero IPv4 address. The zero address is
                 // refused both in short form and in zero-padded form, and so is an empty server.
                 r.useNtp = 1;
                 sysmng_set_text(r.ntpServerAddress, "0.0.0.0");
             },
             1, nullptr},
            {"NTP to 000.000.000.000",
             [](datetime_params_t& r) {
                 r.useNtp = 1;
                 sysmng_set_text(r.ntpServerAddress, "000.000.000.000");
             },
             1, nullptr},
            {"NTP without server", [](datetime_params_t& r) { r.useNtp = 1; }, 1, nullptr},
            {"NTP to a server",
             [](datetime_params_t& r) {
                 // useNtp 5 is accepted and reduced to 1, and leading zeros in an octet are
                 // stripped, so "001" becomes "1".
                 r.useNtp = 5;
                 sysmng_set_text(r.ntpServerAddress, "10.0.0.001");
             },
             0,
             [](datetime_params_t const& r) {
                 EXPECT_EQ(r.useNtp, 1);
                 EXPECT_STREQ(r.ntpServerAddress, "10.0.0.1");
             }},
            {"manual clock with a bad server",
             [](datetime_params_t& r) { sysmng_set_text(r.ntpServerAddress, "ntp.example"); }, 1,
             nullptr},
            {"sync period bounded", [](datetime_params_t& r) { r.ntpSyncPeriod = 200000; }, 0,
             [](datetime_params_t const& r) { EXPECT_EQ(+r.ntpSyncPeriod, 131072); }},
            {"negative sync period", [](datetime_params_t& r) { r.ntpSyncPeriod = -3; }, 0,
             [](datetime_params_t const& r) { EXPECT_EQ(+r.ntpSyncPeriod, 0); }},
            {"bad date emptied", [](datetime_params_t& r) { sysmng_set_text(r.date, "32.01.2024"); },
             0, [](datetime_params_t const& r) { EXPECT_STREQ(r.date, ""); }},
            {"bad time emptied", [](datetime_params_t& r) { sysmng_set_text(r.time, "25:00:00"); },
             0, [](datetime_params_t const& r) { EXPECT_STREQ(r.time, ""); }},
            {"daylight saving 31.03 to 27.10",
             [](datetime_params_t& r) { r.isDaylightSavingEnabled = 2; }, 0,
             [](datetime_params_t const& r) { EXPECT_EQ(r.isDaylightSavingEnabled, 1); }},
            {"daylight saving on the same day",
             [](datetime_params_t& r) {
                 // With daylight saving on, start and stop on the same day are rejected. The
                 // "31.3" case below shows that the two dates are compared by value, not as text.
                 r.isDaylightSavingEnabled = 1;
                 sysmng_set_text(r.daylightSavingStopDate, "31.03");
             },
             1, nullptr},
            {"daylight saving on the same day written twice",
             [](datetime_params_t& r) {
                 r.isDaylightSavingEnabled = 1;
                 sysmng_set_text(r.daylightSavingStopDate, "31.3");
             },
             1, nullptr},
            {"daylight saving hour 24",
             [](datetime_params_t& r) {
                 // A stop hour of 24 is rejected, so hours run 0 to 23.
                 r.isDaylightSavingEnabled = 1;
                 r.daylightSavingStopHour = 24;
             },
             1, nullptr},
            {"daylight saving with a bad date",
             [](datetime_params_t& r) {
                 // A day that does not exist in its month is rejected once daylight saving is
                 // enabled.
                 r.isDaylightSavingEnabled = 1;
                 sysmng_set_text(r.daylightSavingStartDate, "30.02");
             },
             1, nullptr},
            {"daylight saving off ignores its fields",
             [](datetime_params_t& r) { r.daylightSavingStartHour = 99; }, 0, nullptr},
        },
        manualClock(), check_datetime_params);
}

// compare_network_params returns 0 for records that count as equal and 1 otherwise. A third
// argument of 1 also compares addresses that DHCP assigns.
TEST(NetworkRecordComparison, AddressesCountOnlyWhereTheyAreSetOrWhenFull)
{
    network_params_t dhcp = staticEth0();
    dhcp.ip4Type = IP4_DHCP;
    network_params_t renumbered = dhcp;
    sysmng_set_text(renumbered.ipAddress, "192.168.1.99");
    // Under DHCP the IPv4 address is ignored unless the full comparison is asked for.
    EXPECT_EQ(compare_network_params(dhcp, renumbered, 0), 0);
    EXPECT_EQ(compare_network_params(dhcp, renumbered, 1), 1);

    network_params_t const fixed = staticEth0();
    network_params_t moved = fixed;
    sysmng_set_text(moved.networkMask, "255.255.0.0");
    // For a static record, the mask counts even without the full comparison.
    EXPECT_EQ(compare_network_params(fixed, moved, 0), 1);

    network_params_t v6 = staticEth0();
    v6.ip6Type = IP6_STATIC;
    v6.ip6ManualPrefix = 64;
    sysmng_set_text(v6.ip6ManualAddress, "2001:0DB8:0000:0000:0000:0000:0000:0010");
    network_params_t lower = v6;
    sysmng_set_text(lower.ip6ManualAddress, "2001:0db8:0000:0000:0000:0000:0000:0010");
    EXPECT_EQ(compare_network_params(v6, lower, 0), 0) << "letter case does not count";
    lower.ip6ManualPrefix = 48;
    // The prefix counts even when the address matches.
    EXPECT_EQ(compare_network_params(v6, lower, 0), 1);

    network_params_t access = fixed;
    access.isManagementAccess = 0;
    sysmng_set_text(access.hardwareAddress, "00:11:22:33:44:55");
    // Neither the management-access flag nor the hardware address is compared, even in the full
    // comparison.
    EXPECT_EQ(compare_network_params(fixed, access, 1), 0) << "never compared";
    access.isPrimaryDefaultGateway = 0;
    // The primary-default-gateway flag is compared.
    EXPECT_EQ(compare_network_params(fixed, access, 0), 1);
}
