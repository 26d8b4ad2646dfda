/*
 * Keeps the FPGA register space as a map of stored values with blocks that claim address ranges
 * and give them behaviour. A read asks the owning block first and falls back to the stored value;
 * a write is logged, stored, and only then handed to the owning block, so the block sees the new
 * value already in storage. Defaults and presets are kept apart from the live values, so a soft
 * reset can rebuild them and then let each block reset itself. Writes and requests share one
 * bounded log.
 */
#include "FpgaRegisters.h"

#include <utility>

namespace simboard {

void RegisterFile::addBlock(uint32_t begin, uint32_t end, std::shared_ptr<RegisterBlock> block)
{
    m_ranges.push_back(Range{begin, end, std::move(block)});
}

void RegisterFile::setDefault(uint32_t address, uint32_t value)
{
    m_defaults[address] = value;
    m_values[address] = value;
}

RegisterBlock* RegisterFile::blockOf(uint32_t address) const
{
    // The first matching range wins, so where ranges overlap the block added earlier answers; an
    // address in no range gets nullptr and plain storage.
    for (const Range& range : m_ranges) {
        if (address >= range.begin && address < range.end)
            return range.block.get();
    }
    return nullptr;
}

uint32_t RegisterFile::read(uint32_t address)
{
    uint32_t value = 0;
    RegisterBlock* block = blockOf(address);
    if (block && block->read(*this, address, value))
        return value;
    return stored(address);
}

uint32_t RegisterFile::peek(uint32_t address)
{
    // Blocks check peeking() during the read to skip their side effects; the flag is cleared again
    // once the read returns.
    m_peeking = true;
    const uint32_t value = read(address);
    m_peeking = false;
    return value;
}

void RegisterFile::write(uint32_t address, uint32_t value)
{
    FpgaLogEntry entry;
    entry.address = address;
    entry.value = value;
    append(std::move(entry));
    m_values[address] = value;
    if (RegisterBlock* block = blockOf(address))
        block->written(*this, address, value);
}

void RegisterFile::softReset()
{
    // Clearing first means any register with neither default nor preset reads 0 afterwards;
    // presets go after defaults so a preset at the same address wins.
    m_values.clear();
    for (const auto& entry : m_defaults)
        m_values[entry.first] = entry.second;
    for (const auto& entry : m_presets)
        m_values[entry.first] = entry.second;
    for (const Range& range : m_ranges)
        range.block->reset(*this);
}

uint32_t RegisterFile::stored(uint32_t address) const
{
    auto found = m_values.find(address);
    return found == m_values.end() ? 0 : found->second;
}

void RegisterFile::setBits(uint32_t address, uint32_t bits, bool on)
{
    // operator[] creates a missing register at 0 before the change; for example value 0x5 with
    // bits 0x4 off gives 0x1.
    uint32_t& value = m_values[address];
    value = on ? value | bits : value & ~bits;
}

void RegisterFile::preset(uint32_t address, uint32_t value)
{
    m_presets[address] = value;
    m_values[address] = value;
}

std::vector<unsigned> RegisterFile::takeLinesToRaise()
{
    std::vector<unsigned> lines;
    // The swap empties the member, so each requested line is handed out once.
    lines.swap(m_linesToRaise);
    return lines;
}

void RegisterFile::logRequest(unsigned long request, const void* argument, size_t size)
{
    ++m_requestCounts[request];
    FpgaLogEntry entry;
    entry.kind = FpgaLogEntry::Kind::Request;
    entry.request = request;
    // The count rises for every request; the argument bytes are copied only when there is a
    // pointer and a nonzero size.
    if (argument && size) {
        const auto* bytes = static_cast<const uint8_t*>(argument);
        entry.argument.assign(bytes, bytes + size);
    }
    append(std::move(entry));
}

unsigned RegisterFile::requestCount(unsigned long request) const
{
    auto found = m_requestCounts.find(request);
    return found == m_requestCounts.end() ? 0 : found->second;
}

void RegisterFile::append(FpgaLogEntry entry)
{
    // At kLogLimit entries (65536) the oldest entry goes, so the log keeps the newest.
    if (m_log.size() == kLogLimit)
        m_log.pop_front();
    m_log.push_back(std::move(entry));
}

}  // namespace simboard
