#include "FpgaModel.h"

#include "BoardCore.h"

#include "yarolumo_ioctl.h"

#include <fcntl.h>
#include <linux/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace simboard {

namespace {

using namespace yarolumo;

// The indirect SDI register interface: port 1 at 0xC000, port 0 at 0xD000.
constexpr uint32_t kSdiBlocks[2] = {0xD000, 0xC000};
constexpr uint32_t kSdiAddress = 0x04;
constexpr uint32_t kSdiWriteData = 0x08;
constexpr uint32_t kSdiReadData = 0x0C;
constexpr uint32_t kSdiStatus = 0x14;
constexpr uint32_t kSdiBusy = 0x10000;
constexpr uint32_t kSdiReadStrobe = 0x200;
constexpr uint32_t kSdiWriteStrobe = 0x100;

// The register of the bench's register test: it reads the complement of 0x8.
constexpr uint32_t kScratchRegister = 0x8;
constexpr uint32_t kScratchComplement = 0xC;

int sdiPortOf(uint32_t address, uint32_t* offset)
{
    for (int port = 0; port < 2; ++port) {
        if (address >= kSdiBlocks[port] && address < kSdiBlocks[port] + 0x20) {
            *offset = address - kSdiBlocks[port];
            return port;
        }
    }
    return -1;
}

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
        if (!m_closed.exchange(true))
            m_model.fileClosed();
    }

private:
    std::shared_ptr<void> m_owner;  // keeps the board, and so the model, alive
    FpgaModel& m_model;
    std::atomic<bool> m_closed{false};
};

}  // namespace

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
    {kIoctlFlushDmaBuffers, FpgaBlock::DecoderDma, 4, &FpgaModel::recordRequest},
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

FpgaModel::FpgaModel(BoardCore& core)
    : m_core(core), m_dma([this](unsigned line) { raiseLine(line); })
{
    m_registers[4] = m_revision;
}

std::shared_ptr<SimFile> FpgaModel::open(const std::string& /*path*/, int flags, int& error)
{
    if ((flags & O_ACCMODE) != O_RDWR) {
        error = EACCES;
        return nullptr;
    }
    ++m_openFiles;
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
    const Route* route = routeOf(request);
    FpgaBlockHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto failure = m_failures.find(request);
        if (failure != m_failures.end())
            return -failure->second;
        if (!route)
            return -ENOTTY;
        handler = m_handlers[size_t(route->block)];
    }
    if (route->size && !argument)
        return -EFAULT;
    if (handler)
        return handler(request, argument);
    return (this->*route->builtin)(request, argument);
}

void* FpgaModel::mmap(size_t length, int protection, int flags, off_t offset, int* error)
{
    return m_dma.map(length, protection, flags, offset, error);
}

int FpgaModel::readRegister(unsigned long /*request*/, void* argument)
{
    auto* record = static_cast<RegisterRecord*>(argument);
    std::lock_guard<std::mutex> lock(m_mutex);
    record->value = readLocked(record->reg);
    return 0;
}

int FpgaModel::writeRegister(unsigned long /*request*/, void* argument)
{
    const auto* record = static_cast<const RegisterRecord*>(argument);
    std::lock_guard<std::mutex> lock(m_mutex);
    writeLocked(record->reg, record->value);
    return 0;
}

uint32_t FpgaModel::readLocked(uint32_t address)
{
    uint32_t offset = 0;
    const int port = sdiPortOf(address, &offset);
    if (port >= 0 && offset == kSdiStatus) {
        if (m_sdiBusy[port] == 0)
            return 0;
        --m_sdiBusy[port];
        return kSdiBusy;
    }
    if (address == kScratchComplement)
        return ~readLocked(kScratchRegister);
    auto found = m_registers.find(address);
    return found == m_registers.end() ? 0 : found->second;
}

void FpgaModel::writeLocked(uint32_t address, uint32_t value)
{
    if (address == 0) {
        if (value & 1)
            softReset();
        return;
    }
    m_registers[address] = value;
    uint32_t offset = 0;
    const int port = sdiPortOf(address, &offset);
    if (port < 0 || offset != kSdiAddress || !(value & (kSdiReadStrobe | kSdiWriteStrobe)))
        return;
    const unsigned reg = (value >> 10) & 0x3FF;
    const uint32_t block = kSdiBlocks[port];
    if (value & kSdiWriteStrobe)
        m_sdiRegisters[port][reg] = m_registers[block + kSdiWriteData];
    else
        m_registers[block + kSdiReadData] = m_sdiRegisters[port][reg];
    m_sdiBusy[port] = m_sdiBusyPolls;
}

void FpgaModel::softReset()
{
    m_registers.clear();
    m_registers[4] = m_revision;
    m_sdiBusy = {{0, 0}};
    ++m_softResets;
}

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

uint64_t FpgaModel::enabledLines() const { return m_globalInterrupt ? m_interruptMask : 0; }

int FpgaModel::interruptRequest(unsigned long request, void* argument)
{
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        before = enabledLines();
        switch (request) {
        case kIoctlSetGlobalInterrupt:
            m_globalInterrupt = *static_cast<const uint32_t*>(argument) != 0;
            break;
        case kIoctlGetInterruptStatus:
            std::memcpy(argument, &m_interruptStatus, sizeof m_interruptStatus);
            return 0;
        case kIoctlSetInterruptMask:
            m_interruptMask = linesOf(argument);
            break;
        case kIoctlMaskInterrupt:
            m_interruptMask &= ~linesOf(argument);
            break;
        case kIoctlUnmaskInterrupt:
            m_interruptMask |= linesOf(argument);
            break;
        case kIoctlClearInterrupt:
            m_interruptStatus &= ~linesOf(argument);
            break;
        default:
            return -ENOTTY;
        }
    }
    raiseNewlyEnabled(before);
    return 0;
}

void FpgaModel::raiseNewlyEnabled(uint64_t before)
{
    uint64_t pending = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = enabledLines() & ~before & m_interruptStatus;
    }
    for (unsigned line = 0; line < 64; ++line) {
        if (pending & (uint64_t(1) << line))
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
        if (!(enabledLines() & bit))
            return false;
    }
    m_core.netlink().raiseInterrupt(line);
    return true;
}

int FpgaModel::hostDmaRequest(unsigned long request, void* argument)
{
    return m_dma.request(request, argument);
}

int FpgaModel::decoderDmaRequest(unsigned long /*request*/, void* argument)
{
    const auto* request = static_cast<const _DMA_DEC_REQ_DESC*>(argument);
    FpgaDecoderRequest entry;
    const auto* bytes = static_cast<const uint8_t*>(argument);
    entry.record.assign(bytes, bytes + sizeof *request);
    if (!m_dma.copyFrom(request->address, request->length, entry.payload))
        return -EINVAL;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_decoderRequests.size() == kDecoderRequestLimit)
        m_decoderRequests.erase(m_decoderRequests.begin());
    m_decoderRequests.push_back(std::move(entry));
    return 0;
}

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
    } else {
        m_lastWrites[request].assign(bytes, bytes + route->size);
    }
    return 0;
}

uint32_t FpgaModel::reg(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (address == kScratchComplement) {
        auto found = m_registers.find(kScratchRegister);
        return ~(found == m_registers.end() ? 0 : found->second);
    }
    auto found = m_registers.find(address);
    return found == m_registers.end() ? 0 : found->second;
}

void FpgaModel::setReg(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers[address] = value;
    if (address == 4)
        m_revision = value;
}

uint32_t FpgaModel::hevcRegister(uint32_t reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_hevcRegisters.find(reg);
    return found == m_hevcRegisters.end() ? 0 : found->second;
}

uint32_t FpgaModel::sdiRegister(unsigned port, unsigned reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (port > 1)
        return 0;
    auto found = m_sdiRegisters[port].find(reg);
    return found == m_sdiRegisters[port].end() ? 0 : found->second;
}

void FpgaModel::setSdiBusyPolls(unsigned polls)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sdiBusyPolls = polls;
}

unsigned FpgaModel::softResets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_softResets;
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

std::vector<FpgaDecoderRequest> FpgaModel::decoderRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoderRequests;
}

std::vector<uint8_t> FpgaModel::lastWrite(unsigned long request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_lastWrites.find(request);
    return found == m_lastWrites.end() ? std::vector<uint8_t>{} : found->second;
}

void FpgaModel::setReadAnswer(unsigned long request, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readAnswers[request] = std::move(bytes);
}

void FpgaModel::setBlockHandler(FpgaBlock block, FpgaBlockHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[size_t(block)] = std::move(handler);
}

void FpgaModel::failRequest(unsigned long request, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (error == 0)
        m_failures.erase(request);
    else
        m_failures[request] = error;
}

}  // namespace simboard
