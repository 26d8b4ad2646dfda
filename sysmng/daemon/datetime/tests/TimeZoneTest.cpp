/*
 * Tests the time zone helpers: parsing and writing POSIX TZ strings into tz_info_t, turning
 * day.month dates into month rules and back, and writing and reading TZif zone files. The helpers
 * parsed and monthRule build descriptions to compare against. TzifView reads big-endian counts,
 * transition times and type indices out of a written file. The TzFileTest fixture writes every
 * file to the same "localtime" path in a fresh temporary directory. Some file tests read the
 * system zone files under /usr/share/zoneinfo or run zdump, so those must be present.
 */
#include "SysMngTimeZone.h"

#include "bvtest/RunCommand.h"
#include "bvtest/ScopedFileSizeLimit.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records a failure but keeps going when the text is refused, so a bad case still yields a
// description that the caller's field checks then reject.
tz_info_t parsed(const char* text)
{
    tz_info_t d{};
    EXPECT_EQ(parse_tz_posix(text, &d, 0), 0) << text;
    return d;
}

// Builds the expected Mm.w.d/hours rule with time in seconds, so hours 2 gives 7200, and day left
// 0 as the parser leaves it for month rules.
tz_rule_t monthRule(uint32_t month, uint32_t week, uint32_t weekday, uint32_t hours)
{
    tz_rule_t r{};
    r.kind = TZ_RULE_MONTH;
    r.month = month;
    r.week = week;
    r.weekday = weekday;
    r.time = hours * 3600;
    return r;
}

// A null description checks only the result, 0 accepted and 1 refused. Names need three or more
// characters, and a bracketed name may not start with a sign or hold ',' or '.'. Offsets run 0 to
// 24 hours and rule times 0 to 23, with minutes and seconds below 60. Months run 1–12, weeks 1–5
// and weekdays 0–6, Julian days 1–365 and zero-based days 0–365. There are two rules or none, with
// nothing after the end rule.
TEST(TzPosixParse, AcceptsAndRefusesAsTheGrammarSays)
{
    struct Case {
        const char* text;
        int result;
    } const cases[] = {
        {"GMT0", 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0},
        {"EST5EDT,M3.2.0,M11.1.0", 0},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 0},
        {"IST-5:30", 0},
        {"<GMT-5>+5", 0},
        {"<GMT+14>-14", 0},
        {"XYZ24", 0},
        {"XYZ-1:59:59", 0},
        {"ABC3DEF,J1/0,J365/23:59:59", 0},
        {"ABC3DEF,0,365", 0},
        {"ABC3DEF2,M1.1.6,M12.5.0", 0},
        {" CET -1", 0},  // passed-over characters begin nothing
        {"GM0", 1},      // a name of two letters
        {"<GM>0", 1},    // two characters between the brackets
        {"<+0330>-3:30", 1},
        {"<-03>3", 1},
        {"<A,B>3", 1},
        {"<AB.C>3", 1},
        {"<ABC3", 1},
        {"GMT", 1},     // the standard offset is required
        {"GMT+", 1},
        {"ABC25", 1},
        {"ABC1:60", 1},
        {"ABC1:00:60", 1},
        {"ABC3DEF,M13.1.0,M10.5.0", 1},
        {"ABC3DEF,M0.1.0,M10.5.0", 1},
        {"ABC3DEF,M3.0.0,M10.5.0", 1},
        {"ABC3DEF,M3.6.0,M10.5.0", 1},
        {"ABC3DEF,M3.1.7,M10.5.0", 1},
        {"ABC3DEF,M3.5.0/24,M10.5.0", 1},
        {"ABC3DEF,M3.5.0/-1,M10.5.0", 1},
        {"IST-2IDT,M3.4.4/26,M10.5.0", 1},
        {"ABC3DEF,J0,J365", 1},
        {"ABC3DEF,0,366", 1},
        {"ABC3DEF", 1},             // a daylight name without rules
        {"ABC3DEF4", 1},
        {"ABC3DEF,M3.5.0", 1},      // one rule only
        {"ABC3,M3.5.0,M10.5.0", 1},  // rules without a daylight name
        {"ABC3DEF,M3.5.0,M10.5.0,M11.1.0", 1},
        {"ABC3DEF,M3.5.0,M10.5.0x", 1},
        {"CET-24EST,M3.5.0,M1.5.0/2", 1},  // daylight would be 25 hours ahead
        {"CET-23EST,M3.5.0,M1.5.0/2", 0},
        {"CET+24EST,M3.5.0,M1.5.0/2", 0},
        {"3ABC", 1},
        {"", 1},
    };
    for (Case const& c : cases)
        EXPECT_EQ(parse_tz_posix(c.text, nullptr, 0), c.result) << '"' << c.text << '"';
    // A null text is refused with 1 as well.
    EXPECT_EQ(parse_tz_posix(nullptr, nullptr, 0), 1);
}

// Offsets are kept as a magnitude plus a behind flag: "CET-1" gives behind 0 and 3600, "NST3:30"
// behind 1 and 12600. A rule without a time gets 02:00, and posix keeps the input text.
TEST(TzPosixParse, FillsTheDescription)
{
    struct Case {
        const char* text;
        const char* stdName;
        uint32_t stdBehind, stdOffset, hasDst;
        const char* dstName;
        uint32_t dstBehind, dstOffset;
        tz_rule_t start, end;
    } const cases[] = {
        {"GMT0", "GMT", 0, 0, 0, "", 0, 0, {}, {}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "CET", 0, 3600, 1, "CEST", 0, 7200,
         monthRule(3, 5, 0, 2), monthRule(10, 5, 0, 3)},
        // Without a daylight offset daylight time is one hour east of
        // standard time, west of Greenwich keeping minutes and seconds.
        {"NST3:30NDT,M3.2.0,M11.1.0", "NST", 1, 12600, 1, "NDT", 1, 9000,
         monthRule(3, 2, 0, 2), monthRule(11, 1, 0, 2)},
        {"ABC1DEF,M3.2.0,M11.1.0", "ABC", 1, 3600, 1, "DEF", 0, 0, monthRule(3, 2, 0, 2),
         monthRule(11, 1, 0, 2)},
        {"ABC-0DEF,M3.2.0,M11.1.0", "ABC", 0, 0, 1, "DEF", 0, 3600, monthRule(3, 2, 0, 2),
         monthRule(11, 1, 0, 2)},
        {"<GMT-5>+5<GMT-4>+4,M3.5.0/2,M10.5.0/3", "GMT-5", 1, 18000, 1, "GMT-4", 1, 14400,
         monthRule(3, 5, 0, 2), monthRule(10, 5, 0, 3)},
        {"ABC+0:30DEF-1:15:30,J60/1:02:03,100", "ABC", 0, 1800, 1, "DEF", 0, 4530,
         {TZ_RULE_JULIAN, 0, 0, 0, 60, 3723}, {TZ_RULE_DAY, 0, 0, 0, 100, 7200}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        tz_info_t const d = parsed(c.text);
        EXPECT_STREQ(d.posix, c.text);
        EXPECT_STREQ(d.std_name, c.stdName);
        EXPECT_EQ(d.std_behind, c.stdBehind);
        EXPECT_EQ(d.std_offset, c.stdOffset);
        EXPECT_EQ(d.has_dst, c.hasDst);
        EXPECT_STREQ(d.dst_name, c.dstName);
        EXPECT_EQ(d.dst_behind, c.dstBehind);
        EXPECT_EQ(d.dst_offset, c.dstOffset);
        // Rules are compared byte for byte, so the fields a rule kind does not use must match the
        // value-initialised expectation.
        EXPECT_EQ(0, std::memcmp(&d.start_rule, &c.start, sizeof c.start));
        EXPECT_EQ(0, std::memcmp(&d.end_rule, &c.end, sizeof c.end));
    }
}

TEST(TzPosixParse, LongTextsAreCut)
{
    std::string const longName = "<A" + std::string(300, 'B') + ">3";
    tz_info_t d{};
    // Cut to 255 characters the closing bracket is gone.
    EXPECT_EQ(parse_tz_posix(longName.c_str(), &d, 0), 1);
    // Forty letters and an offset: the name is cut to its first 31 characters, yet the text is
    // accepted and posix keeps all 41 characters.
    std::string const named = std::string(40, 'Q') + "3";
    ASSERT_EQ(parse_tz_posix(named.c_str(), &d, 0), 0);
    EXPECT_EQ(std::string(d.std_name), std::string(31, 'Q'));
    EXPECT_EQ(std::string(d.posix), named);
}

// Offsets are written in whole hours only, so 0:30 becomes 0 and 1:15:30 becomes 1, and a zero
// offset is written "-0". The daylight offset and every rule time are always written, with rule
// times keeping minutes and seconds. Names holding characters other than letters go in brackets.
TEST(TzPosixGenerate, WritesWholeHoursAndQuotesNamesWithOtherCharacters)
{
    tz_info_t west{};
    std::strcpy(west.std_name, "GMT-5");
    west.std_behind = 1;
    west.std_offset = 5 * 3600;
    tz_info_t westDst = west;
    westDst.has_dst = 1;
    std::strcpy(westDst.dst_name, "GMT-4");
    westDst.dst_behind = 1;
    westDst.dst_offset = 4 * 3600;
    westDst.start_rule = monthRule(3, 5, 0, 2);
    westDst.end_rule = monthRule(10, 5, 0, 3);
    // Parsed rather than built by hand so that the Julian and zero-based day rules carry times
    // with minutes and seconds.
    tz_info_t odd = parsed("ABC+0:30DEF-1:15:30,J60/1:02:03,100/0:30");

    struct Case {
        tz_info_t description;
        const char* expected;
    } cases[] = {
        {parsed("GMT0"), "GMT-0"},
        {west, "<GMT-5>+5"},
        {westDst, "<GMT-5>+5<GMT-4>+4,M3.5.0/2,M10.5.0/3"},
        {parsed("CET-1CEST,M3.5.0,M10.5.0/3"), "CET-1CEST-2,M3.5.0/2,M10.5.0/3"},
        {odd, "ABC-0DEF-1,J60/1:02:03,100/0:30"},
    };
    for (Case& c : cases) {
        // Prefilled so the comparison shows the output replaced the old contents.
        char out[256] = "untouched";
        EXPECT_EQ(generate_tz_posix(&c.description, out, sizeof out), 0);
        EXPECT_STREQ(out, c.expected);
        // The generator also stores its text in the description's posix field.
        EXPECT_STREQ(c.description.posix, c.expected);
    }

    // Six bytes hold the first five characters and the terminator; cutting the text short still
    // returns 0.
    char small[6];
    EXPECT_EQ(generate_tz_posix(&westDst, small, sizeof small), 0);
    EXPECT_STREQ(small, "<GMT-");

    // An end rule of kind 3 is refused, so the call returns 1 even with no buffer; a null
    // description returns 1 too.
    westDst.end_rule.kind = 3;
    EXPECT_EQ(generate_tz_posix(&westDst, nullptr, 0), 1);
    EXPECT_EQ(generate_tz_posix(nullptr, small, sizeof small), 1);
}

// The date's week is its seven-day block, (day-1)/7+1, except that a day in the month's last seven
// days is week 5. For 25.03.2024 the last seven March days are 25–31, so week 5, a Monday. For
// 24.03 it is 23/7+1 = 4.
TEST(TzDates, MonthRuleFromADate)
{
    struct Case {
        const char* text;
        int result;
        uint32_t month, week, weekday;
    } const cases[] = {
        {"25.03.2024", 0, 3, 5, 1},  // a Monday within the last seven days
        {"31.03.2024", 0, 3, 5, 0},
        {"24.03.2024", 0, 3, 4, 0},
        {"08.03.2024", 0, 3, 2, 5},
        {"07.03.2024", 0, 3, 1, 4},
        {"01.01.2025", 0, 1, 1, 3},
        {"22.02.2023", 0, 2, 5, 3},  // 28 days: the 22nd is in the last week
        {"22.02.2024", 0, 2, 4, 4},  // 29 days: it is not
        {"31.02.2023", 0, 3, 1, 5},  // normalised to the 3rd of March
        {"27.10", 0, 10, 0, 0},      // this year: checked below
        {"27", 1, 0, 0, 0},
        {"", 1, 0, 0, 0},
        {"x.y", 1, 0, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // Time starts at 99 so the check below shows generate_tz_date resets it to 0.
        tz_rule_t rule{};
        rule.time = 99;
        ASSERT_EQ(generate_tz_date(&rule, c.text), c.result);
        // Refused cases are skipped, and so is the yearless one, whose expected week is left 0
        // because its rule depends on the current year.
        if (c.result || c.week == 0)
            continue;
        EXPECT_EQ(rule.kind, uint32_t(TZ_RULE_MONTH));
        EXPECT_EQ(rule.month, c.month);
        EXPECT_EQ(rule.week, c.week);
        EXPECT_EQ(rule.weekday, c.weekday);
        EXPECT_EQ(rule.day, 0u);
        EXPECT_EQ(rule.time, 0u);
    }

    // Without a year the rule's date this year is the date given back.
    tz_rule_t rule{};
    // convert_tz_date is asked for year 0, and per the comment above it writes the rule's date in
    // the current year.
    ASSERT_EQ(generate_tz_date(&rule, "27.10"), 0);
    char date[32];
    ASSERT_EQ(convert_tz_date(&rule, 0, date, sizeof date), 0);
    int day = 0;
    ASSERT_EQ(std::sscanf(date, "%d", &day), 1);
    // October has 31 days, so week 5 means the 25th to 31st; any other week must match the day's
    // block (day-1)/7+1.
    EXPECT_EQ(rule.week == 5 ? day > 24 : (day - 1) / 7 + 1 == int(rule.week), true);
    // substr(2) drops a two-digit day and leaves ".10.yyyy".
    EXPECT_EQ(std::string(date).substr(2), ".10." + std::to_string(get_current_year()));
}

// get_nearest_date takes a zero-based month and gives the day of the week-th given weekday, week 5
// meaning the last, or -1 for a month, week or weekday out of range. For example, 2023, index 1,
// week 5, Tuesday gives February 28.
TEST(TzDates, DateOfAMonthRule)
{
    struct Case {
        int year, monthIndex, week, weekday, day;
    } const cases[] = {
        {2024, 2, 5, 0, 31}, {2025, 2, 5, 0, 30}, {2024, 9, 5, 0, 27}, {2024, 2, 2, 0, 10},
        {2024, 10, 1, 0, 3}, {2024, 1, 5, 4, 29}, {2023, 1, 5, 2, 28}, {2024, 0, 4, 6, 27},
        {2024, 12, 1, 0, -1}, {2024, -1, 1, 0, -1}, {2024, 2, 0, 0, -1}, {2024, 2, 6, 0, -1},
        {2024, 2, 1, 7, -1},
    };
    for (Case const& c : cases)
        EXPECT_EQ(get_nearest_date(c.year, c.monthIndex, c.week, c.weekday), c.day)
            << c.year << " " << c.monthIndex << " " << c.week << " " << c.weekday;

    char out[32];
    // The rule's month is one-based: month 3 with year 2024 writes the last Sunday of March,
    // 31.03.2024.
    tz_rule_t rule = monthRule(3, 5, 0, 2);
    ASSERT_EQ(convert_tz_date(&rule, 2024, out, sizeof out), 0);
    EXPECT_STREQ(out, "31.03.2024");
    // Month 13 is refused with 1, as is a value-initialised rule with only a day set.
    rule.month = 13;
    EXPECT_EQ(convert_tz_date(&rule, 2024, out, sizeof out), 1);
    tz_rule_t julian{};
    julian.day = 60;
    EXPECT_EQ(convert_tz_date(&julian, 2024, out, sizeof out), 1);
}

// Name indices are zero-based, and out-of-range ones give empty text. get_max_day also takes a
// zero-based month, with February 28 and 0 outside 0 to 11.
TEST(TzDates, NamesAndMonthLengths)
{
    EXPECT_STREQ(get_wday_name(0), "Sun");
    EXPECT_STREQ(get_wday_name(6), "Sat");
    EXPECT_STREQ(get_wday_name(7), "");
    EXPECT_STREQ(get_wday_name(-1), "");
    EXPECT_STREQ(get_month_name(0), "Jan");
    EXPECT_STREQ(get_month_name(11), "Dec");
    EXPECT_STREQ(get_month_name(12), "");
    int const lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 0; month < 12; ++month)
        EXPECT_EQ(get_max_day(month), lengths[month]);
    EXPECT_EQ(get_max_day(12), 0);
    EXPECT_EQ(get_max_day(-1), 0);
}

// Big-endian fields of a written file.
struct TzifView {
    std::string bytes;
    // Each byte goes through uint8_t first so that chars above 127 do not sign-extend into the
    // higher bits.
    uint32_t be32(std::size_t at) const
    {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    }
    // Two 32-bit reads joined into the signed 64-bit form of version-2 transition times.
    int64_t be64(std::size_t at) const
    {
        return int64_t(uint64_t(be32(at)) << 32 | be32(at + 4));
    }
    // The six header counts start at byte 20, four bytes each. In TZif order they count UT
    // indicators, standard/wall indicators, leap records, transitions, types and abbreviation
    // characters, so count(3) is transitions.
    uint32_t count(int which) const { return be32(20 + 4 * std::size_t(which)); }
    // The version-1 block is a 44-byte header, 5 bytes per transition (time and index), 6 per
    // type, then the abbreviation bytes and indicator bytes. It assumes no leap records; for
    // "<GMT-5>+5" that is 44+6+6+1+1 = 58.
    std::size_t v1Size() const
    {
        return 44 + count(3) * 5 + count(4) * 6 + count(5) + count(0) + count(1);
    }
    // The version-2 transition times.
    std::vector<int64_t> transitions() const
    {
        std::vector<int64_t> times;
        // Version-2 data follows the version-1 block and its own 44-byte header, beginning with
        // 8-byte times.
        std::size_t const at = v1Size() + 44;
        for (uint32_t i = 0; i < count(3); ++i)
            times.push_back(be64(at + 8 * i));
        return times;
    }
    std::vector<uint8_t> types() const
    {
        std::vector<uint8_t> indices;
        // The type indices follow the version-2 times, one byte per transition.
        std::size_t const at = v1Size() + 44 + 8 * count(3);
        for (uint32_t i = 0; i < count(3); ++i)
            indices.push_back(uint8_t(bytes[at + i]));
        return indices;
    }
};

class TzFileTest : public ::testing::Test {
protected:
    // Every call writes to the same path, so later writes replace earlier files, which several
    // tests rely on.
    std::string write(const char* posix, int first = 2015, int last = 2035)
    {
        tz_info_t d = parsed(posix);
        std::string const path = m_dir.path("localtime");
        EXPECT_EQ(generate_tz_file(path.c_str(), &d, first, last), 0) << posix;
        return path;
    }

    TempDirectory m_dir;
};

TEST_F(TzFileTest, ZoneWithoutDaylightSavingHasOneTypeAndNoTransitions)
{
    // The type stores signed seconds east of Greenwich, so POSIX "+5" becomes -18000.
    TzifView const file{TempDirectory::read(write("<GMT-5>+5"))};
    ASSERT_EQ(file.bytes.substr(0, 5), "TZif2");
    // The 15 bytes after the version are reserved and must be zero.
    EXPECT_EQ(file.bytes.substr(5, 15), std::string(15, '\0'));
    for (int which : {0, 1, 4})
        EXPECT_EQ(file.count(which), 1u);
    EXPECT_EQ(file.count(2), 0u);
    EXPECT_EQ(file.count(3), 0u);
    EXPECT_EQ(file.count(5), 6u);
    std::size_t const type = 44;
    EXPECT_EQ(int32_t(file.be32(type)), -5 * 3600);
    // The daylight flag and the abbreviation index are both 0.
    EXPECT_EQ(file.bytes.substr(type + 4, 2), std::string(2, '\0'));
    EXPECT_EQ(file.bytes.substr(type + 6, 6), std::string("GMT-5\0", 6));
    // Without transitions, the version-2 body after its header matches version 1 byte for byte.
    EXPECT_EQ(file.bytes.substr(44, file.v1Size() - 44),
              file.bytes.substr(file.v1Size() + 44, file.v1Size() - 44));
    // The footer sits between newlines at the very end of the file.
    EXPECT_EQ(file.bytes.substr(file.bytes.size() - 11), "\n<GMT-5>+5\n");
}

TEST_F(TzFileTest, TwoTransitionsAYearFromTheYearBeforeTheFirst)
{
    // Years 2015 to 2035 plus the year before make 22 years with two changes each: 44.
    TzifView const file{TempDirectory::read(write("CET-1CEST,M3.5.0,M10.5.0/3"))};
    ASSERT_EQ(file.count(3), 44u);
    std::vector<int64_t> const times = file.transitions();
    // Last Sunday of March 2014, 02:00 CET, and of October 2035, 03:00 CEST.
    EXPECT_EQ(times.front(), 1396141200);
    EXPECT_EQ(times.back(), 2077146000);
    std::vector<uint8_t> const types = file.types();
    for (std::size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i], i % 2 == 0 ? 1 : 0) << i;
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i - 1], times[i]);
    // Version-1 data holds the same instants in 32 bits.
    EXPECT_EQ(int32_t(file.be32(44)), times.front());
}

// With daylight starting in October and ending in April, each year's April return to standard
// comes first, giving types 0, 1 per year. 2020 plus 2019 gives four transitions.
TEST_F(TzFileTest, SouthernRulesWriteEachYearsEndFirst)
{
    TzifView const file{TempDirectory::read(write("AEST-10AEDT,M10.1.0,M4.1.0/3", 2020, 2020))};
    ASSERT_EQ(file.count(3), 4u);
    std::vector<uint8_t> const types = file.types();
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 0, 1}));
    // 5 April 2020, 03:00 AEDT is 16:00 UTC the day before.
    EXPECT_EQ(file.transitions()[2], 1586016000);
}

// Each count is the years covered plus the year before, two per year. Swapped bounds 2035 and 2015
// still give 44. Pairing 2020 with 1900, 0 with 2020, or 0 with 0 each yields 4, a single year.
TEST_F(TzFileTest, YearRange)
{
    struct Case {
        int first, last;
        uint32_t transitions;
    } const cases[] = {
        {2035, 2015, 44}, {2020, 1900, 4}, {0, 2020, 4}, {2020, 2021, 6}, {0, 0, 4},
    };
    for (Case const& c : cases) {
        TzifView const file{TempDirectory::read(write("CET-1CEST,M3.5.0,M10.5.0/3", c.first, c.last))};
        EXPECT_EQ(file.count(3), c.transitions) << c.first << " " << c.last;
    }
}

TEST_F(TzFileTest, RefusedDescriptionsLeaveTheOldFile)
{
    std::string const path = write("GMT0");
    std::string const before = TempDirectory::read(path);
    // The parser accepts all three texts; only the file writer refuses equal start and end rules
    // and a Julian rule.
    tz_info_t sameRule = parsed("ABC3DEF,M3.5.0,M3.5.0/3");
    tz_info_t julian = parsed("ABC3DEF,J60,M10.5.0");
    tz_info_t badMonth = parsed("ABC3DEF,M3.5.0,M10.5.0");
    badMonth.end_rule.month = 13;
    for (tz_info_t* d : {&sameRule, &julian, &badMonth, static_cast<tz_info_t*>(nullptr)})
        EXPECT_EQ(generate_tz_file(path.c_str(), d, 2015, 2035), 1);
    // Every refusal returned 1 and left the earlier file byte-identical.
    EXPECT_EQ(TempDirectory::read(path), before);
}

// A disk that fills up in the middle of the write keeps the previous zone
// whole instead of a truncated file the system library cannot read.
TEST_F(TzFileTest, AWriteCutShortKeepsThePreviousFile)
{
    std::string const path = write("GMT0");
    std::string const before = TempDirectory::read(path);
    tz_info_t d = parsed("CET-1CEST,M3.5.0,M10.5.0/3");
    {
        // A 200-byte size limit for this scope makes the write fail partway; afterwards the old
        // file is whole and no second file is left behind.
        ScopedFileSizeLimit const limit(200);
        EXPECT_EQ(generate_tz_file(path.c_str(), &d, 2015, 2035), 1);
    }
    EXPECT_EQ(TempDirectory::read(path), before);
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"localtime"});
}

TEST_F(TzFileTest, WrittenFileReadsBack)
{
    for (const char* posix : {"GMT-0", "<GMT-5>+5<GMT-4>+4,M3.5.0/2,M10.5.0/3",
                              "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
        tz_info_t back{};
        // Reading back must give, byte for byte, the description parse_tz_posix makes from the
        // same text.
        ASSERT_EQ(parse_tz_file(write(posix).c_str(), &back, 0), 0) << posix;
        tz_info_t const expected = parsed(posix);
        EXPECT_EQ(0, std::memcmp(&back, &expected, sizeof back)) << posix;
    }
}

// zdump of the system's tz code lists every transition of our file; for a
// rule that matches a Debian zone the lists are the same, line for line.
// The file starts a year early so that the first year the service asks for
// begins in the right state even south of the equator.
TEST_F(TzFileTest, ZdumpListsTheSameTransitionsAsTheDebianZone)
{
    // Without zdump this test fails rather than being skipped.
    ASSERT_TRUE(haveProgram("zdump"));
    struct Case {
        const char* posix;
        const char* zone;
    } const cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Berlin"},
        {"EST5EDT,M3.2.0,M11.1.0", "America/New_York"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"},
    };
    auto dump = [](std::string const& file) {
        // Each line's first word, the file path, is dropped so lines from two different files can
        // compare equal.
        std::istringstream lines(runCommand("zdump -v -c 2015,2036 " + file));
        std::string line, rest;
        while (std::getline(lines, line))
            rest += line.substr(line.find_first_of(' ')) + "\n";
        return rest;
    };
    for (Case const& c : cases) {
        std::string const ours = dump(write(c.posix));
        EXPECT_EQ(ours, dump("/usr/share/zoneinfo/" + std::string(c.zone))) << c.posix;
        // 2015 to 2035, two changes a year, two lines each.
        std::size_t changes = 0;
        for (std::size_t at = ours.find("isdst="); at != std::string::npos;
             at = ours.find("isdst=", at + 1))
            ++changes;
        EXPECT_EQ(changes, 21u * 2 * 2) << ours;
    }
}

TEST(TzFileRead, DebianZoneFiles)
{
    struct Case {
        const char* zone;
        int result;
        const char* footer;
    } const cases[] = {
        {"Europe/Berlin", 0, "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"America/New_York", 0, "EST5EDT,M3.2.0,M11.1.0"},
        {"Australia/Sydney", 0, "AEST-10AEDT,M10.1.0,M4.1.0/3"},
        {"Asia/Kolkata", 0, "IST-5:30"},
        {"UTC", 0, "UTC0"},
        {"Asia/Tehran", 1, nullptr},        // "<+0330>": the name begins with a sign
        {"America/Sao_Paulo", 1, nullptr},  // "<-03>"
        {"Pacific/Chatham", 1, nullptr},
        {"Asia/Jerusalem", 1, nullptr},  // version 3
        {"America/Nuuk", 1, nullptr},    // version 3
    };
    for (Case const& c : cases) {
        std::string const path = "/usr/share/zoneinfo/" + std::string(c.zone);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        tz_info_t d{};
        // A file whose footer the parser refuses makes the read return 1.
        EXPECT_EQ(parse_tz_file(path.c_str(), &d, 0), c.result) << c.zone;
        if (c.footer) {
            EXPECT_STREQ(d.posix, c.footer) << c.zone;
        }
    }
}

// Each file is read twice. A read with a description needs a footer that parses. A read with null
// accepts a version-1 file, since no footer is needed to fill anything.
TEST(TzFileRead, RefusesWhatItCannotTakeAPosixStringFrom)
{
    TempDirectory dir;
    std::string const berlin = TempDirectory::read("/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_GT(berlin.size(), 100u);
    std::string const jerusalem = TempDirectory::read("/usr/share/zoneinfo/Asia/Jerusalem");
    ASSERT_EQ(jerusalem[4], '3');
    // Berlin up to but not including the newline that opens its footer, so the footer and both of
    // its line ends are gone.
    std::string const footerStart = berlin.substr(0, berlin.rfind('\n', berlin.size() - 2));

    auto patched = [](std::string bytes, std::size_t at, char value) {
        bytes[at] = value;
        return bytes;
    };
    // Jerusalem relabelled as version 2 in both headers, the second found by the next "TZif" after
    // byte 4.
    std::string jerusalemAsV2 = jerusalem;
    jerusalemAsV2[4] = '2';
    std::size_t const second = jerusalem.find("TZif", 4);
    jerusalemAsV2[second + 4] = '2';

    struct Case {
        const char* name;
        std::string bytes;
        int withDescription, without;
    } const cases[] = {
        {"berlin", berlin, 0, 0},
        {"version1", patched(berlin, 4, '\0'), 1, 0},
        {"version3", patched(berlin, 4, '3'), 1, 1},
        {"magic", patched(berlin, 0, 'X'), 1, 1},
        {"second header", patched(berlin, berlin.find("TZif", 4) + 4, '3'), 1, 1},
        {"no footer", footerStart, 1, 1},
        {"footer without line end", berlin.substr(0, berlin.size() - 1), 1, 1},
        {"footer not after an empty line", footerStart + "X\nGMT0\n", 1, 1},
        // The footer's rule hour of 26 is what refuses it now.
        {"hour above 23", jerusalemAsV2, 1, 1},
        {"header only", berlin.substr(0, 30), 1, 1},
    };
    for (Case const& c : cases) {
        std::string const path = dir.write(c.name, c.bytes);
        tz_info_t d{};
        EXPECT_EQ(parse_tz_file(path.c_str(), &d, 0), c.withDescription) << c.name;
        EXPECT_EQ(parse_tz_file(path.c_str(), nullptr, 0), c.without) << c.name;
    }
    // A missing file returns 1.
    EXPECT_EQ(parse_tz_file(dir.path("missing").c_str(), nullptr, 0), 1);
}

// With the last argument 1 the reader prints a table of names, offsets, daylight flags and UTC
// start times, and on failure names the step that failed.
TEST_F(TzFileTest, VerboseReadingPrintsTransitionsAndWhyItFailed)
{
    std::string const path = write("CET-1CEST,M3.5.0,M10.5.0/3");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parse_tz_file(path.c_str(), nullptr, 1), 0);
    std::string const table = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(table.find("Name"), 0u) << table;
    EXPECT_NE(table.find("Applied from"), std::string::npos);
    // The first entry is the 2014 start of daylight time at 01:00 UTC, the year before the first
    // year asked for.
    EXPECT_NE(table.find("CEST       UTC+02:00  yes      2014-03-30 01:00:00 UTC\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("CET        UTC+01:00  no       2035-10-28 01:00:00 UTC\n"),
              std::string::npos)
        << table;

    // Each bad file is this good file with one change, so each message belongs to a single failing
    // step.
    std::string const bytes = TempDirectory::read(path);
    struct Case {
        std::string path;
        const char* message;
    } const cases[] = {
        {m_dir.path("missing"), "Error at fopen()"},
        {m_dir.write("magic", "TZjf" + bytes.substr(4)), "Error at check_header()"},
        {m_dir.write("v1", bytes.substr(0, 4) + '\0' + bytes.substr(5)),
         "Error: this file does not include POSIX format"},
    };
    for (Case const& c : cases) {
        ::testing::internal::CaptureStdout();
        tz_info_t d{};
        EXPECT_EQ(parse_tz_file(c.path.c_str(), &d, 1), 1);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find(c.message), std::string::npos)
            << c.message;
    }
}

}  // namespace
