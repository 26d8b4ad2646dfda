// The DMA channel table and the packet allocators backed by its buffers.

#include "ModuleLib.h"

#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The table has ten channels plus the end entry.
constexpr unsigned kChannelCount = 11;
constexpr unsigned kLastKind = 9;

// Each entry holds kind, stream (with -1 meaning none allocated), packet count, buffer size and
// allocator.
ML_DMA_CHANNEL g_channels[kChannelCount] = {
    {0, -1, 2, 64 * 1024, nullptr},      {1, -1, 2, 64 * 1024, nullptr},
    {2, -1, 2, 128 * 1024, nullptr},     {3, -1, 32, 128 * 1024, nullptr},
    {4, -1, 128, 256 * 1024, nullptr},   {5, -1, 128, 256 * 1024, nullptr},
    {6, -1, 1024, 8 * 1024, nullptr},    {7, -1, 128, 32 * 1024, nullptr},
    {8, -1, 128, 32 * 1024, nullptr},    {9, -1, 2, 64 * 1024, nullptr},
    {ML_DMA_KIND_END, -1, 0, 0, nullptr},
};

// Room in front of the data: the video time-stamp header or the ancillary
// DMA header.
uint32_t headerRoom(unsigned int kind)
{
    // The packet's data pointer starts this many bytes into the DMA buffer, and its length shrinks
    // by the same amount. For example, a 64 KiB H.264 buffer gives a packet of 65472 bytes at
    // address + 64.
    switch (kind) {
    case ML_DMA_KIND_HEVC:
    case ML_DMA_KIND_H264:
    case ML_DMA_KIND_AUDIO1:
    case ML_DMA_KIND_AUDIO2:
        return 64;
    case ML_DMA_KIND_ANC:
        return 12;
    default:
        return 0;
    }
}

// Packets taken from an allocator, given back together (so that they form
// its free list again in the order taken).
class TakenPackets
{
public:
    // Releases the packets in the order they were kept.
    ~TakenPackets()
    {
        for (IStreamPacket* packet : m_packets)
            packet->Release();
    }
    void keep(IStreamPacket* packet) { m_packets.push_back(packet); }

private:
    std::vector<IStreamPacket*> m_packets;
};

uintptr_t attribute(IStreamPacket* packet, unsigned int index)
{
    uintptr_t value = 0;  // an attribute never written leaves it alone
    packet->getAttribute(index, &value);
    return value;
}

// Gives null when the packet has no record attached.
_DMA_BUFFER_DESC* recordOf(IStreamPacket* packet)
{
    return reinterpret_cast<_DMA_BUFFER_DESC*>(attribute(packet, ML_ATTR_DMA_BUFFER));
}

// All three DMA attributes are cleared, so a packet that comes back looks the same as one that
// never had a buffer.
void clearAttributes(IStreamPacket* packet)
{
    packet->putAttribute(ML_ATTR_DMA_BUFFER, 0);
    packet->putAttribute(ML_ATTR_DMA_TWIN, 0);
    packet->putAttribute(ML_ATTR_DMA_MARKER, 0);
}

// Gives the packet a DMA buffer of the channel; false when the driver had
// none (the record stays attached for the detach to free).
bool backWithBuffer(void const* board, const ML_DMA_CHANNEL& channel, IStreamPacket* packet)
{
    // Any previous pointer and attributes are dropped before a new record is attached.
    packet->putPointer(nullptr, 0);
    clearAttributes(packet);
    auto record = std::make_unique<_DMA_BUFFER_DESC>();
    _DMA_BUFFER_DESC* buffer = record.get();
    // Ownership of the record passes to the packet attribute before the driver calls. From then
    // on, releaseBuffer deletes the record whether or not the calls succeed.
    packet->putAttribute(ML_ATTR_DMA_BUFFER, reinterpret_cast<uintptr_t>(record.release()));
    packet->putAttribute(ML_ATTR_DMA_MARKER, ML_DMA_MARKER);
    const unsigned stream = static_cast<unsigned>(channel.stream);
    if (LL_DmaAllocateBuffer(board, stream, buffer) != 0 ||
        LL_DmaGetBuffer(board, stream, buffer) != 0)
        return false;
    const uint32_t room = headerRoom(channel.kind);
    auto* data = reinterpret_cast<unsigned char*>(uintptr_t(buffer->address));
    packet->putPointer(data + room, buffer->size - room);
    return true;
}

// Frees the packet's buffer and record.
void releaseBuffer(void const* board, IStreamPacket* packet)
{
    packet->putPointer(nullptr, 0);
    // Taking the record back into a unique_ptr means it is deleted when the function ends. The
    // driver free is skipped when no record is attached.
    std::unique_ptr<_DMA_BUFFER_DESC> record(recordOf(packet));
    if (record)
        LL_DmaFreeBuffer(board, record.get());
    clearAttributes(packet);
}

IStreamPacket* take(IStreamPacketAllocator* allocator)
{
    IStreamPacket* packet = nullptr;
    // A failed getFreePacket gives null, not an error code.
    return allocator->getFreePacket(&packet) == 0 ? packet : nullptr;
}

// Takes `count` free packets and hands each to `visit` (null where none was
// free), then gives them all back, so that they form the free list again in
// the order taken.
template <class Visit>
void forEachFreePacket(IStreamPacketAllocator* allocator, unsigned int count, Visit visit)
{
    // Every packet stays taken until this object is destroyed, so later takes cannot hand out a
    // packet that was already visited.
    TakenPackets packets;
    for (unsigned int at = 0; at < count; ++at) {
        IStreamPacket* packet = take(allocator);
        visit(packet);
        if (packet)
            packets.keep(packet);
    }
}

// Takes packets of B until one shares a's memory, and pairs the two.
void pairWithTwin(IStreamPacket* a, _DMA_BUFFER_DESC* aRecord, IStreamPacketAllocator* second,
                  unsigned int count)
{
    // Gives up when the second allocator has no free packet, and otherwise tries at most count
    // packets.
    for (unsigned int round = 0; round < count; ++round) {
        IStreamPacket* b = take(second);
        if (!b)
            return;
        TakenPackets giveBack;
        giveBack.keep(b);
        _DMA_BUFFER_DESC* bRecord = recordOf(b);
        // Packets with no record, or already paired, are skipped; they are still given back when
        // the round ends.
        if (!bRecord || attribute(b, ML_ATTR_DMA_TWIN) != 0)
            continue;
        // Only the low 32 bits of mapOffset are compared. A match points each packet's twin
        // attribute at the other packet's record.
        if (uint32_t(aRecord->mapOffset) == uint32_t(bRecord->mapOffset)) {
            a->putAttribute(ML_ATTR_DMA_TWIN, reinterpret_cast<uintptr_t>(bRecord));
            b->putAttribute(ML_ATTR_DMA_TWIN, reinterpret_cast<uintptr_t>(aRecord));
            return;
        }
    }
}

}  // namespace

ML_DMA_CHANNEL* ML_Dma_FindChannel(unsigned int kind)
{
    // The search stops at the first entry whose kind is above kLastKind, so entries after the end
    // entry are never searched.
    for (ML_DMA_CHANNEL& channel : g_channels) {
        if (channel.kind > kLastKind)
            return nullptr;
        if (channel.kind == kind)
            return &channel;
    }
    return nullptr;
}

int ML_Dma_AttachAllocator(void const* board, unsigned int kind,
                           IStreamPacketAllocator* allocator)
{
    ML_DMA_CHANNEL* channel = ML_Dma_FindChannel(kind);
    // A channel that already has a stream or an allocator is refused, so a kind can be attached
    // only once until it is detached.
    if (!channel || channel->stream >= 0 || channel->allocator || !allocator)
        return 1;
    unsigned int stream = 0;
    if (LL_DmaAllocateStream(board, kind, &stream) != 0)
        return 1;
    // The stream and allocator are recorded, and the reference is taken, before any buffers are
    // set up. If this call returns 1, the channel stays attached, and ML_Dma_DetachAllocator frees
    // whatever buffers were backed.
    channel->stream = static_cast<int>(stream);
    channel->allocator = allocator;
    allocator->AddRef();
    allocator->activate(channel->count, 0);

    bool complete = true;
    // A packet the allocator could not give is a buffer missing too: the
    // channel would run short without saying so.
    forEachFreePacket(allocator, channel->count, [&](IStreamPacket* packet) {
        if (!packet || !backWithBuffer(board, *channel, packet))
            complete = false;
    });
    return complete ? 0 : 1;
}

int ML_Dma_DetachAllocator(void const* board, unsigned int kind)
{
    ML_DMA_CHANNEL* channel = ML_Dma_FindChannel(kind);
    if (!channel || channel->stream < 0 || !channel->allocator)
        return 1;
    IStreamPacketAllocator* allocator = channel->allocator;
    // The buffers are freed while the allocator is still active and referenced; only after that is
    // it deactivated, released and the stream returned.
    forEachFreePacket(allocator, channel->count, [board](IStreamPacket* packet) {
        if (packet)
            releaseBuffer(board, packet);
    });
    allocator->deactivate();
    allocator->Release();
    channel->allocator = nullptr;
    LL_DmaReleaseStream(board, static_cast<unsigned>(channel->stream));
    channel->stream = -1;
    return 0;
}

int ML_Dma_ShareBuffers(void const* /*board*/, IStreamPacketAllocator* first,
                        IStreamPacketAllocator* second, unsigned int count)
{
    // A null allocator is not an error: the call returns 0 and nothing is paired. The return value
    // is always 0.
    if (!first || !second)
        return 0;
    for (unsigned int round = 0; round < count; ++round) {
        IStreamPacket* a = take(first);
        if (!a)
            break;
        TakenPackets giveBack;
        giveBack.keep(a);
        _DMA_BUFFER_DESC* aRecord = recordOf(a);
        // Stops at the first packet with no record or already paired, without looking at the
        // packets after it.
        if (!aRecord || attribute(a, ML_ATTR_DMA_TWIN) != 0)
            break;
        pairWithTwin(a, aRecord, second, count);
    }
    return 0;
}

int ML_Dma_FlushChannel(void const* board, unsigned int kind)
{
    const ML_DMA_CHANNEL* channel = ML_Dma_FindChannel(kind);
    // The channel must be attached, meaning its stream is not -1.
    if (!channel || channel->stream < 0 || channel->stream > int(ML_DMA_KIND_END))
        return 1;
    return LL_FlushDmaBuffers(board, channel->stream) != 0 ? 1 : 0;
}

int ML_Dma_AllocateBuffer(void const* board, unsigned int kind, _DMA_BUFFER_DESC** buffer)
{
    unsigned int stream = 0;
    if (!buffer || LL_DmaAllocateStream(board, kind, &stream) != 0)
        return 1;
    auto record = std::make_unique<_DMA_BUFFER_DESC>();
    // If the buffer cannot be allocated, the stream taken just before is released, so a failure
    // leaves nothing allocated.
    if (LL_DmaAllocateBuffer(board, stream, record.get()) != 0) {
        LL_DmaReleaseStream(board, stream);
        return 1;
    }
    *buffer = record.release();  // the caller's from here
    return 0;
}

int ML_Dma_FreeBuffer(void const* board, _DMA_BUFFER_DESC* buffer)
{
    // Releases the buffer, frees it and then releases the stream, in that order, stopping at the
    // first step that fails.
    if (!buffer || LL_DmaReleaseBuffer(board, buffer) != 0 || LL_DmaFreeBuffer(board, buffer) != 0 ||
        LL_DmaReleaseStream(board, buffer->stream) != 0)
        return 1;
    return 0;
}

int ML_Dma_GetBuffer(void const* board, _DMA_BUFFER_DESC* buffer, unsigned int* address,
                     unsigned int* size)
{
    if (!buffer || !address || !size)
        return 1;
    // A scratch record carrying only the stream is passed to the driver, so the caller's record is
    // not changed.
    _DMA_BUFFER_DESC scratch{};
    scratch.stream = buffer->stream;
    if (LL_DmaGetBuffer(board, buffer->stream, &scratch) != 0)
        return 1;
    *address = scratch.address;
    *size = scratch.size;
    return 0;
}

int ML_Dma_ReleaseBuffer(void const* board, _DMA_BUFFER_DESC* buffer)
{
    if (!buffer)
        return 1;
    _DMA_BUFFER_DESC release{};
    // Only the stream and address are passed to the driver, in a fresh descriptor.
    release.stream = buffer->stream;
    release.address = buffer->address;
    return LL_DmaReleaseBuffer(board, &release) != 0 ? 1 : 0;
}

int ML_Dma_Start(void const* board, _DMA_BUFFER_DESC* buffer, unsigned int address,
                 unsigned int length, unsigned int write)
{
    if (!buffer)
        return 1;
    _DMA_REQUEST_DESC request{};
    request.stream = buffer->stream;
    request.address = address;
    request.length = length;
    // A nonzero write means a transfer from host to FPGA, and zero means FPGA to host.
    request.operation = write ? yarolumo::kDmaHostToFpga : yarolumo::kDmaFpgaToHost;
    return LL_DmaStart(board, &request) != 0 ? 1 : 0;
}
