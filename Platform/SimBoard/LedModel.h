#pragma once

// The LED class folders of the front-panel LEDs: brightness, max_brightness,
// trigger, and, while the "timer" trigger is active, delay_on and delay_off.

#include "simboard/SimBoard.h"
#include "simboard/SimDevice.h"

#include <map>
#include <string>
#include <string_view>

namespace simboard {

class BoardCore;

class LedModel : public SimDevice
{
public:
    static constexpr const char* kFolder = "/sys/class/leds/";

    explicit LedModel(BoardCore& core);

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // Expects the board lock held; an unknown LED reads as off.
    LedStatus status(const std::string& name) const;

private:
    struct Led {
        unsigned brightness = 0;
        std::string trigger = "none";
        unsigned delayOn = 0;
        unsigned delayOff = 0;
    };

    std::shared_ptr<SimFile> openAttribute(Led& led, std::string_view attribute, int flags,
                                           int& error);
    static std::string showTrigger(const Led& led);
    static int storeBrightness(Led& led, std::string_view text);
    static int storeTrigger(Led& led, std::string_view text);
    static int storeDelay(Led& led, unsigned Led::*delay, std::string_view text);

    BoardCore& m_core;
    std::map<std::string, Led, std::less<>> m_leds;
};

}  // namespace simboard
