#pragma once

// What the service keeps of its clock between passes (in its control
// block): the time library's instance while the time part is up, the NTP
// switch, server and period, the time zone and the NTP state the clients
// are shown.

#include "SysMngNtp.h"
#include "SysMngTimeZone.h"

#include <cstdint>
#include <optional>

enum sysmng_ntp_state : uint32_t {
    NTP_STATE_SYNCHRONISED = 0,
    NTP_STATE_UNUSED = 1,  // NTP off, or chronyd gave no useful answer
    NTP_STATE_NOT_SYNCHRONISED = 2,
};

struct SysMngTimeState {
    std::optional<time_instance_t> instance;
    uint32_t useNtp = 0;
    int32_t period = 0;
    char server[46] = "0.0.0.0";
    tz_info_t zone{};
    uint32_t ntpState = NTP_STATE_UNUSED;
};
