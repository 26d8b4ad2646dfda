#pragma once

// The output-side blocks of the simulated FPGA that tests look into: the two
// scalers, the three colour converters and the SDI ports' ancillary
// inserters. Each keeps what only its load sequences show (coefficient
// tables, matrices) and decodes its registers into a view.

#include "FpgaRegisters.h"

#include <array>
#include <cstdint>

namespace simboard {

// The SDI frame generators are plain storage; this decodes them.
SimFrameGeneratorView frameGeneratorView(const RegisterFile& file, unsigned port);

class ScalerBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kBlocks[2] = {0x18000, 0x17000};  // by port

    void written(RegisterFile& file, uint32_t address, uint32_t value) override;
    void reset(RegisterFile& file) override;
    SimScalerView view(const RegisterFile& file, unsigned port) const;

private:
    struct Tables {
        int setA[4][13] = {};
        int setB[4][13] = {};
        int vertical[4][13] = {};
    };
    std::array<Tables, 2> m_tables;
};

class ColorConverterBlock : public RegisterBlock
{
public:
    static constexpr uint32_t kBlocks[3] = {0x1B000, 0x1C000, 0x1D000};

    void written(RegisterFile& file, uint32_t address, uint32_t value) override;
    void reset(RegisterFile& file) override;
    // A default view for an address that is no converter.
    SimColorConverterView view(const RegisterFile& file, uint32_t base) const;

private:
    struct State {
        int matrix[3][3] = {};
        unsigned flushes = 0;
    };
    std::array<State, 3> m_states;
};

// The time-code, caption, inserter and AFD blocks of both ports; bit 0 of a
// caption block's + 0x14 reports the inserter running.
class AncInserterBlock : public RegisterBlock
{
public:
    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override;
    SimAncInserterView view(const RegisterFile& file, unsigned port) const;
};

}  // namespace simboard
