// The HDMI transmitter inside the FPGA: its two PLLs behind an indirect
// register port, the InfoFrames, audio clock regeneration and the DDC
// master through which the sink's EDID and SCDC are reached.
//
// Unlike the rest of the module library this module reports every failure
// itself, on stderr and on the board's trace channel: the output set-up runs
// long sequences whose failing step is otherwise lost.

#include "MLOutputs.h"
#include "MLRegisters.h"
#include "ModuleLib.h"

#include "MetaTime.h"
#include "bv/ITraceChannel.h"

#include <cstdint>
#include <cstdio>

using mlboard::writeReg;

namespace {

constexpr unsigned kControl = 0x1A004;
constexpr unsigned kStatus = 0x1A008;
constexpr unsigned kAviInfoFrame = 0x1A00C;  // four words
constexpr unsigned kVendorInfoFrame = 0x1A01C;
constexpr unsigned kAudioInfoFrame = 0x1A024;
constexpr unsigned kSpeakers = 0x1A028;
constexpr unsigned kPortCommand = 0x1A02C;
constexpr unsigned kPortWriteData = 0x1A030;
constexpr unsigned kPortReadData = 0x1A034;
constexpr unsigned kSdConfiguration = 0x1A038;
constexpr unsigned kAudioN = 0x1A03C;
constexpr unsigned kAudioCts = 0x1A040;
constexpr unsigned kAudioConfiguration = 0x1A044;
constexpr unsigned kDdcCommand = 0x1A04C;
constexpr unsigned kDdcStatus = 0x1A050;
constexpr unsigned kDdcControl = 0x1A054;

// Control word.
constexpr uint32_t kAllResets = 0x1E01;
constexpr uint32_t kRunning = 0x1E91;  // resets asserted, bits 4 and 7 set
constexpr uint32_t kMainReset = 1u << 0;
constexpr uint32_t kTmdsRatio40 = 1u << 1;
constexpr uint32_t kTransceiverReset = 1u << 9;
constexpr uint32_t kIopllReset = 1u << 10;
constexpr uint32_t kFpllReset = 1u << 11;
constexpr uint32_t kResetBit12 = 1u << 12;
// Status word.
constexpr uint32_t kIopllLocked = 1u << 0;
constexpr uint32_t kFpllLocked = 1u << 2;
// Bits 4 to 6 of the status word; WaitTxPort waits for all three to clear.
constexpr uint32_t kPortBusy = 0x70;
constexpr uint32_t kIopllBusy = 1u << 7;
constexpr uint32_t kHotPlug = 1u << 8;
// DDC.
constexpr uint32_t kDdcGo = 0x80000008;
constexpr uint32_t kDdcError = 1u << 12;
constexpr uint32_t kDdcDone = 1u << 16;
// DDC device addresses. DdcRead sets bit 0 to get the read address, while ScdcWrite uses 0xA8 as
// is.
constexpr unsigned kEdid = 0xA0;
constexpr unsigned kScdc = 0xA8;
constexpr unsigned kScdcSinkVersion = 1;
constexpr unsigned kScdcSourceVersion = 2;
constexpr unsigned kScdcTmdsConfig = 0x20;
constexpr unsigned kScdcStatus = 0x40;
// OUIs as vendorOui assembles them, with the first EDID byte in the low bits.
constexpr uint32_t kOuiHdmi = 0x000C03;
constexpr uint32_t kOuiHdmiForum = 0xC45DD8;
// Tag code held in bits 7 to 5 of a CEA data block header byte.
constexpr unsigned kVendorBlock = 3;
constexpr unsigned kHighTmdsMhz = 340;

constexpr unsigned kSpaceIopll = 0;
constexpr unsigned kSpaceFpll = 1;
constexpr unsigned kFpllClassAbove340 = 4;

// One row per VIDEO_OUT_FORMAT. iopllClass selects a row of kIopll and fpllClass a row of kFpll.
// clock goes to the SI5338, cts and n go to the audio clock registers, and vic, aspect and
// pixelRepetition go to the AVI InfoFrame.
struct HdmiFormatRow {
    uint32_t iopllClass;
    uint32_t fpllClass;  // 4: TMDS character rate above 340 MHz
    uint32_t vic;
    uint32_t aspect;     // 0 none, 1 4:3, 2 16:9
    uint32_t clock;      // VIDEO_OUT_REF_CLK
    uint32_t lowRate;
    uint32_t pixelRepetition;
    // The pair gives 48 kHz through fs = f_TMDS * N / (128 * CTS): 74,250,000 * 6144 / (128 *
    // 74250) = 48000.
    uint32_t cts;        // 48 kHz audio
    uint32_t n;
};

// Indexed by format; SetFormat rejects any format at or above VIDEO_OUT_FORMAT_COUNT before a row
// is taken.
constexpr HdmiFormatRow kFormats[VIDEO_OUT_FORMAT_COUNT] = {
    {0, 0, 21, 1, 2, 1, 1, 27000, 6144},  // "pal"
    {0, 0, 6, 1, 2, 1, 1, 27000, 6144},  // "ntsc"
    {1, 1, 61, 2, 0, 1, 0, 74250, 6144},  // "720p25"
    {1, 1, 62, 2, 1, 1, 0, 140625, 11648},  // "720p29"
    {1, 1, 62, 2, 0, 1, 0, 74250, 6144},  // "720p30"
    {1, 1, 19, 2, 0, 1, 0, 74250, 6144},  // "720p50"
    {1, 1, 4, 2, 1, 1, 0, 140625, 11648},  // "720p59"
    {1, 1, 4, 2, 0, 1, 0, 74250, 6144},  // "720p60"
    {1, 1, 32, 2, 1, 1, 0, 140625, 11648},  // "1080p23"
    {1, 1, 32, 2, 0, 1, 0, 74250, 6144},  // "1080p24"
    {1, 1, 33, 2, 0, 1, 0, 74250, 6144},  // "1080p25"
    {1, 1, 34, 2, 1, 1, 0, 140625, 11648},  // "1080p29"
    {1, 1, 34, 2, 0, 1, 0, 74250, 6144},  // "1080p30"
    {1, 1, 20, 2, 0, 1, 0, 74250, 6144},  // "1080i50"
    {1, 1, 5, 2, 1, 1, 0, 140625, 11648},  // "1080i59"
    {1, 1, 5, 2, 0, 1, 0, 74250, 6144},  // "1080i60"
    {2, 2, 31, 2, 0, 0, 0, 148500, 6144},  // "1080p50"
    {2, 2, 16, 2, 1, 0, 0, 140625, 5824},  // "1080p59"
    {2, 2, 16, 2, 0, 0, 0, 148500, 6144},  // "1080p60"
    {3, 3, 93, 2, 1, 0, 0, 281250, 5824},  // "UHDp23"
    {3, 3, 93, 2, 0, 0, 0, 247500, 5120},  // "UHDp24"
    {3, 3, 94, 2, 0, 0, 0, 247500, 5120},  // "UHDp25"
    {3, 3, 95, 2, 1, 0, 0, 281250, 5824},  // "UHDp29"
    {3, 3, 95, 2, 0, 0, 0, 247500, 5120},  // "UHDp30"
    {4, 4, 96, 2, 0, 0, 0, 594000, 6144},  // "UHDp50"
    {4, 4, 97, 2, 1, 0, 0, 562500, 5824},  // "UHDp59"
    {4, 4, 97, 2, 0, 0, 0, 594000, 6144},  // "UHDp60"
    {3, 3, 98, 0, 1, 0, 0, 140625, 5824},  // "4Kp23"
    {3, 3, 98, 0, 0, 0, 0, 247500, 5120},  // "4Kp24"
    {3, 3, 99, 0, 0, 0, 0, 247500, 5120},  // "4Kp25"
    {3, 3, 100, 0, 1, 0, 0, 140625, 5824},  // "4Kp29"
    {3, 3, 100, 0, 0, 0, 0, 247500, 5120},  // "4Kp30"
    {4, 4, 101, 0, 0, 0, 0, 594000, 6144},  // "4Kp50"
    {4, 4, 102, 0, 1, 0, 0, 562500, 5824},  // "4Kp59"
    {4, 4, 102, 0, 0, 0, 0, 594000, 6144},  // "4Kp60"
    {5, 5, 0, 1, 3, 1, 0, 40000, 6144},  // "800x600p60"
    {5, 5, 0, 1, 4, 1, 0, 52000, 6144},  // "1024x768p50"
    {5, 6, 0, 1, 5, 1, 0, 65000, 6144},  // "1024x768p60"
    {5, 6, 0, 1, 6, 1, 0, 78750, 6144},  // "1024x768p75"
    {6, 6, 0, 1, 7, 1, 0, 94500, 6144},  // "1024x768p85"
    {5, 6, 0, 0, 8, 1, 0, 68000, 6144},  // "1280x800p50"
    {6, 6, 0, 0, 9, 1, 0, 83500, 6144},  // "1280x800p60"
    {5, 5, 0, 2, 10, 1, 0, 56900, 6144},  // "1366x768p50"
    {6, 6, 0, 2, 11, 1, 0, 85500, 6144},  // "1366x768p60"
    {6, 6, 0, 0, 12, 1, 0, 86750, 6144},  // "1440x900p50"
    {6, 7, 0, 0, 13, 0, 0, 106500, 6144},  // "1440x900p60"
    {6, 8, 0, 1, 14, 0, 0, 162000, 6144},  // "1600x1200p60"
};

// Row iopllClass of kIopll is written position by position to these IOPLL registers.
constexpr unsigned kIopllRegisters[6] = {0x90, 0xA0, 0xC0, 0xC1, 0x20, 0x40};
constexpr uint32_t kIopll[7][6] = {
    {0x50A, 0x10000, 0x1E1E, 0x1E1E, 0x10, 0xC0}, {0x404, 0x10000, 0x1010, 0x1010, 0x10, 0xC0},
    {0x404, 0x10000, 0x808, 0x808, 0x10, 0xC0},   {0x404, 0x10000, 0x404, 0x404, 0x10, 0xC0},
    {0x404, 0x10000, 0x202, 0x202, 0x10, 0xC0},   {0x50A, 0x10000, 0xF0F, 0xF0F, 0x10, 0xC0},
    {0x404, 0x10000, 0x808, 0x808, 0x10, 0xC0},
};

// FPLL values are merged into these registers under kFpllMasks, keeping the other bits.
constexpr unsigned kFpllRegisters[6] = {0x12B, 0x12C, 0x133, 0x134, 0x135, 0x136};
constexpr uint32_t kFpllMasks[6] = {0xFF, 0xFF, 0x7F, 0x7C, 0xFF, 0x3F};
constexpr uint32_t kFpll[9][6] = {
    {0x64, 0xE, 0x4E, 0x40, 0x4, 0x21}, {0x19, 0xA, 0x42, 0x50, 0x3, 0x21},
    {0x14, 0xC, 0x42, 0x50, 0x3, 0x21}, {0x28, 0xC, 0x46, 0x50, 0x3, 0x21},
    {0x14, 0x8, 0x42, 0x40, 0x3, 0x25}, {0x64, 0xC, 0x4E, 0x10, 0x3, 0x21},
    {0x32, 0xA, 0x42, 0x30, 0x3, 0x21}, {0x28, 0xE, 0x46, 0x10, 0x3, 0x21},
    {0x14, 0xC, 0x42, 0x10, 0x3, 0x21},
};
// Bit 1 of this FPLL register stays set while calibration runs.
constexpr unsigned kFpllCalibration = 0x280;
constexpr unsigned kIopllAttempts = 12;

// Writes "word: message" to stderr and, when a trace channel is set, passes message to it at
// level. The const_cast is there because the global holds a pointer to const.
void report(unsigned char level, char const* word, char const* message)
{
    std::fprintf(stderr, "%s: %s\n", word, message);
    if (g_ML_BvTraceChannel)
        const_cast<ITraceChannel*>(g_ML_BvTraceChannel)
            ->Trace(0, level, 3, __LINE__, __FILE__, __func__, "%s", message);
}

// Passes a step's result on, reporting a failure.
bool step(bool ok, char const* message)
{
    if (!ok)
        report(BV_TRACE_ERROR, "ERROR", message);
    return ok;
}

bool readReg(void const* board, unsigned reg, unsigned* value)
{
    return LL_FpgaReadRegister(board, reg, value) == 0;
}

// Waits 100 times 10 ms for a status bit to reach `set`.
bool waitStatus(void const* board, uint32_t bit, bool set)
{
    return mlboard::waitBits(board, kStatus, bit, set, 100, 10);
}

// The DDC command register is cleared, given 10 ms, and written with 3. It is then loaded with the
// command, then with the command plus kDdcGo, and the transfer is waited for. Any failure returns
// false.
bool startDdc(void const* board, uint32_t command)
{
    if (writeReg(board, kDdcCommand, 0) != 0)
        return false;
    metaSleep(10);
    return writeReg(board, kDdcCommand, 3) == 0 && writeReg(board, kDdcCommand, command) == 0 &&
           writeReg(board, kDdcCommand, command | kDdcGo) == 0 && ML_HdmiOut_WaitDdc(board) == 0;
}

bool ddcByte(void const* board, unsigned device, unsigned offset, unsigned* value)
{
    unsigned char byte = 0;
    if (ML_HdmiOut_DdcRead(board, device, offset, &byte) != 0)
        return false;
    *value = byte;
    return true;
}

// The OUI of the vendor-specific data block at `at` of the CEA extension;
// 0 for another kind of block.
bool vendorOui(void const* board, unsigned at, uint32_t* oui)
{
    unsigned tag = 0;
    if (!ddcByte(board, kEdid, 128 + at, &tag))
        return false;
    *oui = 0;
    if (tag >> 5 != kVendorBlock)
        return true;
    for (unsigned byte = 0; byte < 3; ++byte) {
        unsigned value = 0;
        if (!ddcByte(board, kEdid, 128 + at + 1 + byte, &value))
            return false;
        *oui |= value << (8 * byte);
    }
    return true;
}

// Finds the first vendor-specific block of the CEA extension; *found = 0
// when the data blocks end without one.
bool findVendorBlock(void const* board, unsigned* found, unsigned* length)
{
    *found = 0;
    // Data blocks start at offset 4 of the extension, and each header byte gives its length in
    // bits 4 to 0, plus one for itself. A header 0x47 at offset 4 (tag 2, 7 payload bytes) moves
    // the search to 12. A header with tag 3 stops it. *length is the length of the last block
    // read.
    for (unsigned at = 4; at <= 127;) {
        unsigned tag = 0;
        if (!ddcByte(board, kEdid, 128 + at, &tag))
            return false;
        *length = (tag & 31) + 1;
        if (tag >> 5 == kVendorBlock) {
            *found = at;
            return true;
        }
        at = (at + *length) & 0xFF;
    }
    return true;
}

// The HDMI Forum block's capabilities and the SCDC versions; false on a
// failed access.
bool readForumBlock(void const* board, unsigned at, _HDMI_EDID* edid)
{
    unsigned rate = 0, capabilities = 0;
    if (!ddcByte(board, kEdid, 128 + at + 5, &rate) ||
        !ddcByte(board, kEdid, 128 + at + 6, &capabilities))
        return false;
    // Byte 5 counts 5 MHz steps, so 120 gives 600 MHz. In byte 6, bit 3 is scrambling below 340
    // MHz and bit 7 is SCDC presence.
    edid->maxTmdsMhz = rate * 5;
    edid->scramblingBelow340 = (capabilities >> 3) & 1;
    edid->scdcPresent = (capabilities >> 7) & 1;
    if (!edid->scdcPresent)
        return true;
    // With SCDC present, source version 1 is written before both versions are read back.
    return ML_HdmiOut_ScdcWrite(board, kScdcSourceVersion, 1) == 0 &&
           ddcByte(board, kScdc, kScdcSinkVersion, &edid->scdcSinkVersion) &&
           ddcByte(board, kScdc, kScdcSourceVersion, &edid->scdcSourceVersion);
}

bool readCapabilities(void const* board, _HDMI_EDID* edid)
{
    unsigned status = 0;
    // No hot-plug makes the read fail, which Start::configure turns into a zeroed EDID.
    if (!readReg(board, kStatus, &status) || !(status & kHotPlug))
        return false;
    if (writeReg(board, kDdcCommand, 0) != 0 || writeReg(board, kDdcCommand, 1) != 0)
        return false;
    unsigned at = 0, length = 0;
    uint32_t oui = 0;
    if (!findVendorBlock(board, &at, &length))
        return false;
    // Each early true leaves the Forum fields zero. This covers no vendor block, a vendor block
    // other than HDMI's, and a block right after it other than the HDMI Forum's.
    if (at == 0)
        return true;
    if (!vendorOui(board, at, &oui))
        return false;
    if (oui != kOuiHdmi)
        return true;
    // The Forum block is looked for only directly after the HDMI block.
    const unsigned forum = (at + length) & 0xFF;
    if (!vendorOui(board, forum, &oui))
        return false;
    return oui != kOuiHdmiForum || readForumBlock(board, forum, edid);
}

// Returns the first AVI InfoFrame word, with its checksum in the low byte, and stores the second
// word: VIC in bits 0 to 6 and pixel repetition in bit 7. For 1080p60 in an RGB mode (vic 16,
// aspect 2, no repetition), y is 0, m 2, k 2 and q 2. The sum is 16 + 0xA9 + 32 + 128 + 8 = 353,
// with low byte 97, so the checksum is 0x9F and the second word is 16.
uint32_t aviWord(const HdmiFormatRow& row, unsigned mode, uint32_t* second)
{
    const uint32_t y = mode == HDMI_OUT_MODE_HDMI_YCBCR ? 1 : 0;
    const uint32_t m = row.aspect & 3;
    const uint32_t k = row.pixelRepetition ? 1 : 2;
    const uint32_t q = mode == HDMI_OUT_MODE_HDMI_YCBCR ? 0 : 2;
    const uint32_t vic = row.vic & 0x7F;
    const uint32_t p = row.pixelRepetition ? 1 : 0;
    const uint32_t checksum =
        (0x100 - ((vic + 0xA9 + p + 32 * y + 16 * m + 64 * k + 4 * q) & 0xFF)) & 0xFF;
    *second = vic | p << 7;
    return checksum | 1u << 12 | y << 13 | 8u << 15 | m << 19 | k << 21 | q << 25;
}

// The transmitter's start-up: the control word C follows each step.
class Start
{
public:
    // format must be below VIDEO_OUT_FORMAT_COUNT, as ML_HdmiOut_SetFormat ensures, since m_row
    // refers into kFormats.
    Start(void const* board, unsigned mode, unsigned format)
        : m_board(board), m_mode(mode), m_format(format), m_row(kFormats[format])
    {
    }

    bool run();

private:
    // Writes the whole of m_c, so m_c must hold every bit the control word should keep.
    bool writeControl(char const* message)
    {
        return step(writeReg(m_board, kControl, m_c) == 0, message);
    }
    bool configure();
    bool infoFrames();
    bool clocks();
    bool iopllAttempt();
    bool iopll();
    bool fpllReconfigure();
    bool fpll();
    void finish();

    void const* m_board;
    unsigned m_mode;
    unsigned m_format;
    const HdmiFormatRow& m_row;
    // Zeroed when the EDID cannot be read, which turns off scrambling below 340 MHz and all SCDC
    // handling.
    _HDMI_EDID m_edid{};
    // Mirror of the control word; every control write goes through it.
    uint32_t m_c = 0;
    // Read only when the EDID reports SCDC.
    bool m_hotPlug = false;
};

bool Start::configure()
{
    if (ML_HdmiOut_ReadEdid(m_board, &m_edid) != 0)
        m_edid = {};
    // All resets go on before anything is configured, and kRunning keeps them on in m_c; later
    // steps release them one at a time.
    if (!step(writeReg(m_board, kControl, kAllResets) == 0, "Error: HDMI reset assert"))
        return false;
    metaSleep(10);
    // Bit 0 follows pixel repetition and bit 1 marks NTSC.
    const uint32_t sd = (m_row.pixelRepetition ? 1 : 0) | (m_format == VIDEO_OUT_FORMAT_NTSC) << 1;
    if (!step(writeReg(m_board, kSdConfiguration, sd) == 0, "Error: HDMI SD configuration"))
        return false;
    const bool above340 = m_row.fpllClass == kFpllClassAbove340;
    const uint32_t scrambling = above340 ? 1 : m_edid.scramblingBelow340;
    // The word sets bit 8 for HDMI rather than DVI, the 1/40 ratio above 340 MHz, bit 13 for the
    // low rate and bit 14 for scrambling (forced above 340 MHz). Bit 16 is set unless the mode is
    // YCbCr. 4Kp60 in HDMI RGB gives 0x1E91 | 0x100 | 0x2 | 0x4000 | 0x10000 = 0x15F93.
    m_c = kRunning | (m_mode != HDMI_OUT_MODE_DVI) << 8 | (above340 ? kTmdsRatio40 : 0) |
          (m_row.lowRate != 0) << 13 | scrambling << 14 |
          (m_mode != HDMI_OUT_MODE_HDMI_YCBCR) << 16;
    return writeControl("Error: HDMI TX configuration");
}

bool Start::infoFrames()
{
    uint32_t second = 0;
    const uint32_t first = aviWord(m_row, m_mode, &second);
    // The AVI frame's last two words are cleared. The audio InfoFrame starts with no channel pairs
    // and uncompressed until ML_HdmiOut_AudioConfigure changes it.
    const mlboard::RegisterWrite avi[] = {{0, first}, {4, second}, {8, 0}, {12, 0}};
    const mlboard::RegisterWrite vendor[] = {{0, 0xD26}, {4, 0xC03}};
    return step(mlboard::writeAll(m_board, kAviInfoFrame, avi) == 0,
                "Error: HDMI AVI InfoFrame") &&
           step(mlboard::writeAll(m_board, kVendorInfoFrame, vendor) == 0,
                "Error: HDMI VSI InfoFrame") &&
           step(ML_HdmiOut_SetAudioInfoFrame(m_board, 0, 0) == 0, "Error: HDMI Audio InfoFrame");
}

bool Start::clocks()
{
    // Audio timing and the SI5338 reference clock are set before the main, IOPLL and bit-12 resets
    // are released; the transceiver and FPLL resets stay on.
    if (!step(writeReg(m_board, kAudioCts, m_row.cts) == 0 &&
                  writeReg(m_board, kAudioN, m_row.n) == 0,
              "Error: HDMI audio CTS/N values") ||
        !step(ML_SI5338_SetClock(m_board, ML_I2C_SI5338, m_row.clock) == 0,
              "Error: HDMI SI5338 clock configuration"))
        return false;
    metaSleep(10);
    m_c &= ~(kMainReset | kIopllReset | kResetBit12);
    if (!writeControl("Error: HDMI reset deassert"))
        return false;
    metaSleep(10);
    return true;
}

bool Start::iopllAttempt()
{
    // Writes the six table values, then 1 to IOPLL register 0, then waits for busy bit 7 to clear.
    // Returns false on any failed access or timeout.
    if (writeReg(m_board, kPortCommand, 0) != 0)
        return false;
    const uint32_t(&values)[6] = kIopll[m_row.iopllClass];
    for (unsigned at = 0; at < 6; ++at) {
        if (ML_HdmiOut_WriteTxRegister(m_board, kIopllRegisters[at], values[at], kSpaceIopll) != 0)
            return false;
    }
    if (ML_HdmiOut_WriteTxRegister(m_board, 0, 1, kSpaceIopll) != 0)
        return false;
    metaSleep(1);
    return waitStatus(m_board, kIopllBusy, false);
}

bool Start::iopll()
{
    // Makes up to 12 attempts, each followed by a 10 ms IOPLL reset pulse; a failed attempt adds
    // bit 12 to the pulse. The first successful attempt ends the loop, and its lock wait decides
    // the result.
    for (unsigned attempt = 0; attempt < kIopllAttempts; ++attempt) {
        const bool done = iopllAttempt();
        // A PLL reset after each reconfiguration, a deeper one after a
        // failed one.
        m_c |= kIopllReset | (done ? 0 : kResetBit12);
        if (!writeControl("Error: HDMI IOPLL assert"))
            return false;
        metaSleep(10);
        m_c &= ~(kIopllReset | kResetBit12);
        if (!writeControl("Error: HDMI IOPLL deassert"))
            return false;
        metaSleep(10);
        if (done)
            return step(waitStatus(m_board, kIopllLocked, true), "Error: HDMI IOPLL lock");
    }
    return step(false, "Error: HDMI IOPLL reconfig");
}

bool Start::fpllReconfigure()
{
    // The sequence is: port command 1, then 2 to FPLL register 0 before the masked writes, 2 to
    // 0x100 after them, a wait for calibration, and finally 3 to register 0.
    if (writeReg(m_board, kPortCommand, 1) != 0 ||
        ML_HdmiOut_WriteTxRegister(m_board, 0, 2, kSpaceFpll) != 0)
        return false;
    metaSleep(1);
    const uint32_t(&values)[6] = kFpll[m_row.fpllClass];
    for (unsigned at = 0; at < 6; ++at) {
        if (ML_HdmiOut_ModifyTxRegister(m_board, kFpllRegisters[at], kFpllMasks[at],
                                        values[at] & kFpllMasks[at]) != 0)
            return false;
    }
    if (ML_HdmiOut_WriteTxRegister(m_board, 0x100, 2, kSpaceFpll) != 0)
        return false;
    metaSleep(1);
    const bool calibrated = mlboard::poll(100, 10, [&] {
        unsigned value = 0;
        if (ML_HdmiOut_ReadTxRegister(m_board, kFpllCalibration, &value) != 0)
            return -1;
        // Returns 1 to end the poll once bit 1 clears, and -1 on a failed read.
        return (value & 2) ? 0 : 1;
    });
    return calibrated && ML_HdmiOut_WriteTxRegister(m_board, 0, 3, kSpaceFpll) == 0;
}

bool Start::fpll()
{
    // The FPLL leaves reset for its reconfiguration, gets one reset pulse afterwards, and then has
    // to lock.
    m_c &= ~kFpllReset;
    if (!writeControl("Error: HDMI FPLL deassert"))
        return false;
    metaSleep(10);
    if (!step(fpllReconfigure(), "Error: HDMI FPLL reconfig"))
        return false;
    m_c |= kFpllReset;
    if (!writeControl("Error: HDMI FPLL reset assert"))
        return false;
    metaSleep(1);
    m_c &= ~kFpllReset;
    if (!writeControl("Error: HDMI FPLL reset deassert"))
        return false;
    metaSleep(1);
    return step(waitStatus(m_board, kFpllLocked, true), "Error: HDMI FPLL lock");
}

bool Start::run()
{
    if (!configure() || !infoFrames() || !clocks() || !iopll() || !fpll())
        return false;
    // Hot-plug is read only for sinks that report SCDC.
    if (m_edid.scdcPresent) {
        unsigned status = 0;
        if (!step(readReg(m_board, kStatus, &status), "Error: HDMI hot-plug detection"))
            return false;
        m_hotPlug = (status & kHotPlug) != 0;
    }
    const bool scdc = m_edid.scdcPresent && m_hotPlug;
    // The TMDS configuration is written only to a present SCDC sink that accepts more than 340
    // MHz. It is 3 with the 1/40 ratio, 1 for scrambling alone, and 0 otherwise.
    if (scdc && m_edid.maxTmdsMhz > kHighTmdsMhz) {
        // The sink follows what it is told; a failed write shows as no
        // picture, which the TMDS check below reports.
        const unsigned config = (m_c & kTmdsRatio40) ? 3 : m_edid.scramblingBelow340 ? 1 : 0;
        ML_HdmiOut_ScdcWrite(m_board, kScdcTmdsConfig, config);
    }
    // The transceiver reset is released last, after both PLLs lock and the sink is configured.
    m_c &= ~kTransceiverReset;
    metaSleep(2);
    if (!writeControl("Error: HDMI transceiver deassert"))
        return false;
    // The TMDS check only reports; run still returns true.
    if (scdc)
        finish();
    return true;
}

void Start::finish()
{
    metaSleep(10);
    unsigned status = 0;
    // Checks bit 0 of the SCDC status register; a failed read is reported as not detected.
    if (ddcByte(m_board, kScdc, kScdcStatus, &status) && (status & 1))
        report(BV_TRACE_INFO, "INFO", "HDMI: TMDS clock is detected");
    else
        report(BV_TRACE_WARNING, "WARN", "HDMI: TMDS clock is not detected");
}

}  // namespace

int ML_HdmiOut_SetFormat(void const* board, unsigned int mode, unsigned int format)
{
    if (mode > HDMI_OUT_MODE_HDMI_RGB || format >= VIDEO_OUT_FORMAT_COUNT)
        return 1;
    Start start(board, mode, format);
    return start.run() ? 0 : 1;
}

int ML_HdmiOut_Disable(void const* board)
{
    // Same word as the first write of Start::configure, so every reset goes back on.
    return writeReg(board, kControl, kAllResets);
}

int ML_HdmiOut_ReadEdid(void const* board, _HDMI_EDID* edid)
{
    if (!edid)
        return 1;
    *edid = {};
    return readCapabilities(board, edid) ? 0 : 1;
}

int ML_HdmiOut_AudioConfigure(void const* board, unsigned int pairs, unsigned int mode)
{
    // Pairs become an enable mask at bit 3: pairs 2 with mode 1 gives 0x18 | 0x2 = 0x1A. Invalid
    // arguments are reported as the same error, and nothing is written.
    const uint32_t compressed = mode >= 2 ? 1 : 0;
    if (!step(pairs <= 4 && mode <= AUDIO_OUT_MODE_LAST &&
                  writeReg(board, kAudioConfiguration,
                           ((1u << pairs) - 1) << 3 | mode << 1 | compressed) == 0,
              "Error: HDMI audio configure"))
        return 1;
    return step(ML_HdmiOut_SetAudioInfoFrame(board, pairs, compressed) == 0,
                "Error: HDMI Audio InfoFrame")
               ? 0
               : 1;
}

int ML_HdmiOut_SetAudioInfoFrame(void const* board, unsigned int pairs, unsigned int compressed)
{
    const uint32_t ct = compressed ? 2 : 1;
    const uint32_t sf = compressed ? 0 : 3;
    // cc is 2 * pairs - 1, so 1 pair gives 1 and 4 pairs give 7. With 1 pair uncompressed, the sum
    // is 0xAE + 12 + 16 + 1 = 203, the checksum is 0x35 and the word is 0x60935.
    const uint32_t cc = (!compressed && pairs >= 1) ? (2 * pairs - 1) & 7 : 0;
    // The header and the speaker allocation 0x1F are part of the sum.
    const uint32_t checksum = (0x100 - ((0xAE + 4 * sf + 16 * ct + cc) & 0xFF)) & 0xFF;
    if (writeReg(board, kAudioInfoFrame, checksum | cc << 8 | ct << 11 | sf << 17) != 0)
        return 1;
    return writeReg(board, kSpeakers, 0x1F);
}

int ML_HdmiOut_WriteTxRegister(void const* board, unsigned int reg, unsigned int value,
                               unsigned int space)
{
    // The register goes in bits 3 to 12 and the space in bit 0. Bit 2 starts the write once the
    // data is loaded, so IOPLL register 0x90 gives 0x480 and then 0x484.
    const uint32_t command = (reg & 0x3FF) << 3 | (space & 1);
    if (writeReg(board, kPortCommand, command) != 0 ||
        writeReg(board, kPortWriteData, value) != 0 ||
        writeReg(board, kPortCommand, command | 4) != 0)
        return 1;
    return ML_HdmiOut_WaitTxPort(board);
}

int ML_HdmiOut_ReadTxRegister(void const* board, unsigned int reg, unsigned int* value)
{
    // Reads always go to the FPLL space. Bit 1 starts the read, and the data is taken once the
    // port is idle.
    const uint32_t command = (reg & 0x3FF) << 3 | kSpaceFpll;
    if (!value || writeReg(board, kPortCommand, command) != 0 ||
        writeReg(board, kPortCommand, command | 2) != 0 || ML_HdmiOut_WaitTxPort(board) != 0)
        return 1;
    return readReg(board, kPortReadData, value) ? 0 : 1;
}

int ML_HdmiOut_ModifyTxRegister(void const* board, unsigned int reg, unsigned int mask,
                                unsigned int bits)
{
    unsigned value = 0;
    if (ML_HdmiOut_ReadTxRegister(board, reg, &value) != 0)
        return 1;
    // bits is not masked here; callers pass it already masked. The write-back always targets the
    // FPLL space.
    return ML_HdmiOut_WriteTxRegister(board, reg, (value & ~mask) | bits, kSpaceFpll);
}

int ML_HdmiOut_WaitTxPort(void const* board)
{
    // Makes 100 back-to-back reads without sleeping; returns 1 when the busy bits never clear or a
    // read fails.
    for (unsigned round = 0; round < 100; ++round) {
        unsigned status = 0;
        if (!readReg(board, kStatus, &status))
            return 1;
        if (!(status & kPortBusy))
            return 0;
    }
    return 1;
}

int ML_HdmiOut_DdcRead(void const* board, unsigned int device, unsigned int reg,
                       unsigned char* value)
{
    // For EDID offset 0x85 the command is 3 | 0xA1 << 12 | 0x85 << 20 = 0x085A1003. The byte comes
    // from bits 4 to 11 of the DDC status after 2 is written to DDC control, and 7 is written once
    // it is taken.
    const uint32_t command = 3 | ((device | 1) & 0xFF) << 12 | (reg & 0xFF) << 20;
    unsigned status = 0;
    if (!value || !startDdc(board, command) || writeReg(board, kDdcControl, 2) != 0 ||
        !readReg(board, kDdcStatus, &status))
        return 1;
    *value = static_cast<unsigned char>(status >> 4);
    return writeReg(board, kDdcCommand, 7);
}

int ML_HdmiOut_ScdcWrite(void const* board, unsigned int reg, unsigned int value)
{
    // 0xA8003 is 3 with the SCDC write address 0xA8 at bit 12; the value goes in bits 4 to 11.
    const uint32_t command = 0xA8003 | (reg & 0xFF) << 20 | (value & 0xFF) << 4;
    if (!startDdc(board, command))
        return 1;
    return writeReg(board, kDdcCommand, 7);
}

int ML_HdmiOut_WaitDdc(void const* board)
{
    // The error bit 12 fails at once and the done bit 16 succeeds. The status is read up to 100
    // times, 10 ms apart.
    for (unsigned round = 0; round < 100; ++round) {
        unsigned status = 0;
        if (!readReg(board, kDdcStatus, &status) || (status & kDdcError))
            return 1;
        if (status & kDdcDone)
            return 0;
        metaSleep(10);
    }
    return 1;
}
