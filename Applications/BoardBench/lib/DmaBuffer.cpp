/*
 * Keeps one DMA stream and its buffer together for the tests. Creation takes three steps in order:
 * allocating a stream, allocating a buffer on it and getting the buffer for host use. Each failing
 * step undoes the earlier ones in reverse, and destruction finishes the stream's transfer and then
 * undoes all three. Every transfer request is built from the taken buffer's descriptor, so a
 * transfer always starts at the beginning of that buffer.
 */
#include "DmaBuffer.h"

#include "BasicAppReport.h"

#include <cstdint>
#include <new>

namespace {

_DMA_REQUEST_DESC requestFor(DmaBuffer const& buffer, unsigned int length, unsigned int operation)
{
    // Zero-initialized, so any request field not set here is 0.
    _DMA_REQUEST_DESC request{};
    request.stream = buffer.taken.stream;
    request.address = buffer.taken.address;
    request.reserved = buffer.taken.reserved;
    request.length = length;
    request.operation = operation;
    return request;
}

int start(DmaBuffer* buffer, unsigned int length, unsigned int operation)
{
    if (!buffer)
        return 1;
    _DMA_REQUEST_DESC request = requestFor(*buffer, length, operation);
    return LL_DmaStart(buffer->board, &request);
}

}  // namespace

DmaBuffer* DmaBuffer_Create(ITraceChannel* channel, CMetaString* message, void* board,
                            unsigned int kind)
{
    // Allocation failure returns null without a report; prepare in DmaTests reports it as a failed
    // creation.
    DmaBuffer* buffer = new (std::nothrow) DmaBuffer{};
    if (!buffer)
        return nullptr;  // the caller reports the failed creation
    buffer->board = board;
    buffer->kind = kind;
    if (LL_DmaAllocateStream(board, kind, &buffer->stream) != 0) {
        BASICAPP_ERROR(channel, message, "Error at LL_DmaAllocateStream()");
        delete buffer;
        return nullptr;
    }
    if (LL_DmaAllocateBuffer(board, buffer->stream, &buffer->allocated) != 0) {
        LL_DmaReleaseStream(board, buffer->stream);
        BASICAPP_ERROR(channel, message, "Error at LL_DmaAllocateBuffer()");
        delete buffer;
        return nullptr;
    }
    if (LL_DmaGetBuffer(board, buffer->stream, &buffer->taken) != 0) {
        LL_DmaReleaseBuffer(board, &buffer->allocated);
        LL_DmaFreeBuffer(board, &buffer->allocated);
        LL_DmaReleaseStream(board, buffer->stream);
        BASICAPP_ERROR(channel, message, "Error at LL_DmaGetBuffer()");
        delete buffer;
        return nullptr;
    }
    return buffer;
}

unsigned char* DmaBuffer_Data(DmaBuffer const* buffer)
{
    // The address is an integer field of the descriptor; it becomes a pointer through uintptr_t.
    return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(buffer->taken.address));
}

int DmaBuffer_Write(DmaBuffer* buffer, unsigned int length)
{
    return start(buffer, length, yarolumo::kDmaHostToFpga);
}

int DmaBuffer_Read(DmaBuffer* buffer, unsigned int length)
{
    return start(buffer, length, yarolumo::kDmaFpgaToHost);
}

int DmaBuffer_Complete(DmaBuffer* buffer)
{
    if (!buffer)
        return 1;
    // Completion and the final done request carry length 0; only the stream, address and reserved
    // word come from the buffer.
    _DMA_REQUEST_DESC request = requestFor(*buffer, 0, yarolumo::kDmaCompleteOrDone);
    return LL_DmaComplete(buffer->board, &request);
}

int DmaBuffer_Destroy(DmaBuffer* buffer)
{
    if (!buffer)
        return 0;
    _DMA_REQUEST_DESC request = requestFor(*buffer, 0, yarolumo::kDmaCompleteOrDone);
    // The return values are ignored so that every release step runs, and Destroy always returns 0.
    LL_DmaDone(buffer->board, &request);
    LL_DmaReleaseBuffer(buffer->board, &buffer->taken);
    LL_DmaFreeBuffer(buffer->board, &buffer->allocated);
    LL_DmaReleaseStream(buffer->board, buffer->stream);
    delete buffer;
    return 0;
}
