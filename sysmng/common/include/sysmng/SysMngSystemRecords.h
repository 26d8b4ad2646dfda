/*
 * Packed wire records for interface network settings, SAP announcement settings, date and time,
 * and overall system settings. Each size and key offset is pinned at compile time.
 * system_settings_t embeds a sap_params_t at byte 8, so its SAP part has exactly the sap_params_t
 * layout. The SysMngEndTexts overloads close every text field of a received record before it is
 * read as a string.
 */
#pragma once

// Network, SAP, date/time and system settings records.

#include "sysmng/SysMngRecordLayout.h"

// Values carried by the ip4Type and ip6Type fields, which are plain uint32_t on the wire.
enum SysMngIp4Type : uint32_t { IP4_STATIC = 0, IP4_DHCP = 1, IP4_ZEROCONF = 2 };
enum SysMngIp6Type : uint32_t { IP6_STATIC = 0, IP6_STATELESS = 1, IP6_STATEFUL = 2 };

#pragma pack(push, 1)

struct network_params_t {
    uint32_t id;  // 0 eth0, 1 eth1
    uint32_t type;
    uint32_t ip4Type;
    char ipAddress[46];
    char networkMask[16];
    char defaultGateway[46];
    uint32_t ip6Type;
    char ip6AutoAddress[46];
    int32_t ip6AutoPrefix;
    char ip6ManualAddress[46];
    int32_t ip6ManualPrefix;
    // These two flag bytes occupy 224 and 225, which puts hardwareAddress at 226.
    uint8_t isManagementAccess;
    uint8_t isPrimaryDefaultGateway;
    char hardwareAddress[255];
};
SYSMNG_RECORD_SIZE(network_params_t, 481);
SYSMNG_RECORD_AT(network_params_t, ipAddress, 12);
SYSMNG_RECORD_AT(network_params_t, networkMask, 58);
SYSMNG_RECORD_AT(network_params_t, defaultGateway, 74);
SYSMNG_RECORD_AT(network_params_t, ip6Type, 120);
SYSMNG_RECORD_AT(network_params_t, ip6AutoAddress, 124);
SYSMNG_RECORD_AT(network_params_t, ip6AutoPrefix, 170);
SYSMNG_RECORD_AT(network_params_t, ip6ManualAddress, 174);
SYSMNG_RECORD_AT(network_params_t, ip6ManualPrefix, 220);
SYSMNG_RECORD_AT(network_params_t, isManagementAccess, 224);
SYSMNG_RECORD_AT(network_params_t, hardwareAddress, 226);

// The one-byte flag comes first, so interface sits at the unaligned offset 1. The size is 1 + 4 +
// 46 + 4 = 55.
struct sap_params_t {
    uint8_t useDefaultAddressPort;
    uint32_t interface;  // 0 any, 1 eth0, 2 eth1
    char ipAddress[46];
    uint32_t port;
};
SYSMNG_RECORD_SIZE(sap_params_t, 55);
SYSMNG_RECORD_AT(sap_params_t, interface, 1);
SYSMNG_RECORD_AT(sap_params_t, ipAddress, 5);
SYSMNG_RECORD_AT(sap_params_t, port, 51);

// The leading flag and the 46-byte server address put ntpSyncPeriod at 47 and date at 51.
struct datetime_params_t {
    uint8_t useNtp;
    char ntpServerAddress[46];
    int32_t ntpSyncPeriod;
    char date[255];
    char time[255];
    char timeZone[255];
    uint8_t isDaylightSavingEnabled;
    char daylightSavingStartDate[255];
    char daylightSavingStopDate[255];
    int32_t daylightSavingStartHour;
    int32_t daylightSavingStopHour;
};
SYSMNG_RECORD_SIZE(datetime_params_t, 1335);
SYSMNG_RECORD_AT(datetime_params_t, ntpSyncPeriod, 47);
SYSMNG_RECORD_AT(datetime_params_t, date, 51);
SYSMNG_RECORD_AT(datetime_params_t, time, 306);
SYSMNG_RECORD_AT(datetime_params_t, timeZone, 561);
SYSMNG_RECORD_AT(datetime_params_t, isDaylightSavingEnabled, 816);
SYSMNG_RECORD_AT(datetime_params_t, daylightSavingStartDate, 817);
SYSMNG_RECORD_AT(datetime_params_t, daylightSavingStopDate, 1072);
SYSMNG_RECORD_AT(datetime_params_t, daylightSavingStartHour, 1327);
SYSMNG_RECORD_AT(datetime_params_t, daylightSavingStopHour, 1331);

// The size is 4 + 4 + 55 = 63.
struct system_settings_t {
    uint32_t managementAccessEth0;
    uint32_t managementAccessEth1;
    sap_params_t sap;
};
SYSMNG_RECORD_SIZE(system_settings_t, 63);
SYSMNG_RECORD_AT(system_settings_t, sap, 8);

#pragma pack(pop)

// Closes all six text fields. The type numbers, prefixes and flags stay as received.
inline void SysMngEndTexts(network_params_t& r)
{
    SysMngEndText(r.ipAddress);
    SysMngEndText(r.networkMask);
    SysMngEndText(r.defaultGateway);
    SysMngEndText(r.ip6AutoAddress);
    SysMngEndText(r.ip6ManualAddress);
    SysMngEndText(r.hardwareAddress);
}

inline void SysMngEndTexts(sap_params_t& r) { SysMngEndText(r.ipAddress); }

// Closes the six text fields. The NTP period, the daylight-saving hours and both flags are left
// untouched.
inline void SysMngEndTexts(datetime_params_t& r)
{
    SysMngEndText(r.ntpServerAddress);
    SysMngEndText(r.date);
    SysMngEndText(r.time);
    SysMngEndText(r.timeZone);
    SysMngEndText(r.daylightSavingStartDate);
    SysMngEndText(r.daylightSavingStopDate);
}
