/*
 * Serves LED attribute files through AttributeFile, with show and store closures that point
 * straight at the LED's entry in the map. Each store rewrites the entry under the board mutex, and
 * status derives the observable mode from brightness, trigger and delays. Changing the trigger or
 * switching the LED off resets the entry to its defaults, so settings never carry over from one
 * trigger to the next.
 */
#include "LedModel.h"

#include "AttributeFile.h"
#include "BoardCore.h"

#include <algorithm>
#include <cerrno>

namespace simboard {

namespace {

constexpr unsigned kMaxBrightness = 1;  // GPIO-driven LEDs
constexpr unsigned kDefaultBlinkMs = 500;
constexpr const char* kTriggers[] = {"none", "timer", "heartbeat", "default-on"};

}  // namespace

LedModel::LedModel(BoardCore& core) : m_core(core)
{
    for (const char* name : {kLedDecode, kLedHd, kLedPower, kLedError})
        m_leds.emplace(name, Led{});
}

std::shared_ptr<SimFile> LedModel::open(const std::string& path, int flags, int& error)
{
    // Preset so that each early return reports ENOENT.
    error = ENOENT;
    // The path is taken to start with the folder. The remainder splits at its first slash, so
    // "power/brightness" names LED "power" and attribute "brightness".
    const std::string_view rest = std::string_view(path).substr(std::string_view(kFolder).size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_core.mutex());
    auto led = m_leds.find(rest.substr(0, slash));
    if (led == m_leds.end())
        return nullptr;
    return openAttribute(led->second, rest.substr(slash + 1), flags, error);
}

std::shared_ptr<SimFile> LedModel::openAttribute(Led& led, std::string_view attribute, int flags,
                                                 int& error)
{
    Led* const l = &led;
    AttributeFile::Show show;
    AttributeFile::Store store;
    if (attribute == "brightness") {
        show = [l] { return std::to_string(l->brightness) + "\n"; };
        store = [l](std::string_view text) { return storeBrightness(*l, text); };
    } else if (attribute == "max_brightness") {
        // max_brightness has no store, so the file can only be read.
        show = [] { return std::to_string(kMaxBrightness) + "\n"; };
    } else if (attribute == "trigger") {
        show = [l] { return showTrigger(*l); };
        store = [l](std::string_view text) { return storeTrigger(*l, text); };
    } else if ((attribute == "delay_on" || attribute == "delay_off") && led.trigger == "timer") {
        // The timer trigger makes these files; they go with it.
        unsigned Led::*delay = attribute == "delay_on" ? &Led::delayOn : &Led::delayOff;
        // A delay file stays open after the trigger changes. Afterwards it reads empty and its
        // writes fail with ENODEV.
        show = [l, delay] {
            return l->trigger == "timer" ? std::to_string(l->*delay) + "\n" : std::string();
        };
        store = [l, delay](std::string_view text) {
            return l->trigger == "timer" ? storeDelay(*l, delay, text) : -ENODEV;
        };
    } else {
        error = ENOENT;
        return nullptr;
    }
    // The map's nodes stay where they are, so the files may point at them.
    return AttributeFile::open(flags, error, m_core.keepAlive(), m_core.mutex(), std::move(show),
                               std::move(store));
}

std::string LedModel::showTrigger(const Led& led)
{
    std::string text;
    for (const char* trigger : kTriggers) {
        if (!text.empty())
            text += ' ';
        // The active trigger is bracketed, e.g. "none [timer] heartbeat default-on\n".
        text += led.trigger == trigger ? "[" + std::string(trigger) + "]" : trigger;
    }
    return text + "\n";
}

int LedModel::storeBrightness(Led& led, std::string_view text)
{
    const std::optional<long> value = parseInteger(text);
    // Unparseable or negative values fail with EINVAL.
    if (!value || *value < 0)
        return -EINVAL;
    if (*value == 0) {
        // Switching off also ends any trigger, blinking included.
        led = Led{};
        return 0;
    }
    // Any positive value is clamped to the maximum, so 255 stores 1. The trigger is kept.
    led.brightness = std::min<unsigned long>(*value, kMaxBrightness);
    return 0;
}

int LedModel::storeTrigger(Led& led, std::string_view text)
{
    for (const char* trigger : kTriggers) {
        // The text must equal a trigger name exactly, otherwise the result is EINVAL.
        if (text != trigger)
            continue;
        // Re-selecting the current trigger changes nothing, so timer delays survive.
        if (led.trigger == trigger)
            return 0;
        led = Led{};
        led.trigger = trigger;
        if (led.trigger == "timer") {
            led.delayOn = kDefaultBlinkMs;
            led.delayOff = kDefaultBlinkMs;
        }
        // Every trigger except "none" lights the LED, and selecting "none" leaves it off.
        if (led.trigger != "none")
            led.brightness = kMaxBrightness;
        return 0;
    }
    return -EINVAL;
}

int LedModel::storeDelay(Led& led, unsigned Led::*delay, std::string_view text)
{
    const std::optional<long> value = parseInteger(text);
    // Accepts values from 0 up to the largest unsigned.
    if (!value || *value < 0 || *value > long(~0u))
        return -EINVAL;
    led.*delay = unsigned(*value);
    // Both delays cannot be zero at once. Setting the second one to 0 restores both to 500 ms,
    // while a single zero is kept and read by status.
    if (led.delayOn == 0 && led.delayOff == 0) {
        led.delayOn = kDefaultBlinkMs;
        led.delayOff = kDefaultBlinkMs;
    }
    return 0;
}

LedStatus LedModel::status(const std::string& name) const
{
    LedStatus status;
    auto found = m_leds.find(name);
    if (found == m_leds.end())
        return status;
    const Led& led = found->second;
    status.brightness = led.brightness;
    status.trigger = led.trigger;
    status.delayOnMs = led.delayOn;
    status.delayOffMs = led.delayOff;
    // For example, delay_on 0 with delay_off 300 reports Off.
    if (led.trigger == "timer") {
        // A zero half-period holds the LED in the other state.
        status.mode = led.delayOn == 0    ? LedMode::Off
                      : led.delayOff == 0 ? LedMode::On
                                          : LedMode::Blinking;
    } else if (led.trigger == "heartbeat") {
        status.mode = LedMode::Blinking;
    } else {
        // The "none" and "default-on" triggers are decided by brightness alone.
        status.mode = led.brightness > 0 ? LedMode::On : LedMode::Off;
    }
    return status;
}

}  // namespace simboard
