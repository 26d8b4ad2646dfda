// The calendar of daylight-saving rules: month rules from dates, dates from
// month rules, and the names of weekdays and months.
//
// Weekdays come from the proleptic Gregorian calendar directly rather than
// from the system library's local time, so that the answer never depends on
// the zone in force (a zone whose midnight is skipped would otherwise move
// a date).

#include "SysMngTimeZone.h"
#include "SysMngCalendar.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

namespace sysmng_calendar {

// Gregorian rule: 2024 and 2000 are leap years, but 1900 is not.
bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int monthLength(int64_t year, int month_index)
{
    if (month_index < 0 || month_index > 11)
        return 0;
    // Only February (index 1) changes with the year. An index outside 0 to 11 gives 0.
    return kMonthDays[month_index] + (month_index == 1 && isLeapYear(year) ? 1 : 0);
}

// Returns days since 1 January 1970 for a Gregorian date with month 1 to 12, counted in 400-year
// eras of 146097 days. January and February count as the end of the previous year, so the leap day
// falls last. Trace of 1.1.1970: year 1969, era 4, year of era 369, day of year 306, day of era
// 135080, and 4*146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    // For negative years, subtracting 399 makes the division round the era toward minus infinity.
    int64_t const era = (year >= 0 ? year : year - 399) / 400;
    int64_t const yearOfEra = year - era * 400;
    int64_t const dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t const dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int weekday(int64_t year, int month, int day)
{
    // % can be negative for dates before 1970, which the +11 covers. Day -1 gives (-1 + 11) % 7 =
    // 3, a Wednesday, and day 0 gives 4, a Thursday.
    int64_t const days = daysFromCivil(year, month, day);
    // 1 January 1970 was a Thursday.
    return int(((days % 7) + 11) % 7);
}

}  // namespace sysmng_calendar

using namespace sysmng_calendar;

const char* get_wday_name(int day) { return day >= 0 && day < 7 ? kWeekdays[day] : ""; }

const char* get_month_name(int month_index)
{
    return month_index >= 0 && month_index < 12 ? kMonths[month_index] : "";
}

int get_max_day(int month_index)
{
    // Unlike monthLength, this always gives 28 for February.
    return month_index >= 0 && month_index < 12 ? kMonthDays[month_index] : 0;
}

int get_current_year()
{
    time_t const now = ::time(nullptr);
    struct tm local{};
    if (now == time_t(-1) || !localtime_r(&now, &local))
        return -1;
    return local.tm_year + 1900;
}

int get_nearest_date(int year, int month_index, int week, int weekday_wanted)
{
    int const length = monthLength(year, month_index);
    if (length == 0 || week < 1 || week > 5)
        return -1;
    // Week 5 searches the last seven days of the month and the other weeks search the first seven,
    // then whole weeks are added. In March 2024 the last Sunday is the 31st, and week 2's Sunday
    // is 3 + 7 = 10.
    int const first = week == 5 ? length - 6 : 1;
    for (int day = first; day < first + 7; ++day)
        if (weekday(year, month_index + 1, day) == weekday_wanted)
            return week == 5 ? day : day + 7 * (week - 1);
    return -1;
}

int generate_tz_date(tz_rule_t* rule, const char* date_text)
{
    if (!rule || !date_text)
        return 1;
    int day = 0, month = 0, year = 0;
    int const read = std::sscanf(date_text, "%d.%d.%d", &day, &month, &year);
    // Two numbers mean the current year. A year that cannot be read, shown as -1, is refused.
    if (read == 2)
        year = get_current_year();
    else if (read != 3)
        return 1;
    if (year < 0)
        return 1;
    // The date is normalised as the library would (31.02 is the 3rd of March).
    struct tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    // timegm works in UTC, so the zone in force has no effect.
    time_t const instant = timegm(&date);
    struct tm normal{};
    if (instant == time_t(-1) || !gmtime_r(&instant, &normal))
        return 1;

    int const length = monthLength(normal.tm_year + 1900, normal.tm_mon);
    int const mday = normal.tm_mday;
    *rule = tz_rule_t{};
    rule->kind = TZ_RULE_MONTH;
    rule->month = uint32_t(normal.tm_mon + 1);
    rule->weekday = uint32_t(normal.tm_wday);
    // The week is counted from the day: days 1 to 7 are week 1, the last seven days of the month
    // are week 5, and others are (day + 6) / 7. 15 March gives 3, and 31 March gives 5.
    rule->week = mday <= 7 ? 1 : mday > length - 7 ? 5 : uint32_t(mday + 6) / 7;
    return 0;
}

int convert_tz_date(tz_rule_t const* rule, int year, char* out, std::size_t out_size)
{
    if (!rule || rule->kind != TZ_RULE_MONTH)
        return 1;
    if (year == 0)
        year = get_current_year();
    if (year < 0)
        return 1;
    // A rule whose month or week fails the checks in get_nearest_date makes this return 1.
    int const day = get_nearest_date(year, int(rule->month) - 1, int(rule->week),
                                     int(rule->weekday));
    if (day < 0)
        return 1;
    if (out && out_size)
        std::snprintf(out, out_size, "%02u.%02u.%04u", unsigned(day), rule->month,
                      unsigned(year));
    return 0;
}

void get_tz_info(tz_system_info_t* out)
{
    tzset();
    if (!out)
        return;
    *out = tz_system_info_t{};
    // A null name is written as empty.
    std::snprintf(out->std_name, sizeof out->std_name, "%s", tzname[0] ? tzname[0] : "");
    std::snprintf(out->dst_name, sizeof out->dst_name, "%s", tzname[1] ? tzname[1] : "");
    // timezone is seconds west of UTC, so a positive value means behind. Its absolute value is the
    // offset.
    out->behind = timezone > 0 ? 1 : 0;
    out->offset = uint32_t(timezone < 0 ? -timezone : timezone);
    out->daylight = daylight ? 1 : 0;
}
