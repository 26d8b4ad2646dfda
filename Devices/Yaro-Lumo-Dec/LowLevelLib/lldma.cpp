// DMA streams, buffers and requests, the video time-stamp header and the
// video dump.

#include "LLContext.h"

#include "sysport/SysPort.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

using namespace llboard;

namespace {

// Asked of the system on each call rather than cached.
uint64_t pageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

// The mapping that holds a buffer: its start and length.
struct Mapping {
    void* start;
    size_t length;
};

// Undoes the arithmetic of LL_DmaAllocateBuffer. The descriptor must still hold the address and
// mapOffset that call left in it, or the wrong range is unmapped.
Mapping mappingOf(const _DMA_BUFFER_DESC& buffer)
{
    const uint64_t within = buffer.mapOffset % pageSize();
    char* address = static_cast<char*>(pointerOf(buffer.address));
    return Mapping{address - within, static_cast<size_t>(buffer.size + within)};
}

// Shared by the DDR, DVB-ASI, audio and ancillary-data starts, which all issue the same decoder
// DMA request. A null request is refused before the driver is reached.
int decoderRequest(void const* board, _DMA_DEC_REQ_DESC* request)
{
    if (!request)
        return 1;
    return ioctlOn(board, yarolumo::kIoctlDecoderDmaStart, request);
}

int hostRequest(void const* board, unsigned long code, _DMA_REQUEST_DESC* request)
{
    if (!request)
        return 1;
    return ioctlOn(board, code, request);
}

// The stream number goes in and the count comes back in the same 32-bit word. A failed request
// returns -1, so it cannot be mistaken for a count of zero.
int countRequest(void const* board, unsigned long code, unsigned int stream)
{
    uint32_t value = stream;
    if (ioctlOn(board, code, &value) != 0)
        return -1;
    return static_cast<int>(value);
}

// The identifier of the user-data-unregistered SEI message that carries the
// time stamp.
constexpr uint8_t kPtsSeiUuid[16] = {0x9F, 0x1C, 0x2B, 0xCA, 0x69, 0x1D, 0x62, 0x45,
                                     0x22, 0x0B, 0x89, 0xBE, 0x2A, 0x7D, 0x70, 0xE3};
constexpr uint8_t kH264SeiPrefix[] = {0x00, 0x00, 0x01, 0x06, 0x05, 0x18};
constexpr uint8_t kHevcSeiPrefix[] = {0x00, 0x00, 0x01, 0x4E, 0x01, 0x05, 0x18};
// Length of an end-of-stream request; this whole range is zeroed before the marker bytes are set.
constexpr uint32_t kEndOfStreamLength = 256;

// Zeroes the header room, then writes the codec's prefix, the 16-byte identifier, the 64-bit pts
// with its most significant byte first, and a final 0x80. Whatever the room has left after that
// stays zero.
void writePtsHeader(uint8_t* header, long long pts, bool h264)
{
    std::memset(header, 0, yarolumo::kVideoHeaderRoom);
    size_t at = 0;
    if (h264) {
        std::memcpy(header, kH264SeiPrefix, sizeof kH264SeiPrefix);
        at = sizeof kH264SeiPrefix;
    } else {
        std::memcpy(header, kHevcSeiPrefix, sizeof kHevcSeiPrefix);
        at = sizeof kHevcSeiPrefix;
    }
    std::memcpy(header + at, kPtsSeiUuid, sizeof kPtsSeiUuid);
    at += sizeof kPtsSeiUuid;
    // Emulation prevention: the bytes before the time stamp end in non-zero.
    unsigned zeros = 0;
    const auto value = static_cast<unsigned long long>(pts);
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(value >> shift);
        // After two zero bytes, any byte from 0 to 3 gets a 0x03 in front of it and the zero count
        // restarts. For example, pts 0x100 is written as 00 00 03 00 00 03 00 00 03 01 00: eleven
        // bytes for eight.
        if (zeros >= 2 && byte <= 3) {
            header[at++] = 0x03;
            zeros = 0;
        }
        header[at++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    header[at] = 0x80;
}

// Opens the dump file lazily, in append mode, on the first write after dumping is switched on or
// renamed. If the open fails, dumpFile stays null and the next call tries again. The mutex
// serialises this with LL_DumpVideoStream.
void dumpVideo(_TOL_DEVICE_CONTEXT& ctx, const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(ctx.dumpMutex);
    if (!ctx.dumpOn)
        return;
    if (!ctx.dumpFile)
        ctx.dumpFile = std::fopen(ctx.dumpPath, "ab");
    if (!ctx.dumpFile)
        return;
    if (std::fwrite(data, 1, length, ctx.dumpFile) != length)
        LL_LOG_WARN("Could not dump %u bytes", length);
}

}  // namespace

int LL_DmaAllocateStream(void const* board, unsigned int kind, unsigned int* stream)
{
    // The stream field is preset to -1 before the driver fills it in. The caller's stream is
    // written only on success, and only when it is non-null.
    yarolumo::StreamAllocationRecord record{kind, -1};
    if (ioctlOn(board, yarolumo::kIoctlDmaAllocateStream, &record) != 0)
        return 1;
    if (stream)
        *stream = static_cast<unsigned int>(record.stream);
    return 0;
}

int LL_DmaReleaseStream(void const* board, unsigned int stream)
{
    return ioctlValue(board, yarolumo::kIoctlDmaReleaseStream, stream);
}

// Allocation sends the same request twice. The first goes with a descriptor zeroed apart from the
// stream, and the driver reports size and mapOffset; either one being zero counts as failure. The
// buffer is then mapped, and the second request hands the driver the user address of the data. A
// failure after the first request frees the driver buffer, unmaps if a mapping was made, clears
// address and returns 1.
int LL_DmaAllocateBuffer(void const* board, unsigned int stream, _DMA_BUFFER_DESC* buffer)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx || !buffer)
        return 1;
    *buffer = _DMA_BUFFER_DESC{stream, 0, 0, 0, 0};
    if (sp_ioctl(ctx->fpgaFd, yarolumo::kIoctlDmaAllocateBuffer, buffer) < 0 ||
        buffer->size == 0 || buffer->mapOffset == 0)
        return 1;
    // mmap needs a page-aligned offset. With 4096-byte pages and mapOffset 0x12340, within is
    // 0x340, so the mapping starts at offset 0x12000 and covers size + 0x340 bytes, and the data
    // begins 0x340 bytes into it.
    const uint64_t within = buffer->mapOffset % pageSize();
    const size_t length = static_cast<size_t>(buffer->size + within);
    void* mapping = sp_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, ctx->fpgaFd,
                            static_cast<off_t>(buffer->mapOffset - within));
    bool failed = mapping == MAP_FAILED;
    if (!failed) {
        // The driver keeps the address in a 32-bit field: a mapping above
        // 4 GiB cannot be handed to it and is refused, not truncated.
        buffer->reserved = 0;
        failed = !addressOf(static_cast<char*>(mapping) + within, &buffer->address) ||
                 sp_ioctl(ctx->fpgaFd, yarolumo::kIoctlDmaAllocateBuffer, buffer) < 0;
        if (failed) {
            sp_ioctl(ctx->fpgaFd, yarolumo::kIoctlDmaFreeBuffer, buffer);
            sp_munmap(mapping, length);
        }
    } else {
        sp_ioctl(ctx->fpgaFd, yarolumo::kIoctlDmaFreeBuffer, buffer);
    }
    if (failed) {
        buffer->address = 0;
        return 1;
    }
    return 0;
}

// The driver buffer is freed first. If that request fails, the mapping is kept and 1 is returned.
int LL_DmaFreeBuffer(void const* board, _DMA_BUFFER_DESC* buffer)
{
    if (!buffer || ioctlOn(board, yarolumo::kIoctlDmaFreeBuffer, buffer) != 0)
        return 1;
    const Mapping mapping = mappingOf(*buffer);
    return sp_munmap(mapping.start, mapping.length) == 0 ? 0 : 1;
}

int LL_DmaGetBuffer(void const* board, unsigned int stream, _DMA_BUFFER_DESC* buffer)
{
    if (!buffer)
        return 1;
    // Only the stream is set here; the rest of the descriptor is filled in by the driver.
    buffer->stream = stream;
    return ioctlOn(board, yarolumo::kIoctlDmaGetBuffer, buffer);
}

int LL_DmaReleaseBuffer(void const* board, _DMA_BUFFER_DESC* buffer)
{
    if (!buffer)
        return 1;
    return ioctlOn(board, yarolumo::kIoctlDmaReleaseBuffer, buffer);
}

int LL_DmaGetAvailableBufferCount(void const* board, unsigned int stream)
{
    return countRequest(board, yarolumo::kIoctlDmaAvailableCount, stream);
}

int LL_DmaGetBusyBufferCount(void const* board, unsigned int stream)
{
    return countRequest(board, yarolumo::kIoctlDmaBusyCount, stream);
}

int LL_DmaStart(void const* board, _DMA_REQUEST_DESC* request)
{
    return hostRequest(board, yarolumo::kIoctlDmaStart, request);
}

int LL_DmaComplete(void const* board, _DMA_REQUEST_DESC* request)
{
    return hostRequest(board, yarolumo::kIoctlDmaComplete, request);
}

int LL_DmaDone(void const* board, _DMA_REQUEST_DESC* request)
{
    return hostRequest(board, yarolumo::kIoctlDmaDone, request);
}

int LL_DdrDmaStart(void const* board, _DMA_DEC_REQ_DESC* request)
{
    return decoderRequest(board, request);
}

int LL_DvbAsiDmaStart(void const* board, _DMA_DEC_REQ_DESC* request)
{
    return decoderRequest(board, request);
}

int LL_AudioDmaStart(void const* board, _DMA_DEC_REQ_DESC* request)
{
    return decoderRequest(board, request);
}

int LL_AncDataDmaStart(void const* board, _DMA_DEC_REQ_DESC* request)
{
    return decoderRequest(board, request);
}

// request->address must be a mapped user address with kVideoHeaderRoom bytes in front of the
// payload, and request->length counts only the payload. An end-of-stream flag replaces the content
// with a fixed 256-byte marker, a negative pts marks a continuation, and any other pts gets a
// time-stamp header in the room. The dump is written only after the request succeeds.
int LL_VideoDmaStart(void const* board, _DMA_DEC_REQ_DESC* request, long long pts,
                     unsigned int h264)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx || !request || request->address == 0)
        return 1;
    auto* buffer = static_cast<uint8_t*>(pointerOf(request->address));
    const uint8_t* dumpFrom = buffer;
    uint32_t dumpLength = 0;
    if (request->flags & yarolumo::kDecReqEndOfStream) {
        std::memset(buffer, 0, kEndOfStreamLength);
        buffer[2] = 0x01;
        buffer[3] = h264 ? 0x0B : 0x48;
        request->length = kEndOfStreamLength;
    } else if (pts < 0) {
        // A continuation keeps its whole payload: the engine reads the
        // zeroed room in front of it as well, which the cores skip.
        std::memset(buffer, 0, yarolumo::kVideoHeaderRoom);
        dumpFrom = buffer + yarolumo::kVideoHeaderRoom;
        dumpLength = request->length;
        // For a 1000-byte payload, the engine is given 1000 + kVideoHeaderRoom bytes, while the
        // dump gets the 1000 bytes that start after the room.
        request->length += yarolumo::kVideoHeaderRoom;
    } else {
        writePtsHeader(buffer, pts, h264 != 0);
        // dumpLength stays 0 here, so the dump covers the header and the payload from the start of
        // the buffer.
        request->length += yarolumo::kVideoHeaderRoom;
    }
    if (sp_ioctl(ctx->fpgaFd, yarolumo::kIoctlDecoderDmaStart, request) < 0)
        return 1;
    // A zero dumpLength falls back to request->length, which is 256 for end of stream and payload
    // plus room for a time-stamped frame.
    dumpVideo(*ctx, dumpFrom, dumpLength ? dumpLength : request->length);
    return 0;
}

int LL_FlushDmaBuffers(void const* board, int stream)
{
    // A negative stream is refused before the cast could turn it into a large unsigned value.
    if (stream < 0)
        return 1;
    return ioctlValue(board, yarolumo::kIoctlFlushDmaBuffers, static_cast<uint32_t>(stream));
}

// Switching on with a non-empty path sets the flag and stores the path, cut to fit the buffer. Any
// other call (off, a null path or an empty path) closes the file and clears both the path and the
// flag.
int LL_DumpVideoStream(void const* board, unsigned int on, char const* path)
{
    _TOL_DEVICE_CONTEXT* ctx = openContextOf(board);
    if (!ctx)
        return 1;
    std::lock_guard<std::mutex> lock(ctx->dumpMutex);
    // Giving the same path again keeps the open file, so later video is appended to it.
    if (on && path && path[0]) {
        // A new name is opened by the next video request; the file of the
        // old one is closed now.
        if (std::strncmp(ctx->dumpPath, path, sizeof ctx->dumpPath - 1) != 0)
            closeDumpFileLocked(*ctx);
        ctx->dumpOn = 1;
        // strncpy does not terminate a path that fills the buffer, hence the explicit terminator
        // on the next line.
        std::strncpy(ctx->dumpPath, path, sizeof ctx->dumpPath - 1);
        ctx->dumpPath[sizeof ctx->dumpPath - 1] = '\0';
        return 0;
    }
    closeDumpFileLocked(*ctx);
    ctx->dumpOn = 0;
    ctx->dumpPath[0] = '\0';
    return 0;
}
