#pragma once

// The state of one simulated board, shared by the SimBoard that made it and
// by every file opened on it (an open file keeps the board alive).
//
// Locks: the board lock guards the device models and the route table; the
// netlink bus has its own, taken after the board lock when both are held.

#include "EepromModel.h"
#include "FpgaModel.h"
#include "GpioModel.h"
#include "I2cModel.h"
#include "LedModel.h"
#include "NetlinkBus.h"
#include "ThermalModel.h"

#include "simboard/SimBoard.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace simboard {

class BoardCore : public std::enable_shared_from_this<BoardCore>
{
public:
    explicit BoardCore(SimBoardConfig config);

    BoardCore(const BoardCore&) = delete;
    BoardCore& operator=(const BoardCore&) = delete;

    std::mutex& mutex() { return m_mutex; }
    std::shared_ptr<void> keepAlive() { return shared_from_this(); }
    const SimBoardConfig& config() const { return m_config; }

    GpioModel& gpio() { return *m_gpio; }
    LedModel& leds() { return *m_leds; }
    ThermalModel& thermal() { return *m_thermal; }
    EepromModel& eeprom() { return *m_eeprom; }
    I2cModel& i2c() { return *m_i2c; }
    NetlinkBus& netlink() { return m_netlink; }
    FpgaModel& fpga() { return *m_fpga; }

    // Takes the board lock.
    void addDevice(const std::string& path, std::shared_ptr<SimDevice> device);
    std::shared_ptr<SimDevice> route(const std::string& path);

private:
    const SimBoardConfig m_config;
    std::mutex m_mutex;
    std::shared_ptr<GpioModel> m_gpio;
    std::shared_ptr<LedModel> m_leds;
    std::shared_ptr<ThermalModel> m_thermal;
    std::shared_ptr<EepromModel> m_eeprom;
    std::shared_ptr<I2cModel> m_i2c;
    NetlinkBus m_netlink;
    std::shared_ptr<FpgaModel> m_fpga;  // after the bus it raises lines on
    std::vector<std::pair<std::string, std::shared_ptr<SimDevice>>> m_routes;
};

}  // namespace simboard
