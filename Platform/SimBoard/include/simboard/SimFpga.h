#pragma once

// The simulated FPGA and its driver, "/dev/yarolumo_dec-<board index>" of a
// SimBoard: what tests observe and the faults they inject.
//
// The register space is a set of blocks, each answering its own range (SDI
// ports with their ready and busy bits, the two cable-driver SPI masters,
// frame buffers, the frame-memory transfer block, decoder enables and the
// H.264 core window, the HDMI transmitter with its DDC sink, DVB-ASI input,
// genlock, the scalers, colour converters and ancillary inserters, which
// tests read back decoded); everything else is plain storage. A soft reset
// brings every register back to its block's default and then re-applies the
// presets a test made. Every register write and every other driver request
// is logged in order.
//
// Interrupts are edges: a line raised while it is masked (or the global
// enable is off) is delivered once when it becomes enabled, never again
// after it was delivered; the status register stays latched until cleared.
//
// DMA: host transfers (the bench's) and decoder-side requests. Buffers of
// each kind have the size the module library's channel table gives; kinds 4
// and 5 share their memory buffer by buffer. Decoder-side requests complete
// asynchronously, first in first out per kind, on the line of their kind
// (kDecoderDmaLines); device-to-host requests fill the buffer from the
// kind's feed. Video requests go to the decoder model.
//
// Thread-safe; reached through SimBoard::fpga().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace simboard {

enum class FpgaBlock {
    Registers,     // FPGA and HEVC registers, soft reset
    Interrupts,    // global enable, mask, status, clear
    HostDma,       // streams, buffers, host DMA requests
    DecoderDma,    // decoder-side DMA requests, flush
    Decoders,      // reset, start and stop of the cores, H.264 revision
    Clock,         // STC, VCXO, genlock
    Latency,       // latency buffer, DMA/IRQ control mode, ULL mode, video discard
    FrameBuffers,  // frame duration, current slots, configure, reset
    AudioBuffers,  // configure
    Statistics,    // driver statistics, time code
};

// Takes a block's requests over: the full request code and its record; the
// result is 0 or a negative errno.
using FpgaBlockHandler = std::function<int(unsigned long request, void* argument)>;

// One decoder-side DMA request as the driver received it: the 72-byte record
// and the payload it pointed at.
struct FpgaDecoderRequest {
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
};

// One block of ancillary data that the decoder board handed to the FPGA (a
// kind-6 request): the 90 kHz stamp of its 12-byte header and the bytes the
// header counts (RDD 11 data structures), without the header and padding.
struct SimAncillaryData {
    uint32_t stamp = 0;
    std::vector<uint8_t> bytes;
};

// One entry of the FPGA's ordered log: a register write or another driver
// request with the record it passed (empty for requests without one).
struct FpgaLogEntry {
    enum class Kind { Register, Request };
    Kind kind = Kind::Register;
    uint32_t address = 0;
    uint32_t value = 0;
    unsigned long request = 0;
    std::vector<uint8_t> argument;
};

// The line on which the driver signals the end of a decoder-side DMA request
// of each kind (3 DVB-ASI, 4 HEVC video, 5 H.264 video, 6 ancillary data,
// 7 and 8 audio, 9 frame memory); other kinds complete on the line of their
// number, as host transfers do.
inline constexpr int kDecoderDmaLines[10] = {0, 1, 2, 8, 2, 3, 4, 5, 6, 9};

// Interrupt lines of the decoder and board blocks.
inline constexpr unsigned kLineHevcError = 11;
inline constexpr unsigned kLineHevcPicture = 13;
inline constexpr unsigned kLineHevcFormat = 14;
inline constexpr unsigned kLineH264Error = 15;  // the core's own interrupt (H264_IRQ)
inline constexpr unsigned kLineH264Running = 16;
inline constexpr unsigned kLineH264Picture = 18;
inline constexpr unsigned kLineH264Format = 19;
inline constexpr unsigned kLineDvbAsiData = 20;
inline constexpr unsigned kLineGenlock = 21;
inline constexpr unsigned kLineHotPlug = 22;
inline constexpr unsigned kLineOverheating = 23;

// The sink on the HDMI output, as its EDID and SCDC describe it.
enum class HdmiSink {
    None,         // nothing plugged: no hot-plug, DDC transfers fail
    NoHdmiBlock,  // a DVI-like sink: no HDMI vendor block
    Hdmi14,       // the HDMI vendor block only
    Hdmi20,       // HDMI Forum block: 600 MHz, scrambling, SCDC version 1
    Hdmi20Apart,  // the same blocks with a speaker block between them
};

// The stream the decoders report for bytes that carry no bitstream (no
// start code); a real stream's parameter sets give its own format. The
// frame duration also stands in where a stream carries no timing.
struct SimStreamFormat {
    uint32_t width = 1920;
    uint32_t height = 1080;
    bool interlaced = false;
    uint32_t frameDuration = 3600;  // 90 kHz ticks; 3600 is 25 frames a second
    unsigned chroma = 2;            // 1 monochrome, 2 4:2:0, 3 4:2:2
    unsigned lumaDepth = 8;
    unsigned chromaDepth = 8;
};

// A scaler (port 1 at 0x17000, port 0 at 0x18000) as its registers set it
// up: windows, steps and the coefficient tables loaded into it (taps
// sign-extended from 11 bits).
struct SimScalerView {
    uint32_t control = 0;        // + 0x00: operating mode in bits 1-2, 9 when idle
    uint32_t operatingMode = 0;  // 1 unscaled, 2 horizontal downscale, 3 other
    uint32_t cropWidth = 0;      // input window
    uint32_t cropHeight = 0;
    uint32_t activeWidth = 0;    // output window
    uint32_t activeHeight = 0;
    uint32_t inputLeft = 0;      // first column and line read
    uint32_t inputTop = 0;
    uint32_t outputLeft = 0;     // output offsets
    uint32_t outputTop = 0;
    uint32_t hFraction = 0;
    uint32_t hInteger = 0;
    uint32_t vFraction = 0;
    uint32_t vInteger = 0;
    int setA[4][13] = {};        // horizontal tables
    int setB[4][13] = {};
    int vertical[4][13] = {};
};

// A colour converter (0x1B000 HD-SDI, 0x1D000 HDMI, 0x1C000 SD): its output,
// range and the matrix loaded, and whether a flush made them take effect.
struct SimColorConverterView {
    bool rgb = false;             // + 0x00: 1 RGB, 3 YCbCr
    uint32_t lowLimit = 0;        // + 0x28
    uint32_t highLimit = 0;       // + 0x30
    int matrix[3][3] = {};        // units of 1/256, sign-extended from 11 bits
    unsigned flushes = 0;         // writes of 1 to + 0x7C
};

// The ancillary inserters of an SDI port, as the registers set them.
struct SimAncInserterView {
    bool timecodeEnabled = false;  // inserter enable (0x29000 / 0x2A000) = 3
    bool timecodeRunning = false;  // bit 0 of the time-code control
    uint32_t timecodeControl = 0;
    uint32_t timecodeLine = 0;
    uint32_t timecodeLine2 = 0;
    uint32_t timecodeStandard = 0;  // bits 27-29 of the line word
    bool timecodePassThrough = false;
    unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;  // the BCD time
    bool afdEnabled = false;
    uint32_t afdLine = 0;
    uint32_t afdLine2 = 0;
    uint32_t afdCode = 0;
    bool afdHd = false;
    bool afdPassThrough = false;
    bool captionRunning = false;  // control 3; bit 0 of control + 0x14 follows
    uint32_t captionLine = 0;
    uint32_t captionLine2 = 0;
    uint32_t captionHalfFrame = 0;
};

// An SDI output port (port 1 at 0xC000, port 0 at 0xD000) as its control,
// configuration, format and audio registers set it up.
struct SimSdiPortView {
    bool inReset = false;        // control bit 0
    bool formatSet = false;      // control bit 1
    unsigned rateClass = 0;      // control bits 3-5
    unsigned source = 0;         // control bits 6-7: 0 own path, 2 HD path, 1 test source
    unsigned sourceOptions = 0;  // configuration bits 0-3
    unsigned rateCode = 0;       // configuration bits 7-10
    bool fractional = false;     // configuration bit 12
    uint32_t formatWord = 0;     // + 0x20
    bool audioEnabled = false;   // + 0x18 bit 0
    unsigned audioMode = 0;      // + 0x18 bits 8-9
    bool compressedAudio = false;
    uint32_t audioPairs = 0;     // + 0x1C
};

// An SDI frame generator (port 1 at 0xE000, port 0 at 0xF000): its timing
// words decoded, -1 where a field is all ones (not used), and the colour.
struct SimFrameGeneratorView {
    bool enabled = false;
    bool flag = false;  // bit 8 of the control
    unsigned generatorClass = 0;
    int firstLine = 0, lastLine = 0, firstLine2 = 0, lastLine2 = 0;
    int totalLines = 0, secondField = 0;
    int activePixels = 0, totalPixels = 0, frontPorch = 0, syncWidth = 0;
    int hSyncPolarity = 0;
    int vSyncLine = 0, vSyncLines = 0, vSync2Start = 0, vSync2End = 0, vSyncPolarity = 0;
    unsigned y = 0, cb = 0, cr = 0;  // 8-bit values of the 10-bit colour fields
};

// The HDMI transmitter (0x1A000) as its control word and InfoFrames set it.
struct SimHdmiView {
    bool running = false;       // every reset released
    bool hdmi = false;          // bit 8; DVI otherwise
    bool rgb = false;           // bit 16; YCbCr otherwise
    bool scrambling = false;    // bit 14
    bool tmdsRatio40 = false;   // bit 1
    bool lowRate = false;       // bit 13
    uint32_t sdConfiguration = 0;
    unsigned vic = 0;           // from the AVI InfoFrame
    bool pixelRepetition = false;
    uint32_t audioN = 0;
    uint32_t audioCts = 0;
    uint32_t audioConfiguration = 0;
};

class SimFpga
{
public:
    // Register 4 of a new board: version 1.2.3.4.
    static constexpr uint32_t kDefaultRevision = 0x01020304;
    // Size of the buffers of a stream kind above 9.
    static constexpr uint32_t kDefaultBufferSize = 0x40000;

    virtual ~SimFpga() = default;

    // Register file. setReg() is what the program could have written (a
    // soft reset takes it back to the default); presetReg() survives resets.
    virtual uint32_t reg(uint32_t address) const = 0;
    virtual void setReg(uint32_t address, uint32_t value) = 0;
    virtual void presetReg(uint32_t address, uint32_t value) = 0;
    virtual void clearPresets() = 0;
    virtual uint32_t hevcRegister(uint32_t reg) const = 0;
    virtual void setHevcRegister(uint32_t reg, uint32_t value) = 0;
    // A register behind the indirect SDI interface of port 0 or 1.
    virtual uint32_t sdiRegister(unsigned port, unsigned reg) const = 0;
    virtual void setSdiRegister(unsigned port, unsigned reg, uint32_t value) = 0;
    // Status reads that stay busy after each indirect SDI command (default 2;
    // 10 or more makes the interface look stuck).
    virtual void setSdiBusyPolls(unsigned polls) = 0;
    virtual unsigned softResets() const = 0;

    // The ordered log of register writes and other requests (the last 65,536),
    // and how often each request came (also those without a record).
    virtual std::vector<FpgaLogEntry> log() const = 0;
    virtual void clearLog() = 0;
    virtual unsigned requestCount(unsigned long request) const = 0;

    // Cable drivers: what the module-1 SPI master (0x1E000) wrote to the
    // driver of a port, and the registers of the module-2 device (0x23000),
    // which survive FPGA resets (none written reads 0).
    virtual uint32_t cableDriverRegister(unsigned port, unsigned reg) const = 0;
    virtual uint32_t semtechRegister(unsigned port, unsigned reg) const = 0;
    virtual void setSemtechRegister(unsigned port, unsigned reg, uint32_t value) = 0;

    // Interrupts.
    virtual bool globalInterrupt() const = 0;
    virtual uint64_t interruptMask() const = 0;  // a set bit enables the line
    virtual uint64_t interruptStatus() const = 0;
    // Raises a line (0-63); true when it went out on the bus now, false when
    // it waits for the line to be enabled.
    virtual bool raiseLine(unsigned line) = 0;

    // DMA buffers and host transfers.
    virtual void setBufferSize(uint32_t kind, uint32_t bytes) = 0;
    // The line that signals the end of a transfer of a stream kind.
    virtual void setCompletionLine(uint32_t kind, unsigned line) = 0;
    // The FPGA side of a stream kind: what the last host-to-FPGA transfer
    // wrote, and what FPGA-to-host host transfers deliver (zeros beyond).
    // Kind 0 starts with the DMA feeder's test pattern (64 KiB).
    virtual std::vector<uint8_t> fpgaMemory(uint32_t kind) const = 0;
    virtual void setFpgaMemory(uint32_t kind, std::vector<uint8_t> bytes) = 0;
    virtual unsigned completedTransfers() const = 0;
    virtual size_t streamCount() const = 0;
    virtual size_t bufferCount() const = 0;
    // Bytes of DMA memory in use (shared buffers counted once).
    virtual uint64_t dmaMemoryBytes() const = 0;

    // Decoder-side DMA. Requests as received (the last 256), and those not
    // yet completed.
    virtual std::vector<FpgaDecoderRequest> decoderRequests() const = 0;
    virtual size_t pendingDecoderRequests(uint32_t kind) const = 0;
    // Every ancillary data block taken since the board was made, oldest
    // first; a block whose header is not the board's is left out.
    virtual std::vector<SimAncillaryData> ancillaryData() const = 0;
    // Requests of a withheld kind wait until it is released (in order).
    virtual void setWithholdKind(uint32_t kind, bool withhold) = 0;
    // Requests of the kind fail with `error` (0 heals).
    virtual void failKind(uint32_t kind, int error) = 0;
    // Bytes that the next device-to-host requests of the kind deliver.
    virtual void feed(uint32_t kind, const std::vector<uint8_t>& bytes) = 0;
    virtual size_t fedBytes(uint32_t kind) const = 0;

    // Decoders.
    virtual void setStreamFormat(const SimStreamFormat& format) = 0;
    // Stalled decoders take requests but complete none and show no pictures
    // (as a stopped or held core does by itself).
    virtual void setDecoderStall(bool stall) = 0;
    // The next video request raises the running decoder's error line.
    virtual void injectDecoderError() = 0;
    // The time code the stream carries, answered with the clock of the last
    // picture (frames: number in bits 0-5, second field in bit 7).
    virtual void setStreamTimecode(uint8_t hours, uint8_t minutes, uint8_t seconds,
                                   uint8_t frames) = 0;
    virtual unsigned decodedPictures() const = 0;
    // The format the decoders last reported: their stream's, or the one
    // setStreamFormat gave for bytes without a bitstream (the default before
    // any picture).
    virtual SimStreamFormat decodedFormat() const = 0;
    // The H.264 core's registers behind the window at 0x20000, and the
    // microcode words each unit (0, 1) received since the core was last held.
    // From FPGA revision 2.3 the core comes out of reset held (core register
    // 1 = 3) and a release takes only once both units have microcode; a held
    // core decodes nothing.
    virtual uint32_t h264Register(uint32_t reg) const = 0;
    virtual std::vector<uint32_t> h264Microcode(unsigned unit) const = 0;

    // Output blocks decoded from their registers (port 1 HD, port 0 SD).
    virtual SimScalerView scaler(unsigned port) const = 0;
    virtual SimColorConverterView colorConverter(uint32_t base) const = 0;
    virtual SimAncInserterView ancInserters(unsigned port) const = 0;

    virtual SimSdiPortView sdiPort(unsigned port) const = 0;
    virtual SimFrameGeneratorView frameGenerator(unsigned port) const = 0;
    virtual SimHdmiView hdmi() const = 0;

    // Frame memory written through the transfer block at 0x9000.
    virtual std::vector<uint8_t> frameMemory(uint32_t address, uint32_t length) const = 0;
    // Bit 8 of both frame buffers' 0x28 register, kept over resets.
    virtual void setFrameBufferStuck(bool stuck) = 0;

    // DVB-ASI input: fed bytes wait in the block until pushed to a transfer;
    // the signal bit follows the feed; lost packets count in 0x2E00C.
    virtual void feedDvbAsi(const std::vector<uint8_t>& bytes) = 0;
    virtual void setDvbAsiSignal(bool present) = 0;
    virtual void addDvbAsiLost(unsigned packets) = 0;

    // HDMI transmitter (0x1A000): the sink (hot-plug follows it, a change
    // raises the hot-plug line), whether the two PLLs lock once out of
    // reset, the PLL register spaces (0 IOPLL, 1 FPLL) and the sink's SCDC.
    virtual void setHdmiSink(HdmiSink sink) = 0;
    virtual void setHdmiPllLock(bool iopll, bool fpll) = 0;
    virtual uint32_t hdmiRegister(unsigned space, unsigned reg) const = 0;
    virtual uint8_t scdcRegister(unsigned reg) const = 0;

    // Genlock input: bits 0 (locked) and 4 (relocked) of 0x31010; a change
    // raises the genlock line.
    virtual void setGenlockStatus(bool locked, bool relocked) = 0;

    // Decoder-board queries answered by the driver.
    // The record of the last write request with this code (empty when none).
    virtual std::vector<uint8_t> lastWrite(unsigned long request) const = 0;
    // The bytes that a read request answers with, in place of the model.
    virtual void setReadAnswer(unsigned long request, std::vector<uint8_t> bytes) = 0;
    // A null handler gives the block back to the built-in model.
    virtual void setBlockHandler(FpgaBlock block, FpgaBlockHandler handler) = 0;

    // Faults.
    // Every request with this code fails with `error` (0 heals it).
    virtual void failRequest(unsigned long request, int error) = 0;
    // Host transfers started while withheld are not completed until released.
    virtual void setWithholdCompletions(bool withhold) = 0;
    virtual void releaseWithheld() = 0;
    // Maps DMA buffers wherever the system puts them, above 4 GiB on a
    // 64-bit machine, as a driver without a low-memory pool would.
    virtual void setMapAboveLowMemory(bool high) = 0;

    // Descriptors open on the device.
    virtual unsigned openFiles() const = 0;
};

}  // namespace simboard
