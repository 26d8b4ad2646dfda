/*
 * Implements the pointer protocol shared by both target kinds. A start for writing arms the next
 * byte to set the pointer, while a start for reading keeps the current pointer. Each data byte
 * after that moves the pointer by one. The pointer is a uint8_t, so it wraps from 255 to 0. For
 * example, writing 0x10, 0xAA, 0xBB stores 0xAA at 0x10 and 0xBB at 0x11 and leaves the pointer at
 * 0x12. Register-file targets keep their bytes locally and restore their defaults on reset. EEPROM
 * page targets map each pointer onto byte page * 256 + pointer of the shared EEPROM.
 */
#include "I2cTargets.h"

#include "EepromModel.h"

namespace simboard {

RegisterFileTarget::RegisterFileTarget(std::initializer_list<Register> defaults,
                                       std::initializer_list<uint8_t> readOnly,
                                       std::function<bool()> powered)
    : m_powered(std::move(powered))
{
    for (const Register& r : defaults)
        m_defaults[r.first] = r.second;
    for (uint8_t reg : readOnly)
        m_readOnly.set(reg);
    m_registers = m_defaults;
}

void RegisterFileTarget::start(bool read)
{
    m_pointerNext = !read;
}

void RegisterFileTarget::writeByte(uint8_t byte)
{
    if (m_pointerNext) {
        m_pointer = byte;
        m_pointerNext = false;
        return;
    }
    // A write to a read-only register is dropped but still advances the pointer.
    if (!m_readOnly.test(m_pointer))
        m_registers[m_pointer] = byte;
    ++m_pointer;
}

uint8_t RegisterFileTarget::readByte()
{
    return m_registers[m_pointer++];
}

void RegisterFileTarget::reset()
{
    // Also clears the pointer and any pending pointer byte, so the next access starts from
    // register 0.
    m_registers = m_defaults;
    m_pointer = 0;
    m_pointerNext = false;
}

void EepromPageTarget::start(bool read)
{
    m_pointerNext = !read;
}

void EepromPageTarget::writeByte(uint8_t byte)
{
    if (m_pointerNext) {
        m_pointer = byte;
        m_pointerNext = false;
        return;
    }
    m_eeprom.writeCell(m_page * 256 + m_pointer, byte);
    ++m_pointer;
}

uint8_t EepromPageTarget::readByte()
{
    return m_eeprom.byteAt(m_page * 256 + m_pointer++);
}

uint8_t EepromPageTarget::peek(unsigned reg) const
{
    return m_eeprom.byteAt(m_page * 256 + (reg & 0xFF));
}

void EepromPageTarget::poke(unsigned reg, uint8_t value)
{
    const uint8_t byte = value;
    // Direct pokes use the EEPROM's store call, while bus writes go through writeCell.
    m_eeprom.store(m_page * 256 + (reg & 0xFF), &byte, 1);
}

}  // namespace simboard
