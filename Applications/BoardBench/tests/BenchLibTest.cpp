// The bench's board, register and DMA tests on the simulated board: what
// they report in the message text and on the trace channel, what reaches
// the FPGA, and that every test gives its stream, buffer and semaphore back.

#include "BenchLibFixture.h"

#include <functional>
#include <utility>

namespace {

using benchtest::BenchLibTest;
using namespace yarolumo;

TEST_F(BenchLibTest, BoardVersionsAreReportedLineByLine)
{
    EXPECT_EQ(Basicapp_BoardVersionTest(&m_channel, &m_message, m_handle), 0);
    const std::vector<std::string> expected = {"PCB version: 71", "FPGA version: 2.3.4.5",
                                               "Software version: 2.5.11",
                                               "Serial number: Unknown"};
    EXPECT_EQ(text(), "PCB version: 71\nFPGA version: 2.3.4.5\nSoftware version: 2.5.11\n"
                      "Serial number: Unknown\n");
    EXPECT_EQ(traced(BV_TRACE_INFO), expected);
    EXPECT_TRUE(traced(BV_TRACE_ERROR).empty());
}

TEST_F(BenchLibTest, TheVersionTestEndsAtTheFirstVersionItCannotRead)
{
    struct Case {
        const char* name;
        std::function<void(simboard::SimBoard&)> fault;
        std::string message;
    };
    // Each case breaks one source, and the lines before it still appear. A missing versions file
    // fails after the FPGA line, with no "Error at" in its message. A failing register read stops
    // right after the PCB line.
    const Case cases[] = {
        {"no versions file",
         [this](simboard::SimBoard&) { std::filesystem::remove(root.path("etc/versions")); },
         "PCB version: 71\nFPGA version: 2.3.4.5\nERROR: LL_GetSoftwareVersion()\n"},
        {"FPGA unreadable",
         [](simboard::SimBoard& board) { board.fpga().failRequest(kIoctlReadRegister, EIO); },
         "PCB version: 71\nERROR: Error at LL_FpgaGetRevision()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_message.clear();
        m_channel.clear();
        c.fault(m_board);
        EXPECT_EQ(Basicapp_BoardVersionTest(&m_channel, &m_message, m_handle), 1);
        EXPECT_EQ(text(), c.message);
        ASSERT_EQ(traced(BV_TRACE_ERROR).size(), 1u);
        // The trace line has no "ERROR: " of its own: its level says it.
        EXPECT_EQ("ERROR: " + traced(BV_TRACE_ERROR)[0] + "\n",
                  c.message.substr(c.message.rfind("ERROR: ")));
        // Clearing the read failure lets the next case start on a working FPGA. The removed
        // versions file stays removed, but the second case never reaches it.
        fpga().failRequest(kIoctlReadRegister, 0);
    }
}

TEST_F(BenchLibTest, TheRegisterTestNeedsTheComplementInTheSecondRegister)
{
    EXPECT_EQ(Basicapp_FpgaRegistersTest(&m_channel, &m_message, m_handle), 0);
    // A successful run leaves 0x0123CDEF in register 0x8, the value the stuck-bit case below reads
    // back.
    EXPECT_EQ(fpga().reg(0x8), 0x0123CDEFu);
    EXPECT_EQ(text(), "");  // success says nothing

    // One bit of 0xC stuck at 1 where 0x8 holds a 1 too.
    fpga().setBlockHandler(simboard::FpgaBlock::Registers, [](unsigned long request, void* arg) {
        auto* record = static_cast<RegisterRecord*>(arg);
        if (request == kIoctlReadRegister)
            record->value = record->reg == 0xC ? ~0x0123CDEFu | 0x1u : 0x0123CDEFu;
        return 0;
    });
    EXPECT_EQ(Basicapp_FpgaRegistersTest(&m_channel, &m_message, m_handle), 1);
    EXPECT_EQ(text(), "ERROR: Error at Test_CheckRegisters()\n");
    fpga().setBlockHandler(simboard::FpgaBlock::Registers, nullptr);
}

TEST_F(BenchLibTest, RegisterAccessFailuresAreNamed)
{
    const std::pair<unsigned long, const char*> cases[] = {
        {kIoctlWriteRegister, "ERROR: Error at LL_FpgaWriteRegister()\n"},
        {kIoctlReadRegister, "ERROR: Error at LL_FpgaReadRegister()\n"},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(message);
        m_message.clear();
        fpga().failRequest(request, EIO);
        EXPECT_EQ(Basicapp_FpgaRegistersTest(&m_channel, &m_message, m_handle), 1);
        // The fault is lifted right after the call, so the next case and the teardown run on a
        // working FPGA.
        fpga().failRequest(request, 0);
        EXPECT_EQ(text(), message);
    }
}

TEST_F(BenchLibTest, TheCheckerSendsTheTestPattern)
{
    ASSERT_EQ(DmaCheckerTest(&m_channel, &m_message, m_handle, 0x10000, 1, true), 0);
    EXPECT_EQ(text(), "Block size: 65536\nNumber of loops: 1\n");
    const std::vector<uint8_t> sent = fpga().fpgaMemory(1);
    // 65536 bytes are 0x4000 words, all sent from the pattern's start.
    EXPECT_EQ(sent, patternBytes(kDmaPatternStart, 0x4000));
    // The pattern's first words, written out, so a wrong tap cannot hide.
    const uint32_t first[] = {0x80000000, 0xFBAB01F1, 0x0CFD0213, 0x19FA0426, 0x33F4084C};
    // Worked through: 0x80000000 has its top bit set, so it shifts to 0 and takes the tap, giving
    // 0xFBAB01F1. That shifts to 0xF75603E2, and exclusive-or the tap gives 0x0CFD0213. Its top
    // bit is clear, so the next two words are plain doublings.
    ASSERT_GE(sent.size(), sizeof first);
    EXPECT_EQ(std::memcmp(sent.data(), first, sizeof first), 0);
    // Line 1 bound to slot 1, every interrupt enabled.
    EXPECT_TRUE(fpga().globalInterrupt());
    EXPECT_EQ(fpga().interruptMask(), ~0ull);
}

// Block size and loops against the 64 KiB buffer of both stream kinds.
struct SizeCase {
    unsigned size;
    unsigned loops;
    bool accepted;
    // Bytes the checker's last transfer leaves in FPGA memory 1; unused when the size or the loops
    // are rejected.
    size_t bytesPerTransfer;
};

class BenchDmaSizeTest : public BenchLibTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(BenchDmaSizeTest, TransfersWholeWordPairsOfAnAcceptedSize)
{
    const SizeCase& c = GetParam();
    // The feeder reads stream kind 0's memory, which holds a full buffer of the pattern from its
    // start for every size to verify against.
    fpga().setFpgaMemory(0, patternBytes(kDmaPatternStart, 0x4000));
    using Test = int (*)(ITraceChannel*, CMetaString*, void*, unsigned, unsigned, bool);
    const std::pair<Test, uint32_t> tests[] = {{DmaCheckerTest, 1}, {DmaFeederTest, 0}};
    for (const auto& [test, kind] : tests) {
        SCOPED_TRACE(kind);
        m_message.clear();
        const unsigned before = fpga().completedTransfers();
        EXPECT_EQ(test(&m_channel, &m_message, m_handle, c.size, c.loops, true),
                  c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_EQ(text(), "ERROR: Incorrect parameters\n");
            EXPECT_EQ(fpga().completedTransfers(), before);
            continue;
        }
        EXPECT_EQ(text(), "Block size: " + std::to_string(c.size) +
                              "\nNumber of loops: " + std::to_string(c.loops) + "\n");
        EXPECT_EQ(fpga().completedTransfers(), before + c.loops);
        // Only the checker's memory shows a transfer's length; the feeder's memory is the source
        // set above.
        if (kind == 1)
            EXPECT_EQ(fpga().fpgaMemory(1).size(), c.bytesPerTransfer);
    }
}

// Sizes are rounded down to a multiple of 8 and must lie from 8 to 0x10000; for example, 100
// becomes 96, twelve word pairs. 7 and 0 fall below the range, 0x10001 exceeds the buffer, and
// zero loops are rejected too.
INSTANTIATE_TEST_SUITE_P(Sizes, BenchDmaSizeTest,
                         ::testing::Values(SizeCase{8, 1, true, 8}, SizeCase{100, 2, true, 96},
                                           SizeCase{0x10000, 3, true, 0x10000},
                                           SizeCase{7, 1, false, 0}, SizeCase{0, 1, false, 0},
                                           SizeCase{64, 0, false, 0},
                                           SizeCase{0x10001, 1, false, 0}));

TEST_F(BenchLibTest, TheFeederChecksTheSequenceFromAnyFirstWord)
{
    // The generator may be anywhere in its sequence when the transfer starts.
    fpga().setFpgaMemory(0, patternBytes(0x19FA0426, 0x4000));
    // The data starts at 0x19FA0426, the pattern's fourth word, and verification still passes.
    EXPECT_EQ(DmaFeederTest(&m_channel, &m_message, m_handle, 0x10000, 2, true), 0);

    std::vector<uint8_t> broken = patternBytes(kDmaPatternStart, 0x4000);
    // Byte 0x8000 lies in word 0x2000, mid-buffer. Flipping one bit there breaks the sequence, and
    // the test stops at loop 1.
    broken[0x8000] ^= 0x10;
    fpga().setFpgaMemory(0, broken);
    m_message.clear();
    EXPECT_EQ(DmaFeederTest(&m_channel, &m_message, m_handle, 0x10000, 2, true), 1);
    EXPECT_EQ(text(), "Block size: 65536\nNumber of loops: 2\nERROR: Loop 1, error at "
                      "Test_DmaFeeder()\n");

    // Without verify only the transfers count.
    m_message.clear();
    EXPECT_EQ(DmaFeederTest(&m_channel, &m_message, m_handle, 0x10000, 2, false), 0);
}

TEST_F(BenchLibTest, AFeederThatDeliversNothingFailsTheCheck)
{
    // Zeros continue the sequence word by word (zero shifted is zero), but
    // the generator never sends them: they are the cleared buffer.
    struct Case {
        const char* name;
        std::vector<uint8_t> delivered;
    };
    // Half a buffer of the pattern, starting past its first word, is followed by the cleared
    // zeros. A nonzero pattern word never has a zero successor: with its top bit clear the shift
    // stays nonzero, and otherwise the tap sets bit 0, which the shift leaves clear. So the check
    // fails where the data stops.
    std::vector<uint8_t> half = patternBytes(0xFBAB01F1, 0x2000);
    const Case cases[] = {
        {"nothing", {}},
        {"zeros", std::vector<uint8_t>(0x10000, 0)},
        {"first half only", half},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty memory means the transfer delivers nothing, and the buffer keeps its cleared
        // zeros, failing on the first word.
        fpga().setFpgaMemory(0, c.delivered);
        m_message.clear();
        EXPECT_EQ(DmaFeederTest(&m_channel, &m_message, m_handle, 0x10000, 1, true), 1);
        EXPECT_EQ(text(), "Block size: 65536\nNumber of loops: 1\nERROR: Loop 1, error at "
                          "Test_DmaFeeder()\n");
    }
}

// Runs without the fixture, on a board installed with its default settings, with no trace channel
// and no memory set by the test. The pattern checked is whatever the simulated board itself feeds.
TEST(BenchFeederTest, TheSimulatedBoardFeedsThePattern)
{
    simboard::SimBoard board;
    ASSERT_TRUE(board.install());
    void* handle = nullptr;
    CMetaString message;
    ASSERT_EQ(Basicapp_BoardOpen(nullptr, &message, &handle), 0);
    EXPECT_EQ(DmaFeederTest(nullptr, &message, handle, 0x10000, 3, true), 0);
    EXPECT_EQ(std::string(message.charArray()), "Block size: 65536\nNumber of loops: 3\n");
    EXPECT_EQ(Basicapp_BoardClose(nullptr, &message, handle), 0);
}

TEST_F(BenchLibTest, TheCheckerReadsItsVerdictFromTheFpga)
{
    // 0x100 puts 1 in the second byte but 0 in the low byte, so no mismatches are counted and both
    // loops pass.
    fpga().setReg(0x3C008, 0x100);  // mismatches count in the low byte only
    EXPECT_EQ(DmaCheckerTest(&m_channel, &m_message, m_handle, 0x1000, 2, true), 0);

    fpga().setReg(0x3C008, 0x3);
    m_message.clear();
    EXPECT_EQ(DmaCheckerTest(&m_channel, &m_message, m_handle, 0x1000, 2, true), 1);
    EXPECT_EQ(text(), "Block size: 4096\nNumber of loops: 2\nERROR: Loop 1, error at "
                      "Test_DmaChecker()\n");

    m_message.clear();
    EXPECT_EQ(DmaCheckerTest(&m_channel, &m_message, m_handle, 0x1000, 2, false), 0);
}

TEST_F(BenchLibTest, DriverFailuresNameTheStepThatFailed)
{
    struct Case {
        unsigned long request;
        std::string checker;  // what the checker appends after a failure
    };
    const Case cases[] = {
        {kIoctlSetGlobalInterrupt,
         "ERROR: Error at LL_FpgaSetGlobalInterrupt()\nERROR: Error at Semaphore_Create()\n"},
        {kIoctlSetInterruptMask,
         "ERROR: Error at LL_FpgaSetInterruptMask()\nERROR: Error at Semaphore_Create()\n"},
        {kIoctlDmaAllocateStream,
         "ERROR: Error at LL_DmaAllocateStream()\nERROR: Error at DmaBuffer_Create()\n"},
        {kIoctlDmaAllocateBuffer,
         "ERROR: Error at LL_DmaAllocateBuffer()\nERROR: Error at DmaBuffer_Create()\n"},
        {kIoctlDmaGetBuffer,
         "ERROR: Error at LL_DmaGetBuffer()\nERROR: Error at DmaBuffer_Create()\n"},
        {kIoctlDmaStart, "Block size: 64\nNumber of loops: 1\nERROR: Loop 1, error at "
                         "DmaBuffer_Write()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checker);
        m_message.clear();
        fpga().failRequest(c.request, EIO);
        // Each creation failure ends the test before the block size and loop lines are written.
        // The failing driver call is named first and the bench step second; only a failed start
        // reaches the loop.
        EXPECT_EQ(DmaCheckerTest(&m_channel, &m_message, m_handle, 64, 1, true), 1);
        fpga().failRequest(c.request, 0);
        EXPECT_EQ(text(), c.checker);
        // Checked after every case, not only at teardown, so a leak is tied to the failing step
        // that caused it.
        EXPECT_EQ(fpga().streamCount(), 0u);
        EXPECT_EQ(fpga().bufferCount(), 0u);
    }
    m_message.clear();
    fpga().failRequest(kIoctlDmaStart, EIO);
    // The feeder names its read step where the checker names its write step.
    EXPECT_EQ(DmaFeederTest(&m_channel, &m_message, m_handle, 64, 1, true), 1);
    fpga().failRequest(kIoctlDmaStart, 0);
    EXPECT_EQ(text(), "Block size: 64\nNumber of loops: 1\nERROR: Loop 1, error at "
                      "DmaBuffer_Read()\n");
}

}  // namespace
