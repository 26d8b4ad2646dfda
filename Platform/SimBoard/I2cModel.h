#pragma once

// The i2c-dev nodes "/dev/i2c-0" and "/dev/i2c-1" and the devices on their
// buses: temperature sensor and fan (bus 0, 0x4C), SI5338 clock generator
// (bus 0, 0x71), composite video encoder (bus 0, 0x44, answering only while
// GPIO 32 powers it), analog audio codec (bus 1, 0x18) and the EEPROM chip
// (bus 1, 0x54 to 0x57, bound to the at24 driver).

#include "I2cTargets.h"

#include "simboard/SimBoard.h"
#include "simboard/SimDevice.h"

#include <linux/i2c.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace simboard {

class BoardCore;
class EepromModel;
class GpioModel;

class I2cModel : public SimDevice
{
public:
    static constexpr unsigned kBusCount = 2;

    I2cModel(BoardCore& core, EepromModel& eeprom, GpioModel& gpio);

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // The functions below expect the board lock held.

    // Runs the messages of one combined transfer; the number of messages, or
    // a negative errno (the messages before the failing one took effect).
    int transfer(unsigned bus, i2c_msg* messages, unsigned count);
    unsigned long functionality(unsigned bus) const;
    // Addresses claimed by a kernel driver refuse I2C_SLAVE (not the forced form).
    bool claimedByDriver(unsigned bus, unsigned address) const;

    std::optional<uint8_t> peek(I2cAddress device, unsigned reg) const;
    void poke(I2cAddress device, unsigned reg, uint8_t value);
    void setNack(I2cAddress device, bool nack);
    void setNoStart(unsigned bus, bool supported);
    std::vector<I2cTransferRecord> log() const;
    void clearLog() { m_log.clear(); }

private:
    struct Bus {
        std::map<unsigned, std::shared_ptr<I2cTarget>> targets;
        std::set<unsigned> nacking;
        std::set<unsigned> driverBound;
        bool noStart = false;
    };

    static int validate(const Bus& bus, const i2c_msg* messages, unsigned count);
    I2cTarget* answering(Bus& bus, unsigned address);
    int run(Bus& bus, i2c_msg* messages, unsigned count, I2cTransferRecord& record);
    void keep(I2cTransferRecord record);

    BoardCore& m_core;
    Bus m_buses[kBusCount];
    std::shared_ptr<RegisterFileTarget> m_encoder;
    std::deque<I2cTransferRecord> m_log;
};

}  // namespace simboard
