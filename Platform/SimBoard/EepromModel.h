#pragma once

// The board EEPROM: 1,024 bytes kept in memory or in a backing file shared by
// every simulator that names it, reached through the at24 driver's sysfs
// file and, over I2C, by the chip's four 256-byte pages.

#include "simboard/SimBoard.h"
#include "simboard/SimDevice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simboard {

class BoardCore;

class EepromModel : public SimDevice
{
public:
    static constexpr const char* kFolder = "/sys/bus/i2c/drivers/at24/";
    static constexpr unsigned kSize = 1024;

    EepromModel(BoardCore& core, const SimBoardConfig& config);
    ~EepromModel() override;

    EepromModel(const EepromModel&) = delete;
    EepromModel& operator=(const EepromModel&) = delete;

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // The functions below expect the board lock held.
    std::vector<uint8_t> contents() const;
    void store(unsigned offset, const uint8_t* bytes, size_t count);
    uint8_t byteAt(unsigned offset) const;
    // A write to the chip's cell: lost when the cell is stuck.
    void writeCell(unsigned offset, uint8_t value);
    void setFaults(EepromFaults faults) { m_faults = std::move(faults); }

    // The sysfs file's transfers, with the faults applied.
    ssize_t fileRead(off_t offset, void* buffer, size_t count) const;
    ssize_t fileWrite(off_t offset, const void* buffer, size_t count);

private:
    void attachBackingFile(const std::string& path, const std::vector<uint8_t>& initial);

    BoardCore& m_core;
    std::string m_sysfsPath;
    std::vector<uint8_t> m_memory;
    int m_backingFd = -1;
    EepromFaults m_faults;
};

// The EEPROM of a board fresh from the factory: network and identity records
// with valid CRCs, everything else erased.
std::vector<uint8_t> factoryEepromImage(const FactoryIdentity& identity);

}  // namespace simboard
