#pragma once

// The HDMI transmitter of the simulated FPGA (registers at 0x1A000): the
// status bits its set-up polls (PLL locks, register-port and
// reconfiguration busy, hot-plug), the indirect port into the two PLL
// register spaces, and the DDC master with a sink behind it (EDID and SCDC).

#include "FpgaRegisters.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace simboard {

class HdmiBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kBase = 0x1A000;
    static constexpr uint32_t kEnd = 0x1B000;

    HdmiBlock() { setSink(HdmiSink::None); }

    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override;
    void written(RegisterFile& file, uint32_t address, uint32_t value) override;

    SimHdmiView view(const RegisterFile& file) const;

    // True when hot-plug changed.
    bool setSink(HdmiSink sink);
    bool iopllLocks = true;
    bool fpllLocks = true;

    std::array<std::map<unsigned, uint32_t>, 2> spaces;
    std::array<uint8_t, 256> scdc{};

private:
    void runDdc(RegisterFile& file, uint32_t command);
    bool hasScdc() const { return m_sink == HdmiSink::Hdmi20 || m_sink == HdmiSink::Hdmi20Apart; }

    HdmiSink m_sink = HdmiSink::None;
    std::vector<uint8_t> m_edid;
};

}  // namespace simboard
