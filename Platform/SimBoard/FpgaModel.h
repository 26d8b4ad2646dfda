#pragma once

// The simulated FPGA driver: the device "/dev/yarolumo_dec-<index>" of a
// simulated board. Requests are dispatched on their full code through one
// table that names the hardware block answering each; a block's built-in
// model can be replaced at run time (SimFpga::setBlockHandler).
//
// Locks: the model's mutex guards the register file, the interrupt
// controller and the decoder-side records; the DMA engine has its own. The
// netlink bus is called with neither held.

#include "FpgaDma.h"

#include "simboard/SimDevice.h"
#include "simboard/SimFpga.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace simboard {

class BoardCore;

class FpgaModel : public SimDevice, public SimFpga
{
public:
    explicit FpgaModel(BoardCore& core);

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // What an open file of the device passes on.
    int ioctl(unsigned long request, void* argument);
    void* mmap(size_t length, int protection, int flags, off_t offset, int* error);
    void fileClosed() { --m_openFiles; }

    uint32_t reg(uint32_t address) const override;
    void setReg(uint32_t address, uint32_t value) override;
    uint32_t hevcRegister(uint32_t reg) const override;
    uint32_t sdiRegister(unsigned port, unsigned reg) const override;
    void setSdiBusyPolls(unsigned polls) override;
    unsigned softResets() const override;

    bool globalInterrupt() const override;
    uint64_t interruptMask() const override;
    uint64_t interruptStatus() const override;
    bool raiseLine(unsigned line) override;

    void setBufferSize(uint32_t kind, uint32_t bytes) override { m_dma.setBufferSize(kind, bytes); }
    void setCompletionLine(uint32_t kind, unsigned line) override
    {
        m_dma.setCompletionLine(kind, line);
    }
    std::vector<uint8_t> fpgaMemory(uint32_t kind) const override { return m_dma.fpgaMemory(kind); }
    void setFpgaMemory(uint32_t kind, std::vector<uint8_t> bytes) override
    {
        m_dma.setFpgaMemory(kind, std::move(bytes));
    }
    unsigned completedTransfers() const override { return m_dma.completedTransfers(); }
    size_t streamCount() const override { return m_dma.streamCount(); }
    size_t bufferCount() const override { return m_dma.bufferCount(); }

    std::vector<FpgaDecoderRequest> decoderRequests() const override;
    std::vector<uint8_t> lastWrite(unsigned long request) const override;
    void setReadAnswer(unsigned long request, std::vector<uint8_t> bytes) override;
    void setBlockHandler(FpgaBlock block, FpgaBlockHandler handler) override;

    void failRequest(unsigned long request, int error) override;
    void setWithholdCompletions(bool withhold) override { m_dma.setWithholdCompletions(withhold); }
    void releaseWithheld() override { m_dma.releaseWithheld(); }
    void setMapAboveLowMemory(bool high) override { m_dma.setMapAboveLowMemory(high); }
    unsigned openFiles() const override { return m_openFiles; }

private:
    using Builtin = int (FpgaModel::*)(unsigned long request, void* argument);
    struct Route {
        unsigned long request;
        FpgaBlock block;
        size_t size;  // of the record the driver takes
        Builtin builtin;
    };
    static const Route kRoutes[];
    static const Route* routeOf(unsigned long request);

    static constexpr size_t kBlockCount = size_t(FpgaBlock::Statistics) + 1;
    static constexpr size_t kDecoderRequestLimit = 256;

    int readRegister(unsigned long request, void* argument);
    int writeRegister(unsigned long request, void* argument);
    int hevcRequest(unsigned long request, void* argument);
    int softResetRequest(unsigned long request, void* argument);
    int interruptRequest(unsigned long request, void* argument);
    int hostDmaRequest(unsigned long request, void* argument);
    int decoderDmaRequest(unsigned long request, void* argument);
    int recordRequest(unsigned long request, void* argument);

    // The functions below expect m_mutex held.
    uint32_t readLocked(uint32_t address);
    void writeLocked(uint32_t address, uint32_t value);
    void softReset();
    uint64_t enabledLines() const;

    // Raises the lines that became enabled and are pending.
    void raiseNewlyEnabled(uint64_t before);

    BoardCore& m_core;
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, uint32_t> m_registers;
    uint32_t m_revision = kDefaultRevision;
    std::unordered_map<uint32_t, uint32_t> m_hevcRegisters;
    std::array<std::map<unsigned, uint32_t>, 2> m_sdiRegisters;
    std::array<unsigned, 2> m_sdiBusy{{0, 0}};
    unsigned m_sdiBusyPolls = 2;
    unsigned m_softResets = 0;
    bool m_globalInterrupt = false;
    uint64_t m_interruptMask = 0;
    uint64_t m_interruptStatus = 0;
    std::vector<FpgaDecoderRequest> m_decoderRequests;
    std::map<unsigned long, std::vector<uint8_t>> m_lastWrites;
    std::map<unsigned long, std::vector<uint8_t>> m_readAnswers;
    std::map<unsigned long, int> m_failures;
    std::array<FpgaBlockHandler, kBlockCount> m_handlers;
    std::atomic<unsigned> m_openFiles{0};
    // Last, so that its worker stops before the state it raises lines into goes.
    FpgaDma m_dma;
};

}  // namespace simboard
