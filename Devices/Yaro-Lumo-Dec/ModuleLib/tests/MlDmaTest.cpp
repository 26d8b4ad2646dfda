// The DMA channel table and the packet allocators it backs with DMA
// buffers, on the simulated driver.

#include "LlTestSupport.h"
#include "ModuleLib.h"

#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// An allocator of libcore, released with its holder.
struct Allocator {
    // Owns one libcore allocator and releases it on destruction; copying is deleted so one pool is
    // never released twice.
    Allocator() : pool(new CStreamPacketAllocator("dma", 0, 0)) {}
    ~Allocator() { pool->Release(); }
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;
    CStreamPacketAllocator* pool;
};

// Reads one packet attribute and gives 0 when getAttribute leaves the value unset.
uintptr_t attribute(IStreamPacket* packet, unsigned index)
{
    uintptr_t value = 0;
    packet->getAttribute(index, &value);
    return value;
}

class MlDmaTest : public lltest::BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        open();
    }
    // Detaches kinds 0 to 9 and ignores the answers for kinds with nothing attached, then closes
    // and checks that the simulated driver is idle.
    void TearDown() override
    {
        for (unsigned kind = 0; kind < 10; ++kind)
            ML_Dma_DetachAllocator(m_handle, kind);
        closeAndExpectIdle();
    }
};

TEST(MlDmaTableTest, FindChannelStopsAtTheEndMarker)
{
    // The table is reachable without a board: before any attach, the DDR channel has 2 buffers of
    // 64 KiB and stream -1. ML_DMA_KIND_END and 11 give null.
    ML_DMA_CHANNEL* ddr = ML_Dma_FindChannel(ML_DMA_KIND_DDR);
    ASSERT_NE(ddr, nullptr);
    EXPECT_EQ(ddr->count, 2u);
    EXPECT_EQ(ddr->size, 64u * 1024);
    EXPECT_EQ(ddr->stream, -1);
    EXPECT_EQ(ML_Dma_FindChannel(ML_DMA_KIND_END), nullptr);
    EXPECT_EQ(ML_Dma_FindChannel(11), nullptr);
    EXPECT_EQ(ML_Dma_FindChannel(ML_DMA_KIND_ANC)->count, 1024u);
}

TEST_F(MlDmaTest, AttachBacksEveryPacketOfEachKindWithABuffer)
{
    // room is the number of bytes at the start of each buffer that the packet does not expose. Its
    // data starts room bytes past the buffer address, and its size is the channel size less room;
    // kind 6 keeps 12 bytes, and kinds 3 and 9 keep none.
    struct Kind {
        unsigned kind;
        unsigned room;
    };
    const Kind kinds[] = {{3, 0}, {4, 64}, {5, 64}, {6, 12}, {7, 64}, {8, 64}, {9, 0}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        const ML_DMA_CHANNEL& channel = *ML_Dma_FindChannel(k.kind);
        // Each allocator is declared in the loop, so it is released at the end of its iteration,
        // after the detach below.
        Allocator allocator;
        ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, k.kind, allocator.pool), 0);
        EXPECT_GE(channel.stream, 0);
        int free = 0;
        allocator.pool->getFreeCount(&free);
        EXPECT_EQ(free, int(channel.count));
        std::set<uintptr_t> records;
        // Every packet is taken once; the set shows each has a buffer record of its own, and the
        // simulator's buffer count matches. Unshared packets carry twin 0.
        for (unsigned at = 0; at < channel.count; ++at) {
            IStreamPacket* packet = nullptr;
            ASSERT_EQ(allocator.pool->getFreePacket(&packet), 0);
            auto* record = reinterpret_cast<_DMA_BUFFER_DESC*>(attribute(packet, ML_ATTR_DMA_BUFFER));
            ASSERT_NE(record, nullptr);
            records.insert(uintptr_t(record));
            EXPECT_EQ(attribute(packet, ML_ATTR_DMA_MARKER), ML_DMA_MARKER);
            EXPECT_EQ(attribute(packet, ML_ATTR_DMA_TWIN), 0u);
            unsigned char* data = nullptr;
            unsigned size = 0;
            packet->getPointer(&data);
            packet->getSize(&size);
            EXPECT_EQ(data, reinterpret_cast<unsigned char*>(uintptr_t(record->address)) + k.room);
            EXPECT_EQ(size, channel.size - k.room);
            packet->Release();
        }
        EXPECT_EQ(records.size(), channel.count);
        EXPECT_EQ(fpga().bufferCount(), channel.count);
        ASSERT_EQ(ML_Dma_DetachAllocator(m_handle, k.kind), 0);
        // Detach returns the channel to stream -1 with no allocator, and gives back every buffer
        // and stream.
        EXPECT_EQ(channel.stream, -1);
        EXPECT_EQ(channel.allocator, nullptr);
        EXPECT_EQ(fpga().bufferCount(), 0u);
        EXPECT_EQ(fpga().streamCount(), 0u);
    }
}

TEST_F(MlDmaTest, ShareBuffersPairsEveryVideoBuffer)
{
    Allocator hevc, h264;
    ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_HEVC, hevc.pool), 0);
    ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_H264, h264.pool), 0);
    // Sharing 128 buffers pairs each HEVC packet with an H.264 buffer record of the same
    // mapOffset. The set shows the 128 twins are distinct, and each H.264 packet has a twin too.
    ASSERT_EQ(ML_Dma_ShareBuffers(m_handle, hevc.pool, h264.pool, 128), 0);
    std::set<uintptr_t> twins;
    for (unsigned at = 0; at < 128; ++at) {
        IStreamPacket* packet = nullptr;
        ASSERT_EQ(hevc.pool->getFreePacket(&packet), 0);
        auto* own = reinterpret_cast<_DMA_BUFFER_DESC*>(attribute(packet, ML_ATTR_DMA_BUFFER));
        auto* twin = reinterpret_cast<_DMA_BUFFER_DESC*>(attribute(packet, ML_ATTR_DMA_TWIN));
        ASSERT_NE(twin, nullptr) << "packet " << at << " has no twin";
        EXPECT_EQ(uint32_t(twin->mapOffset), uint32_t(own->mapOffset));  // one memory
        twins.insert(uintptr_t(twin));
        packet->Release();
    }
    EXPECT_EQ(twins.size(), 128u);
    for (unsigned at = 0; at < 128; ++at) {
        IStreamPacket* packet = nullptr;
        ASSERT_EQ(h264.pool->getFreePacket(&packet), 0);
        EXPECT_NE(attribute(packet, ML_ATTR_DMA_TWIN), 0u);
        packet->Release();
    }
}

TEST_F(MlDmaTest, AttachingASecondAllocatorFailsWithoutTouchingTheDriver)
{
    Allocator first, second;
    ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_DVB_ASI, first.pool), 0);
    // The count of stream-allocation requests is taken after the first attach. The three refused
    // attaches (a second allocator, a null allocator, the END kind) leave it unchanged and keep
    // the first allocator in place.
    const unsigned streams = fpga().requestCount(yarolumo::kIoctlDmaAllocateStream);
    EXPECT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_DVB_ASI, second.pool), 1);
    EXPECT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_ANC, nullptr), 1);
    EXPECT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_END, second.pool), 1);
    EXPECT_EQ(fpga().requestCount(yarolumo::kIoctlDmaAllocateStream), streams);
    EXPECT_EQ(ML_Dma_FindChannel(ML_DMA_KIND_DVB_ASI)->allocator, first.pool);
    EXPECT_EQ(ML_Dma_DetachAllocator(m_handle, ML_DMA_KIND_ANC), 1);  // none attached
}

TEST_F(MlDmaTest, AttachReportsBuffersTheDriverCouldNotGive)
{
    Allocator allocator;
    fpga().failRequest(yarolumo::kIoctlDmaGetBuffer, ENOMEM);
    // A failing buffer request makes the attach answer 1, yet the channel stays attached.
    EXPECT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_DDR, allocator.pool), 1);
    fpga().failRequest(yarolumo::kIoctlDmaGetBuffer, 0);
    // Still attached: the detach gives every buffer back.
    EXPECT_EQ(ML_Dma_DetachAllocator(m_handle, ML_DMA_KIND_DDR), 0);
    EXPECT_EQ(fpga().bufferCount(), 0u);
}

// An allocator that can make only half the packets it is asked for.
class ShortAllocator : public CStreamPacketAllocator
{
public:
    ShortAllocator() : CStreamPacketAllocator("short", 0, 0) {}
    // Asked for count packets, it activates only count / 2.
    BVRESULT activate(unsigned int count, unsigned int size) override
    {
        return CStreamPacketAllocator::activate(count / 2, size);
    }
};

TEST_F(MlDmaTest, AttachReportsPacketsTheAllocatorCouldNotGive)
{
    auto* allocator = new ShortAllocator;
    // The attach answers 1 because half the packets are missing; 64 buffers back the half that
    // exists, and the detach gives them all back.
    EXPECT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_AUDIO2, allocator), 1);
    EXPECT_EQ(fpga().bufferCount(), 64u);  // the half it had are backed
    EXPECT_EQ(ML_Dma_DetachAllocator(m_handle, ML_DMA_KIND_AUDIO2), 0);
    EXPECT_EQ(fpga().bufferCount(), 0u);
    allocator->Release();
}

TEST_F(MlDmaTest, DirectBuffersRoundTrip)
{
    _DMA_BUFFER_DESC* buffer = nullptr;
    // A direct buffer is allocated outside any channel, and the record returned belongs to the
    // caller, hence the unique_ptr. GetBuffer reports 64 KiB at a nonzero address, and FreeBuffer
    // leaves no stream open.
    ASSERT_EQ(ML_Dma_AllocateBuffer(m_handle, 0, &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    std::unique_ptr<_DMA_BUFFER_DESC> owned(buffer);  // the caller's record
    unsigned address = 0, size = 0;
    ASSERT_EQ(ML_Dma_GetBuffer(m_handle, buffer, &address, &size), 0);
    EXPECT_EQ(size, 64u * 1024);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(ML_Dma_FreeBuffer(m_handle, buffer), 0);
    EXPECT_EQ(fpga().streamCount(), 0u);
    Allocator allocator;
    ASSERT_EQ(ML_Dma_AttachAllocator(m_handle, ML_DMA_KIND_AUDIO1, allocator.pool), 0);
    // Flushing an attached channel sends one flush request; AUDIO2 has no stream and is refused.
    EXPECT_EQ(ML_Dma_FlushChannel(m_handle, ML_DMA_KIND_AUDIO1), 0);
    EXPECT_EQ(fpga().requestCount(yarolumo::kIoctlFlushDmaBuffers), 1u);
    EXPECT_EQ(ML_Dma_FlushChannel(m_handle, ML_DMA_KIND_AUDIO2), 1);  // no stream
}

}  // namespace
