#pragma once

// The service's time layer: start-up and close of the time part, the clock
// set by hand, NTP through chronyd, the NTP state polled each pass, the
// zone and daylight-saving settings, and the date/time record filled and
// applied. Results are 0 for success and 1 for failure. Main thread only:
// the zone is put into "TZ", which setenv and tzset do not guard against
// other threads.

#include "DaemonControl.h"
#include "sysmng/SysMngSystemRecords.h"

#include <cstddef>
#include <cstdint>

// The zone file the service writes, and the one the system reads at start.
inline constexpr const char* kTimeZoneFilePath = "/mnt/conf/localtime";
inline constexpr const char* kSystemTimeZonePath = "/etc/localtime";
inline constexpr const char* kUptimePath = "/proc/uptime";
inline constexpr int kTimeZoneFirstYear = 2015;
inline constexpr int kTimeZoneLastYear = 2035;

int time_control_init(DaemonControl& control);
void time_control_close(DaemonControl& control);

int time_control_get_uptime(uint32_t* seconds_out);
int time_control_get_date(uint32_t* year_out, uint32_t* month_out, uint32_t* day_out);
int time_control_get_time(uint32_t* hour_out, uint32_t* minute_out, uint32_t* second_out);
// "d.m.y" and "h:m:s" in local time; a text that is not three numbers
// leaves that half of the clock as it is. chronyd is stopped either way.
int time_control_set_time(DaemonControl& control, const char* date_text, const char* time_text);
int time_control_sync_rtc(DaemonControl& control);

int time_control_use_ntp(DaemonControl& control, const char* server, int32_t period);
int time_control_save_ntp(DaemonControl& control, const char* server, int32_t period);
int time_control_try_ntp(DaemonControl& control);
int time_control_check_ntp(DaemonControl const& control, uint32_t* use_out, char* server_out,
                           std::size_t server_size, int32_t* period_out);
// Refreshes the NTP state shown to the clients; a change counts as a change
// of the date/time settings.
int time_control_check_updates(DaemonControl& control);

// Dates are written into 255-byte buffers, as the record holds them.
int time_control_get_tz(DaemonControl const& control, char* zone_out, uint32_t* dst_out,
                        char* start_date_out, int32_t* start_hour_out, char* end_date_out,
                        int32_t* end_hour_out);
int time_control_set_tz(DaemonControl& control, const char* zone, uint32_t dst,
                        const char* start_date, int32_t start_hour, const char* end_date,
                        int32_t end_hour);
void apply_timezone(DaemonControl const& control);

void fill_datetime_params(DaemonControl const& control, datetime_params_t& record);
// A record that passed its check: zone first, then NTP, or the clock by
// hand with the hardware clock and the NTP settings kept for later.
int apply_datetime_params(DaemonControl& control, datetime_params_t const& record);

// The time part as the factory reset closes and starts it again.
class SysMngTimePart : public SysMngRestartable
{
public:
    explicit SysMngTimePart(DaemonControl& control) : m_control(control) {}
    void close() override { time_control_close(m_control); }
    int init() override { return time_control_init(m_control); }

private:
    DaemonControl& m_control;
};
