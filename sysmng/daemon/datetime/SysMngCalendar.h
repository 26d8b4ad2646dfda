#pragma once

// The proleptic Gregorian calendar, free of any time zone: what the zone
// file writer and the daylight-saving dates count with.

#include <cstdint>

namespace sysmng_calendar {

bool isLeapYear(int64_t year);
// Days of the month (month_index 0 to 11) in that year; 0 out of range.
int monthLength(int64_t year, int month_index);
// Days since 1 January 1970 of a date (month 1 to 12).
int64_t daysFromCivil(int64_t year, int month, int day);
// 0 Sunday to 6 Saturday.
int weekday(int64_t year, int month, int day);

}  // namespace sysmng_calendar
