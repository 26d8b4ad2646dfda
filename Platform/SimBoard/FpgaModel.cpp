/*
 * Models the simulated FPGA's device file. Each open yields an FpgaFile whose ioctl and mmap calls
 * go back to the one FpgaModel. ioctl finds the request in the kRoutes table, applies any injected
 * failure, checks and logs the argument, and then runs either a handler installed for the
 * request's block or the route's builtin member. After a builtin it parks or unparks the decoder
 * cores and delivers pending interrupt lines. Registers live in a RegisterFile split into
 * address-range blocks; host DMA and mmap go to FpgaDma, and decoder requests go to a decoder DMA
 * engine that calls back into landed(). m_mutex guards the model's state, but it is released
 * before lines go out on the netlink bus, before an installed handler runs and before decoder DMA
 * submission.
 */
#include "FpgaModel.h"

#include "BoardCore.h"

#include "yarolumo_ioctl.h"

#include <fcntl.h>
#include <linux/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace simboard {

namespace {

using namespace yarolumo;

// The register of the bench's register test: it reads the complement of 0x8.
constexpr uint32_t kScratchRegister = 0x8;
// The address ScratchBlock answers; reading it returns the complement of whatever is stored at
// kScratchRegister.
constexpr uint32_t kScratchComplement = 0xC;
// setReg writes this address through setDefault rather than store, the same way the constructor
// seeds the revision.
constexpr uint32_t kRevisionRegister = 4;
// setGenlockStatus owns bit 0 (locked) and bit 4 (relocked) of this register and leaves its other
// bits as they were.
constexpr uint32_t kGenlockStatus = 0x31010;
// Stream kinds as FpgaDma::kindOf reports them; the decoder DMA queues, parking and landing are
// all keyed by these values.
constexpr uint32_t kFrameMemoryKind = 9;
constexpr uint32_t kDvbAsiKind = 3;
constexpr uint32_t kHevcKind = 4;
constexpr uint32_t kH264Kind = 5;
constexpr uint32_t kAncillaryKind = 6;
// From this revision on the H.264 core runs only with its microcode.
constexpr uint32_t kFirstMicrocodeRevision = 0x02030000;

// The value stored under a key, or a default-made one.
template <class Map>
typename Map::mapped_type lookup(const Map& map, const typename Map::key_type& key)
{
    // Uses find instead of operator[], so a lookup works on const maps and never inserts an entry
    // for a key that is missing.
    auto found = map.find(key);
    return found == map.end() ? typename Map::mapped_type{} : found->second;
}

// Claims only reads of kScratchComplement and returns false for any other address. For example, a
// stored 0x12345678 at kScratchRegister reads back as 0xEDCBA987.
class ScratchBlock : public RegisterBlock
{
public:
    bool read(RegisterFile& file, uint32_t address, uint32_t& value) override
    {
        if (address != kScratchComplement)
            return false;
        value = ~file.stored(kScratchRegister);
        return true;
    }
};

// Each of the low four strobe bits enables one byte lane, and higher strobe bits are ignored. For
// example, strobe 0x5 gives the mask 0x00FF00FF, and strobe 0 gives 0, which makes a strobed write
// a no-op.
uint32_t byteMask(uint32_t strobe)
{
    uint32_t mask = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        if (strobe & (1u << lane))
            mask |= 0xFFu << (8 * lane);
    }
    return mask;
}

uint64_t linesOf(const void* argument)
{
    const auto* lines = static_cast<const InterruptLines*>(argument);
    return uint64_t(lines->low) | (uint64_t(lines->high) << 32);
}

class FpgaFile : public SimFile
{
public:
    FpgaFile(std::shared_ptr<void> owner, FpgaModel& model)
        : m_owner(std::move(owner)), m_model(model)
    {
    }
    // Calling close here means a file dropped without an explicit close still reports fileClosed,
    // and the flag in close keeps that report to a single call.
    ~FpgaFile() override { close(); }

    int ioctl(unsigned long request, void* argument) override
    {
        return m_model.ioctl(request, argument);
    }
    void* mmap(void* /*address*/, size_t length, int protection, int flags, off_t offset,
               int* error) override
    {
        return m_model.mmap(length, protection, flags, offset, error);
    }
    void close() override
    {
        // exchange makes the report happen once: a second close, or the destructor after an
        // explicit close, does not call fileClosed again, even when two threads race.
        if (!m_closed.exchange(true))
            m_model.fileClosed();
    }

private:
    std::shared_ptr<void> m_owner;  // keeps the board, and so the model, alive
    FpgaModel& m_model;
    std::atomic<bool> m_closed{false};
};

}  // namespace

// Each route holds the request code, the block used to pick an installed handler, the argument
// size in bytes and the builtin member. The size is used three ways: the null-argument check, the
// length logged for write-direction requests, and the length recordRequest clears and fills. A
// size of 0 allows a null argument. routeOf searches linearly, so if a code appeared twice the
// first entry would win.
const FpgaModel::Route FpgaModel::kRoutes[] = {
    {kIoctlWriteRegister, FpgaBlock::Registers, sizeof(RegisterRecord), &FpgaModel::writeRegister},
    {kIoctlReadRegister, FpgaBlock::Registers, sizeof(RegisterRecord), &FpgaModel::readRegister},
    {kIoctlHevcWriteRegister, FpgaBlock::Registers, sizeof(RegisterRecord), &FpgaModel::hevcRequest},
    {kIoctlHevcReadRegister, FpgaBlock::Registers, sizeof(RegisterRecord), &FpgaModel::hevcRequest},
    {kIoctlHevcWriteRegisterStrobe, FpgaBlock::Registers, sizeof(StrobeRegisterRecord),
     &FpgaModel::hevcRequest},
    {kIoctlHevcReadRegisterStrobe, FpgaBlock::Registers, sizeof(StrobeRegisterRecord),
     &FpgaModel::hevcRequest},
    {kIoctlSoftReset, FpgaBlock::Registers, 0, &FpgaModel::softResetRequest},
    {kIoctlSetGlobalInterrupt, FpgaBlock::Interrupts, 4, &FpgaModel::interruptRequest},
    {kIoctlGetInterruptStatus, FpgaBlock::Interrupts, 8, &FpgaModel::interruptRequest},
    {kIoctlSetInterruptMask, FpgaBlock::Interrupts, 8, &FpgaModel::interruptRequest},
    {kIoctlMaskInterrupt, FpgaBlock::Interrupts, 8, &FpgaModel::interruptRequest},
    {kIoctlUnmaskInterrupt, FpgaBlock::Interrupts, 8, &FpgaModel::interruptRequest},
    {kIoctlClearInterrupt, FpgaBlock::Interrupts, 8, &FpgaModel::interruptRequest},
    {kIoctlDmaAllocateStream, FpgaBlock::HostDma, 8, &FpgaModel::hostDmaRequest},
    {kIoctlDmaReleaseStream, FpgaBlock::HostDma, 4, &FpgaModel::hostDmaRequest},
    {kIoctlDmaAllocateBuffer, FpgaBlock::HostDma, 24, &FpgaModel::hostDmaRequest},
    {kIoctlDmaReleaseBuffer, FpgaBlock::HostDma, 24, &FpgaModel::hostDmaRequest},
    {kIoctlDmaFreeBuffer, FpgaBlock::HostDma, 24, &FpgaModel::hostDmaRequest},
    {kIoctlDmaGetBuffer, FpgaBlock::HostDma, 24, &FpgaModel::hostDmaRequest},
    {kIoctlDmaAvailableCount, FpgaBlock::HostDma, 4, &FpgaModel::hostDmaRequest},
    {kIoctlDmaBusyCount, FpgaBlock::HostDma, 4, &FpgaModel::hostDmaRequest},
    {kIoctlDmaStart, FpgaBlock::HostDma, 36, &FpgaModel::hostDmaRequest},
    {kIoctlDmaComplete, FpgaBlock::HostDma, 36, &FpgaModel::hostDmaRequest},
    {kIoctlDmaDone, FpgaBlock::HostDma, 36, &FpgaModel::hostDmaRequest},
    {kIoctlDecoderDmaStart, FpgaBlock::DecoderDma, 72, &FpgaModel::decoderDmaRequest},
    {kIoctlFlushDmaBuffers, FpgaBlock::DecoderDma, 4, &FpgaModel::flushRequest},
    {kIoctlDecoderReset, FpgaBlock::Decoders, 0, &FpgaModel::recordRequest},
    {kIoctlHevcStart, FpgaBlock::Decoders, 0, &FpgaModel::recordRequest},
    {kIoctlHevcStop, FpgaBlock::Decoders, 4, &FpgaModel::recordRequest},
    {kIoctlH264Start, FpgaBlock::Decoders, 0, &FpgaModel::recordRequest},
    {kIoctlH264Stop, FpgaBlock::Decoders, 4, &FpgaModel::recordRequest},
    {kIoctlH264GetRevision, FpgaBlock::Decoders, 4, &FpgaModel::recordRequest},
    {kIoctlGetStc, FpgaBlock::Clock, 4, &FpgaModel::recordRequest},
    {kIoctlSetVcxo, FpgaBlock::Clock, sizeof(VcxoRecord), &FpgaModel::recordRequest},
    {kIoctlSetGenlock, FpgaBlock::Clock, 4, &FpgaModel::recordRequest},
    {kIoctlResetLatencyBuffer, FpgaBlock::Latency, 0, &FpgaModel::recordRequest},
    {kIoctlSetLatency, FpgaBlock::Latency, 4, &FpgaModel::recordRequest},
    {kIoctlSetManualControl, FpgaBlock::Latency, 4, &FpgaModel::recordRequest},
    {kIoctlSetUllMode, FpgaBlock::Latency, 4, &FpgaModel::recordRequest},
    {kIoctlSetVideoDiscard, FpgaBlock::Latency, 4, &FpgaModel::recordRequest},
    {kIoctlSetFbFrameDuration, FpgaBlock::FrameBuffers, 4, &FpgaModel::recordRequest},
    {kIoctlGetFbCurrentSlots, FpgaBlock::FrameBuffers, 4, &FpgaModel::recordRequest},
    {kIoctlFrameBufConfigure, FpgaBlock::FrameBuffers, sizeof(FrameBufConfigRecord),
     &FpgaModel::recordRequest},
    {kIoctlFrameBufReset, FpgaBlock::FrameBuffers, 0, &FpgaModel::recordRequest},
    {kIoctlAudioBufConfigure, FpgaBlock::AudioBuffers, sizeof(AudioBufConfigRecord),
     &FpgaModel::recordRequest},
    {kIoctlGetStatistics, FpgaBlock::Statistics, 88, &FpgaModel::recordRequest},
    {kIoctlGetTimecode, FpgaBlock::Statistics, 8, &FpgaModel::recordRequest},
};

// Both DMA engines raise their completion lines through raiseLine, which applies the interrupt
// mask and global enable. The decoder engine also hands every finished transfer to landed(). The
// revision is stored as the default of register 4 before addBlocks uses it to decide microcode
// gating.
FpgaModel::FpgaModel(BoardCore& core, uint32_t revision)
    : m_core(core),
      m_dma([this](unsigned line) { raiseLine(line); }),
      m_decoderDma(
          m_dma, [this](unsigned line) { raiseLine(line); },
          [this](uint32_t kind, const _DMA_DEC_REQ_DESC& request,
                 const std::vector<uint8_t>& payload) { return landed(kind, request, payload); })
{
    m_registers.setDefault(kRevisionRegister, revision);
    addBlocks(revision);
}

void FpgaModel::addBlocks(uint32_t revision)
{
    // The blocks are kept as members as well as being registered, so the model's accessors and
    // request paths can reach their state directly.
    m_sdi = std::make_shared<SdiPortBlock>();
    m_cableDrivers = std::make_shared<CableDriverBlock>();
    m_frameBuffers = std::make_shared<FrameBufferBlock>();
    // Frame-buffer timing registers are answered by the decoder model, which lets what the
    // decoders report show up in those reads.
    m_frameBuffers->timing = [this](uint32_t offset, uint32_t& value) {
        return m_decoders.frameBufferRegister(offset, value);
    };
    m_frameMemory = std::make_shared<FrameMemoryBlock>();
    // Revisions from kFirstMicrocodeRevision upward hold the H.264 core until microcode arrives.
    // For example, 0x02030000 needs microcode and 0x0202FFFF does not.
    m_decoderControl = std::make_shared<DecoderControlBlock>(revision >= kFirstMicrocodeRevision);
    m_dvbAsi = std::make_shared<DvbAsiBlock>();
    m_hdmi = std::make_shared<HdmiBlock>();
    m_scalers = std::make_shared<ScalerBlock>();
    m_colorConverters = std::make_shared<ColorConverterBlock>();
    m_ancInserters = std::make_shared<AncInserterBlock>();
    // The same block object may be registered on several windows; decoder control, frame buffers
    // and cable drivers each get two, and each block sees every one of its windows.
    m_registers.addBlock(kScratchComplement, kScratchComplement + 4,
                         std::make_shared<ScratchBlock>());
    m_registers.addBlock(0x18, 0x1C, m_decoderControl);
    m_registers.addBlock(0x20000, 0x20010, m_decoderControl);
    m_registers.addBlock(0x9000, 0xA000, m_frameMemory);
    m_registers.addBlock(0xC000, 0xE000, m_sdi);
    m_registers.addBlock(0x10000, 0x11000, m_frameBuffers);
    m_registers.addBlock(0x19000, 0x1A000, m_frameBuffers);
    m_registers.addBlock(0x1E000, 0x1F000, m_cableDrivers);
    m_registers.addBlock(0x23000, 0x24000, m_cableDrivers);
    m_registers.addBlock(HdmiBlock::kBase, HdmiBlock::kEnd, m_hdmi);
    m_registers.addBlock(0x2D000, 0x2F000, m_dvbAsi);
    m_registers.addBlock(0x17000, 0x19000, m_scalers);
    m_registers.addBlock(0x1B000, 0x1E000, m_colorConverters);
    m_registers.addBlock(0x26000, 0x28000, m_ancInserters);
}

std::shared_ptr<SimFile> FpgaModel::open(const std::string& /*path*/, int flags, int& error)
{
    // Only read-write opens succeed. O_RDONLY or O_WRONLY fail with EACCES and leave m_openFiles
    // unchanged.
    if ((flags & O_ACCMODE) != O_RDWR) {
        error = EACCES;
        return nullptr;
    }
    ++m_openFiles;
    // The file holds the board's keep-alive owner, so the model stays alive for as long as any
    // handle exists.
    return std::make_shared<FpgaFile>(m_core.keepAlive(), *this);
}

const FpgaModel::Route* FpgaModel::routeOf(unsigned long request)
{
    for (const Route& route : kRoutes) {
        if (route.request == request)
            return &route;
    }
    return nullptr;
}

int FpgaModel::ioctl(unsigned long request, void* argument)
{
    // routeOf runs without the lock because kRoutes is a const static table.
    const Route* route = routeOf(request);
    FpgaBlockHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Injected failures are checked before the route, so failRequest can make even an unknown
        // code fail with the chosen errno instead of ENOTTY.
        auto failure = m_failures.find(request);
        if (failure != m_failures.end())
            return -failure->second;
        if (!route)
            return -ENOTTY;
        // A route with a nonzero size rejects a null argument with EFAULT before any handler or
        // builtin can dereference it.
        if (route->size && !argument)
            return -EFAULT;
        // Register writes are logged by the register file, reads not at all.
        if (request != kIoctlWriteRegister && request != kIoctlReadRegister)
            m_registers.logRequest(request, argument,
                                   (_IOC_DIR(request) & _IOC_WRITE) ? route->size : 0);
        // The handler is copied under the lock and called after it is released. An installed
        // handler replaces the builtin entirely, so parking and interrupt delivery are skipped for
        // that call.
        handler = m_handlers[size_t(route->block)];
    }
    if (handler)
        return handler(request, argument);
    const int result = (this->*route->builtin)(request, argument);
    // Parking and delivery follow every builtin request, including register and interrupt ones. A
    // mask change therefore delivers, at once, edges that were held back while their line was
    // disabled.
    parkStoppedCores(request);
    raisePending();
    return result;
}

// Recomputes parking after every builtin request. HEVC is parked while the decoder model does not
// drain it; H.264 is parked in that case too, or while it is held for microcode. A reset first
// drops both kinds' queued requests, and the parked state is set afterwards.
void FpgaModel::parkStoppedCores(unsigned long request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A reset core drops what it was still to read; a stopped or held core
    // leaves its requests waiting.
    if (request == kIoctlDecoderReset) {
        m_decoderDma.dropKind(kHevcKind);
        m_decoderDma.dropKind(kH264Kind);
    }
    m_decoderDma.setParked(kHevcKind, !m_decoders.drains(kHevcKind));
    m_decoderDma.setParked(kH264Kind,
                           !m_decoders.drains(kH264Kind) || m_decoderControl->h264Held());
}

void* FpgaModel::mmap(size_t length, int protection, int flags, off_t offset, int* error)
{
    return m_dma.map(length, protection, flags, offset, error);
}

int FpgaModel::readRegister(unsigned long /*request*/, void* argument)
{
    auto* record = static_cast<RegisterRecord*>(argument);
    std::lock_guard<std::mutex> lock(m_mutex);
    record->value = m_registers.read(record->reg);
    return 0;
}

int FpgaModel::writeRegister(unsigned long /*request*/, void* argument)
{
    const auto* record = static_cast<const RegisterRecord*>(argument);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A write to register 0 is never stored. Only bit 0 matters: a value of 0x3 resets, and a
    // value of 0x2 does nothing.
    if (record->reg == 0) {
        if (record->value & 1)
            softReset();
        return 0;
    }
    m_registers.write(record->reg, record->value);
    // Register writes to the DVB-ASI block can leave bytes in pushed. They are fed to the decoder
    // DMA as kDvbAsiKind and then cleared, so the same bytes are not fed twice.
    if (!m_dvbAsi->pushed.empty()) {
        m_decoderDma.feed(kDvbAsiKind, m_dvbAsi->pushed);
        m_dvbAsi->pushed.clear();
    }
    return 0;
}

// Expects m_mutex held, as both of its callers hold it.
void FpgaModel::softReset()
{
    m_registers.softReset();
    ++m_softResets;
}

// HEVC registers live in their own map, outside the register file and its log. A plain read of a
// register never written inserts it with the value 0.
int FpgaModel::hevcRequest(unsigned long request, void* argument)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request == kIoctlHevcWriteRegister || request == kIoctlHevcReadRegister) {
        auto* record = static_cast<RegisterRecord*>(argument);
        if (request == kIoctlHevcWriteRegister)
            m_hevcRegisters[record->reg] = record->value;
        else
            record->value = m_hevcRegisters[record->reg];
        return 0;
    }
    auto* record = static_cast<StrobeRegisterRecord*>(argument);
    // A strobed write changes only the enabled lanes. For example, reg 0x11223344 written with
    // value 0xAABBCCDD and strobe 0x3 gives 0x1122CCDD. A strobed read returns only those lanes:
    // the same reg read with strobe 0xC returns 0x11220000.
    const uint32_t mask = byteMask(record->strobe);
    uint32_t& reg = m_hevcRegisters[record->reg];
    if (request == kIoctlHevcWriteRegisterStrobe)
        reg = (reg & ~mask) | (record->value & mask);
    else
        record->value = reg & mask;
    return 0;
}

int FpgaModel::softResetRequest(unsigned long /*request*/, void* /*argument*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    softReset();
    return 0;
}

// With the global enable off, no line counts as enabled, whatever the mask says.
uint64_t FpgaModel::enabledLines() const { return m_globalInterrupt ? m_interruptMask : 0; }

int FpgaModel::interruptRequest(unsigned long request, void* argument)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (request) {
    case kIoctlSetGlobalInterrupt:
        // Reads a 4-byte flag; any nonzero value enables interrupts.
        m_globalInterrupt = *static_cast<const uint32_t*>(argument) != 0;
        break;
    case kIoctlGetInterruptStatus:
        // The raw 8-byte status is copied out, matching the route's size of 8.
        std::memcpy(argument, &m_interruptStatus, sizeof m_interruptStatus);
        break;
    case kIoctlSetInterruptMask:
        m_interruptMask = linesOf(argument);
        break;
    case kIoctlMaskInterrupt:
        m_interruptMask &= ~linesOf(argument);
        break;
    case kIoctlUnmaskInterrupt:
        m_interruptMask |= linesOf(argument);
        break;
    // Clearing drops both the status and the undelivered bits, so a cleared edge is not delivered
    // later when its line becomes enabled.
    case kIoctlClearInterrupt:
        m_interruptStatus &= ~linesOf(argument);
        m_undelivered &= ~linesOf(argument);
        break;
    default:
        return -ENOTTY;
    }
    return 0;
}

void FpgaModel::raisePending()
{
    std::vector<unsigned> lines;
    uint64_t deliver = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines = m_registers.takeLinesToRaise();
        for (unsigned line : lines) {
            if (line < 64) {
                m_interruptStatus |= uint64_t(1) << line;
                m_undelivered |= uint64_t(1) << line;
            }
        }
        // An edge is delivered once, as soon as its line is enabled.
        deliver = m_undelivered & enabledLines();
        // Delivered bits are removed so each edge reaches the bus once; disabled lines wait in
        // m_undelivered.
        m_undelivered &= ~deliver;
    }
    raiseOnBus(deliver);
}

void FpgaModel::raiseOnBus(uint64_t lines)
{
    for (unsigned line = 0; line < 64; ++line) {
        if (lines & (uint64_t(1) << line))
            m_core.netlink().raiseInterrupt(line);
    }
}

bool FpgaModel::raiseLine(unsigned line)
{
    if (line >= 64)
        return false;
    const uint64_t bit = uint64_t(1) << line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interruptStatus |= bit;
        if (!(enabledLines() & bit)) {
            m_undelivered |= bit;
            return false;
        }
    }
    m_core.netlink().raiseInterrupt(line);
    return true;
}

int FpgaModel::hostDmaRequest(unsigned long request, void* argument)
{
    return m_dma.request(request, argument);
}

// The stream must resolve to a kind, and the addressed range must lie inside one DMA buffer;
// otherwise the call fails with EINVAL. For kinds 7 and 8 the check and copy also cover the header
// room, so a length of 1000 reads 1000 + kVideoHeaderRoom bytes.
int FpgaModel::decoderDmaRequest(unsigned long /*request*/, void* argument)
{
    const auto* request = static_cast<const _DMA_DEC_REQ_DESC*>(argument);
    uint32_t kind = 0;
    if (!m_dma.kindOf(request->stream, &kind))
        return -EINVAL;
    FpgaDecoderRequest entry;
    const auto* bytes = static_cast<const uint8_t*>(argument);
    entry.record.assign(bytes, bytes + sizeof *request);
    // Both directions must stay inside one buffer; only host-to-device
    // requests keep what they read.
    // The audio engines read the 64-byte header room in front of the
    // payload that the request's length counts.
    const uint32_t room = kind == 7 || kind == 8 ? kVideoHeaderRoom : 0;
    if (!m_dma.copyFrom(request->address, request->length + room, entry.payload))
        return -EINVAL;
    // Device-to-host requests are still range-checked, but their payload is cleared afterwards.
    if (request->direction == kDmaFpgaToHost)
        entry.payload.clear();
    // The copy is taken before entry is moved into the log; the log and the decoder engine each
    // need their own bytes.
    std::vector<uint8_t> payload = entry.payload;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A kind failure is checked after range validation and before anything is recorded, so a
        // failed request leaves neither log nor ancillary entries.
        auto failure = m_kindFailures.find(kind);
        if (failure != m_kindFailures.end())
            return -failure->second;
        if (kind == kAncillaryKind && request->direction != kDmaFpgaToHost)
            recordAncillary(entry.payload);
        // The request log is capped at kDecoderRequestLimit, and the oldest entry is dropped to
        // make room.
        if (m_decoderRequests.size() == kDecoderRequestLimit)
            m_decoderRequests.erase(m_decoderRequests.begin());
        m_decoderRequests.push_back(std::move(entry));
    }
    // Submission happens outside m_mutex, because the decoder engine may call landed() or raise
    // lines, and both take this lock.
    return m_decoderDma.submit(kind, *request, std::move(payload));
}

// Passes the 4-byte argument value to the decoder engine without taking m_mutex.
int FpgaModel::flushRequest(unsigned long /*request*/, void* argument)
{
    m_decoderDma.flush(*static_cast<const uint32_t*>(argument));
    return 0;
}

// Called by the decoder DMA engine when a transfer runs. It returns the lines the caller must
// raise; it raises none itself.
std::vector<unsigned> FpgaModel::landed(uint32_t kind, const _DMA_DEC_REQ_DESC& request,
                                        const std::vector<uint8_t>& payload)
{
    // A decoder reads the buffer when its transfer runs, not when it was
    // asked for: a buffer reused before then shows the decoder other bytes.
    std::vector<uint8_t> video;
    const bool decoder = kind == kHevcKind || kind == kH264Kind;
    // If the buffer range can no longer be read, the decoder sees empty video instead of the
    // request failing.
    if (decoder && !m_dma.copyFrom(request.address, request.length, video))
        video.clear();
    if (decoder) {
        uint32_t wait = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            wait = m_decoders.dueIn(kind, video);
        }
        // The sleep happens without the lock. The buffer is read again afterwards because the
        // program may have refilled it during the wait.
        if (wait) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            if (!m_dma.copyFrom(request.address, request.length, video))
                video.clear();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<unsigned> lines;
    // Decoder kinds consume the freshly read video, while frame memory lands the payload captured
    // when the request was made.
    if (decoder)
        lines = m_decoders.consume(kind, request, video, m_hevcRegisters);
    else if (kind == kFrameMemoryKind)
        m_frameMemory->land(m_registers, payload);
    // Lines that register-file blocks queued during landing are returned together with the
    // decoder's lines.
    for (unsigned line : m_registers.takeLinesToRaise())
        lines.push_back(line);
    return lines;
}

// Serves every route without dedicated logic. A read-direction request gets its bytes zeroed first
// and then filled from a canned answer, cut to the route size, or from the decoder model. A canned
// answer shorter than the route leaves the rest zero; an empty one falls back to the decoders.
// Read-write codes take only the read path, so they record no last write.
int FpgaModel::recordRequest(unsigned long request, void* argument)
{
    const Route* route = routeOf(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* bytes = static_cast<uint8_t*>(argument);
    if (_IOC_DIR(request) & _IOC_READ) {
        std::memset(bytes, 0, route->size);
        auto answer = m_readAnswers.find(request);
        if (answer != m_readAnswers.end() && !answer->second.empty())
            std::memcpy(bytes, answer->second.data(), std::min(answer->second.size(), route->size));
        else
            m_decoders.answer(request, argument);
        return 0;
    }
    // Zero-size writes store an empty vector, which lastWrite cannot tell apart from a code that
    // was never written.
    if (route->size)
        m_lastWrites[request].assign(bytes, bytes + route->size);
    else
        m_lastWrites[request].clear();
    // Lines from decoder commands are queued, not raised; ioctl's raisePending delivers them after
    // the lock is released.
    for (unsigned line : m_decoders.command(request, argument)) {
        // A core held for its microcode does not come up.
        if (line == kLineH264Running && m_decoderControl->h264Held())
            continue;
        m_registers.raiseLater(line);
    }
    return 0;
}

uint32_t FpgaModel::reg(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.peek(address);
}

void FpgaModel::setReg(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (address == kRevisionRegister)
        m_registers.setDefault(address, value);
    else
        m_registers.store(address, value);
}

void FpgaModel::presetReg(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.preset(address, value);
}

void FpgaModel::clearPresets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.clearPresets();
}

uint32_t FpgaModel::hevcRegister(uint32_t reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return lookup(m_hevcRegisters, reg);
}

void FpgaModel::setHevcRegister(uint32_t reg, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hevcRegisters[reg] = value;
}

// Only ports 0 and 1 exist; any other port reads 0 and is ignored on writes.
uint32_t FpgaModel::sdiRegister(unsigned port, unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port > 1)
        return 0;
    return lookup(m_sdi->registers[port], reg);
}

void FpgaModel::setSdiRegister(unsigned port, unsigned reg, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port <= 1)
        m_sdi->registers[port][reg] = value;
}

void FpgaModel::setSdiBusyPolls(unsigned polls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sdi->busyPolls = polls;
}

unsigned FpgaModel::softResets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_softResets;
}

std::vector<FpgaLogEntry> FpgaModel::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.log();
}

void FpgaModel::clearLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers.clearLog();
}

unsigned FpgaModel::requestCount(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers.requestCount(request);
}

uint32_t FpgaModel::cableDriverRegister(unsigned port, unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port > 1)
        return 0;
    return lookup(m_cableDrivers->module1[port], reg);
}

uint32_t FpgaModel::semtechRegister(unsigned port, unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port > 1)
        return 0;
    return lookup(m_cableDrivers->module2[port], reg);
}

void FpgaModel::setSemtechRegister(unsigned port, unsigned reg, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Semtech registers keep 16 bits; for example, 0x12345 is stored as 0x2345.
    if (port <= 1)
        m_cableDrivers->module2[port][reg] = value & 0xFFFF;
}

bool FpgaModel::globalInterrupt() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_globalInterrupt;
}

uint64_t FpgaModel::interruptMask() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interruptMask;
}

uint64_t FpgaModel::interruptStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interruptStatus;
}

// Expects m_mutex held. The header is read as three host-order 32-bit words. A payload shorter
// than the header, with the wrong magic, or whose length runs past the data is skipped silently.
// For example, a 20-byte payload allows a length of at most 8.
void FpgaModel::recordAncillary(const std::vector<uint8_t>& payload)
{
    // The board writes {magic, length, 90 kHz stamp} in front of the data.
    constexpr uint32_t kMagic = 0xBEBEC0DE;
    constexpr size_t kHeader = 12;
    uint32_t header[3] = {};
    if (payload.size() < kHeader)
        return;
    std::memcpy(header, payload.data(), kHeader);
    if (header[0] != kMagic || header[1] > payload.size() - kHeader)
        return;
    SimAncillaryData block;
    block.stamp = header[2];
    block.bytes.assign(payload.begin() + kHeader, payload.begin() + kHeader + header[1]);
    m_ancillaryData.push_back(std::move(block));
}

std::vector<SimAncillaryData> FpgaModel::ancillaryData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ancillaryData;
}

std::vector<FpgaDecoderRequest> FpgaModel::decoderRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoderRequests;
}

// A positive errno makes every later decoder request of the kind return its negation; an error of
// 0 removes the failure.
void FpgaModel::failKind(uint32_t kind, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error == 0)
        m_kindFailures.erase(kind);
    else
        m_kindFailures[kind] = error;
}

void FpgaModel::setStreamFormat(const SimStreamFormat& format)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoders.setFormat(format);
}

void FpgaModel::injectDecoderError()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoders.injectError();
}

void FpgaModel::setStreamTimecode(uint8_t hours, uint8_t minutes, uint8_t seconds,
                                  uint8_t frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoders.setTimecode(_STREAM_TIMECODE{hours, minutes, seconds, frames, 0});
}

unsigned FpgaModel::decodedPictures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoders.pictures();
}

SimStreamFormat FpgaModel::decodedFormat() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoders.reported();
}

uint32_t FpgaModel::h264Register(uint32_t reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return lookup(m_decoderControl->h264Registers, reg);
}

// Returns the words from index 0 up to the first missing index. For example, uploads at indices 0,
// 1 and 3 return two words. Units other than 0 and 1 return an empty vector.
std::vector<uint32_t> FpgaModel::h264Microcode(unsigned unit) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> words;
    if (unit > 1)
        return words;
    for (const auto& word : m_decoderControl->microcode[unit]) {
        if (word.first != words.size())
            break;  // a gap: the upload skipped an index
        words.push_back(word.second);
    }
    return words;
}

SimScalerView FpgaModel::scaler(unsigned port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scalers->view(m_registers, port);
}

SimColorConverterView FpgaModel::colorConverter(uint32_t base) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_colorConverters->view(m_registers, base);
}

SimAncInserterView FpgaModel::ancInserters(unsigned port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ancInserters->view(m_registers, port);
}

SimSdiPortView FpgaModel::sdiPort(unsigned port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sdi->view(m_registers, port);
}

SimFrameGeneratorView FpgaModel::frameGenerator(unsigned port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return frameGeneratorView(m_registers, port);
}

SimHdmiView FpgaModel::hdmi() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hdmi->view(m_registers);
}

std::vector<uint8_t> FpgaModel::frameMemory(uint32_t address, uint32_t length) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameMemory->read(address, length);
}

void FpgaModel::setFrameBufferStuck(bool stuck)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameBuffers->stuck = stuck;
}

// Buffers the bytes, marks the signal present and queues the data line, then delivers it if
// enabled.
void FpgaModel::feedDvbAsi(const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dvbAsi->buffered.insert(m_dvbAsi->buffered.end(), bytes.begin(), bytes.end());
        m_dvbAsi->signal = true;
        m_registers.raiseLater(kLineDvbAsiData);
    }
    raisePending();
}

void FpgaModel::setDvbAsiSignal(bool present)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dvbAsi->signal = present;
}

void FpgaModel::addDvbAsiLost(unsigned packets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dvbAsi->lost += packets;
}

// The hot-plug line is queued only when setSink reports a change, so setting the same sink again
// raises nothing.
void FpgaModel::setHdmiSink(HdmiSink sink)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hdmi->setSink(sink))
            m_registers.raiseLater(kLineHotPlug);
    }
    raisePending();
}

void FpgaModel::setHdmiPllLock(bool iopll, bool fpll)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hdmi->iopllLocks = iopll;
    m_hdmi->fpllLocks = fpll;
}

uint32_t FpgaModel::hdmiRegister(unsigned space, unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (space > 1)
        return 0;
    return lookup(m_hdmi->spaces[space], reg);
}

uint8_t FpgaModel::scdcRegister(unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return reg < m_hdmi->scdc.size() ? m_hdmi->scdc[reg] : 0;
}

// Replaces only bits 0 and 4 and raises the genlock line only when the value changes. For example,
// from 0x0 with locked set, the register becomes 0x1 and the line is raised; calling it again with
// the same state raises nothing.
void FpgaModel::setGenlockStatus(bool locked, bool relocked)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t before = m_registers.stored(kGenlockStatus);
        const uint32_t after = (before & ~0x11u) | (locked ? 1 : 0) | (relocked ? 0x10 : 0);
        m_registers.preset(kGenlockStatus, after);
        if (after != before)
            m_registers.raiseLater(kLineGenlock);
    }
    raisePending();
}

std::vector<uint8_t> FpgaModel::lastWrite(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return lookup(m_lastWrites, request);
}

// An empty answer makes recordRequest fall back to the decoder model for that code.
void FpgaModel::setReadAnswer(unsigned long request, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readAnswers[request] = std::move(bytes);
}

// The handler takes over every request routed to its block; an empty handler brings back the
// builtins.
void FpgaModel::setBlockHandler(FpgaBlock block, FpgaBlockHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[size_t(block)] = std::move(handler);
}

// An error of 0 removes the failure; any other value makes ioctl return its negation before the
// route is even looked up.
void FpgaModel::failRequest(unsigned long request, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error == 0)
        m_failures.erase(request);
    else
        m_failures[request] = error;
}

}  // namespace simboard
