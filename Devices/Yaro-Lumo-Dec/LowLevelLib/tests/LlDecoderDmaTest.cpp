// Decoder-side DMA of the simulated board through the low-level calls: the
// channel set-up the module library makes, completions per kind on their
// lines, withheld, failed and flushed requests, device-to-host feeds, the
// DVB-ASI block, frame memory and interrupt edges.

#include "LlTestSupport.h"

#include "bvtest/ProcessTime.h"
#include "bvtest/TempDirectory.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace yarolumo;

using lltest::Channel;
using lltest::pattern;

class LlDecoderDmaTest : public lltest::DecoderDmaFixture
{
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Seven kinds run in turn, and each one queues two requests before it waits. Both waits must
// therefore see this kind's line, and no completion is left over to leak into the next case.
TEST_F(LlDecoderDmaTest, EachKindCompletesOnItsOwnLine)
{
    struct Case {
        unsigned kind;
        int line;
        uint32_t size;
    };
    const Case cases[] = {{3, 8, 0x20000}, {4, 2, 0x40000}, {5, 3, 0x40000}, {6, 4, 0x2000},
                          {7, 5, 0x8000},  {8, 6, 0x8000},  {9, 9, 0x10000}};
    // The video kinds are read only by running decoders.
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);
    ASSERT_EQ(LL_DecoderH264Start(m_handle), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const Channel& channel = attach(c.kind, 2);
        ASSERT_EQ(channel.buffers.size(), 2u);
        EXPECT_EQ(channel.buffers[0].size, c.size);
        // Kind 3 is the only one read from the board into host memory; every other kind here
        // carries 64 bytes to the board.
        const uint32_t direction = c.kind == 3 ? kDmaFpgaToHost : kDmaHostToFpga;
        for (const _DMA_BUFFER_DESC& buffer : channel.buffers) {
            _DMA_DEC_REQ_DESC desc = request(buffer, 64, direction);
            // Every kind is started through LL_AudioDmaStart, yet the expected line follows the
            // buffer's kind from the table.
            ASSERT_EQ(LL_AudioDmaStart(m_handle, &desc), 0);
        }
        EXPECT_EQ(m_semaphore.wait(5000), c.line);
        EXPECT_EQ(m_semaphore.wait(5000), c.line);
        EXPECT_EQ(m_semaphore.wait(20), -1);  // one completion per request
    }
}

TEST_F(LlDecoderDmaTest, FrameMemoryFillsInRequestOrderAndSignalsTheEnd)
{
    const Channel& channel = attach(9, 2);
    const uint32_t piece = 0x1000;
    // 0x1B550000 is the start address that frameMemory reads back at the end, and 3 * piece
    // (0x3000) is the length of the region to fill.
    ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x9004, 0x1B550000), 0);
    ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x9008, 3 * piece), 0);
    ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x9000, 0x1C8), 0);
    std::vector<uint8_t> image;
    fpga().setWithholdKind(9, true);  // queue all three before any lands
    // Three pieces go through two buffers, so buffer 0 is sent twice (i = 0 and i = 2). image
    // collects the bytes in the order they were sent.
    for (unsigned i = 0; i < 3; ++i) {
        const std::vector<uint8_t> bytes = pattern(piece, i * 50);
        // The component waits for a buffer's completion before reusing it;
        // here the first buffer's bytes were taken when it was queued.
        ASSERT_EQ(send(channel.buffers[i % 2], bytes), 0);
        image.insert(image.end(), bytes.begin(), bytes.end());
    }
    // Bit 0 of 0x9010 stays clear while nothing has landed. It reads 1 only after all three
    // completions have filled the 0x3000 bytes.
    EXPECT_EQ(reg(0x9010) & 1, 0u);
    fpga().setWithholdKind(9, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_semaphore.wait(5000), 9);
    EXPECT_EQ(reg(0x9010) & 1, 1u);
    // The region must hold the pieces in the order they were queued, even though buffer 0's bytes
    // were replaced by the third send.
    EXPECT_EQ(fpga().frameMemory(0x1B550000, 3 * piece), image);
}

TEST_F(LlDecoderDmaTest, AWithheldKindWaitsWhileOthersComplete)
{
    const Channel& audio1 = attach(7, 1);
    const Channel& audio2 = attach(8, 1);
    fpga().setWithholdKind(7, true);
    ASSERT_EQ(send(audio1.buffers[0], pattern(256, 1)), 0);
    ASSERT_EQ(send(audio2.buffers[0], pattern(256, 2)), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 6);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    EXPECT_EQ(fpga().pendingDecoderRequests(7), 1u);
    // Lifting the hold lets the queued request complete without a new send.
    fpga().setWithholdKind(7, false);
    EXPECT_EQ(m_semaphore.wait(5000), 5);
    EXPECT_EQ(fpga().pendingDecoderRequests(7), 0u);
}

TEST_F(LlDecoderDmaTest, AFlushDropsTheQueuedRequestsOfItsStreamOnly)
{
    const Channel& anc = attach(6, 2);
    const Channel& audio = attach(7, 1);
    // Both kinds are held so that the flush finds queued requests: the two on anc.stream must go,
    // and the audio one must stay.
    fpga().setWithholdKind(6, true);
    fpga().setWithholdKind(7, true);
    ASSERT_EQ(send(anc.buffers[0], pattern(64, 1)), 0);
    ASSERT_EQ(send(anc.buffers[1], pattern(64, 2)), 0);
    ASSERT_EQ(send(audio.buffers[0], pattern(64, 3)), 0);
    ASSERT_EQ(LL_FlushDmaBuffers(m_handle, int(anc.stream)), 0);
    EXPECT_EQ(fpga().pendingDecoderRequests(6), 0u);
    fpga().setWithholdKind(6, false);
    fpga().setWithholdKind(7, false);
    EXPECT_EQ(m_semaphore.wait(5000), 5);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    EXPECT_EQ(fpga().requestCount(kIoctlFlushDmaBuffers), 1u);
}

TEST_F(LlDecoderDmaTest, AFailingKindRefusesItsRequests)
{
    const Channel& anc = attach(6, 1);
    fpga().failKind(6, EIO);
    _DMA_DEC_REQ_DESC desc = request(anc.buffers[0], 64);
    EXPECT_EQ(LL_AncDataDmaStart(m_handle, &desc), 1);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    fpga().failKind(6, 0);
    EXPECT_EQ(LL_AncDataDmaStart(m_handle, &desc), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 4);
}

TEST_F(LlDecoderDmaTest, DeviceToHostRequestsDeliverTheFedBytesExactly)
{
    const Channel& channel = attach(2, 1);
    const std::vector<uint8_t> fed = pattern(1000, 7);
    // 1000 bytes are fed but the request takes only 600. The first 600 land in the buffer, the
    // byte after them keeps the 0xEE fill, and 400 bytes stay fed for later requests.
    fpga().feed(2, fed);
    std::memset(data(channel.buffers[0]), 0xEE, 1200);
    _DMA_DEC_REQ_DESC desc = request(channel.buffers[0], 600, kDmaFpgaToHost);
    ASSERT_EQ(LL_DdrDmaStart(m_handle, &desc), 0);
    EXPECT_EQ(m_semaphore.wait(5000), 2);
    EXPECT_TRUE(std::equal(fed.begin(), fed.begin() + 600, data(channel.buffers[0])));
    EXPECT_EQ(data(channel.buffers[0])[600], 0xEE);  // nothing beyond the request
    EXPECT_EQ(fpga().fedBytes(2), 400u);

    // A request reaching past its buffer is refused and takes nothing.
    desc = request(channel.buffers[0], channel.buffers[0].size + 8, kDmaFpgaToHost);
    EXPECT_EQ(LL_DdrDmaStart(m_handle, &desc), 1);
    // The oversized request returns 1 and leaves fedBytes at 400.
    EXPECT_EQ(fpga().fedBytes(2), 400u);
}

TEST_F(LlDecoderDmaTest, DvbAsiPushHandsBufferedBytesToTheNextTransfer)
{
    const Channel& channel = attach(3, 2);
    const std::vector<uint8_t> input = pattern(300000, 3);
    // Before the feed, bit 0 of 0x2D014 is clear. The feed raises the DVB-ASI data line, sets that
    // bit and leaves 300000 counted in 0x2E008.
    EXPECT_EQ(reg(0x2D014) & 1, 0u);
    fpga().feedDvbAsi(input);
    EXPECT_EQ(m_semaphore.wait(5000), int(simboard::kLineDvbAsiData));
    EXPECT_EQ(reg(0x2D014) & 1, 1u);
    EXPECT_EQ(reg(0x2E008), 300000u);

    std::vector<uint8_t> received;
    for (unsigned i = 0; reg(0x2E008) >= 8; ++i) {
        const uint32_t length = std::min<uint32_t>(reg(0x2E008) / 8 * 8, 0x20000);
        const _DMA_BUFFER_DESC& buffer = channel.buffers[i % 2];
        ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x2E004, length), 0);
        _DMA_DEC_REQ_DESC desc = request(buffer, length, kDmaFpgaToHost);
        ASSERT_EQ(LL_DvbAsiDmaStart(m_handle, &desc), 0);
        ASSERT_EQ(m_semaphore.wait(5000), 8);
        received.insert(received.end(), data(buffer), data(buffer) + length);
    }
    // The concatenated transfers must equal the input byte for byte, so nothing is lost or
    // repeated between pushes.
    EXPECT_EQ(received, input);

    EXPECT_EQ(reg(0x2E00C) & 0xFFFF, 0u);
    fpga().addDvbAsiLost(65540);  // the counter is 16 bits wide
    // Adding 65540 wraps in the 16-bit field to 65540 - 65536 = 4.
    EXPECT_EQ(reg(0x2E00C) & 0xFFFF, 4u);
}

TEST_F(LlDecoderDmaTest, TheComponentsSetUpIsQuickAndPairsTheVideoKinds)
{
    // Processor time, not the clock's: on busy cores the set-up also waits
    // for a core (1.6 s by the clock for 0.6 s of work beside two busy loops).
    const auto started = bvtest::processCpuTime();
    // Kinds paired with their buffer counts: 2 + 4 * 128 + 1024 = 1538 buffers in all, which
    // bufferCount must report below.
    const std::pair<unsigned, unsigned> setUp[] = {{9, 2},   {4, 128}, {5, 128},
                                                   {7, 128}, {8, 128}, {6, 1024}};
    for (const auto& kind : setUp)
        ASSERT_EQ(attach(kind.first, kind.second).buffers.size(), kind.second);
    // About 0.15 s under AddressSanitizer. ThreadSanitizer gives each mapping
    // shadow memory in the kernel's time, 0.6 s idle and past 2 s with the
    // machine busy, which would time the sanitizer rather than the set-up.
    if (!kThreadSanitizer) {
        EXPECT_LT(bvtest::processCpuTime() - started, std::chrono::seconds(1));
    }
    // All mapped DMA memory must stay under 100 << 20 bytes, that is 100 MiB.
    EXPECT_LT(fpga().dmaMemoryBytes(), 100u << 20);
    EXPECT_EQ(fpga().bufferCount(), 1538u);

    const Channel& hevc = m_channels[1];
    const Channel& h264 = m_channels[2];
    // Each HEVC buffer shares its map offset with the H.264 buffer of the same index but has its
    // own address.
    for (size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(hevc.buffers[i].mapOffset, h264.buffers[i].mapOffset) << i;
        ASSERT_NE(hevc.buffers[i].address, h264.buffers[i].address);
    }
    data(hevc.buffers[5])[100] = 0x5A;
    EXPECT_EQ(data(h264.buffers[5])[100], 0x5A);  // one memory, two mappings
    // Every stream id handed out during the set-up must be 10 or less.
    for (size_t i = 0; i < m_channels.size(); ++i)
        EXPECT_LE(m_channels[i].stream, 10u);
}

TEST_F(LlDecoderDmaTest, ReleasedStreamIdsAreReused)
{
    unsigned first = 0;
    unsigned second = 0;
    // Releasing first makes it the next id handed out, even though the next allocation asks for a
    // different kind.
    ASSERT_EQ(LL_DmaAllocateStream(m_handle, 9, &first), 0);
    ASSERT_EQ(LL_DmaAllocateStream(m_handle, 6, &second), 0);
    EXPECT_NE(first, second);
    ASSERT_EQ(LL_DmaReleaseStream(m_handle, first), 0);
    unsigned again = 99;
    ASSERT_EQ(LL_DmaAllocateStream(m_handle, 3, &again), 0);
    EXPECT_EQ(again, first);
    // Twenty allocate-release rounds must each get an id of 10 or less, so released ids come back
    // instead of new ones being drawn.
    for (int round = 0; round < 20; ++round) {
        unsigned id = 99;
        ASSERT_EQ(LL_DmaAllocateStream(m_handle, 7, &id), 0);
        EXPECT_LE(id, 10u);
        ASSERT_EQ(LL_DmaReleaseStream(m_handle, id), 0);
    }
    EXPECT_EQ(LL_DmaReleaseStream(m_handle, second), 0);
    EXPECT_EQ(LL_DmaReleaseStream(m_handle, again), 0);
}

TEST_F(LlDecoderDmaTest, AnUnmaskDeliversAMaskedLineOnceOnly)
{
    const unsigned line = simboard::kLineDvbAsiData;
    // While the DVB-ASI line is masked, the feed wakes nobody; the unmask then delivers the
    // pending edge exactly once.
    ASSERT_EQ(LL_FpgaMaskInterrupt(m_handle, 1ull << line), 0);
    fpga().feedDvbAsi(pattern(64, 0));
    EXPECT_EQ(m_semaphore.wait(50), -1);
    ASSERT_EQ(LL_FpgaUnmaskInterrupt(m_handle, 1ull << line), 0);
    EXPECT_EQ(m_semaphore.wait(5000), int(line));
    // Masking and unmasking again sends nothing: the edge was delivered,
    // although the status bit stays latched until cleared.
    ASSERT_EQ(LL_FpgaMaskInterrupt(m_handle, 1ull << line), 0);
    ASSERT_EQ(LL_FpgaUnmaskInterrupt(m_handle, 1ull << line), 0);
    EXPECT_EQ(m_semaphore.wait(50), -1);
    unsigned long long status = 0;
    ASSERT_EQ(LL_FpgaGetInterruptStatus(m_handle, &status), 0);
    EXPECT_EQ(status & (1ull << line), 1ull << line);
}

// The bytes of a dump file.
std::vector<uint8_t> contentOf(const std::string& path)
{
    // A file that cannot be opened reads as an empty vector, so a dump that was never written
    // compares unequal to the expected bytes.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(LlDecoderDmaTest, ANewDumpNameTakesEffectAtTheNextVideoRequest)
{
    TempDirectory folder;
    ASSERT_TRUE(folder.valid());
    const Channel& video = attach(5, 1);
    const _DMA_BUFFER_DESC& buffer = video.buffers[0];
    ASSERT_EQ(LL_DecoderH264Start(m_handle), 0);
    auto sendVideo = [&] {
        std::memset(data(buffer) + kVideoHeaderRoom, 0x42, 100);
        _DMA_DEC_REQ_DESC desc = request(buffer, 100);
        ASSERT_EQ(LL_VideoDmaStart(m_handle, &desc, -1, 1), 0);
        ASSERT_EQ(m_semaphore.wait(5000), 3);
    };
    // The name set before a request decides where that request is written. first.h264 gets one
    // request (100 bytes) and second.h264 the next two (200). The request sent after dumping is
    // turned off with 0 and nullptr goes to neither file.
    ASSERT_EQ(LL_DumpVideoStream(m_handle, 1, folder.path("first.h264").c_str()), 0);
    sendVideo();
    ASSERT_EQ(LL_DumpVideoStream(m_handle, 1, folder.path("second.h264").c_str()), 0);
    sendVideo();
    sendVideo();
    ASSERT_EQ(LL_DumpVideoStream(m_handle, 0, nullptr), 0);
    sendVideo();
    EXPECT_EQ(contentOf(folder.path("first.h264")), std::vector<uint8_t>(100, 0x42));
    EXPECT_EQ(contentOf(folder.path("second.h264")), std::vector<uint8_t>(200, 0x42));
}

TEST_F(LlDecoderDmaTest, DumpingWhileAnotherThreadRenamesTheDumpKeepsWholeRequests)
{
    TempDirectory folder;
    ASSERT_TRUE(folder.valid());
    const Channel& video = attach(4, 8);
    const uint32_t length = 4000;
    ASSERT_EQ(LL_DecoderHevcStart(m_handle), 0);
    std::atomic<bool> done{false};
    // Cycles through three file names and turns dumping off on every fourth round. Meanwhile the
    // main thread sends 400 requests of 4000 bytes, request i filled with i & 0xFF.
    std::thread control([&] {
        // The component's parameter updates run on the engine's thread.
        for (int round = 0; !done; ++round) {
            const std::string name = folder.path("dump" + std::to_string(round % 3));
            LL_DumpVideoStream(m_handle, round % 4 != 3, name.c_str());
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 400; ++i) {
        const _DMA_BUFFER_DESC& buffer = video.buffers[size_t(i) % video.buffers.size()];
        std::memset(data(buffer) + kVideoHeaderRoom, i & 0xFF, length);
        _DMA_DEC_REQ_DESC desc = request(buffer, length);
        ASSERT_EQ(LL_VideoDmaStart(m_handle, &desc, -1, 0), 0);
        ASSERT_EQ(m_semaphore.wait(5000), 2);
    }
    done = true;
    control.join();
    ASSERT_EQ(LL_DumpVideoStream(m_handle, 0, nullptr), 0);
    // Each file must consist of whole 4000-byte blocks, each holding a single byte value, so no
    // request was split between two files.
    for (int file = 0; file < 3; ++file) {
        const std::vector<uint8_t> bytes = contentOf(folder.path("dump" + std::to_string(file)));
        ASSERT_EQ(bytes.size() % length, 0u) << file;
        for (size_t at = 0; at < bytes.size(); at += length)
            EXPECT_EQ(std::count(bytes.begin() + long(at), bytes.begin() + long(at + length),
                                 bytes[at]),
                      long(length));
    }
}

}  // namespace
