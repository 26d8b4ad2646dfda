#pragma once

// The sysfs GPIO interface: /sys/class/gpio/export and unexport, and the
// value and direction files of each exported GPIO.

#include "simboard/SimDevice.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simboard {

class BoardCore;

class GpioModel : public SimDevice
{
public:
    static constexpr const char* kFolder = "/sys/class/gpio/";

    explicit GpioModel(BoardCore& core);

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // The functions below expect the board lock held.
    std::optional<int> level(unsigned number) const;
    std::string direction(unsigned number) const;
    void driveInput(unsigned number, int level);

    // Called, under the board lock, whenever a GPIO's level changes.
    using Listener = std::function<void(unsigned number, int level)>;
    void addListener(Listener listener);

private:
    struct Pin {
        std::string direction = "in";
        int level = 0;
    };

    std::shared_ptr<SimFile> openPinFile(std::string_view rest, int flags, int& error);
    int storeExport(std::string_view text);
    int storeUnexport(std::string_view text);
    int storeDirection(unsigned number, std::string_view text);
    int storeValue(unsigned number, std::string_view text);
    void setLevel(unsigned number, int level);

    BoardCore& m_core;
    std::map<unsigned, Pin> m_exported;
    std::vector<Listener> m_listeners;
};

}  // namespace simboard
