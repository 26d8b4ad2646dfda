#pragma once

// Devices on the simulated I2C buses, seen from the bus: a start condition
// addressed to them, then bytes written or read.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

namespace simboard {

class EepromModel;

class I2cTarget
{
public:
    virtual ~I2cTarget() = default;

    // Whether the device acknowledges its address (powered and working).
    virtual bool answers() const { return true; }
    // A start (or repeated start) addressed to the device.
    virtual void start(bool read) = 0;
    virtual void writeByte(uint8_t byte) = 0;
    virtual uint8_t readByte() = 0;

    // Direct access for the observation functions.
    virtual uint8_t peek(unsigned reg) const = 0;
    virtual void poke(unsigned reg, uint8_t value) = 0;
};

// The common register-file device: after a start for writing, the first byte
// sets the register pointer and the following ones are written from there;
// reads continue from the pointer. The pointer wraps after 255.
class RegisterFileTarget : public I2cTarget
{
public:
    using Register = std::pair<uint8_t, uint8_t>;

    // `readOnly` registers ignore the bus's writes (measurements, revision);
    // `powered`, when given, decides whether the device answers at all.
    RegisterFileTarget(std::initializer_list<Register> defaults,
                       std::initializer_list<uint8_t> readOnly,
                       std::function<bool()> powered = nullptr);

    bool answers() const override { return !m_powered || m_powered(); }
    void start(bool read) override;
    void writeByte(uint8_t byte) override;
    uint8_t readByte() override;
    uint8_t peek(unsigned reg) const override { return m_registers[reg & 0xFF]; }
    void poke(unsigned reg, uint8_t value) override { m_registers[reg & 0xFF] = value; }

    // Back to the power-up content.
    void reset();

private:
    std::array<uint8_t, 256> m_defaults{};
    std::array<uint8_t, 256> m_registers{};
    std::bitset<256> m_readOnly;
    std::function<bool()> m_powered;
    uint8_t m_pointer = 0;
    bool m_pointerNext = false;
};

// One 256-byte page of the EEPROM chip (it answers on four addresses).
class EepromPageTarget : public I2cTarget
{
public:
    EepromPageTarget(EepromModel& eeprom, unsigned page) : m_eeprom(eeprom), m_page(page) {}

    void start(bool read) override;
    void writeByte(uint8_t byte) override;
    uint8_t readByte() override;
    uint8_t peek(unsigned reg) const override;
    void poke(unsigned reg, uint8_t value) override;

private:
    EepromModel& m_eeprom;
    unsigned m_page;
    uint8_t m_pointer = 0;
    bool m_pointerNext = false;
};

}  // namespace simboard
