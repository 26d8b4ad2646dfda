// The service's time layer over the time library and the zone files.

#include "SysMngTimeControl.h"

#include "sysport/SysPort.h"

#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// This is the size of each text buffer in the client record; time_control_get_tz writes its date
// and zone outputs up to this size.
constexpr std::size_t kTextSize = 255;
constexpr uint32_t kHour = 3600;
// Accepted zone offsets in whole hours: GMT+14 is the furthest east and GMT-12 the furthest west.
constexpr unsigned kMostHoursAhead = 14;
constexpr unsigned kMostHoursBehind = 12;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// While the time part is closed, the library gets a null instance, and its functions that take one
// report failure.
time_instance_t* instanceOf(DaemonControl& control)
{
    return control.time.instance ? &*control.time.instance : nullptr;
}

void setText(char* out, std::size_t size, const char* text)
{
    if (out && size)
        std::snprintf(out, size, "%s", text);
}

bool localNow(struct tm& out)
{
    time_t const now = ::time(nullptr);
    // time returns -1 when the clock cannot be read. localtime_r applies the zone currently set in
    // "TZ".
    return now != time_t(-1) && localtime_r(&now, &out) != nullptr;
}

// Three fields of the local time now into the outputs that were given.
int putNow(uint32_t* first, uint32_t* second, uint32_t* third,
           std::array<int, 3> (*pick)(struct tm const&))
{
    // pick chooses the three fields and null outputs are skipped. The result follows this layer's
    // convention: 0 for success, 1 when the local time cannot be read.
    struct tm now{};
    if (!localNow(now))
        return 1;
    std::array<int, 3> const values = pick(now);
    uint32_t* const outs[] = {first, second, third};
    for (std::size_t i = 0; i < values.size(); ++i)
        if (outs[i])
            *outs[i] = uint32_t(values[i]);
    return 0;
}

// "GMT", or "GMT" with a sign and whole hours: east up to 14, west up to 12.
bool parseZone(const char* zone, char& sign, unsigned& hours)
{
    // Only the prefix is compared here; whatever follows "GMT" is judged by the checks below.
    if (!zone || std::strncmp(zone, "GMT", 3) != 0)
        return false;
    sign = '+';
    hours = 0;
    if (zone[3] == '\0')
        return true;
    sign = zone[3];
    const char* digits = zone + 4;
    // One or two digits must follow the sign: "GMT+5" and "GMT-11" pass, while "GMT+" and
    // "GMT+100" do not.
    if ((sign != '+' && sign != '-') || *digits == '\0' || std::strlen(digits) > 2)
        return false;
    for (const char* at = digits; *at; ++at) {
        if (*at < '0' || *at > '9')
            return false;
        hours = hours * 10 + unsigned(*at - '0');
    }
    // "GMT+14" passes but "GMT-13" does not. "GMT-0" passes with 0 hours.
    return hours <= (sign == '+' ? kMostHoursAhead : kMostHoursBehind);
}

void zoneName(char (&out)[32], char sign, unsigned hours)
{
    // Zero hours is always named plain "GMT", whatever the sign.
    if (hours == 0)
        std::snprintf(out, sizeof out, "GMT");
    else
        std::snprintf(out, sizeof out, "GMT%c%u", sign, hours);
}

void store(DaemonControl& control, uint32_t useNtp, const char* server, int32_t period)
{
    control.time.useNtp = useNtp;
    control.time.period = period;
    setText(control.time.server, sizeof control.time.server, server);
}

}  // namespace

int time_control_init(DaemonControl& control)
{
    SysMngTimeState& t = control.time;
    t.instance.emplace();
    time_instance_t* instance = &*t.instance;

    // The buffer is the size of the stored field, so the text read fits when store copies it back.
    char server[sizeof t.server];
    int32_t period = 0;
    if (read_ntp_config(instance, 0, server, sizeof server, &period) == 1)
        store(control, 1, server, period);
    else if (read_ntp_config(instance, 1, server, sizeof server, &period) == 1)
        store(control, 0, server, period);
    else
        store(control, 0, "0.0.0.0", 0);

    t.zone = tz_info_t{};
    // The zone comes from the system's zone file. If that file cannot be parsed, the description
    // is parsed from "GMT0" instead.
    if (parse_tz_file(sp_path(kSystemTimeZonePath).c_str(), &t.zone, 0) != 0)
        parse_tz_posix("GMT0", &t.zone, 0);
    // "TZ" is set from the result, so local times in this process follow the zone kept here.
    apply_timezone(control);
    return 0;
}

void time_control_close(DaemonControl& control)
{
    // Once the instance is reset, instanceOf returns null until init runs again.
    control.time.instance.reset();
    control.time.zone = tz_info_t{};
}

int time_control_get_uptime(uint32_t* seconds_out)
{
    std::unique_ptr<FILE, FileCloser> const file(std::fopen(sp_path(kUptimePath).c_str(), "r"));
    unsigned up = 0, upFraction = 0, idle = 0, idleFraction = 0;
    // The file holds two decimal numbers, seconds up and seconds idle. All four parts must parse,
    // and only the whole seconds up are reported.
    if (!file || std::fscanf(file.get(), "%u.%u %u.%u", &up, &upFraction, &idle,
                             &idleFraction) != 4)
        return 1;
    if (seconds_out)
        *seconds_out = up;
    return 0;
}

int time_control_get_date(uint32_t* year_out, uint32_t* month_out, uint32_t* day_out)
{
    return putNow(year_out, month_out, day_out, [](struct tm const& now) {
        return std::array<int, 3>{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday};
    });
}

int time_control_get_time(uint32_t* hour_out, uint32_t* minute_out, uint32_t* second_out)
{
    return putNow(hour_out, minute_out, second_out, [](struct tm const& now) {
        return std::array<int, 3>{now.tm_hour, now.tm_min, now.tm_sec};
    });
}

int time_control_set_time(DaemonControl& control, const char* date_text, const char* time_text)
{
    time_instance_t* instance = instanceOf(control);
    // The base is the local time now, so a date alone keeps the current time of day and a time
    // alone keeps today's date.
    struct tm when{};
    if (!instance || !localNow(when))
        return 1;
    int day = 0, month = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    bool const dateGiven =
        date_text && std::sscanf(date_text, "%d.%d.%d", &day, &month, &year) == 3;
    bool const timeGiven =
        time_text && std::sscanf(time_text, "%d:%d:%d", &hours, &minutes, &seconds) == 3;
    if (dateGiven) {
        when.tm_mday = day;
        when.tm_mon = month - 1;
        when.tm_year = year - 1900;
    }
    if (timeGiven) {
        when.tm_hour = hours;
        when.tm_min = minutes;
        when.tm_sec = seconds;
    }
    // With neither text usable, the clock is left alone but NTP is still given up: chronyd stops
    // and the instance counts as manual.
    if (!dateGiven && !timeGiven) {
        stop_chronyd();
        instance->source = TIME_SOURCE_MANUAL;
        return 0;
    }
    // -1 lets mktime decide whether daylight time applies to the new date. mktime also normalises
    // out-of-range fields, so day 32 becomes a day of the next month.
    when.tm_isdst = -1;
    time_t const instant = mktime(&when);
    if (instant == time_t(-1)) {
        // A time that mktime cannot represent still stops chronyd, but the clock stays as it was.
        stop_chronyd();
        return 1;
    }
    // use_manual_time returns 1 for success, which is turned into this layer's 0.
    return use_manual_time(instance, instant) ? 0 : 1;
}

int time_control_sync_rtc(DaemonControl& control)
{
    return instanceOf(control) && update_hwclock() ? 0 : 1;
}

int time_control_use_ntp(DaemonControl& control, const char* server, int32_t period)
{
    time_instance_t* instance = instanceOf(control);
    // The previous mode, server and period are copied before anything changes, so they can be
    // restored if chronyd does not start.
    uint32_t const usedNtp = control.time.useNtp;
    char usedServer[sizeof control.time.server];
    setText(usedServer, sizeof usedServer, control.time.server);
    int32_t usedPeriod = control.time.period;
    // The new settings go to the active file, and the save file is then removed, so the next start
    // reads NTP as on. save_ntp_config has already rounded the period to a power of two before it
    // is stored.
    if (!save_ntp_config(instance, 0, server, &period))
        return 1;
    delete_ntp_config(instance, 1);
    store(control, 1, server, period);
    if (use_ntp_time(instance, server))
        return 0;
    // chronyd did not come up: the clock goes on as it went, and the
    // configuration says so for the clients and the next start.
    if (usedNtp) {
        // If NTP was on before, the old active file is written back and chronyd is started on it
        // again. Its result is not checked.
        save_ntp_config(instance, 0, usedServer, &usedPeriod);
        try_ntp_time();
    } else {
        delete_ntp_config(instance, 0);
        if (std::strcmp(usedServer, "0.0.0.0") != 0)
            save_ntp_config(instance, 1, usedServer, &usedPeriod);
    }
    // The state the clients see ends as it was before the call, and the result is 1.
    store(control, usedNtp, usedServer, usedPeriod);
    return 1;
}

int time_control_save_ntp(DaemonControl& control, const char* server, int32_t period)
{
    time_instance_t* instance = instanceOf(control);
    // Settings kept for later go to the save file only. If NTP was on, its active file is removed,
    // so the next start comes up manual.
    if (!save_ntp_config(instance, 1, server, &period))
        return 1;
    if (control.time.useNtp)
        delete_ntp_config(instance, 0);
    store(control, 0, server, period);
    return 0;
}

int time_control_try_ntp(DaemonControl& control)
{
    return instanceOf(control) && try_ntp_time() ? 0 : 1;
}

int time_control_check_ntp(DaemonControl const& control, uint32_t* use_out, char* server_out,
                           std::size_t server_size, int32_t* period_out)
{
    if (use_out)
        *use_out = control.time.useNtp;
    setText(server_out, server_size, control.time.server);
    if (period_out)
        *period_out = control.time.period;
    return 0;
}

int time_control_check_updates(DaemonControl& control)
{
    // With NTP off, the clients see UNUSED and chronyd is not asked. Any answer other than the two
    // tracking states also maps to UNUSED.
    uint32_t state = NTP_STATE_UNUSED;
    if (control.time.useNtp) {
        int chrony = CHRONY_NO_ANSWER;
        get_ntp_state(instanceOf(control), &chrony);
        state = chrony == CHRONY_SYNCHRONISED       ? NTP_STATE_SYNCHRONISED
                : chrony == CHRONY_NOT_SYNCHRONISED ? NTP_STATE_NOT_SYNCHRONISED
                                                    : NTP_STATE_UNUSED;
    }
    // The counter moves only on a change, so polling each pass does not report the same state
    // again.
    if (state != control.time.ntpState) {
        control.time.ntpState = state;
        ++control.changes.datetimeParameters;
    }
    return 0;
}

int time_control_get_tz(DaemonControl const& control, char* zone_out, uint32_t* dst_out,
                        char* start_date_out, int32_t* start_hour_out, char* end_date_out,
                        int32_t* end_hour_out)
{
    tz_info_t const& zone = control.time.zone;
    // Offsets are shown in whole hours, so 19800 s becomes GMT+5 with the half hour dropped. A "-"
    // marks zones west of Greenwich.
    unsigned const hours = zone.std_offset / kHour;
    char text[32];
    if (zone.std_offset == 0)
        std::snprintf(text, sizeof text, "GMT");
    else
        std::snprintf(text, sizeof text, zone.std_behind ? "GMT-%u" : "GMT+%u", hours);
    setText(zone_out, kTextSize, text);

    bool const dst = zone.has_dst != 0;
    if (dst_out)
        *dst_out = dst ? 1 : 0;
    // The date texts are cleared first, so they stay empty when daylight time is off or
    // convert_tz_date fails.
    setText(start_date_out, kTextSize, "");
    setText(end_date_out, kTextSize, "");
    if (start_hour_out)
        *start_hour_out = dst ? int32_t(zone.start_rule.time / kHour) : 0;
    if (end_hour_out)
        *end_hour_out = dst ? int32_t(zone.end_rule.time / kHour) : 0;
    if (dst) {
        // Year 0 means the current year, so the same rule shows a different date each year.
        if (start_date_out)
            convert_tz_date(&zone.start_rule, 0, start_date_out, kTextSize);
        if (end_date_out)
            convert_tz_date(&zone.end_rule, 0, end_date_out, kTextSize);
    }
    return 0;
}

int time_control_set_tz(DaemonControl& control, const char* zone, uint32_t dst,
                        const char* start_date, int32_t start_hour, const char* end_date,
                        int32_t end_hour)
{
    char sign = '+';
    unsigned hours = 0;
    if (!parseZone(zone, sign, hours))
        return 1;
    tz_info_t& d = control.time.zone;
    // The stored description is cleared and rebuilt in place from the request.
    d = tz_info_t{};
    bool const behind = sign == '-' && hours != 0;
    zoneName(d.std_name, sign, hours);
    d.std_behind = behind ? 1 : 0;
    // The offset is in seconds from UTC and the direction is in std_behind: "GMT-5" gives 18000
    // with behind set.
    d.std_offset = hours * kHour;
    if (dst) {
        // Daylight time is one hour further east.
        unsigned const dstHours = behind ? hours - 1 : hours + 1;
        d.has_dst = 1;
        zoneName(d.dst_name, behind ? '-' : '+', dstHours);
        d.dst_behind = d.std_behind;
        d.dst_offset = dstHours * kHour;
        // Each date becomes a month rule (a weekday of a week of a month), so the day it names
        // follows the calendar in later years.
        if (generate_tz_date(&d.start_rule, start_date) != 0 ||
            generate_tz_date(&d.end_rule, end_date) != 0)
            return 1;
        // Hours become seconds after midnight; for example, 3 gives 10800.
        d.start_rule.time = uint32_t(start_hour) * kHour;
        d.end_rule.time = uint32_t(end_hour) * kHour;
    }
    // generate_tz_posix fills the posix field that apply_timezone puts into "TZ". The zone file is
    // then written for kTimeZoneFirstYear to kTimeZoneLastYear.
    if (generate_tz_posix(&d, nullptr, 0) != 0 ||
        generate_tz_file(sp_path(kTimeZoneFilePath).c_str(), &d, kTimeZoneFirstYear,
                         kTimeZoneLastYear) != 0)
        return 1;
    // "TZ" changes only after both the string and the file have been built.
    apply_timezone(control);
    return 0;
}

void apply_timezone(DaemonControl const& control)
{
    ::setenv("TZ", control.time.zone.posix, 1);
    // With a null output, get_tz_info only makes the library read the new "TZ" again.
    get_tz_info(nullptr);
}

void fill_datetime_params(DaemonControl const& control, datetime_params_t& record)
{
    // The record is packed: its numbers are read into locals, never through
    // pointers to its fields.
    record = datetime_params_t{};
    uint32_t dst = 0, useNtp = 0;
    int32_t startHour = 0, stopHour = 0, period = 0;
    // Character buffers of the record are passed directly; the numbers go through the locals.
    time_control_get_tz(control, record.timeZone, &dst, record.daylightSavingStartDate,
                        &startHour, record.daylightSavingStopDate, &stopHour);
    record.isDaylightSavingEnabled = uint8_t(dst);
    record.daylightSavingStartHour = startHour;
    record.daylightSavingStopHour = stopHour;
    time_control_check_ntp(control, &useNtp, record.ntpServerAddress,
                           sizeof record.ntpServerAddress, &period);
    record.useNtp = uint8_t(useNtp);
    record.ntpSyncPeriod = period;
    // If the local time cannot be read, the date and time stay empty from the reset above.
    struct tm now{};
    if (localNow(now)) {
        std::snprintf(record.date, sizeof record.date, "%02u.%02u.%04u", unsigned(now.tm_mday),
                      unsigned(now.tm_mon + 1), unsigned(now.tm_year + 1900));
        std::snprintf(record.time, sizeof record.time, "%02u:%02u:%02u", unsigned(now.tm_hour),
                      unsigned(now.tm_min), unsigned(now.tm_sec));
    }
}

int apply_datetime_params(DaemonControl& control, datetime_params_t const& record)
{
    // The zone is applied first, so the record's local date and time below are taken in the new
    // zone.
    if (time_control_set_tz(control, record.timeZone, record.isDaylightSavingEnabled,
                            record.daylightSavingStartDate, record.daylightSavingStartHour,
                            record.daylightSavingStopDate, record.daylightSavingStopHour) != 0)
        return 1;
    // With NTP on, the record's date and time are not used.
    if (record.useNtp)
        return time_control_use_ntp(control, record.ntpServerAddress, record.ntpSyncPeriod);
    // In manual mode the clock is set, then written to the hardware clock, and then the NTP
    // settings are kept in the save file. A failure stops the sequence at its step.
    if (time_control_set_time(control, record.date, record.time) != 0 ||
        time_control_sync_rtc(control) != 0)
        return 1;
    return time_control_save_ntp(control, record.ntpServerAddress, record.ntpSyncPeriod);
}
