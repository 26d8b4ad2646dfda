// DMA streams, buffers and transfers through the simulated driver, the
// 32-bit address check and the video time-stamp header.

#include "LlTestSupport.h"

#include "MetaSemaphore.h"

#include <cstring>
#include <numeric>

namespace {

using lltest::BoardFixture;
using namespace yarolumo;

// SetUp opens the simulated board. The fixture owns at most one allocated buffer, which TearDown
// frees while its address is set.
class LlDmaTest : public BoardFixture
{
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        open();
    }

    void TearDown() override
    {
        // Tests that free m_allocated themselves reset it to {}, so it is not freed a second time
        // here.
        if (m_allocated.address) {
            EXPECT_EQ(LL_DmaFreeBuffer(m_handle, &m_allocated), 0);
        }
        BoardFixture::TearDown();
    }

    // A stream of `kind` with one mapped buffer, taken for use.
    void takeBuffer(unsigned kind)
    {
        // m_allocated and m_taken describe the same buffer: the first comes from allocation, the
        // second from taking it for use, which leaves the stream none available.
        ASSERT_EQ(LL_DmaAllocateStream(m_handle, kind, &m_stream), 0);
        ASSERT_EQ(LL_DmaAllocateBuffer(m_handle, m_stream, &m_allocated), 0);
        ASSERT_EQ(LL_DmaGetBuffer(m_handle, m_stream, &m_taken), 0);
    }

    // Binds the completion line of the stream kind to its slot.
    void bindLine(unsigned line)
    {
        // Turns on the global interrupt, unmasks every line and routes the given line to
        // m_semaphore, so a wait returns that line's number.
        ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 1), 0);
        ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, ~0ull), 0);
        ASSERT_EQ(LL_SetSemaphore(m_handle, line, line, &m_semaphore), 0);
    }

    // Targets the taken buffer by copying its stream, address and reserved fields. The caller
    // picks the length and operation, so invalid values can be tested.
    _DMA_REQUEST_DESC request(uint32_t length, uint32_t operation) const
    {
        _DMA_REQUEST_DESC desc{};
        desc.stream = m_taken.stream;
        desc.address = m_taken.address;
        desc.reserved = m_taken.reserved;
        desc.length = length;
        desc.operation = operation;
        return desc;
    }

    uint8_t* data() const { return reinterpret_cast<uint8_t*>(uintptr_t(m_taken.address)); }

    // Byte at holds (at * 7 + 3) modulo 256, giving 3, 10, 17 and so on. Unlike a plain fill, this
    // shows shifted or misplaced bytes.
    static std::vector<uint8_t> pattern(size_t length)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t at = 0; at < length; ++at)
            bytes[at] = static_cast<uint8_t>(at * 7 + 3);
        return bytes;
    }

    unsigned int m_stream = 0;
    _DMA_BUFFER_DESC m_allocated{};
    _DMA_BUFFER_DESC m_taken{};
    CMetaSemaphore m_semaphore{255, 24, "dma", nullptr};
};

TEST_F(LlDmaTest, AStreamHandsOutItsMappedBuffersBelowFourGiB)
{
    takeBuffer(1);
    EXPECT_EQ(m_allocated.size, 0x10000u);  // the size of the kind's pool
    EXPECT_NE(m_allocated.mapOffset, 0u);
    EXPECT_NE(m_allocated.address, 0u);
    EXPECT_EQ(m_taken.address, m_allocated.address);
    EXPECT_EQ(m_taken.mapOffset, m_allocated.mapOffset);
    // Taking the stream's only buffer leaves 0 available and 1 busy.
    EXPECT_EQ(LL_DmaGetAvailableBufferCount(m_handle, m_stream), 0);
    EXPECT_EQ(LL_DmaGetBusyBufferCount(m_handle, m_stream), 1);
    _DMA_BUFFER_DESC none{};
    EXPECT_EQ(LL_DmaGetBuffer(m_handle, m_stream, &none), 1);  // the only one is taken

    data()[m_taken.size - 1] = 0x5A;  // the whole buffer is mapped writable
    // Releasing makes the buffer available again; it stays allocated until LL_DmaFreeBuffer.
    ASSERT_EQ(LL_DmaReleaseBuffer(m_handle, &m_taken), 0);
    EXPECT_EQ(LL_DmaGetAvailableBufferCount(m_handle, m_stream), 1);
    EXPECT_EQ(LL_DmaGetBusyBufferCount(m_handle, m_stream), 0);

    ASSERT_EQ(LL_DmaFreeBuffer(m_handle, &m_allocated), 0);
    m_allocated = {};
    EXPECT_EQ(fpga().bufferCount(), 0u);
    ASSERT_EQ(LL_DmaReleaseStream(m_handle, m_stream), 0);
    EXPECT_EQ(fpga().streamCount(), 0u);
    // Once the stream is released, its buffer count reads -1.
    EXPECT_EQ(LL_DmaGetAvailableBufferCount(m_handle, m_stream), -1);
}

TEST_F(LlDmaTest, HostToFpgaTransferCompletesThroughTheInterrupt)
{
    takeBuffer(1);
    bindLine(1);
    // 0x10000 bytes fill the whole kind 1 buffer.
    const std::vector<uint8_t> bytes = pattern(0x10000);
    std::memcpy(data(), bytes.data(), bytes.size());
    _DMA_REQUEST_DESC desc = request(uint32_t(bytes.size()), kDmaHostToFpga);
    ASSERT_EQ(LL_DmaStart(m_handle, &desc), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 1);
    desc.operation = kDmaCompleteOrDone;
    ASSERT_EQ(LL_DmaComplete(m_handle, &desc), 0);
    EXPECT_EQ(fpga().fpgaMemory(1), bytes);
    EXPECT_EQ(LL_DmaDone(m_handle, &desc), 0);
}

TEST_F(LlDmaTest, FpgaToHostTransferDeliversTheFpgaData)
{
    takeBuffer(0);
    bindLine(0);
    const std::vector<uint8_t> bytes = pattern(4096);
    fpga().setFpgaMemory(0, bytes);
    // The board holds 4096 bytes but 8192 are requested. The upper half comes back zero rather
    // than 0xEE, so the whole requested length is written.
    std::memset(data(), 0xEE, 8192);
    _DMA_REQUEST_DESC desc = request(8192, kDmaFpgaToHost);
    ASSERT_EQ(LL_DmaStart(m_handle, &desc), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 0);
    ASSERT_EQ(LL_DmaComplete(m_handle, &desc), 0);
    EXPECT_EQ(std::vector<uint8_t>(data(), data() + bytes.size()), bytes);
    EXPECT_EQ(std::vector<uint8_t>(data() + 4096, data() + 8192), std::vector<uint8_t>(4096, 0));
}

TEST_F(LlDmaTest, AWithheldCompletionCannotBeCompleted)
{
    takeBuffer(1);
    bindLine(1);
    // While completions are withheld, the request stays in flight: completing it or starting it
    // again both return 1 until releaseWithheld lets the interrupt through.
    fpga().setWithholdCompletions(true);
    _DMA_REQUEST_DESC desc = request(64, kDmaHostToFpga);
    ASSERT_EQ(LL_DmaStart(m_handle, &desc), 0);
    EXPECT_EQ(m_semaphore.wait(100), -1);
    EXPECT_EQ(LL_DmaComplete(m_handle, &desc), 1);
    EXPECT_EQ(LL_DmaStart(m_handle, &desc), 1);  // still in flight
    fpga().releaseWithheld();
    EXPECT_EQ(m_semaphore.wait(5000), 1);
    EXPECT_EQ(LL_DmaComplete(m_handle, &desc), 0);
    EXPECT_EQ(fpga().completedTransfers(), 1u);
}

TEST_F(LlDmaTest, RequestsOutsideTheBufferAreRefused)
{
    takeBuffer(1);
    // Each descriptor breaks one rule: a length 8 bytes past the buffer, operation 7, or an
    // address 4096 bytes into the buffer that is no buffer's start. All three, and a null
    // descriptor, return 1.
    _DMA_REQUEST_DESC tooLong = request(m_taken.size + 8, kDmaHostToFpga);
    _DMA_REQUEST_DESC badOperation = request(64, 7);
    _DMA_REQUEST_DESC unknownBuffer = request(64, kDmaHostToFpga);
    unknownBuffer.address += 4096;
    for (_DMA_REQUEST_DESC* desc : {&tooLong, &badOperation, &unknownBuffer})
        EXPECT_EQ(LL_DmaStart(m_handle, desc), 1);
    EXPECT_EQ(LL_DmaStart(m_handle, nullptr), 1);
}

TEST_F(LlDmaTest, ABufferMappedAboveFourGiBIsRefusedAndFreed)
{
    if (sizeof(void*) == 4)
        GTEST_SKIP() << "every address fits on a 32-bit machine";
    ASSERT_EQ(LL_DmaAllocateStream(m_handle, 1, &m_stream), 0);
    fpga().setMapAboveLowMemory(true);
    _DMA_BUFFER_DESC buffer{};
    // A mapping above 4 GiB makes the allocation return 1, leaves the address 0 and frees the
    // buffer again, so bufferCount stays 0.
    EXPECT_EQ(LL_DmaAllocateBuffer(m_handle, m_stream, &buffer), 1);
    EXPECT_EQ(buffer.address, 0u);
    EXPECT_EQ(fpga().bufferCount(), 0u);
    fpga().setMapAboveLowMemory(false);
    ASSERT_EQ(LL_DmaAllocateBuffer(m_handle, m_stream, &m_allocated), 0);
    EXPECT_EQ(fpga().bufferCount(), 1u);
}

TEST_F(LlDmaTest, AFailedRegistrationFreesTheBuffer)
{
    ASSERT_EQ(LL_DmaAllocateStream(m_handle, 2, &m_stream), 0);
    // The size set for kind 2 applies to the next successful allocation (0x2000). While the
    // allocation ioctl fails with ENOMEM, both calls, including the one with a null descriptor,
    // return 1 and leave no buffer behind.
    fpga().setBufferSize(2, 0x2000);
    fpga().failRequest(kIoctlDmaAllocateBuffer, ENOMEM);
    _DMA_BUFFER_DESC buffer{};
    EXPECT_EQ(LL_DmaAllocateBuffer(m_handle, m_stream, &buffer), 1);
    EXPECT_EQ(LL_DmaAllocateBuffer(m_handle, m_stream, nullptr), 1);
    fpga().failRequest(kIoctlDmaAllocateBuffer, 0);
    EXPECT_EQ(fpga().bufferCount(), 0u);
    ASSERT_EQ(LL_DmaAllocateBuffer(m_handle, m_stream, &m_allocated), 0);
    EXPECT_EQ(m_allocated.size, 0x2000u);
}

// The 64 bytes in front of the video data, as the decoder receives them.
struct HeaderCase {
    const char* name;
    // -1 asks for no time stamp, which gives an all-zero header.
    long long pts;
    // Nonzero selects the H.264 header layout and zero the HEVC one.
    unsigned h264;
    std::vector<uint8_t> expected;  // the header's first bytes; the rest is zero
};

// Sixteen bytes that every time-stamped header carries after its leading bytes.
const std::vector<uint8_t> kUuid = {0x9F, 0x1C, 0x2B, 0xCA, 0x69, 0x1D, 0x62, 0x45,
                                    0x22, 0x0B, 0x89, 0xBE, 0x2A, 0x7D, 0x70, 0xE3};

// Returns head followed by middle and tail; head is taken by value so it can be extended and
// returned.
std::vector<uint8_t> join(std::vector<uint8_t> head, const std::vector<uint8_t>& middle,
                          const std::vector<uint8_t>& tail)
{
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(LlDmaTest, VideoRequestsCarryTheTimeStampHeader)
{
    takeBuffer(4);
    // Inside the header, 0x03 follows each pair of zero bytes so the stamp cannot form a start
    // code. The zero stamp's eight zero bytes become 00 00 03 00 00 03 00 00 03 00 00, and 00 00
    // 00 00 01 02 03 04 becomes 00 00 03 00 00 03 01 02 03 04. Each header ends in 0x80.
    const HeaderCase cases[] = {
        {"hevc zero pts", 0, 0,
         join({0, 0, 1, 0x4E, 0x01, 0x05, 0x18}, kUuid, {0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 0x80})},
        {"h264 start code in pts", 0x0000000001020304LL, 1,
         join({0, 0, 1, 0x06, 0x05, 0x18}, kUuid, {0, 0, 3, 0, 0, 3, 1, 2, 3, 4, 0x80})},
        {"hevc plain pts", 0x1122334455667788LL, 0,
         join({0, 0, 1, 0x4E, 0x01, 0x05, 0x18}, kUuid,
              {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x80})},
        {"no pts", -1, 0, {}},
    };
    const std::vector<uint8_t> payload = pattern(100);
    for (const HeaderCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The room is filled with 0xFF first, so zeros after the expected prefix show that the
        // call wrote all 64 bytes of the room.
        std::memset(data(), 0xFF, kVideoHeaderRoom);
        std::memcpy(data() + kVideoHeaderRoom, payload.data(), payload.size());
        _DMA_DEC_REQ_DESC desc{};
        desc.stream = m_taken.stream;
        desc.address = m_taken.address;
        desc.length = uint32_t(payload.size());
        desc.direction = kDmaHostToFpga;
        ASSERT_EQ(LL_VideoDmaStart(m_handle, &desc, entry.pts, entry.h264), 0);
        // With or without a time stamp the whole payload follows the room.
        const uint32_t expectedLength = 164;
        EXPECT_EQ(desc.length, expectedLength);
        std::vector<uint8_t> header = entry.expected;
        header.resize(kVideoHeaderRoom, 0);
        // The last recorded decoder request is what the board received.
        const auto sent = fpga().decoderRequests().back();
        ASSERT_EQ(sent.payload.size(), expectedLength);
        EXPECT_EQ(std::vector<uint8_t>(sent.payload.begin(), sent.payload.begin() + 64), header);
        EXPECT_EQ(std::vector<uint8_t>(sent.payload.begin() + 64, sent.payload.end()), payload);
    }
}

TEST_F(LlDmaTest, AnEndOfStreamRequestReplacesThePayload)
{
    takeBuffer(4);
    for (unsigned h264 : {1u, 0u}) {
        // The end-of-stream flag makes the call ignore the 400 given bytes and send 256 bytes
        // instead. These are zeros except 00 00 01 and a byte at offset 3 that differs between
        // H.264 and HEVC.
        std::memset(data(), 0xFF, 512);
        _DMA_DEC_REQ_DESC desc{};
        desc.stream = m_taken.stream;
        desc.address = m_taken.address;
        desc.length = 400;
        desc.flags = kDecReqEndOfStream;
        ASSERT_EQ(LL_VideoDmaStart(m_handle, &desc, 1234, h264), 0);
        EXPECT_EQ(desc.length, 256u);
        std::vector<uint8_t> expected(256, 0);
        expected[2] = 1;
        expected[3] = h264 ? 0x0B : 0x48;
        EXPECT_EQ(fpga().decoderRequests().back().payload, expected);
    }
}

TEST_F(LlDmaTest, AFailedVideoRequestIsReported)
{
    takeBuffer(4);
    // With the decoder start ioctl failing with EIO, the video call, the audio call and a null
    // descriptor all return 1, and no decoder request is recorded.
    fpga().failRequest(kIoctlDecoderDmaStart, EIO);
    _DMA_DEC_REQ_DESC desc{};
    desc.stream = m_taken.stream;
    desc.address = m_taken.address;
    desc.length = 8;
    EXPECT_EQ(LL_VideoDmaStart(m_handle, &desc, 0, 0), 1);
    EXPECT_EQ(LL_AudioDmaStart(m_handle, &desc), 1);
    EXPECT_EQ(LL_AudioDmaStart(m_handle, nullptr), 1);
    EXPECT_TRUE(fpga().decoderRequests().empty());
}

}  // namespace
