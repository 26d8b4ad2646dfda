#pragma once

// The FPGA's register space: plain storage with blocks that claim address
// ranges and give them behaviour (bits that follow other bits, commands
// started by a write). A soft reset brings each register back to its default
// (0 unless a block gave one) and then re-applies the test's presets. Every
// write is logged, with the driver's other requests, in one ordered log.
//
// Not locked itself: the FPGA model calls it with its mutex held. Blocks must
// not raise interrupt lines from inside a call (the bus takes its own locks);
// they ask for them with raiseLater() and the model raises them once its
// mutex is released.

#include "simboard/SimFpga.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace simboard {

class RegisterFile;

class RegisterBlock
{
public:
    virtual ~RegisterBlock() = default;

    // A read of `address` inside the block's range; false leaves it to the
    // stored value.
    virtual bool read(RegisterFile& /*file*/, uint32_t /*address*/, uint32_t& /*value*/)
    {
        return false;
    }
    // After `value` was stored at `address`.
    virtual void written(RegisterFile& /*file*/, uint32_t /*address*/, uint32_t /*value*/) {}
    // After a soft reset restored the defaults and presets.
    virtual void reset(RegisterFile& /*file*/) {}
};

class RegisterFile
{
public:
    static constexpr size_t kLogLimit = 1u << 16;

    // The block answers [begin, end). Blocks are asked in the order added.
    void addBlock(uint32_t begin, uint32_t end, std::shared_ptr<RegisterBlock> block);
    void setDefault(uint32_t address, uint32_t value);

    // What the program's requests do.
    uint32_t read(uint32_t address);
    // A read by an observer: what the program would read, without side
    // effects.
    uint32_t peek(uint32_t address);
    bool peeking() const { return m_peeking; }
    void write(uint32_t address, uint32_t value);
    void softReset();

    // Storage without behaviour, for blocks and observers.
    uint32_t stored(uint32_t address) const;
    void store(uint32_t address, uint32_t value) { m_values[address] = value; }
    void setBits(uint32_t address, uint32_t bits, bool on);

    void preset(uint32_t address, uint32_t value);
    void clearPresets() { m_presets.clear(); }

    void raiseLater(unsigned line) { m_linesToRaise.push_back(line); }
    std::vector<unsigned> takeLinesToRaise();

    void logRequest(unsigned long request, const void* argument, size_t size);
    std::vector<FpgaLogEntry> log() const { return {m_log.begin(), m_log.end()}; }
    void clearLog() { m_log.clear(); }
    unsigned requestCount(unsigned long request) const;

private:
    struct Range {
        uint32_t begin;
        uint32_t end;
        std::shared_ptr<RegisterBlock> block;
    };

    RegisterBlock* blockOf(uint32_t address) const;
    void append(FpgaLogEntry entry);

    bool m_peeking = false;
    std::vector<Range> m_ranges;
    std::unordered_map<uint32_t, uint32_t> m_values;
    std::map<uint32_t, uint32_t> m_defaults;
    std::map<uint32_t, uint32_t> m_presets;
    std::vector<unsigned> m_linesToRaise;
    std::deque<FpgaLogEntry> m_log;
    std::map<unsigned long, unsigned> m_requestCounts;
};

}  // namespace simboard
