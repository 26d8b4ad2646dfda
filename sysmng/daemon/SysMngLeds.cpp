/*
 * Drives the front-panel LEDs by writing attributes in their sysfs LED class folders, with one
 * open, write and close per attribute. Steady states go to brightness, while blinking switches the
 * trigger to timer and then sets its delays. The power LED can also be switched through an
 * external tool.
 */
#include "SysMngLeds.h"

#include "SysMngProgramRunner.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Indexed by the SysMngLed values, so the order must stay decode, hd, power, error.
constexpr const char* kLedFolders[] = {
    "/sys/class/leds/lumo_dec:green:decode/",
    "/sys/class/leds/lumo_dec:green:hd/",
    "/sys/class/leds/lumo_dec:green:power/",
    "/sys/class/leds/lumo_dec:red:error/",
};

// One open, one write, one close, as sysfs takes a value.
bool writeAttribute(unsigned led, const char* attribute, std::string const& text)
{
    std::string const path = std::string(kLedFolders[led]) + attribute;
    int const fd = sp_open_fixed(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t const written = sp_write(fd, text.data(), text.size());
    sp_close(fd);
    // A write of zero bytes counts as a failure, the same as a negative one.
    return written > 0;
}

}  // namespace

int led_set_state(unsigned led, unsigned mode, unsigned period)
{
    if (led >= std::size(kLedFolders) || mode > SYSMNG_LED_BLINK)
        return 1;
    // Off and on write "0" or "1" to brightness.
    if (mode != SYSMNG_LED_BLINK)
        return writeAttribute(led, "brightness", std::to_string(mode)) ? 0 : 1;
    if (!writeAttribute(led, "trigger", "timer"))
        return 1;
    // A period of 0 keeps the delays the timer trigger already has.
    if (period == 0)
        return 0;
    // Both delays get the same value, so a period of 500 gives 500 ms on and 500 ms off.
    std::string const half = std::to_string(period);
    return writeAttribute(led, "delay_off", half) && writeAttribute(led, "delay_on", half) ? 0
                                                                                           : 1;
}

int power_led_control_by_pic(int on)
{
    return sysmng_run({"pic_tool", on ? "led_on" : "led_off"});
}

std::string led_attribute_path(unsigned led, const char* attribute)
{
    return led < std::size(kLedFolders) ? std::string(kLedFolders[led]) + attribute
                                        : std::string();
}
