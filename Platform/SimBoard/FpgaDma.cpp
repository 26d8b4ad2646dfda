/*
 * Simulates the DMA engine's buffer and transfer interface over one anonymous memory file. request
 * dispatches each command with the mutex held. Streams own buffers, each placed in a page-rounded
 * range of the file. A buffer of kind 4 or 5 may share its range with a buffer of the other of
 * those two kinds, and a use count keeps the range alive. A buffer's life runs: allocate (returns
 * the map offset), map through map, register its address with a second allocate, then cycle
 * through getBuffer and releaseBuffer. Started transfers are keyed by buffer offset. A lazily
 * started worker copies between the buffer and the kind's simulated device memory and raises the
 * kind's completion line.
 */
#include "FpgaDma.h"

#include "simboard/SimFpga.h"
#include "yarolumo_ioctl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace simboard {

namespace {

uint64_t pageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

// Rounds up to whole pages. With 4096-byte pages, 0x2000 stays 0x2000 and 0x2001 becomes 0x3000.
uint64_t pageRound(uint64_t bytes)
{
    const uint64_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

constexpr uint64_t kLowMemoryEnd = uint64_t(1) << 32;

// Buffer sizes per stream kind, as the module library's channel table sizes
// its pools.
constexpr uint32_t kKindBufferSizes[10] = {0x10000, 0x10000, 0x20000, 0x20000, 0x40000,
                                           0x40000, 0x2000,  0x8000,  0x8000,  0x10000};

// Kinds that the driver gives the same memory, buffer by buffer: the HEVC and
// H.264 video channels.
uint32_t partnerKind(uint32_t kind)
{
    if (kind == 4)
        return 5;
    return kind == 5 ? 4 : kind;
}

bool belowFourGiB(const void* mapping, size_t length)
{
    // The end of the range, not just its start, must lie at or below 4 GiB for every byte to have
    // a 32-bit address.
    return reinterpret_cast<uintptr_t>(mapping) + length <= kLowMemoryEnd;
}

// Maps device memory where a 32-bit field can hold its address: the system's
// low-memory flag where there is one, else a walk over low address hints.
void* mapLow(size_t length, int protection, int fd, off_t offset)
{
#ifdef MAP_32BIT
    // The mapping is still checked after success, since the flag alone is not relied on to keep
    // the whole range below 4 GiB.
    void* mapping = ::mmap(nullptr, length, protection, MAP_SHARED | MAP_32BIT, fd, offset);
    if (mapping != MAP_FAILED) {
        if (belowFourGiB(mapping, length))
            return mapping;
        ::munmap(mapping, length);
    }
#endif
    // The hints step by 256 MiB. Without MAP_FIXED the kernel may place a mapping elsewhere, so
    // each result is checked and unmapped if it ends up too high.
    for (uint64_t hint = 0x10000000; hint + length < kLowMemoryEnd; hint += 0x10000000) {
        void* candidate = ::mmap(reinterpret_cast<void*>(hint), length, protection, MAP_SHARED,
                                 fd, offset);
        if (candidate == MAP_FAILED)
            continue;
        if (belowFourGiB(candidate, length))
            return candidate;
        ::munmap(candidate, length);
    }
    return MAP_FAILED;
}

}  // namespace

// The device's own view of one buffer.
class FpgaDma::MemoryView
{
public:
    MemoryView(int fd, uint64_t offset, size_t length) : m_length(length)
    {
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                               static_cast<off_t>(offset));
        // A failed mapping leaves data() null, which callers take as out of memory.
        m_data = mapping == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapping);
    }
    ~MemoryView()
    {
        if (m_data)
            ::munmap(m_data, m_length);
    }
    MemoryView(const MemoryView&) = delete;
    MemoryView& operator=(const MemoryView&) = delete;

    uint8_t* data() const { return m_data; }

private:
    uint8_t* m_data = nullptr;
    size_t m_length;
};

struct FpgaDma::Buffer {
    uint32_t stream = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
    // Set by the second allocate call. bufferAt and findBuffer by address never match a buffer
    // whose address is still 0.
    uint32_t address = 0;  // in the program, 0 until it is registered
    bool busy = false;
    std::unique_ptr<MemoryView> view;
};

struct FpgaDma::Stream {
    uint32_t kind = 0;
    std::vector<std::unique_ptr<Buffer>> buffers;
    // Registered buffers that are not busy, taken from the front by getBuffer and returned to the
    // back by releaseBuffer. A buffer that is allocated but not yet registered is in neither this
    // list nor the busy count.
    std::deque<Buffer*> free;
};

struct FpgaDma::Transfer {
    enum class State { Queued, Withheld, Finished };
    uint32_t stream = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t operation = 0;
    State state = State::Queued;
};

// If memfd_create fails the descriptor is negative, growMemory then always fails, and every new
// buffer gets -ENOMEM.
FpgaDma::FpgaDma(RaiseLine raiseLine)
    : m_raiseLine(std::move(raiseLine)), m_memoryEnd(pageSize())
{
    // The first page stays unused: a mapping offset of 0 means "none".
    m_memoryFd = ::memfd_create("yarolumo_dma", MFD_CLOEXEC);
}

FpgaDma::~FpgaDma()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The worker is joined before the streams go, since it reaches buffers through them.
    if (m_worker.joinable())
        m_worker.join();
    m_streams.clear();  // unmaps the device's views before the memory goes
    if (m_memoryFd >= 0)
        ::close(m_memoryFd);
}

int FpgaDma::request(unsigned long code, void* argument)
{
    // Every command dereferences its argument, so a null one is rejected before the lock is taken.
    if (!argument)
        return -EFAULT;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (code) {
    case yarolumo::kIoctlDmaAllocateStream:
        return allocateStream(argument);
    case yarolumo::kIoctlDmaReleaseStream:
        return releaseStream(argument);
    case yarolumo::kIoctlDmaAllocateBuffer:
        return allocateBuffer(argument);
    case yarolumo::kIoctlDmaReleaseBuffer:
        return releaseBuffer(argument);
    case yarolumo::kIoctlDmaFreeBuffer:
        return freeBuffer(argument);
    case yarolumo::kIoctlDmaGetBuffer:
        return getBuffer(argument);
    case yarolumo::kIoctlDmaAvailableCount:
        return count(argument, false);
    case yarolumo::kIoctlDmaBusyCount:
        return count(argument, true);
    case yarolumo::kIoctlDmaStart:
        return startTransfer(argument);
    case yarolumo::kIoctlDmaComplete:
        return completeTransfer(argument);
    case yarolumo::kIoctlDmaDone:
        return endTransfer(argument);
    default:
        return -ENOTTY;
    }
}

int FpgaDma::allocateStream(void* argument)
{
    // The lowest free id, so that ids stay within the few the library allows.
    auto* record = static_cast<yarolumo::StreamAllocationRecord*>(argument);
    uint32_t id = 0;
    // Example: with streams 0 and 2 in use, the next stream gets id 1.
    while (m_streams.count(id))
        ++id;
    auto stream = std::make_unique<Stream>();
    stream->kind = record->kind;
    record->stream = static_cast<int32_t>(id);
    m_streams[id] = std::move(stream);
    return 0;
}

int FpgaDma::releaseStream(void* argument)
{
    const uint32_t id = *static_cast<uint32_t*>(argument);
    auto found = m_streams.find(id);
    if (found == m_streams.end())
        return -EINVAL;
    // Each buffer is dropped from the back, which also releases its range and clears any transfer
    // keyed by its offset.
    while (!found->second->buffers.empty())
        dropBuffer(*found->second, found->second->buffers.back().get());
    m_streams.erase(found);
    return 0;
}

int FpgaDma::allocateBuffer(void* argument)
{
    auto* record = static_cast<_DMA_BUFFER_DESC*>(argument);
    auto found = m_streams.find(record->stream);
    if (found == m_streams.end())
        return -EINVAL;
    Stream& stream = *found->second;
    if (record->address != 0) {
        // The second call: the program tells where it mapped the buffer.
        Buffer* buffer = findBuffer(record->stream, record->mapOffset, 0);
        if (!buffer || buffer->address != 0)
            return -EINVAL;
        buffer->address = record->address;
        // Only after registration can the buffer be handed out by getBuffer.
        stream.free.push_back(buffer);
        return 0;
    }
    auto buffer = std::make_unique<Buffer>();
    buffer->stream = record->stream;
    buffer->size = bufferSize(stream.kind);
    if (!placeBuffer(stream.kind, *buffer))
        return -ENOMEM;
    buffer->view = std::make_unique<MemoryView>(m_memoryFd, buffer->offset, buffer->size);
    if (!buffer->view->data()) {
        // Undoes the placement, which drops one use of a shared range or frees an unshared one.
        releaseRange(buffer->offset, buffer->size);
        return -ENOMEM;
    }
    record->size = buffer->size;
    record->mapOffset = buffer->offset;
    stream.buffers.push_back(std::move(buffer));
    return 0;
}

int FpgaDma::releaseBuffer(void* argument)
{
    auto* record = static_cast<_DMA_BUFFER_DESC*>(argument);
    Buffer* buffer = findBuffer(record->stream, record->mapOffset, record->address);
    // Only a buffer currently handed out by getBuffer can be released, which stops one from being
    // queued on the free list twice.
    if (!buffer || !buffer->busy)
        return -EINVAL;
    buffer->busy = false;
    m_streams[buffer->stream]->free.push_back(buffer);
    return 0;
}

int FpgaDma::freeBuffer(void* argument)
{
    auto* record = static_cast<_DMA_BUFFER_DESC*>(argument);
    Buffer* buffer = findBuffer(record->stream, record->mapOffset, record->address);
    if (!buffer)
        return -EINVAL;
    // Drops the buffer whether or not it is busy.
    dropBuffer(*m_streams[buffer->stream], buffer);
    return 0;
}

int FpgaDma::getBuffer(void* argument)
{
    auto* record = static_cast<_DMA_BUFFER_DESC*>(argument);
    auto found = m_streams.find(record->stream);
    if (found == m_streams.end())
        return -EINVAL;
    if (found->second->free.empty())
        return -ENOBUFS;
    Buffer* buffer = found->second->free.front();
    found->second->free.pop_front();
    buffer->busy = true;
    *record = _DMA_BUFFER_DESC{buffer->stream, buffer->size, buffer->address, 0, buffer->offset};
    return 0;
}

int FpgaDma::count(void* argument, bool busy)
{
    // The same word carries the stream id in and the count back out.
    auto* value = static_cast<uint32_t*>(argument);
    auto found = m_streams.find(*value);
    if (found == m_streams.end())
        return -EINVAL;
    const Stream& stream = *found->second;
    *value = static_cast<uint32_t>(
        busy ? std::count_if(stream.buffers.begin(), stream.buffers.end(),
                             [](const auto& buffer) { return buffer->busy; })
             : stream.free.size());
    return 0;
}

int FpgaDma::startTransfer(void* argument)
{
    auto* request = static_cast<_DMA_REQUEST_DESC*>(argument);
    Buffer* buffer = findBuffer(request->stream, 0, request->address);
    // The buffer is found by its registered address, so an address of 0 is never accepted. The
    // length must lie between 1 and the buffer's size.
    if (!buffer || request->length == 0 || request->length > buffer->size ||
        (request->operation != yarolumo::kDmaHostToFpga &&
         request->operation != yarolumo::kDmaFpgaToHost))
        return -EINVAL;
    // Slots are keyed by range offset, so a kind 4 and kind 5 buffer that share a range also share
    // one transfer slot: while either has an unfinished transfer, the other gets -EBUSY.
    auto& slot = m_transfers[buffer->offset];
    if (slot && slot->state != Transfer::State::Finished)
        return -EBUSY;
    slot = std::make_unique<Transfer>();
    slot->stream = request->stream;
    slot->offset = buffer->offset;
    slot->length = request->length;
    slot->operation = request->operation;
    // A withheld transfer is not queued; it waits for releaseWithheld.
    if (m_withhold) {
        slot->state = Transfer::State::Withheld;
        return 0;
    }
    m_queue.push_back(buffer->offset);
    startWorker();
    m_wake.notify_one();
    return 0;
}

int FpgaDma::completeTransfer(void* argument)
{
    auto* request = static_cast<_DMA_REQUEST_DESC*>(argument);
    Buffer* buffer = findBuffer(request->stream, 0, request->address);
    if (!buffer)
        return -EINVAL;
    auto found = m_transfers.find(buffer->offset);
    if (found == m_transfers.end())
        return -EINVAL;
    // A queued or withheld transfer cannot be completed yet. Erasing a finished one frees the
    // slot.
    if (found->second->state != Transfer::State::Finished)
        return -EBUSY;
    m_transfers.erase(found);
    return 0;
}

int FpgaDma::endTransfer(void* argument)
{
    auto* request = static_cast<_DMA_REQUEST_DESC*>(argument);
    Buffer* buffer = findBuffer(request->stream, 0, request->address);
    if (!buffer)
        return -EINVAL;
    // The offset may still sit in the worker's queue; the worker finds no transfer for it and
    // moves on.
    m_transfers.erase(buffer->offset);  // a queued one is skipped by the worker
    return 0;
}

bool FpgaDma::placeBuffer(uint32_t kind, Buffer& buffer)
{
    const uint64_t span = pageRound(buffer.size);
    const uint32_t partner = partnerKind(kind);
    if (partner != kind) {
        // The oldest buffer of the partner kind that has no twin yet.
        for (const auto& stream : m_streams) {
            if (stream.second->kind != partner)
                continue;
            for (const auto& other : stream.second->buffers) {
                RangeUse& use = m_ranges[other->offset];
                if (other->size == buffer.size && use.users == 1) {
                    buffer.offset = other->offset;
                    ++use.users;
                    return true;
                }
            }
        }
    }
    // A freed range is reused only when its span matches exactly. Freed ranges are never merged or
    // split.
    auto range = std::find_if(m_freeRanges.begin(), m_freeRanges.end(),
                              [span](const auto& free) { return free.second == span; });
    if (range != m_freeRanges.end()) {
        buffer.offset = range->first;
        m_freeRanges.erase(range);
        // Reused memory starts clean, as new memory of the file does.
        MemoryView view(m_memoryFd, buffer.offset, buffer.size);
        if (view.data())
            std::memset(view.data(), 0, buffer.size);
    } else {
        // Example with 4096-byte pages: on a fresh file the end is 0x1000, so a 0x2000-byte buffer
        // gets offset 0x1000 and the end moves to 0x3000.
        if (!growMemory(m_memoryEnd + span))
            return false;
        buffer.offset = m_memoryEnd;
        m_memoryEnd += span;
    }
    m_ranges[buffer.offset] = RangeUse{1, span};
    return true;
}

void FpgaDma::releaseRange(uint64_t offset, uint32_t size)
{
    auto use = m_ranges.find(offset);
    // A range that a twin buffer still uses stays in place and off the free list.
    if (use != m_ranges.end() && --use->second.users > 0)
        return;
    if (use != m_ranges.end())
        m_ranges.erase(use);
    m_freeRanges.emplace_back(offset, static_cast<uint32_t>(pageRound(size)));
}

FpgaDma::Buffer* FpgaDma::findBuffer(uint32_t stream, uint64_t offset, uint32_t address)
{
    auto found = m_streams.find(stream);
    if (found == m_streams.end())
        return nullptr;
    for (const auto& buffer : found->second->buffers) {
        // A nonzero offset takes precedence. Otherwise a nonzero address must match exactly, and
        // with both zero no buffer is found.
        if (offset != 0 ? buffer->offset == offset : (address && buffer->address == address))
            return buffer.get();
    }
    return nullptr;
}

const FpgaDma::Buffer* FpgaDma::bufferAt(uint32_t address) const
{
    for (const auto& stream : m_streams) {
        for (const auto& buffer : stream.second->buffers) {
            // Matches any address inside a registered buffer, from its start up to but not
            // including start plus size.
            if (buffer->address && address >= buffer->address &&
                address - buffer->address < buffer->size)
                return buffer.get();
        }
    }
    return nullptr;
}

void FpgaDma::dropBuffer(Stream& stream, Buffer* buffer)
{
    // The transfer slot is cleared and the range released while the buffer is still alive. Erasing
    // it from the stream comes last, because that destroys the buffer and unmaps its view.
    m_transfers.erase(buffer->offset);
    stream.free.erase(std::remove(stream.free.begin(), stream.free.end(), buffer),
                      stream.free.end());
    releaseRange(buffer->offset, buffer->size);
    stream.buffers.erase(std::find_if(stream.buffers.begin(), stream.buffers.end(),
                                      [buffer](const auto& held) { return held.get() == buffer; }));
}

uint32_t FpgaDma::bufferSize(uint32_t kind) const
{
    // Overrides from setBufferSize win, then the per-kind table for kinds below 10, then the
    // simulated FPGA's default size.
    auto found = m_bufferSizes.find(kind);
    if (found != m_bufferSizes.end())
        return found->second;
    return kind < 10 ? kKindBufferSizes[kind] : SimFpga::kDefaultBufferSize;
}

int FpgaDma::completionLine(uint32_t kind) const
{
    auto found = m_completionLines.find(kind);
    if (found != m_completionLines.end())
        return found->second;
    if (kind < 10)
        return kDecoderDmaLines[kind];
    // Kinds 10 to 63 use their own number as the line. Kind 64 and above get -1, which means no
    // line is raised.
    return kind < 64 ? static_cast<int>(kind) : -1;
}

bool FpgaDma::growMemory(uint64_t end)
{
    // Growing the file with ftruncate makes the new bytes read as zero.
    return m_memoryFd >= 0 && ::ftruncate(m_memoryFd, static_cast<off_t>(end)) == 0;
}

void* FpgaDma::map(size_t length, int protection, int flags, off_t offset, int* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t start = static_cast<uint64_t>(offset);
    // An offset of 0 is never valid, since the first page is never given to a buffer. The error is
    // returned as a positive errno through error.
    if (!(flags & MAP_SHARED) || offset <= 0 || length == 0 || start + length > m_memoryEnd) {
        *error = EINVAL;
        return MAP_FAILED;
    }
    // Unless mapping above low memory is allowed, the mapping must end below 4 GiB so that its
    // address fits the 32-bit address field the program registers.
    void* mapping = m_mapHigh ? ::mmap(nullptr, length, protection, MAP_SHARED, m_memoryFd, offset)
                              : mapLow(length, protection, m_memoryFd, offset);
    if (mapping == MAP_FAILED)
        *error = ENOMEM;
    return mapping;
}

bool FpgaDma::kindOf(uint32_t stream, uint32_t* kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_streams.find(stream);
    if (found == m_streams.end())
        return false;
    *kind = found->second->kind;
    return true;
}

int FpgaDma::lineOf(uint32_t kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return completionLine(kind);
}

size_t FpgaDma::copyTo(uint32_t address, const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const Buffer* buffer = bufferAt(address);
    if (!buffer)
        return 0;
    const uint32_t at = address - buffer->address;
    // The copy is cut at the end of the buffer and the number of bytes written is returned.
    // Example: a 0x100-byte copy to offset 0xFF80 of a 0x10000-byte buffer writes 0x80 bytes.
    const size_t fits = std::min<size_t>(length, buffer->size - at);
    std::memcpy(buffer->view->data() + at, bytes, fits);
    return fits;
}

uint64_t FpgaDma::memoryBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t total = 0;
    // Sums the spans of ranges in use. A range shared by two twin buffers is counted once.
    for (const auto& range : m_ranges)
        total += range.second.span;
    return total;
}

bool FpgaDma::copyFrom(uint32_t address, uint32_t length, std::vector<uint8_t>& bytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Buffer* buffer = bufferAt(address);
    const uint32_t at = buffer ? address - buffer->address : 0;
    // Unlike copyTo, nothing is copied unless the whole length fits, and bytes is left untouched
    // on failure.
    if (!buffer || length > buffer->size - at)
        return false;
    bytes.assign(buffer->view->data() + at, buffer->view->data() + at + length);
    return true;
}

int FpgaDma::execute(Transfer& transfer)
{
    Buffer* buffer = findBuffer(transfer.stream, transfer.offset, 0);
    if (!buffer)
        return -1;
    const uint32_t kind = m_streams[transfer.stream]->kind;
    // The simulated device memory is keyed by kind, so all streams of a kind read and write the
    // same bytes.
    std::vector<uint8_t>& memory = m_fpgaMemory[kind];
    uint8_t* data = buffer->view->data();
    if (transfer.operation == yarolumo::kDmaHostToFpga) {
        // A host-to-device transfer replaces the kind's memory with its first length bytes of the
        // buffer.
        memory.assign(data, data + transfer.length);
    } else {
        const size_t present = std::min<size_t>(memory.size(), transfer.length);
        std::copy(memory.begin(), memory.begin() + present, data);
        // Device memory shorter than the request is zero-filled. Example: 0x100 bytes present and
        // a length of 0x400 copies 0x100 bytes and zeroes 0x300.
        std::memset(data + present, 0, transfer.length - present);
    }
    transfer.state = Transfer::State::Finished;
    ++m_completed;
    return completionLine(kind);
}

void FpgaDma::startWorker()
{
    // Takes the engine's mutex; raises lines with it released.
    if (!m_worker.joinable())
        m_worker = std::thread([this] { workerLoop(); });
}

void FpgaDma::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return;
        const uint64_t offset = m_queue.front();
        m_queue.pop_front();
        auto found = m_transfers.find(offset);
        // The transfer may have been erased by endTransfer, or already finished through an earlier
        // queue entry with the same offset.
        if (found == m_transfers.end() || found->second->state != Transfer::State::Queued)
            continue;
        // execute runs with the mutex held. Only the line is raised with it released, so the
        // callback can re-enter request.
        const int line = execute(*found->second);
        if (line < 0)
            continue;
        lock.unlock();
        m_raiseLine(static_cast<unsigned>(line));
        lock.lock();
    }
}

void FpgaDma::setBufferSize(uint32_t kind, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Applies only to buffers allocated afterwards.
    m_bufferSizes[kind] = bytes;
}

void FpgaDma::setCompletionLine(uint32_t kind, unsigned line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completionLines[kind] = static_cast<int>(line);
}

std::vector<uint8_t> FpgaDma::fpgaMemory(uint32_t kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_fpgaMemory.find(kind);
    return found == m_fpgaMemory.end() ? std::vector<uint8_t>{} : found->second;
}

void FpgaDma::setFpgaMemory(uint32_t kind, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fpgaMemory[kind] = std::move(bytes);
}

unsigned FpgaDma::completedTransfers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completed;
}

size_t FpgaDma::streamCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.size();
}

size_t FpgaDma::bufferCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t total = 0;
    for (const auto& stream : m_streams)
        total += stream.second->buffers.size();
    return total;
}

void FpgaDma::setWithholdCompletions(bool withhold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Affects only transfers started afterwards. Turning it off does not release those already
    // withheld; releaseWithheld does that.
    m_withhold = withhold;
}

void FpgaDma::releaseWithheld()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_transfers) {
        if (entry.second->state == Transfer::State::Withheld) {
            entry.second->state = Transfer::State::Queued;
            // Withheld transfers are queued again in range offset order, not in the order they
            // were started.
            m_queue.push_back(entry.first);
        }
    }
    if (!m_queue.empty()) {
        startWorker();
        m_wake.notify_one();
    }
}

void FpgaDma::setMapAboveLowMemory(bool high)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read by each later map call. Mappings already made keep their place.
    m_mapHigh = high;
}

}  // namespace simboard
