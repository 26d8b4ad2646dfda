/*
 * Builds one simulated board's device models and the table that maps opened paths to them. The
 * constructor fills the table. addDevice replaces the device of an existing path or appends a new
 * route, and route picks the device for a path; both hold the board lock. A route ending in '/'
 * matches every path that begins with it, any other route only its exact path, and the longest
 * match wins.
 */
#include "BoardCore.h"

#include "VersionsFile.h"

#include <string>

namespace simboard {

// Members initialize in declaration order, so the GPIO and EEPROM models exist before the I2C
// model that takes references to them.
BoardCore::BoardCore(SimBoardConfig config)
    : m_config(std::move(config)),
      m_gpio(std::make_shared<GpioModel>(*this)),
      m_leds(std::make_shared<LedModel>(*this)),
      m_thermal(std::make_shared<ThermalModel>(*this)),
      m_eeprom(std::make_shared<EepromModel>(*this, m_config)),
      m_i2c(std::make_shared<I2cModel>(*this, *m_eeprom, *m_gpio)),
      m_netlink(31 - int(m_config.boardIndex)),
      m_fpga(std::make_shared<FpgaModel>(*this, m_config.fpgaRevision))
{
    m_routes = {
        {GpioModel::kFolder, m_gpio},
        {LedModel::kFolder, m_leds},
        {ThermalModel::kFolder, m_thermal},
        {EepromModel::kFolder, m_eeprom},
        {"/dev/i2c-0", m_i2c},
        {"/dev/i2c-1", m_i2c},
        {"/dev/yarolumo_dec-" + std::to_string(m_config.boardIndex), m_fpga},
    };
    if (!m_config.versions.empty())
        m_routes.emplace_back(VersionsFile::kPath,
                              std::make_shared<VersionsFile>(*this, m_config.versions));
}

void BoardCore::addDevice(const std::string& path, std::shared_ptr<SimDevice> device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& route : m_routes) {
        // A path already in the table gets the new device in place, so one path never has two
        // routes.
        if (route.first == path) {
            route.second = std::move(device);
            return;
        }
    }
    m_routes.emplace_back(path, std::move(device));
}

std::shared_ptr<SimDevice> BoardCore::route(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::pair<std::string, std::shared_ptr<SimDevice>>* best = nullptr;
    for (const auto& route : m_routes) {
        const std::string& prefix = route.first;
        const bool folder = !prefix.empty() && prefix.back() == '/';
        const bool matches = folder ? path.compare(0, prefix.size(), prefix) == 0
                                    : path == prefix;
        // Example: with routes "/a/" and "/a/b/", the path "/a/b/c" matches both and goes to the
        // longer one.
        if (matches && (!best || prefix.size() > best->first.size()))
            best = &route;
    }
    return best ? best->second : nullptr;
}

}  // namespace simboard
