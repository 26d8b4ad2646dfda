#pragma once

// The front panel's reset key, read from its input event device without
// waiting. A press is timed from the key's value 0 to its next other value
// on the monotonic clock, so a step of the wall clock while the key is held
// changes nothing.

#include <time.h>

enum SysMngKeyResult {
    SYSMNG_KEY_NONE = 0,
    SYSMNG_KEY_SHORT_PRESS = 1,  // reboot
    SYSMNG_KEY_LONG_PRESS = 2,   // 5 s or more: factory reset
    SYSMNG_KEY_FAILED = 3,
};

// 0 when the key device is there and is the board's key device, else 1.
int buttons_control_init();
// Reads what the device has queued: 0 with a result of none, short or long
// press, or 1 with the result "failed".
int buttons_control_check_reset(int* result);
void buttons_control_close();

// The clock presses are timed on (CLOCK_MONOTONIC unless a test gives its
// own); it must be the clock the device stamps its events with.
using SysMngKeyClock = timespec (*)();
void buttons_control_set_clock(SysMngKeyClock clock);
