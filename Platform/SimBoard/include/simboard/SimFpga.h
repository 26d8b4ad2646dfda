#pragma once

// The simulated FPGA and its driver, "/dev/yarolumo_dec-<board index>" of a
// SimBoard: what tests observe and the faults they inject.
//
// The model answers every request of the board library. Built in are the
// register file (with the side effects the library polls: soft reset through
// register 0, the busy bits of the indirect SDI register interface, register
// 0xC reading the complement of register 0x8), the interrupt controller
// (global enable, mask, pending status, clear; an enabled pending line goes
// out on the board's netlink bus), and the host DMA engine (streams with free
// and busy buffer queues, buffers in memory mapped below 4 GiB, transfers
// completed by a worker thread that raises the stream's completion line).
// Decoder-side blocks (decoder cores, clock, latency, frame and audio
// buffers, statistics, decoder DMA) only record what they are given and
// answer reads with preset bytes; a fuller model takes a block over with
// setBlockHandler().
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

class SimFpga
{
public:
    // Register 4 of a new board: version 1.2.3.4.
    static constexpr uint32_t kDefaultRevision = 0x01020304;
    // Size of the buffers of a stream kind that was not configured.
    static constexpr uint32_t kDefaultBufferSize = 0x40000;

    virtual ~SimFpga() = default;

    // Register file.
    virtual uint32_t reg(uint32_t address) const = 0;
    virtual void setReg(uint32_t address, uint32_t value) = 0;
    virtual uint32_t hevcRegister(uint32_t reg) const = 0;
    // A register behind the indirect SDI interface of port 0 or 1.
    virtual uint32_t sdiRegister(unsigned port, unsigned reg) const = 0;
    // Status reads that stay busy after each indirect SDI command (default 2;
    // 10 or more makes the interface look stuck).
    virtual void setSdiBusyPolls(unsigned polls) = 0;
    virtual unsigned softResets() const = 0;

    // Interrupts.
    virtual bool globalInterrupt() const = 0;
    virtual uint64_t interruptMask() const = 0;  // a set bit enables the line
    virtual uint64_t interruptStatus() const = 0;
    // Makes a line (0-63) pending; true when it went out on the bus.
    virtual bool raiseLine(unsigned line) = 0;

    // Host DMA.
    virtual void setBufferSize(uint32_t kind, uint32_t bytes) = 0;
    // The line that signals the end of a transfer of a stream kind (default:
    // the kind itself, none for kinds above 63).
    virtual void setCompletionLine(uint32_t kind, unsigned line) = 0;
    // The FPGA side of a stream kind: what the last host-to-FPGA transfer
    // wrote, and what FPGA-to-host transfers deliver (zeros beyond its end).
    virtual std::vector<uint8_t> fpgaMemory(uint32_t kind) const = 0;
    virtual void setFpgaMemory(uint32_t kind, std::vector<uint8_t> bytes) = 0;
    virtual unsigned completedTransfers() const = 0;
    virtual size_t streamCount() const = 0;
    virtual size_t bufferCount() const = 0;

    // Decoder-side blocks.
    virtual std::vector<FpgaDecoderRequest> decoderRequests() const = 0;
    // The record of the last write request with this code (empty when none).
    virtual std::vector<uint8_t> lastWrite(unsigned long request) const = 0;
    // The bytes that a read request answers with (zeros when none).
    virtual void setReadAnswer(unsigned long request, std::vector<uint8_t> bytes) = 0;
    // A null handler gives the block back to the built-in model.
    virtual void setBlockHandler(FpgaBlock block, FpgaBlockHandler handler) = 0;

    // Faults.
    // Every request with this code fails with `error` (0 heals it).
    virtual void failRequest(unsigned long request, int error) = 0;
    // Transfers started while withheld are not completed until released.
    virtual void setWithholdCompletions(bool withhold) = 0;
    virtual void releaseWithheld() = 0;
    // Maps DMA buffers wherever the system puts them, above 4 GiB on a
    // 64-bit machine, as a driver without a low-memory pool would.
    virtual void setMapAboveLowMemory(bool high) = 0;

    // Descriptors open on the device.
    virtual unsigned openFiles() const = 0;
};

}  // namespace simboard
