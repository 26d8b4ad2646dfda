/*
 * Models the transmitter's register behaviour on top of a RegisterFile: status reads are
 * recomputed from the stored control word, the PLL lock flags and whether a sink is attached.
 * Writes to the port command move words between the two register spaces and the port data
 * registers. Writes to the DDC command answer EDID and SCDC accesses from the current sink.
 * setSink rebuilds the EDID and resets the SCDC bytes, so it must run before any DDC access, which
 * the constructor ensures by calling it with no sink. view only decodes stored registers and
 * changes nothing.
 */
#include "HdmiBlock.h"

#include <algorithm>
#include <iterator>

namespace simboard {

namespace {

constexpr uint32_t kControl = 0x1A004;
constexpr uint32_t kStatus = 0x1A008;
constexpr uint32_t kAviVic = 0x1A010;
constexpr uint32_t kPortCommand = 0x1A02C;
constexpr uint32_t kPortWriteData = 0x1A030;
constexpr uint32_t kPortReadData = 0x1A034;
constexpr uint32_t kSdConfiguration = 0x1A038;
constexpr uint32_t kAudioN = 0x1A03C;
constexpr uint32_t kAudioCts = 0x1A040;
constexpr uint32_t kAudioConfiguration = 0x1A044;
constexpr uint32_t kDdcCommand = 0x1A04C;
constexpr uint32_t kDdcStatus = 0x1A050;

// Control: the main, IOPLL and FPLL resets and the transceiver reset.
constexpr uint32_t kMainReset = 1u << 0;
constexpr uint32_t kTransceiverReset = 1u << 9;
constexpr uint32_t kIopllReset = 1u << 10;
constexpr uint32_t kFpllReset = 1u << 11;
constexpr uint32_t kAnyReset = 0x1E01;
// Status.
constexpr uint32_t kIopllLocked = 1u << 0;
constexpr uint32_t kFpllLocked = 1u << 2;
constexpr uint32_t kHotPlug = 1u << 8;
// DDC: the go bits of a command, done and error.
constexpr uint32_t kDdcGo = 0x80000008;
constexpr uint32_t kDdcDone = 1u << 16;
constexpr uint32_t kDdcError = 1u << 12;
constexpr uint8_t kEdidDevice = 0xA1;
constexpr uint8_t kScdcRead = 0xA9;
constexpr uint8_t kScdcWrite = 0xA8;
constexpr uint8_t kScdcStatus = 0x40;

// Sums the first 127 bytes of a 128-byte block and stores in the last byte the value that brings
// the total to zero modulo 256. For example, a sum of 0x37 gives 0xC9, and a sum of 0 gives 0x100,
// which the cast turns into 0.
void setChecksum(std::vector<uint8_t>& edid, size_t block)
{
    uint8_t sum = 0;
    for (size_t at = block; at < block + 127; ++at)
        sum = static_cast<uint8_t>(sum + edid[at]);
    edid[block + 127] = static_cast<uint8_t>(0x100 - sum);
}

// A base block and one CEA extension whose data blocks describe the sink.
std::vector<uint8_t> edidOf(HdmiSink sink)
{
    // Both blocks start zeroed, so every byte not written below stays 0 before the checksums are
    // computed.
    std::vector<uint8_t> edid(256, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[126] = 1;  // one extension
    std::vector<uint8_t> blocks = {0x42, 16, 4};  // video: 1080p60, 720p60
    const bool withForum = sink == HdmiSink::Hdmi20 || sink == HdmiSink::Hdmi20Apart;
    if (sink == HdmiSink::Hdmi14 || withForum) {
        const uint8_t hdmi[] = {0x65, 0x03, 0x0C, 0x00, 0x10, 0x00};
        blocks.insert(blocks.end(), std::begin(hdmi), std::end(hdmi));
    }
    if (sink == HdmiSink::Hdmi20Apart) {
        const uint8_t speakers[] = {0x83, 0x01, 0x00, 0x00};
        blocks.insert(blocks.end(), std::begin(speakers), std::end(speakers));
    }
    if (withForum) {
        // HDMI Forum: 600 MHz (120 x 5), SCDC present, scrambling below 340.
        const uint8_t forum[] = {0x66, 0xD8, 0x5D, 0xC4, 0x01, 120, 0x88};
        blocks.insert(blocks.end(), std::begin(forum), std::end(forum));
    }
    edid[128] = 0x02;
    edid[129] = 0x03;
    // Data blocks start at 132 (128 + 4), so this is the offset just past them. With an Hdmi14
    // sink the blocks take 3 + 6 = 9 bytes, giving 13, and they end at 141.
    edid[130] = static_cast<uint8_t>(4 + blocks.size());
    std::copy(blocks.begin(), blocks.end(), edid.begin() + 132);
    // Checksums come last, after every other byte of both blocks is final.
    setChecksum(edid, 0);
    setChecksum(edid, 128);
    return edid;
}

}  // namespace

bool HdmiBlock::setSink(HdmiSink sink)
{
    // Hot-plug is taken as asserted whenever a sink other than None is attached.
    const bool plugged = m_sink != HdmiSink::None;
    m_sink = sink;
    m_edid = edidOf(sink);
    // SCDC content never outlives a sink change. Only SCDC-capable sinks get a nonzero version
    // byte.
    scdc.fill(0);
    if (hasScdc())
        scdc[1] = 1;  // sink version
    return plugged != (sink != HdmiSink::None);
}

bool HdmiBlock::read(RegisterFile& file, uint32_t address, uint32_t& value)
{
    // Only the status register is synthesised. Other addresses return false and leave value
    // untouched.
    if (address != kStatus)
        return false;
    const uint32_t control = file.stored(kControl);
    // The lock, hot-plug and 0xF0 bits of the stored word are cleared, so they never echo a value
    // that was written. The bits set below are the only source of those bits.
    value = file.stored(address) & ~(kIopllLocked | kFpllLocked | kHotPlug | 0xF0u);
    // The IOPLL reports lock only while neither the main reset nor its own reset is set. The FPLL
    // checks only its own reset.
    if (iopllLocks && !(control & (kMainReset | kIopllReset)))
        value |= kIopllLocked;
    if (fpllLocks && !(control & kFpllReset))
        value |= kFpllLocked;
    if (m_sink != HdmiSink::None)
        value |= kHotPlug;
    return true;
}

void HdmiBlock::written(RegisterFile& file, uint32_t address, uint32_t value)
{
    if (address == kPortCommand) {
        // Bit 0 selects the space and bits 3 to 12 select the register. Bit 2 (write) wins over
        // bit 1 (read). For example, 0x2D writes the port write-data word into register 5 of space
        // 1.
        const unsigned space = value & 1;
        const unsigned reg = (value >> 3) & 0x3FF;
        if (value & 4)
            spaces[space][reg] = file.stored(kPortWriteData);
        else if (value & 2)
            file.store(kPortReadData, spaces[space][reg]);
        return;
    }
    // Both go bits must be set. They are stripped before decoding, so they never reach the device
    // or data fields.
    if (address == kDdcCommand && (value & kDdcGo) == kDdcGo)
        runDdc(file, value & ~kDdcGo);
}

SimHdmiView HdmiBlock::view(const RegisterFile& file) const
{
    SimHdmiView view;
    const uint32_t control = file.stored(kControl);
    const uint32_t avi = file.stored(kAviVic);
    // Running requires every bit of kAnyReset to be clear.
    view.running = (control & kAnyReset) == 0;
    view.hdmi = (control >> 8) & 1;
    view.rgb = (control >> 16) & 1;
    view.scrambling = (control >> 14) & 1;
    view.tmdsRatio40 = (control >> 1) & 1;
    view.lowRate = (control >> 13) & 1;
    view.sdConfiguration = file.stored(kSdConfiguration);
    view.vic = avi & 0x7F;
    view.pixelRepetition = (avi >> 7) & 1;
    view.audioN = file.stored(kAudioN);
    view.audioCts = file.stored(kAudioCts);
    view.audioConfiguration = file.stored(kAudioConfiguration);
    return view;
}

void HdmiBlock::runDdc(RegisterFile& file, uint32_t command)
{
    // The command carries the device byte in bits 12 to 19, the register in bits 20 to 27 and, for
    // writes, the data byte in bits 4 to 11. Replies carry data in bits 4 to 11.
    const auto device = static_cast<uint8_t>(command >> 12);
    const auto reg = static_cast<uint8_t>(command >> 20);
    // Starts as an error, so an unplugged sink, an unknown device, or SCDC access to a sink
    // without SCDC all report an error.
    uint32_t answer = kDdcError;
    if (m_sink != HdmiSink::None) {
        // The sink counts as seeing a clock only while both the main and transceiver resets are
        // clear.
        const bool transmitting = !(file.stored(kControl) & (kMainReset | kTransceiverReset));
        switch (device) {
        case kEdidDevice:
            // reg is a byte and the EDID is 256 bytes, so any register index is in range.
            answer = kDdcDone | uint32_t(m_edid[reg]) << 4;
            break;
        case kScdcRead: {
            uint8_t byte = scdc[reg];
            if (reg == kScdcStatus && transmitting)
                byte |= 1;  // the sink sees the TMDS clock
            answer = hasScdc() ? kDdcDone | uint32_t(byte) << 4 : kDdcError;
            break;
        }
        case kScdcWrite:
            if (hasScdc()) {
                // A write to a sink without SCDC changes nothing and leaves the error answer.
                scdc[reg] = static_cast<uint8_t>(command >> 4);
                answer = kDdcDone;
            }
            break;
        default:
            break;
        }
    }
    file.store(kDdcStatus, answer);
}

}  // namespace simboard
