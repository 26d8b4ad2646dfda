#pragma once

// The simulated FPGA driver: the device "/dev/yarolumo_dec-<index>" of a
// simulated board. Requests are dispatched on their full code through one
// table that names the hardware block answering each; a block's built-in
// model can be replaced at run time (SimFpga::setBlockHandler).
//
// Locks: the model's mutex guards the register file and its blocks, the
// interrupt controller, the decoders and the decoder-side records; the DMA
// engines have their own. The netlink bus is called with none held.

#include "DecoderModel.h"
#include "FpgaBlocks.h"
#include "FpgaDecoderDma.h"
#include "FpgaDma.h"
#include "FpgaRegisters.h"
#include "HdmiBlock.h"
#include "OutputBlocks.h"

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
    FpgaModel(BoardCore& core, uint32_t revision);

    std::shared_ptr<SimFile> open(const std::string& path, int flags, int& error) override;

    // What an open file of the device passes on.
    int ioctl(unsigned long request, void* argument);
    void* mmap(size_t length, int protection, int flags, off_t offset, int* error);
    void fileClosed() { --m_openFiles; }

    uint32_t reg(uint32_t address) const override;
    void setReg(uint32_t address, uint32_t value) override;
    void presetReg(uint32_t address, uint32_t value) override;
    void clearPresets() override;
    uint32_t hevcRegister(uint32_t reg) const override;
    void setHevcRegister(uint32_t reg, uint32_t value) override;
    uint32_t sdiRegister(unsigned port, unsigned reg) const override;
    void setSdiRegister(unsigned port, unsigned reg, uint32_t value) override;
    void setSdiBusyPolls(unsigned polls) override;
    unsigned softResets() const override;

    std::vector<FpgaLogEntry> log() const override;
    void clearLog() override;
    unsigned requestCount(unsigned long request) const override;

    uint32_t cableDriverRegister(unsigned port, unsigned reg) const override;
    uint32_t semtechRegister(unsigned port, unsigned reg) const override;
    void setSemtechRegister(unsigned port, unsigned reg, uint32_t value) override;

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
    uint64_t dmaMemoryBytes() const override { return m_dma.memoryBytes(); }

    std::vector<FpgaDecoderRequest> decoderRequests() const override;
    std::vector<SimAncillaryData> ancillaryData() const override;
    size_t pendingDecoderRequests(uint32_t kind) const override
    {
        return m_decoderDma.pending(kind);
    }
    void setWithholdKind(uint32_t kind, bool withhold) override
    {
        m_decoderDma.setWithhold(kind, withhold);
    }
    void failKind(uint32_t kind, int error) override;
    void feed(uint32_t kind, const std::vector<uint8_t>& bytes) override
    {
        m_decoderDma.feed(kind, bytes);
    }
    size_t fedBytes(uint32_t kind) const override { return m_decoderDma.fedBytes(kind); }

    void setStreamFormat(const SimStreamFormat& format) override;
    void setDecoderStall(bool stall) override { m_decoderDma.setStall(stall); }
    void injectDecoderError() override;
    void setStreamTimecode(uint8_t hours, uint8_t minutes, uint8_t seconds,
                           uint8_t frames) override;
    unsigned decodedPictures() const override;
    SimStreamFormat decodedFormat() const override;
    uint32_t h264Register(uint32_t reg) const override;
    std::vector<uint32_t> h264Microcode(unsigned unit) const override;

    SimScalerView scaler(unsigned port) const override;
    SimColorConverterView colorConverter(uint32_t base) const override;
    SimAncInserterView ancInserters(unsigned port) const override;
    SimSdiPortView sdiPort(unsigned port) const override;
    SimFrameGeneratorView frameGenerator(unsigned port) const override;
    SimHdmiView hdmi() const override;

    std::vector<uint8_t> frameMemory(uint32_t address, uint32_t length) const override;
    void setFrameBufferStuck(bool stuck) override;

    void feedDvbAsi(const std::vector<uint8_t>& bytes) override;
    void setDvbAsiSignal(bool present) override;
    void addDvbAsiLost(unsigned packets) override;

    void setHdmiSink(HdmiSink sink) override;
    void setHdmiPllLock(bool iopll, bool fpll) override;
    uint32_t hdmiRegister(unsigned space, unsigned reg) const override;
    uint8_t scdcRegister(unsigned reg) const override;

    void setGenlockStatus(bool locked, bool relocked) override;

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
    int flushRequest(unsigned long request, void* argument);
    int recordRequest(unsigned long request, void* argument);

    // Parks the video kinds of the cores that take nothing now; after every
    // request, since starts, stops, resets and the H.264 core's hold all
    // come through requests. Takes m_mutex.
    void parkStoppedCores(unsigned long request);

    // What a completed decoder-side request does to the blocks; the lines
    // to raise after it.
    std::vector<unsigned> landed(uint32_t kind, const _DMA_DEC_REQ_DESC& request,
                                 const std::vector<uint8_t>& payload);

    // The functions below expect m_mutex held.
    void recordAncillary(const std::vector<uint8_t>& payload);
    void softReset();
    uint64_t enabledLines() const;
    void addBlocks(uint32_t revision);

    // Raises what the blocks asked for and the lines that became enabled
    // while undelivered; takes m_mutex.
    void raisePending();
    void raiseOnBus(uint64_t lines);

    BoardCore& m_core;
    mutable std::mutex m_mutex;
    // Mutable: an observer's read goes through the blocks like the program's.
    mutable RegisterFile m_registers;
    std::shared_ptr<SdiPortBlock> m_sdi;
    std::shared_ptr<CableDriverBlock> m_cableDrivers;
    std::shared_ptr<FrameBufferBlock> m_frameBuffers;
    std::shared_ptr<FrameMemoryBlock> m_frameMemory;
    std::shared_ptr<DecoderControlBlock> m_decoderControl;
    std::shared_ptr<DvbAsiBlock> m_dvbAsi;
    std::shared_ptr<HdmiBlock> m_hdmi;
    std::shared_ptr<ScalerBlock> m_scalers;
    std::shared_ptr<ColorConverterBlock> m_colorConverters;
    std::shared_ptr<AncInserterBlock> m_ancInserters;
    DecoderModel m_decoders;
    std::map<uint32_t, uint32_t> m_hevcRegisters;
    unsigned m_softResets = 0;
    bool m_globalInterrupt = false;
    uint64_t m_interruptMask = 0;
    uint64_t m_interruptStatus = 0;
    uint64_t m_undelivered = 0;  // raised while not enabled, not yet sent
    std::vector<FpgaDecoderRequest> m_decoderRequests;
    std::vector<SimAncillaryData> m_ancillaryData;
    std::map<uint32_t, int> m_kindFailures;
    std::map<unsigned long, std::vector<uint8_t>> m_lastWrites;
    std::map<unsigned long, std::vector<uint8_t>> m_readAnswers;
    std::map<unsigned long, int> m_failures;
    std::array<FpgaBlockHandler, kBlockCount> m_handlers;
    std::atomic<unsigned> m_openFiles{0};
    // Last, so that their workers stop before the state they raise lines
    // into goes; the decoder side reads the buffers of the host side.
    FpgaDma m_dma;
    FpgaDecoderDma m_decoderDma;
};

}  // namespace simboard
