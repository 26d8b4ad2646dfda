#pragma once

// The register blocks of the simulated FPGA. Each claims a range of the
// register space (FpgaRegisters.h) and is called with the model's mutex held.

#include "FpgaRegisters.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace simboard {

// The two SDI output ports (port 1 at 0xC000, port 0 at 0xD000): the indirect
// register interface with its busy bits, and the ready bit 23 of + 0x14,
// which is set while the port's reset (bit 0 of + 0x00) is released.
class SdiPortBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kBlocks[2] = {0xD000, 0xC000};

    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override;
    void written(RegisterFile& file, uint32_t address, uint32_t value) override;
    void reset(RegisterFile& file) override;
    SimSdiPortView view(const RegisterFile& file, unsigned port) const;

    std::array<std::map<unsigned, uint32_t>, 2> registers;  // the indirect space
    unsigned busyPolls = 2;

private:
    std::array<unsigned, 2> m_busy{{0, 0}};
};

// The cable drivers' SPI masters: module 1 at 0x1E000 (byte registers per
// port), module 2 at 0x23000 (the 16-bit registers of a device per port,
// which keeps them over FPGA resets).
class CableDriverBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kModule1 = 0x1E000;
    static constexpr uint32_t kModule2 = 0x23000;

    void written(RegisterFile& file, uint32_t address, uint32_t value) override;

    std::array<std::map<unsigned, uint32_t>, 2> module1;
    std::array<std::map<unsigned, uint32_t>, 2> module2;
};

// The frame buffers (port 1 at 0x10000, port 0 at 0x19000): status bits 16
// and 17 of + 0x1C follow the run and freeze bits 0 and 1 of the control
// register; bit 8 of + 0x28 is held by the stuck hook.
class FrameBufferBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kBlocks[2] = {0x19000, 0x10000};

    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override;

    bool stuck = false;
    // Registers whose value comes from the pictures passing through (both
    // ports show the same stream): the offset in the block; false leaves
    // the register to the file.
    std::function<bool(uint32_t offset, uint32_t& value)> timing;
};

// The frame-memory transfer block at 0x9000: a start (0x9000 = 0x1C8) opens a
// window at address 0x9004 of length 0x9008, which the next kind-9 transfers
// fill; bit 0 of 0x9010 is set once the window is full.
class FrameMemoryBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kBase = 0x9000;

    void written(RegisterFile& file, uint32_t address, uint32_t value) override;
    void reset(RegisterFile& file) override;
    // A kind-9 transfer landed.
    void land(RegisterFile& file, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;

private:
    std::map<uint32_t, std::vector<uint8_t>> m_images;  // by target address
    uint32_t m_target = 0;
    uint32_t m_length = 0;
    uint32_t m_filled = 0;
    bool m_open = false;
};

// Decoder enables and readiness (0x18 follows 0x28: bit 0 HEVC, bit 2 from
// the H.264 enable bit 4) and the H.264 core's register window at 0x20000,
// which captures the microcode and acknowledges hold and release. A core
// that needs microcode comes out of reset held and stays held until both
// units have some.
class DecoderControlBlock : public RegisterBlock
{
public:
    explicit DecoderControlBlock(bool needsMicrocode);

    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override;
    void written(RegisterFile& file, uint32_t address, uint32_t value) override;
    void reset(RegisterFile& file) override;
    bool h264Held() const;

    const bool needsMicrocode;

    std::map<uint32_t, uint32_t> h264Registers;
    std::array<std::map<uint32_t, uint32_t>, 2> microcode;
};

// The DVB-ASI input: fed bytes wait in the block (0x2E008 counts them) until
// a push (0x2E004) hands them to the next kind-3 transfer.
class DvbAsiBlock : public RegisterBlock
{
public:
    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override;
    void written(RegisterFile& file, uint32_t address, uint32_t value) override;

    std::deque<uint8_t> buffered;
    std::vector<uint8_t> pushed;  // taken by the model for the DMA feed
    uint32_t lost = 0;
    bool signal = false;  // bit 0 of 0x2D014
};

}  // namespace simboard
