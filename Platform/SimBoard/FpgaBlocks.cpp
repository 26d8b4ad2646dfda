/*
 * Implements FPGA register blocks that compute reads or react to writes on a shared RegisterFile.
 * These cover the SDI ports' indirect register interface, two SPI masters to the cable drivers,
 * frame-buffer status, a frame-memory upload window, the decoder enables with the H.264 core's
 * microcode loading, and the DVB-ASI buffer. read() returns true when the block supplies the value
 * and false for addresses it does not handle. written() acts on a written value, often using other
 * registers stored earlier, and reset() clears the block's own state. Each block keeps its own
 * tables beside the register file.
 */
#include "FpgaBlocks.h"

#include <algorithm>

namespace simboard {

namespace {

// Indirect SDI register interface, offsets in a port's block.
constexpr uint32_t kSdiControl = 0x00;
constexpr uint32_t kSdiAddress = 0x04;
constexpr uint32_t kSdiWriteData = 0x08;
constexpr uint32_t kSdiReadData = 0x0C;
constexpr uint32_t kSdiConfiguration = 0x10;
constexpr uint32_t kSdiStatus = 0x14;
constexpr uint32_t kSdiAudio = 0x18;
constexpr uint32_t kSdiAudioPairs = 0x1C;
constexpr uint32_t kSdiFormat = 0x20;
constexpr uint32_t kSdiBusy = 0x10000;
constexpr uint32_t kSdiReady = 0x800000;
constexpr uint32_t kSdiReadStrobe = 0x200;
constexpr uint32_t kSdiWriteStrobe = 0x100;

// Module-1 SPI master: register, data, command, done.
constexpr uint32_t kSpi1Register = 0x1E004;
constexpr uint32_t kSpi1Data = 0x1E008;
constexpr uint32_t kSpi1Done = 0x1E010;
// Module-2 SPI master: command word, data and start, answer.
constexpr uint32_t kSpi2Command = 0x23000;
constexpr uint32_t kSpi2Data = 0x23004;
constexpr uint32_t kSpi2Answer = 0x23008;
constexpr uint32_t kSpi2Start = 0x10000;
constexpr uint32_t kSpi2Port0 = 0x20000;
constexpr uint32_t kSpi2Read = 0xA000;
constexpr uint32_t kSpi2Write = 0x2000;

constexpr uint32_t kFbControl = 0x00;
constexpr uint32_t kFbStatus = 0x1C;
constexpr uint32_t kFbLock = 0x28;

constexpr uint32_t kFmTarget = 0x9004;
constexpr uint32_t kFmLength = 0x9008;
constexpr uint32_t kFmDone = 0x9010;
constexpr uint32_t kFmStart = 0x1C8;

constexpr uint32_t kDecoderReady = 0x18;
constexpr uint32_t kDecoderEnable = 0x28;
constexpr uint32_t kH264Register = 0x20000;
constexpr uint32_t kH264Data = 0x20004;
constexpr uint32_t kH264Command = 0x20008;
constexpr uint32_t kH264ReadData = 0x2000C;
// H.264 core registers: hold control, microcode index, the two units' words.
constexpr uint32_t kCoreHold = 1;
constexpr uint32_t kCoreIndex = 2;
constexpr uint32_t kCoreUnit0 = 3;
constexpr uint32_t kCoreUnit1 = 4;

constexpr uint32_t kDvbSignal = 0x2D014;
constexpr uint32_t kDvbPush = 0x2E004;
constexpr uint32_t kDvbBuffered = 0x2E008;
constexpr uint32_t kDvbLost = 0x2E00C;

// Finds which of two 4 KiB blocks holds the address, and its offset inside. Example: blocks at
// 0x10000 and 0x11000 with address 0x11014 give port 1, offset 0x14; -1 means neither.
int portOf(const uint32_t (&blocks)[2], uint32_t address, uint32_t* offset)
{
    for (int port = 0; port < 2; ++port) {
        if (address >= blocks[port] && address < blocks[port] + 0x1000) {
            *offset = address - blocks[port];
            return port;
        }
    }
    return -1;
}

}  // namespace

// Out-of-class definitions of the static constexpr arrays, needed before C++17 because binding
// them to portOf's reference parameter odr-uses them.
constexpr uint32_t SdiPortBlock::kBlocks[2];
constexpr uint32_t FrameBufferBlock::kBlocks[2];

bool SdiPortBlock::read(RegisterFile& file, uint32_t address, uint32_t& value)
{
    uint32_t offset = 0;
    const int port = portOf(kBlocks, address, &offset);
    if (port < 0 || offset != kSdiStatus)
        return false;
    // After an indirect access, status reads busy for busyPolls reads; a peek shows busy without
    // using one up.
    if (m_busy[port] > 0) {
        if (!file.peeking())
            --m_busy[port];
        value = kSdiBusy;
        return true;
    }
    // Once idle, status shows ready unless bit 0 of the port's control register holds the port in
    // reset.
    const bool inReset = file.stored(kBlocks[port] + kSdiControl) & 1;
    value = inReset ? 0 : kSdiReady;
    return true;
}

void SdiPortBlock::written(RegisterFile& file, uint32_t address, uint32_t value)
{
    uint32_t offset = 0;
    const int port = portOf(kBlocks, address, &offset);
    // Only a write to the address register carrying the read or write strobe starts an access.
    if (port < 0 || offset != kSdiAddress || !(value & (kSdiReadStrobe | kSdiWriteStrobe)))
        return;
    // The register number sits in bits 10..19: value 0x1500 selects register 5 with the write
    // strobe.
    const unsigned reg = (value >> 10) & 0x3FF;
    const uint32_t block = kBlocks[port];
    // A write copies the write-data register into the port's table; a read places the table's word
    // in the read-data register.
    if (value & kSdiWriteStrobe)
        registers[port][reg] = file.stored(block + kSdiWriteData);
    else
        file.store(block + kSdiReadData, registers[port][reg]);
    m_busy[port] = busyPolls;
}

void SdiPortBlock::reset(RegisterFile& /*file*/) { m_busy = {{0, 0}}; }

SimSdiPortView SdiPortBlock::view(const RegisterFile& file, unsigned port) const
{
    SimSdiPortView view;
    // A port above 1 gets a default-constructed view.
    if (port > 1)
        return view;
    const uint32_t block = kBlocks[port];
    const uint32_t control = file.stored(block + kSdiControl);
    const uint32_t configuration = file.stored(block + kSdiConfiguration);
    const uint32_t audio = file.stored(block + kSdiAudio);
    // Example: control 0x4B gives reset 1, format set 1, rate class 1 and source 1.
    view.inReset = control & 1;
    view.formatSet = (control >> 1) & 1;
    view.rateClass = (control >> 3) & 7;
    view.source = (control >> 6) & 3;
    view.sourceOptions = configuration & 15;
    view.rateCode = (configuration >> 7) & 15;
    view.fractional = (configuration >> 12) & 1;
    view.formatWord = file.stored(block + kSdiFormat);
    view.audioEnabled = audio & 1;
    view.audioMode = (audio >> 8) & 3;
    view.compressedAudio = (audio >> 10) & 1;
    view.audioPairs = file.stored(block + kSdiAudioPairs);
    return view;
}

void CableDriverBlock::written(RegisterFile& file, uint32_t address, uint32_t value)
{
    // Module 1 completes in a single write. Bit 0 starts it, bit 4 picks port 0 (otherwise port
    // 1), the low data byte goes to the 7-bit register, and done is set at once.
    if (address == kModule1 && (value & 1)) {
        const unsigned port = (value & 0x10) ? 0 : 1;
        module1[port][file.stored(kSpi1Register) & 0x7F] = file.stored(kSpi1Data) & 0xFF;
        file.store(kSpi1Done, 1);
        return;
    }
    // Module 2 runs on a data write with the start bit. The command word holds the register in its
    // upper half and the read or write code in its lower half.
    if (address != kSpi2Data || !(value & kSpi2Start))
        return;
    const unsigned port = (value & kSpi2Port0) ? 0 : 1;
    const uint32_t command = file.stored(kSpi2Command);
    const unsigned reg = command >> 16;
    // The answer echoes the start bit. A read adds the stored 16-bit word, and a write stores the
    // data write's low 16 bits; any other code answers only the start bit.
    uint32_t answer = kSpi2Start;
    if ((command & 0xFFFF) == kSpi2Read)
        answer |= module2[port][reg] & 0xFFFF;
    else if ((command & 0xFFFF) == kSpi2Write)
        module2[port][reg] = value & 0xFFFF;
    file.store(kSpi2Answer, answer);
}

bool FrameBufferBlock::read(RegisterFile& file, uint32_t address, uint32_t& value)
{
    uint32_t offset = 0;
    const int port = portOf(kBlocks, address, &offset);
    if (port < 0)
        return false;
    if (offset == kFbStatus) {
        const uint32_t control = file.stored(kBlocks[port] + kFbControl);
        // Bits 16..17 of status mirror bits 0..1 of the port's control register: control 3 sets
        // 0x30000.
        value = (file.stored(address) & ~0x30000u) | (control & 3) << 16;
        return true;
    }
    if (offset == kFbLock) {
        // A stuck buffer adds bit 8 to the lock register.
        value = file.stored(address) | (stuck ? 0x100 : 0);
        return true;
    }
    // Other offsets go to the timing callback if one is set, otherwise they are not handled.
    return timing && timing(offset, value);
}

void FrameMemoryBlock::written(RegisterFile& file, uint32_t address, uint32_t value)
{
    // Only the start value written to the block's base opens an upload: it latches target and
    // length, clears done and zeroes an image of that length. A zero length opens nothing.
    if (address != kBase || value != kFmStart)
        return;
    m_target = file.stored(kFmTarget);
    m_length = file.stored(kFmLength);
    m_filled = 0;
    m_open = m_length > 0;
    file.setBits(kFmDone, 1, false);
    if (m_open)
        m_images[m_target].assign(m_length, 0);
}

// Reset abandons an open upload, but images already loaded stay readable.
void FrameMemoryBlock::reset(RegisterFile& /*file*/) { m_open = false; }

void FrameMemoryBlock::land(RegisterFile& file, const std::vector<uint8_t>& bytes)
{
    if (!m_open)
        return;
    std::vector<uint8_t>& image = m_images[m_target];
    // Bytes beyond the announced length are dropped, and done is set when the last byte lands.
    // Example: length 100 and two landings of 60 take 60, then 40.
    const size_t take = std::min<size_t>(bytes.size(), m_length - m_filled);
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(take), image.begin() + m_filled);
    m_filled += static_cast<uint32_t>(take);
    if (m_filled == m_length) {
        m_open = false;
        file.setBits(kFmDone, 1, true);
    }
}

std::vector<uint8_t> FrameMemoryBlock::read(uint32_t address, uint32_t length) const
{
    for (const auto& image : m_images) {
        const uint32_t start = image.first;
        // The whole range must lie inside one image; a range outside every image or straddling two
        // reads as zeros. The 64-bit sum keeps the bound check from wrapping.
        if (address >= start && address - start + uint64_t(length) <= image.second.size()) {
            auto from = image.second.begin() + (address - start);
            return {from, from + length};
        }
    }
    return std::vector<uint8_t>(length, 0);
}

DecoderControlBlock::DecoderControlBlock(bool needsMicrocode) : needsMicrocode(needsMicrocode)
{
    // A core that needs microcode starts held, with both hold bits set.
    if (needsMicrocode)
        h264Registers[kCoreHold] = 3;
}

void DecoderControlBlock::reset(RegisterFile& /*file*/)
{
    microcode[0].clear();
    microcode[1].clear();
    // Reset forgets the microcode and core registers and, where microcode is needed, holds the
    // core again.
    h264Registers.clear();
    if (needsMicrocode)
        h264Registers[kCoreHold] = 3;
}

bool DecoderControlBlock::h264Held() const
{
    auto hold = h264Registers.find(kCoreHold);
    // The core is held while either low bit of the hold register is set; with no hold register it
    // runs.
    return hold != h264Registers.end() && (hold->second & 3) != 0;
}

bool DecoderControlBlock::read(RegisterFile& file, uint32_t address, uint32_t& value)
{
    if (address != kDecoderReady)
        return false;
    const uint32_t enables = file.stored(kDecoderEnable);
    // Ready bit 0 copies enable bit 0, and ready bit 2 copies enable bit 4: enables 0x11 read as
    // 0x5.
    value = (enables & 1) | ((enables >> 4) & 1) << 2;
    return true;
}

void DecoderControlBlock::written(RegisterFile& file, uint32_t address, uint32_t value)
{
    if (address != kH264Command)
        return;
    const uint32_t reg = file.stored(kH264Register) & 0xFFFF;
    // Command 2 copies the selected core register into read data, command 1 writes it, and any
    // other command does nothing.
    if (value == 2) {
        file.store(kH264ReadData, h264Registers[reg]);
        return;
    }
    if (value != 1)
        return;
    const uint32_t data = file.stored(kH264Data);
    const bool release = reg == kCoreHold && (data & 3) == 0;
    // Clearing the hold bits is refused while either unit has no microcode.
    if (release && needsMicrocode && (microcode[0].empty() || microcode[1].empty()))
        return;  // nothing to run: the core stays held
    h264Registers[reg] = data;
    // A unit word is also stored in that unit's microcode at the current index, so a loader sets
    // the index and then writes the word.
    if (reg == kCoreUnit0 || reg == kCoreUnit1)
        microcode[reg - kCoreUnit0][h264Registers[kCoreIndex]] = data;
    // Writing hold value 3 drops all loaded microcode, so a reload starts empty.
    if (reg == kCoreHold && data == 3) {
        microcode[0].clear();
        microcode[1].clear();
    }
}

bool DvbAsiBlock::read(RegisterFile& file, uint32_t address, uint32_t& value)
{
    if (address == kDvbBuffered) {
        // Reports how many items wait in the buffer.
        value = static_cast<uint32_t>(buffered.size());
        return true;
    }
    if (address == kDvbSignal) {
        // Bit 0 reflects the signal flag; the other stored bits pass through.
        value = (file.stored(address) & ~1u) | (signal ? 1 : 0);
        return true;
    }
    if (address == kDvbLost) {
        // The low 16 bits carry the lost count, cut to 16 bits.
        value = (file.stored(address) & ~0xFFFFu) | (lost & 0xFFFF);
        return true;
    }
    return false;
}

void DvbAsiBlock::written(RegisterFile& /*file*/, uint32_t address, uint32_t value)
{
    if (address != kDvbPush)
        return;
    // A push moves up to the written count from the front of the buffer to pushed, in order; a
    // larger count moves everything.
    const size_t take = std::min<size_t>(value, buffered.size());
    pushed.insert(pushed.end(), buffered.begin(), buffered.begin() + static_cast<long>(take));
    buffered.erase(buffered.begin(), buffered.begin() + static_cast<long>(take));
}

}  // namespace simboard
