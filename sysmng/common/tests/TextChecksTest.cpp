/*
 * Tests the text checks (IPv4, IPv6, combined address, date, day.month, time), the uptime wording,
 * SysMngEndTexts on received records, and the mapping of private command codes to indices. Address
 * cases run through one template that takes the check as a two-parameter function pointer. Each
 * case is copied into a zeroed 46-byte field like the records' address fields, then checked for
 * the result and, when valid, for the rewritten text.
 */
#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngTextChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct AddressCase {
    const char* text;
    int result;
    const char* stored;  // the field after a valid check
};

// Check must have exactly the (char*, size_t) signature. That is why the IPv4 check, with its
// extra defaulted parameter, needs a wrapper.
template <int (*Check)(char*, std::size_t)>
void runAddressCases(AddressCase const* cases, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        AddressCase const& c = cases[i];
        // strncpy copies at most 45 bytes, so the last byte of the zeroed field stays zero.
        char field[46] = {};
        std::strncpy(field, c.text, sizeof field - 1);
        EXPECT_EQ(Check(field, sizeof field), c.result) << c.text;
        // The rewritten text is compared only for valid cases; a refused field's contents are not
        // asserted.
        if (c.result == 0) {
            EXPECT_STREQ(field, c.stored) << c.text;
        }
    }
}

// Adapts the three-parameter IPv4 check to Check's two-parameter type.
int checkIpv4(char* text, std::size_t size)
{
    return sysmng_check_ipv4(text, size);
}

}  // namespace

TEST(SysMngTextChecks, Ipv4TextsAreCheckedAndRewritten)
{
    // Leading zeros are dropped, and text after the fourth number is accepted and cut off. A
    // number above 255, a missing part, a sign, letters or an empty text are all refused.
    static const AddressCase kCases[] = {
        {"192.168.001.010", 0, "192.168.1.10"},
        {"10.0.0.1 trailing", 0, "10.0.0.1"},
        {"255.255.255.255", 0, "255.255.255.255"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"256.1.1.1", 1, ""},
        {"1.2.3", 1, ""},
        {"1.2.3.-1", 1, ""},
        {"1.2.3.99999999999999999999", 1, ""},
        {"a.b.c.d", 1, ""},
        {"", 1, ""},
    };
    runAddressCases<checkIpv4>(kCases, std::size(kCases));

    // The 16-byte array uses the template overload with N deduced as 16. bytes receives 255, 255,
    // 255, 0.
    char mask[16] = "255.255.255.000";
    uint8_t bytes[4] = {};
    EXPECT_EQ(sysmng_check_ipv4(mask, bytes), 0);
    EXPECT_STREQ(mask, "255.255.255.0");
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[3], 0);
}

TEST(SysMngTextChecks, Ipv6TextsAreCheckedAndWrittenInFull)
{
    // An IPv4 tail becomes two groups: 10.0 gives 0A00 and 0.1 gives 0001. Eight groups with a
    // "::" between them are still accepted.
    static const AddressCase kCases[] = {
        {"fe80::1", 0, "FE80:0000:0000:0000:0000:0000:0000:0001"},
        {"::ffff:10.0.0.1", 0, "0000:0000:0000:0000:0000:FFFF:0A00:0001"},
        {"::", 0, "0000:0000:0000:0000:0000:0000:0000:0000"},
        {"1::", 0, "0001:0000:0000:0000:0000:0000:0000:0000"},
        {"1:2:3:4:5:6:7:8", 0, "0001:0002:0003:0004:0005:0006:0007:0008"},
        {"1:2:3:4::5:6:7:8", 0, "0001:0002:0003:0004:0005:0006:0007:0008"},
        {"abcd:EF01::", 0, "ABCD:EF01:0000:0000:0000:0000:0000:0000"},
        {"1::2::3", 1, ""},
        {"1:2:3:4:5:6:7", 1, ""},
        {"1:2:3:4:5:6:7:8:9", 1, ""},
        {"1:2:3:4:5:6:7:8:", 1, ""},
        {":1:2:3:4:5:6:7", 1, ""},
        {"1:::2", 1, ""},
        {"10000::1", 1, ""},
        {"fe80::g", 1, ""},
        {"::ffff:10.0.0.256", 1, ""},
        {"", 1, ""},
    };
    runAddressCases<sysmng_check_ipv6>(kCases, std::size(kCases));
}

TEST(SysMngTextChecks, AddressFieldTriesIpv4First)
{
    static const AddressCase kCases[] = {
        {"010.000.000.001", 0, "10.0.0.1"},
        {"2001:db8::5", 0, "2001:0DB8:0000:0000:0000:0000:0000:0005"},
        {"host.example", 1, ""},
    };
    runAddressCases<sysmng_check_ip>(kCases, std::size(kCases));
}

TEST(SysMngTextChecks, DatesFollowTheMonthLengthsWithoutLeapYears)
{
    // Each text runs through both checks. "29.02.2023" passes, so February allows 29 days in every
    // year. "01.01.2036" passes only as day.month, because that check reads just the day and
    // month. "31.03" lacks a year and so fails the full check.
    static const struct {
        const char* text;
        int full;
        int dayMonth;
    } kCases[] = {
        {"29.02.2023", 0, 0}, {"31.04.2024", 1, 1}, {"30.04.2024", 0, 0},
        {"01.13.2024", 1, 1}, {"00.01.2024", 1, 1}, {"01.01.2036", 1, 0},
        {"01.01.2014", 1, 0}, {"31.12.2035", 0, 0}, {"01.01.2015", 0, 0},
        {"31.03", 1, 0},      {"32.01", 1, 1},      {"", 1, 1},
        {"5.x.2020", 1, 1},
    };
    for (auto const& c : kCases) {
        EXPECT_EQ(sysmng_check_date(c.text), c.full) << c.text;
        EXPECT_EQ(sysmng_check_day_month(c.text), c.dayMonth) << c.text;
    }
    unsigned day = 0;
    unsigned month = 0;
    ASSERT_EQ(sysmng_check_day_month("27.10", &day, &month), 0);
    EXPECT_EQ(day, 27u);
    EXPECT_EQ(month, 10u);
}

TEST(SysMngTextChecks, TimesAreHoursMinutesSeconds)
{
    static const struct {
        const char* text;
        int result;
    } kCases[] = {{"00:00:00", 0}, {"23:59:59", 0}, {"24:00:00", 1},
                  {"12:60:00", 1}, {"12:00:60", 1}, {"12:00", 1},
                  {"", 1}};
    for (auto const& c : kCases)
        EXPECT_EQ(sysmng_check_time(c.text), c.result) << c.text;
}

TEST(SysMngTextChecks, UptimeTextUsesTheTwoLargestUnits)
{
    // Up to 60 seconds is shown in seconds, up to 3600 in minutes and seconds, up to 86400 in
    // hours and minutes, and beyond that in days and hours. For example, 262805 seconds gives "3
    // days 1 hour" and the 5 seconds are dropped. A count of 1 is singular and 0 reads "Unknown".
    static const struct {
        uint64_t seconds;
        const char* text;
    } kCases[] = {
        {0, "Unknown"},
        {1, "1 second"},
        {60, "60 seconds"},
        {61, "1 minute 1 second"},
        {3600, "60 minutes 0 seconds"},
        {3601, "1 hour 0 minutes"},
        {7322, "2 hours 2 minutes"},
        {86400, "24 hours 0 minutes"},
        {86401, "1 day 0 hours"},
        {3 * 86400 + 3600 + 5, "3 days 1 hour"},
    };
    for (auto const& c : kCases)
        EXPECT_EQ(sysmng_uptime_text(c.seconds), c.text) << c.seconds;
}

TEST(SysMngRecords, ReceivedTextsAreForcedToEndInsideTheirFields)
{
    // Filling every byte with a letter leaves no zero anywhere, so strlen reaching size minus one
    // proves the last byte was zeroed.
    SysMngErrorRecord error;
    std::memset(&error, 'x', sizeof error);
    SysMngEndTexts(error);
    EXPECT_EQ(std::strlen(error.message), sizeof error.message - 1);
    EXPECT_EQ(std::strlen(error.property), sizeof error.property - 1);

    // channel_params_t embeds a stream record as its stream member, and its overload closes that
    // record's fields as well.
    channel_params_t channel;
    std::memset(&channel, 'y', sizeof channel);
    SysMngEndTexts(channel);
    EXPECT_EQ(std::strlen(channel.stream.rtmpServerUrl), sizeof channel.stream.rtmpServerUrl - 1);
    EXPECT_EQ(std::strlen(channel.resolution), sizeof channel.resolution - 1);
}

TEST(SysMngRecords, PrivateCodesAreTheUpperHalfWithFifteenNumbers)
{
    // 0x8000000F is not private but 14 is the highest index, so private codes carry the indices 0
    // to 14. The preset 99 is checked only when a code is private.
    static const struct {
        uint32_t type;
        bool isPrivate;
        uint32_t index;
    } kCases[] = {
        {CMD_DECODER_CLOSE, true, 0},           {CMD_OUTPUT_RESOLUTION_NOTIFY, true, 14},
        {0x8000000Fu, false, 0},                {CMD_STREAM_GET, false, 0},
        {0x80010000u, false, 0},                {CMD_DVB_INFO_GET, true, 10},
    };
    for (auto const& c : kCases) {
        uint32_t index = 99;
        EXPECT_EQ(SysMngIsPrivateCommand(c.type, &index), c.isPrivate) << std::hex << c.type;
        if (c.isPrivate) {
            EXPECT_EQ(index, c.index);
        }
    }
}
