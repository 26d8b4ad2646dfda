#pragma once

// The time library under the service's time layer: chronyd's configuration
// files, starting and stopping chronyd, the manual clock, the hardware
// clock and chronyd's tracking state. Results are 1 for success and 0 for
// failure, except `chrony_get_state`. Main thread only: it runs programs
// and blocks while it waits for chronyd.

#include <time.h>

#include <cstddef>
#include <cstdint>

// Fixed paths of the appliance, resolved under the root prefix.
inline constexpr const char* kNtpConfPath = "/mnt/conf/ntp.conf";
inline constexpr const char* kNtpSavePath = "/mnt/conf/ntp.save";
inline constexpr const char* kNtpRunConfPath = "/tmp/ntp.conf";
inline constexpr const char* kChronydPidPath = "/var/run/chronyd.pid";
inline constexpr const char* kChronydSocketPath = "/var/run/chrony/chronyd.sock";
inline constexpr const char* kChronyClientSocketPath = "/var/run/chrony/sysmng.sock";

enum time_source : uint32_t {
    TIME_SOURCE_MANUAL = 0,
    TIME_SOURCE_NTP = 1,
    TIME_SOURCE_NOT_SET = 2,
};

// What the library knows of the clock while the time service is up.
struct time_instance_t {
    uint32_t source = TIME_SOURCE_NOT_SET;
    char server[64] = "";
};

// chronyd's view of the clock (`chrony_get_state`).
enum chrony_state : int {
    CHRONY_SYNCHRONISED = 0,
    CHRONY_NOT_SYNCHRONISED = 1,
    CHRONY_NO_ANSWER = 2,
};

struct ntp_poll_t {
    uint32_t minpoll;
    uint32_t maxpoll;
};

// The poll exponents for a synchronisation period in seconds; the period
// kept is 2 to the power of maxpoll.
ntp_poll_t ntp_poll_for_period(int32_t period);

// Writes chronyd's configuration for a dotted IPv4 server to
// "/mnt/conf/ntp.save" (save) or "/mnt/conf/ntp.conf", replacing the file
// whole; the period becomes the one kept.
int save_ntp_config(time_instance_t* instance, int save, const char* server,
                    int32_t* period_in_out);
// Reads the server and period back; the server is "0.0.0.0" and the result
// 0 when the file is missing or names no dotted IPv4 server.
int read_ntp_config(time_instance_t* instance, int save, char* server_out,
                    std::size_t server_size, int32_t* period_out);
int delete_ntp_config(time_instance_t* instance, int save);

// Stops chronyd by its pid file; nothing running is not a failure.
void stop_chronyd();
// Stops chronyd and starts it again on a fresh copy of "/mnt/conf/ntp.conf"
// made in "/tmp".
int try_ntp_time();
// try_ntp_time, then the instance follows NTP with that server.
int use_ntp_time(time_instance_t* instance, const char* server);
// Stops chronyd and sets the system clock.
int use_manual_time(time_instance_t* instance, time_t time);
// Writes the system time to the real-time clock (UTC).
int update_hwclock();
// chronyd's tracking state; without an instance the answer counts as none.
int get_ntp_state(time_instance_t const* instance, int* state_out);
// Asks chronyd over its command socket: a `chrony_state`.
int chrony_get_state();
