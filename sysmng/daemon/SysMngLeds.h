#pragma once

// The front panel's LEDs, driven through their LED class folders.

#include <string>

enum SysMngLed {
    SYSMNG_LED_DECODE = 0,
    SYSMNG_LED_HD = 1,
    SYSMNG_LED_POWER = 2,
    SYSMNG_LED_ERROR = 3,
};

enum SysMngLedMode {
    SYSMNG_LED_OFF = 0,
    SYSMNG_LED_ON = 1,
    SYSMNG_LED_BLINK = 2,
};

// 0 on success; 1 for an unknown LED or mode, a file that cannot be opened
// or a write that writes nothing. The period (milliseconds) is for blinking.
int led_set_state(unsigned led, unsigned mode, unsigned period);
// "pic_tool led_on" or "pic_tool led_off"; 0 when it exits with 0.
int power_led_control_by_pic(int on);

// The fixed path of one LED's attribute (before the root prefix), or empty
// for an unknown LED.
std::string led_attribute_path(unsigned led, const char* attribute);
