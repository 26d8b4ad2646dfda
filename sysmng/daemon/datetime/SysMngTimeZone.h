#pragma once

// The appliance's time zone: a POSIX TZ string (the TZ variable's format),
// its parsed description, the binary zone file (TZif, version 2) whose
// footer carries that string, and the calendar of daylight-saving rules.
// Results are 0 for success and 1 for failure unless said otherwise. Plain
// functions without state: callable from any thread, except `get_tz_info`,
// which makes the system library read "TZ" again (main thread only).

#include <cstddef>
#include <cstdint>

enum tz_rule_kind : uint32_t {
    TZ_RULE_JULIAN = 0,    // "Jn": day 1 to 365, February 29 never counted
    TZ_RULE_DAY = 1,       // "n": zero-based day of the year, 0 to 365
    TZ_RULE_MONTH = 2,     // "Mm.w.d": weekday d of week w (5 the last) of month m
};

struct tz_rule_t {
    uint32_t kind;
    uint32_t month;    // 1 to 12 (month rules)
    uint32_t week;     // 1 to 5, 5 the last (month rules)
    uint32_t weekday;  // 0 Sunday to 6 Saturday (month rules)
    uint32_t day;      // day rules
    uint32_t time;     // local time of the change, seconds after midnight
};

struct tz_info_t {
    char posix[256];
    uint32_t has_dst;
    char std_name[32];
    uint32_t std_behind;  // 1 west of Greenwich
    uint32_t std_offset;  // distance from UTC in seconds
    char dst_name[32];
    uint32_t dst_behind;
    uint32_t dst_offset;
    tz_rule_t start_rule;  // daylight time begins
    tz_rule_t end_rule;    // daylight time ends
};

// The zone the library sees after reading "TZ" again.
struct tz_system_info_t {
    char std_name[32];
    char dst_name[32];
    uint32_t behind;
    uint32_t offset;
    uint32_t daylight;
};

// Accepts the POSIX TZ strings this service can describe and fills the
// description (when given) on success. verbose prints what was parsed.
int parse_tz_posix(const char* text, tz_info_t* description, int verbose);
// Builds the POSIX string of the description into its `posix` field and,
// when out is given, copies it there.
int generate_tz_posix(tz_info_t* description, char* out, std::size_t out_size);

// Reads a TZif file (version 1 or 2) and parses its footer; a failure may
// leave the description partly filled.
int parse_tz_file(const char* path, tz_info_t* description, int verbose);
// Writes a TZif version-2 file with two transitions a year, from the year
// before the first year to the last. The file is replaced as a whole: a
// failure at any point leaves the previous file as it was.
int generate_tz_file(const char* path, tz_info_t const* description, int first_year,
                     int last_year);

// A month rule from a date text "d.m.y" or "d.m" (the current year); the
// caller sets its time.
int generate_tz_date(tz_rule_t* rule, const char* date_text);
// The date of a month rule in a year (0 the current year) as "dd.mm.yyyy".
int convert_tz_date(tz_rule_t const* rule, int year, char* out, std::size_t out_size);
// The day of the month that a month rule names (month_index 0 to 11), or -1.
int get_nearest_date(int year, int month_index, int week, int weekday);
// The local year now, or -1.
int get_current_year();
// Makes the system library read "TZ" again; out, when given, gets what the
// library then sees.
void get_tz_info(tz_system_info_t* out);

// "Sun".."Sat" and "Jan".."Dec"; the empty text out of range.
const char* get_wday_name(int day);
const char* get_month_name(int month_index);
// The month's length in a common year; 0 out of range.
int get_max_day(int month_index);
