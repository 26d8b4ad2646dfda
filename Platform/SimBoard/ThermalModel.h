#pragma once

// Thermal zone 0 (the SoC): its "temp" file in millidegrees and its "type".

#include "simboard/SimDevice.h"

#include <string>

namespace simboard {

class BoardCore;

class ThermalModel : public SimDevice
{
public:
    static constexpr const char* kFolder = "/sys/class/thermal/";

    explicit ThermalModel(BoardCore& core) : m_core(core) {}

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // Expect the board lock held.
    void setMillidegrees(int millidegrees);
    void setText(std::string text) { m_text = std::move(text); }

private:
    BoardCore& m_core;
    std::string m_text = "45000\n";
};

}  // namespace simboard
