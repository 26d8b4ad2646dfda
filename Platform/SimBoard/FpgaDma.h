#pragma once

// The host DMA engine of the simulated FPGA: DMA streams with free and busy
// buffer queues, buffer memory shared between the device and the program's
// mappings (one memory file, mapped below 4 GiB for the program), and the
// host DMA requests, which a worker thread completes by raising the stream's
// completion line.
//
// Locks: the engine's own mutex guards everything below; it is never held
// while a line is raised (the interrupt controller and the netlink bus take
// their own locks).

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace simboard {

class FpgaDma
{
public:
    using RaiseLine = std::function<void(unsigned line)>;

    explicit FpgaDma(RaiseLine raiseLine);
    ~FpgaDma();  // stops and joins the worker

    FpgaDma(const FpgaDma&) = delete;
    FpgaDma& operator=(const FpgaDma&) = delete;

    // The host DMA requests: 0 or a negative errno.
    int request(unsigned long code, void* argument);
    // A mapping of buffer memory for the program.
    void* map(size_t length, int protection, int flags, off_t offset, int* error);
    // A copy of the bytes at a program address inside a buffer; false when
    // the range is not inside one buffer.
    bool copyFrom(uint32_t address, uint32_t length, std::vector<uint8_t>& bytes) const;
    // Writes into the buffer at a program address; the bytes that fit.
    size_t copyTo(uint32_t address, const uint8_t* bytes, size_t length);
    bool kindOf(uint32_t stream, uint32_t* kind) const;
    // The completion line of a kind, -1 for none.
    int lineOf(uint32_t kind) const;
    uint64_t memoryBytes() const;

    void setBufferSize(uint32_t kind, uint32_t bytes);
    void setCompletionLine(uint32_t kind, unsigned line);
    std::vector<uint8_t> fpgaMemory(uint32_t kind) const;
    void setFpgaMemory(uint32_t kind, std::vector<uint8_t> bytes);
    unsigned completedTransfers() const;
    size_t streamCount() const;
    size_t bufferCount() const;
    void setWithholdCompletions(bool withhold);
    void releaseWithheld();
    void setMapAboveLowMemory(bool high);

private:
    class MemoryView;
    struct Buffer;
    struct Stream;
    struct Transfer;
    struct RangeUse {
        unsigned users = 0;  // buffers placed on the range (two when shared)
        uint64_t span = 0;
    };

    // The functions below expect m_mutex held.
    int allocateStream(void* argument);
    int releaseStream(void* argument);
    int allocateBuffer(void* argument);
    int releaseBuffer(void* argument);
    int freeBuffer(void* argument);
    int getBuffer(void* argument);
    int count(void* argument, bool busy);
    int startTransfer(void* argument);
    int completeTransfer(void* argument);
    int endTransfer(void* argument);
    // Places a new buffer of `kind`: on its twin's memory for a shared kind,
    // else on a free range or new memory.
    bool placeBuffer(uint32_t kind, Buffer& buffer);
    void releaseRange(uint64_t offset, uint32_t size);
    Buffer* findBuffer(uint32_t stream, uint64_t offset, uint32_t address);
    const Buffer* bufferAt(uint32_t address) const;
    void dropBuffer(Stream& stream, Buffer* buffer);
    uint32_t bufferSize(uint32_t kind) const;
    int completionLine(uint32_t kind) const;
    bool growMemory(uint64_t end);
    // Runs one transfer; the completion line to raise, or -1.
    int execute(Transfer& transfer);

    void workerLoop();
    void startWorker();

    const RaiseLine m_raiseLine;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_memoryFd = -1;
    uint64_t m_memoryEnd;
    std::vector<std::pair<uint64_t, uint32_t>> m_freeRanges;  // {offset, size}
    std::map<uint32_t, std::unique_ptr<Stream>> m_streams;
    std::map<uint64_t, RangeUse> m_ranges;  // by offset
    std::map<uint64_t, std::unique_ptr<Transfer>> m_transfers;  // by buffer offset
    std::deque<uint64_t> m_queue;                               // started, by buffer offset
    std::map<uint32_t, uint32_t> m_bufferSizes;
    std::map<uint32_t, int> m_completionLines;
    std::map<uint32_t, std::vector<uint8_t>> m_fpgaMemory;
    unsigned m_completed = 0;
    bool m_withhold = false;
    bool m_mapHigh = false;
    bool m_stopping = false;
    std::thread m_worker;  // started with the first transfer
};

}  // namespace simboard
