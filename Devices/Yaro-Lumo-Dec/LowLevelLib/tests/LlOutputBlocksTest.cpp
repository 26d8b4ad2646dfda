// The register blocks of the simulated board as the module library drives
// them through the low-level calls: SDI ports and cable drivers, soft reset
// with presets, the write log, frame buffers, decoder enables, the H.264
// core window and genlock.

#include "LlTestSupport.h"

#include "MetaSemaphore.h"

#include <cstring>

namespace {

using lltest::BoardFixture;
using namespace yarolumo;

// SDI port blocks indexed by port number: port 0 at 0xD000, port 1 at 0xC000; each block's status
// word sits 0x14 above its base.
constexpr unsigned kSdiBlock[2] = {0xD000, 0xC000};
// Bit 23 of an SDI block's status word, which resetRelease polls and the reset test reads to see
// that a port has left soft reset.
constexpr unsigned kSdiReady = 1u << 23;

// Fixture for tests that open the board in SetUp and drive its blocks with raw register writes and
// reads through the handle. On tear-down it closes every open and checks that the simulator holds
// no file, stream or buffer.
class LlOutputBlocksTest : public BoardFixture
{
protected:
    explicit LlOutputBlocksTest(simboard::SimBoardConfig config = {})
        : BoardFixture(std::move(config))
    {
    }

    void SetUp() override
    {
        BoardFixture::SetUp();
        // Runs only after the base SetUp has installed the simulated board.
        open();
    }

    void TearDown() override { closeAndExpectIdle(); }

    // Polls `address` until `bit` is set, as the module library's waits do.
    bool poll(unsigned address, unsigned bit, int tries)
    {
        // Reads back to back with no delay, so `tries` counts register reads, not time; the result
        // is false when the bit never shows within them.
        for (int i = 0; i < tries; ++i) {
            if (reg(address) & bit)
                return true;
        }
        return false;
    }

    void write(unsigned address, unsigned value)
    {
        // An ASSERT inside a void helper ends only this helper on failure; the calling test
        // carries on.
        ASSERT_EQ(LL_FpgaWriteRegister(m_handle, address, value), 0);
    }

    void setBits(unsigned address, unsigned bits, bool on)
    {
        // Read-modify-write keeps every bit outside `bits` as it was just read, e.g. clearing 1 in
        // 0x3 writes 0x2.
        const unsigned value = reg(address);
        write(address, on ? value | bits : value & ~bits);
    }

    // The module-2 cable driver through its SPI master at 0x23000.
    bool semtechWrite(unsigned port, unsigned address, unsigned value)
    {
        // The driver register address goes in bits 16 and up, with 0x2000 beside it; the data word
        // written next starts the transfer.
        write(0x23000, 0x2000 | address << 16);
        // The value rides in the low 16 bits with 0x10000 always set; 0x20000 is added only for
        // port 0, so port 1 leaves bit 17 clear.
        write(0x23004, value | 0x10000 | (port == 0 ? 0x20000 : 0));
        // Completion is bit 16 of 0x23008, polled for up to 1000 reads.
        return poll(0x23008, 0x10000, 1000);
    }

    bool semtechRead(unsigned port, unsigned address, unsigned* value)
    {
        // A read marks the address word with 0xA000 where a write uses 0x2000.
        write(0x23000, address << 16 | 0xA000);
        // Same bit-17 port select as a write: 0x30000 for port 0, 0x10000 for port 1, with no
        // data.
        write(0x23004, port == 0 ? 0x30000 : 0x10000);
        // The answer lands in the low 16 bits of the same 0x23008 word whose bit 16 marks
        // completion; on timeout *value is left as it was.
        if (!poll(0x23008, 0x10000, 1000))
            return false;
        *value = reg(0x23008) & 0xFFFF;
        return true;
    }

    // The module-1 cable driver through its SPI master at 0x1E000.
    bool cableDriverWrite(unsigned port, unsigned address, unsigned value)
    {
        // The address is cut to 7 bits and the value to a byte, so 0x1A8 sends 0xA8, as the
        // module-1 test checks.
        write(0x1E004, address & 0x7F);
        write(0x1E008, value & 0xFF);
        // Writing the command word starts the transfer: 1 selects port 1, 0x11 port 0.
        write(0x1E000, port == 1 ? 1 : 0x11);
        // Completion is bit 0 of 0x1E010, up to 100 reads.
        return poll(0x1E010, 1, 100);
    }

    bool resetRelease(unsigned port)
    {
        // Clearing bit 0 of the port's block releases its soft reset; readiness then shows as
        // kSdiReady in the status word 0x14 above.
        setBits(kSdiBlock[port], 1, false);
        return poll(kSdiBlock[port] + 0x14, kSdiReady, 200);
    }
};

// Walks the module-2 path: detect the module, initialise port 1's cable driver, copy two indirect
// SDI registers, then soft reset the port and check that the driver and SDI registers kept their
// values.
TEST_F(LlOutputBlocksTest, SdiSetUpWithTheModule2CableDriverReachesPortReady)
{
    SDI_SPI_MODULE module = SDI_SPI_MODULE_0;
    ASSERT_EQ(LL_GetSdiModule(m_handle, &module), 0);
    ASSERT_EQ(module, SDI_SPI_MODULE_2);  // the default identity "G1000001"
    // Presets the identity the read at 0x7383 must return and the two source registers the format
    // set-up copies from.
    fpga().setSemtechRegister(1, 0x7383, 0x10);
    fpga().setSdiRegister(1, 279, 0xABC);
    fpga().setSdiRegister(1, 285, 0xDEF);

    // Initialisation of port 1: the device answers 0x10, so the list follows.
    write(0x1C, 0x10000);
    ASSERT_TRUE(semtechWrite(1, 0x7F, 0xAD00));
    unsigned id = 0;
    ASSERT_TRUE(semtechRead(1, 0x7383, &id));
    EXPECT_EQ(id, 0x10u);
    ASSERT_TRUE(semtechWrite(1, 0x59, 0x501));
    ASSERT_TRUE(semtechWrite(1, 0x734A, 8));

    // Format set-up of an integer-rate format: indirect registers copied.
    ASSERT_TRUE(resetRelease(1));
    // Sets bits 1 and 3 of port 1's block, leaving bit 0 as resetRelease just cleared it.
    setBits(kSdiBlock[1], 0x2 | 1 << 3, true);
    unsigned value = 0;
    // Register 0 brackets the copy: 2 before it and 3 after, and the final 3 is checked at the
    // end.
    ASSERT_EQ(LL_SdiOutWriteRegister(m_handle, 1, 0, 2), 0);
    ASSERT_EQ(LL_SdiOutReadRegister(m_handle, 1, 279, &value), 0);
    // 279 is copied to 276 and 285 to 284, so the presets 0xABC and 0xDEF show up in the targets.
    ASSERT_EQ(LL_SdiOutWriteRegister(m_handle, 1, 276, value), 0);
    ASSERT_EQ(LL_SdiOutReadRegister(m_handle, 1, 285, &value), 0);
    ASSERT_EQ(LL_SdiOutWriteRegister(m_handle, 1, 284, value), 0);
    ASSERT_EQ(LL_SdiOutWriteRegister(m_handle, 1, 0, 3), 0);

    // Soft reset of the port: not ready while held, ready once released.
    setBits(kSdiBlock[1], 1, true);
    EXPECT_FALSE(reg(kSdiBlock[1] + 0x14) & kSdiReady);
    EXPECT_TRUE(resetRelease(1));

    EXPECT_EQ(fpga().semtechRegister(1, 0x7F), 0xAD00u);
    EXPECT_EQ(fpga().semtechRegister(1, 0x59), 0x501u);
    EXPECT_EQ(fpga().semtechRegister(1, 0x734A), 8u);
    // Port 1's writes never reached port 0's device.
    EXPECT_EQ(fpga().semtechRegister(0, 0x734A), 0u);  // the other port's device
    EXPECT_EQ(fpga().sdiRegister(1, 276), 0xABCu);
    EXPECT_EQ(fpga().sdiRegister(1, 284), 0xDEFu);
    EXPECT_EQ(fpga().sdiRegister(1, 0), 3u);
}

// Same fixture on a board whose serial begins with C, which selects the module-1 cable driver.
class LlModule1Test : public LlOutputBlocksTest
{
protected:
    static simboard::SimBoardConfig revisionC()
    {
        simboard::SimBoardConfig config;
        config.identity.boardSerial = "C1000001";
        return config;
    }
    // The configuration comes from a static function so it exists before the base constructor
    // builds the simulator.
    LlModule1Test() : LlOutputBlocksTest(revisionC()) {}
};

// Module-1 writes are byte-wide and kept per port: five writes to port 1 and one to port 0, and
// neither port's registers leak into the other.
TEST_F(LlModule1Test, Module1CableDriverTakesByteWritesPerPort)
{
    SDI_SPI_MODULE module = SDI_SPI_MODULE_0;
    ASSERT_EQ(LL_GetSdiModule(m_handle, &module), 0);
    ASSERT_EQ(module, SDI_SPI_MODULE_1);
    write(0x1C, 0x101);
    const unsigned writes[][2] = {{2, 1}, {32, 113}, {35, 0}, {34, 32}, {33, 136}};
    for (const auto& pair : writes)
        ASSERT_TRUE(cableDriverWrite(1, pair[0], pair[1]));
    ASSERT_TRUE(cableDriverWrite(0, 33, 0x1A8));  // a byte register: 0xA8 lands
    for (const auto& pair : writes)
        EXPECT_EQ(fpga().cableDriverRegister(1, pair[0]), pair[1]);
    EXPECT_EQ(fpga().cableDriverRegister(0, 33), 0xA8u);
    // Register 32 was written only on port 1, so port 0 still reads 0.
    EXPECT_EQ(fpga().cableDriverRegister(0, 32), 0u);
    EXPECT_TRUE(resetRelease(0));
}

// Derives from BoardFixture directly, so SetUp only installs the simulator; each test opens the
// board itself after presetting registers.
class LlRevisionBoardTest : public BoardFixture
{
protected:
    static simboard::SimBoardConfig revised()
    {
        simboard::SimBoardConfig config;
        // A non-default revision word, read back through LL_FpgaGetRevision after the reset.
        config.fpgaRevision = 0x02030001;
        return config;
    }
    LlRevisionBoardTest() : BoardFixture(revised()) {}
    void TearDown() override { closeAndExpectIdle(); }
};

TEST_F(LlRevisionBoardTest, SoftResetRestoresDefaultsAndKeepsPresets)
{
    // Made before the board is opened: the open's own reset keeps them.
    fpga().presetReg(0x31010, 0x1);        // genlock locked
    fpga().presetReg(0x10028, 0x100);      // a frame buffer that holds
    // Opens with reset (fourth argument 1, as open() does); that is the first of the two soft
    // resets counted below.
    ASSERT_EQ(LL_OpenBoard(0, 0, nullptr, 1, 0, &m_handle), 0);
    EXPECT_EQ(reg(0x31010), 0x1u);
    EXPECT_EQ(reg(0x10028), 0x100u);

    ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x2D008, 0x1234), 0);
    // Overwrites the preset register so the coming reset has to restore it.
    ASSERT_EQ(LL_FpgaWriteRegister(m_handle, 0x31010, 0), 0);
    // Writes 0x28 in the simulator directly; with 0x11 there, the simulator reports 0x5 in 0x18.
    fpga().setReg(0x28, 0x11);
    EXPECT_EQ(reg(0x18), 0x5u);  // both decoders ready
    ASSERT_EQ(LL_ResetBoard(m_handle), 0);

    // Plain registers fall back to 0 on reset, while a preset register returns to its preset, here
    // 0x1 after being written 0.
    EXPECT_EQ(reg(0x2D008), 0u);
    EXPECT_EQ(reg(0x28), 0u);
    EXPECT_EQ(reg(0x18), 0u);
    EXPECT_EQ(reg(0x31010), 0x1u);
    unsigned revision = 0;
    ASSERT_EQ(LL_FpgaGetRevision(m_handle, &revision), 0);
    EXPECT_EQ(revision, 0x02030001u);
    EXPECT_EQ(reg(kSdiBlock[0] + 0x14), kSdiReady);  // ports come out of reset ready
    // One reset from the open and one from LL_ResetBoard.
    EXPECT_EQ(fpga().softResets(), 2u);

    // With the presets gone, the next reset leaves 0x31010 at 0.
    fpga().clearPresets();
    ASSERT_EQ(LL_ResetBoard(m_handle), 0);
    EXPECT_EQ(reg(0x31010), 0u);
}

// Register writes and requests share one log in call order; reads do not enter it.
TEST_F(LlOutputBlocksTest, TheLogKeepsWritesAndRequestsInOrder)
{
    // Clears earlier entries so the indexes below start at 0 for this test.
    fpga().clearLog();
    write(0x2D000, 0x111101);
    ASSERT_EQ(LL_DecoderReset(m_handle), 0);
    write(0x2E000, 0x2000007);
    // 45900 is 0xB34C, which the log holds as the argument bytes 0x4C, 0xB3, 0, 0, low byte first.
    ASSERT_EQ(LL_SetLatency(m_handle, 45900), 0);
    ASSERT_EQ(LL_DecoderReset(m_handle), 0);
    reg(0x2D000);  // reads are not logged

    using Kind = simboard::FpgaLogEntry::Kind;
    const auto log = fpga().log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, Kind::Register);
    EXPECT_EQ(log[0].address, 0x2D000u);
    EXPECT_EQ(log[0].value, 0x111101u);
    EXPECT_EQ(log[1].kind, Kind::Request);
    EXPECT_EQ(log[1].request, kIoctlDecoderReset);
    EXPECT_TRUE(log[1].argument.empty());
    EXPECT_EQ(log[2].address, 0x2E000u);
    EXPECT_EQ(log[3].request, kIoctlSetLatency);
    EXPECT_EQ(log[3].argument, (std::vector<uint8_t>{0x4C, 0xB3, 0, 0}));
    EXPECT_EQ(log[4].request, kIoctlDecoderReset);
    // Both decoder-reset requests are counted among the five entries.
    EXPECT_EQ(fpga().requestCount(kIoctlDecoderReset), 2u);
}

// In each of the two frame buffer blocks, status bits 16 and 17 at block + 0x1C mirror control
// bits 0 and 1; a stuck frame buffer shows bit 8 at block + 0x28 after a reset.
TEST_F(LlOutputBlocksTest, FrameBufferStatusFollowsItsControlRegister)
{
    for (unsigned block : {0x10000u, 0x19000u}) {
        write(block, 3);
        EXPECT_EQ(reg(block + 0x1C) & 0x30000, 0x30000u);
    }
    // Stop all: bit 0 cleared in both, bit 16 follows; then freeze all.
    for (unsigned block : {0x19000u, 0x10000u})
        setBits(block, 1, false);
    // With bit 0 cleared, only bit 17 is left: 0x20000.
    EXPECT_EQ(reg(0x1901C) & 0x30000, 0x20000u);
    EXPECT_EQ(reg(0x1001C) & 0x30000, 0x20000u);
    for (unsigned block : {0x19000u, 0x10000u})
        setBits(block, 2, false);
    // With both control bits clear, the status reads 0.
    EXPECT_EQ(reg(0x1001C) & 0x30000, 0u);

    EXPECT_EQ(reg(0x10028) & 0x100, 0u);
    // Once marked stuck, the reset leaves bit 8 set in both blocks.
    fpga().setFrameBufferStuck(true);
    ASSERT_EQ(LL_ResetBoard(m_handle), 0);
    EXPECT_EQ(reg(0x10028) & 0x100, 0x100u);
    EXPECT_EQ(reg(0x19028) & 0x100, 0x100u);
}

// The core is reached through a window: index in 0x20000, data in 0x20004, command in 0x20008 (1
// writes, 2 reads into 0x2000C). Index 1 holds and releases the core, index 2 sets the word
// position, and indexes 3 and 4 take the words of units 0 and 1.
TEST_F(LlOutputBlocksTest, H264CoreWindowCapturesTheMicrocodeAndReleasesTheCore)
{
    auto coreWrite = [&](unsigned core, unsigned value) {
        // The write lambda masks the index to 16 bits; the read lambda does not.
        write(0x20000, core & 0xFFFF);
        write(0x20004, value);
        write(0x20008, 1);
    };
    auto coreRead = [&](unsigned core) {
        write(0x20000, core);
        write(0x20008, 2);
        return reg(0x2000C);
    };
    // Writing 3 to index 1 holds the core before any microcode is loaded.
    coreWrite(1, 3);
    EXPECT_EQ(coreRead(1) & 3, 3u);  // held: microcode needed
    const std::vector<uint32_t> unit0 = {0x11111111, 0x22222222, 0x33333333};
    const std::vector<uint32_t> unit1 = {0xAAAAAAAA, 0xBBBBBBBB};
    for (uint32_t i = 0; i < unit0.size(); ++i) {
        // Each word is preceded by its position through index 2, so unit 0 gets positions 0 to 2
        // and unit 1 positions 0 and 1.
        coreWrite(2, i);
        coreWrite(3, unit0[i]);
    }
    for (uint32_t i = 0; i < unit1.size(); ++i) {
        coreWrite(2, i);
        coreWrite(4, unit1[i]);
    }
    // Writing 0 to index 1 releases the core; the simulator then reports the words it captured for
    // each unit, in order.
    coreWrite(1, 0);
    EXPECT_EQ(coreRead(1) & 3, 0u);  // running
    EXPECT_EQ(fpga().h264Microcode(0), unit0);
    EXPECT_EQ(fpga().h264Microcode(1), unit1);

    // Enabling the core in 0x28 makes it ready in 0x18.
    setBits(0x28, 0x10, true);
    // Bit 4 of 0x28 drives bit 2 of 0x18, matching 0x11 giving 0x5 in the reset test.
    EXPECT_EQ(reg(0x18) & 4, 4u);
    setBits(0x28, 0x10, false);
    EXPECT_EQ(reg(0x18) & 4, 0u);
}

TEST_F(LlOutputBlocksTest, GenlockStatusChangesRaiseTheGenlockLine)
{
    CMetaSemaphore semaphore{255, 25, "", nullptr};
    // Global interrupts and the full mask are enabled, as in DecoderDmaFixture, before the genlock
    // line is bound to slot 21.
    ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 1), 0);
    ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, ~0ull), 0);
    ASSERT_EQ(LL_SetSemaphore(m_handle, simboard::kLineGenlock, 21, &semaphore), 0);

    fpga().setGenlockStatus(true, false);
    // wait returns the slot that was posted, and -1 when nothing arrives in time.
    EXPECT_EQ(semaphore.wait(5000), 21);
    // The first argument of setGenlockStatus shows as bit 0 of 0x31010 and the second as bit 4.
    EXPECT_EQ(reg(0x31010) & 0x11, 0x1u);
    fpga().setGenlockStatus(true, false);  // no change, no line
    EXPECT_EQ(semaphore.wait(50), -1);
    fpga().setGenlockStatus(true, true);
    EXPECT_EQ(semaphore.wait(5000), 21);
    EXPECT_EQ(reg(0x31010) & 0x11, 0x11u);
}

// What the module library's capability read finds in a sink's EDID.
struct SinkCapabilities {
    // Bit 8 of 0x1A008.
    bool hotPlug = false;
    // The forum block's rate byte times 5; 120 gives 600.
    unsigned maxTmdsMhz = 0;
    // Bit 3 of the forum block's flags byte.
    bool scrambling = false;
    // Bit 7 of the flags byte; the test also expects SCDC transfers to succeed exactly when this
    // is set.
    bool scdc = false;
};

// Parameterised on a simulated sink and the capabilities the EDID walk should find for it.
class LlHdmiTest : public LlOutputBlocksTest,
                   public ::testing::WithParamInterface<std::pair<simboard::HdmiSink, SinkCapabilities>>
{
protected:
    // One byte from a DDC device; false when the transfer fails.
    bool ddcRead(unsigned device, unsigned address, unsigned* byte)
    {
        // The sequence is: clear, 3, the command, then the command with 0x80000008 added; after
        // the status read, 0x1A054 takes 2 and 0x1A04C takes 7.
        write(0x1A04C, 0);
        // The device goes in bits 12 to 19 with its low bit forced on, and the register in bits 20
        // to 27; device 0xA0 and register 132 give 3 | 0xA1 << 12 | 0x84 << 20 = 0x084A1003.
        const unsigned command = 3 | ((device | 1) & 0xFF) << 12 | (address & 0xFF) << 20;
        write(0x1A04C, 3);
        write(0x1A04C, command);
        write(0x1A04C, command | 0x80000008);
        // The status word holds the byte in bits 4 to 11; *byte is filled from it even when the
        // transfer fails.
        const unsigned status = reg(0x1A050);
        write(0x1A054, 2);
        *byte = (status >> 4) & 0xFF;
        write(0x1A04C, 7);
        // Success needs bit 16 set and bit 12 clear.
        return (status & 0x10000) && !(status & 0x1000);
    }

    bool scdcWrite(unsigned address, unsigned value)
    {
        write(0x1A04C, 0);
        // 0xA8003 is 3 | 0xA8 << 12, device 0xA8 with its low bit clear; the register goes in bits
        // 20 and up and the value in bits 4 to 11.
        const unsigned command = 0xA8003 | (address & 0xFF) << 20 | (value & 0xFF) << 4;
        write(0x1A04C, 3);
        write(0x1A04C, command);
        write(0x1A04C, command | 0x80000008);
        // Only bit 16 is checked here; bit 12 is not consulted.
        const bool done = reg(0x1A050) & 0x10000;
        write(0x1A04C, 7);
        return done;
    }

    // The walk over the CEA extension's data blocks.
    SinkCapabilities capabilities()
    {
        SinkCapabilities found;
        found.hotPlug = reg(0x1A008) & 0x100;
        unsigned tag = 0;
        // The walk starts at offset 4 of the extension block, which is read at EDID address 128 +
        // n.
        unsigned n = 4;
        for (;;) {
            // An offset past 127 leaves the 128-byte extension, and a failed read (as with no
            // sink) also ends the walk with only hotPlug filled.
            if (n > 127 || !ddcRead(0xA0, 128 + n, &tag))
                return found;
            // Tag code 3 in the top three bits marks a vendor-specific block; the low five bits
            // give its payload length.
            if (tag >> 5 == 3)
                break;
            // Skips the header byte and the payload: a tag of 0x47 at offset 4 moves n to 4 + 7 +
            // 1 = 12. The % 256 keeps n within a byte, and the n > 127 check then ends the walk.
            n = (n + (tag & 31) + 1) % 256;
        }
        unsigned next = 0;
        unsigned rate = 0;
        unsigned flags = 0;
        // The forum block must directly follow the first vendor-specific block; if the next tag is
        // not code 3, the rates stay 0, as for the 1.4 sink.
        const unsigned forum = n + (tag & 31) + 1;
        if (!ddcRead(0xA0, 128 + forum, &next) || next >> 5 != 3 ||
            !ddcRead(0xA0, 128 + forum + 5, &rate) || !ddcRead(0xA0, 128 + forum + 6, &flags))
            return found;
        found.maxTmdsMhz = rate * 5;
        found.scrambling = flags & 8;
        found.scdc = flags & 0x80;
        return found;
    }
};

// Checks the walk's findings for each sink, then checks that an SCDC write to register 2 and a
// read of register 1 succeed only when the sink advertises SCDC.
TEST_P(LlHdmiTest, TheSinkPresetIsReadOverDdc)
{
    const SinkCapabilities& expected = GetParam().second;
    fpga().setHdmiSink(GetParam().first);
    const SinkCapabilities found = capabilities();
    EXPECT_EQ(found.hotPlug, expected.hotPlug);
    EXPECT_EQ(found.maxTmdsMhz, expected.maxTmdsMhz);
    EXPECT_EQ(found.scrambling, expected.scrambling);
    EXPECT_EQ(found.scdc, expected.scdc);
    unsigned version = 0;
    ASSERT_EQ(scdcWrite(2, 1), expected.scdc);
    // On an SCDC sink, register 1 of device 0xA8 reads version 1.
    ASSERT_EQ(ddcRead(0xA8, 1, &version), expected.scdc);
    if (expected.scdc) {
        EXPECT_EQ(version, 1u);
        EXPECT_EQ(fpga().scdcRegister(2), 1u);
    }
}

// None has no hot plug; the block-less and 1.4 sinks show only hot plug; the 2.0 sink gives 600
// MHz with scrambling and SCDC.
INSTANTIATE_TEST_SUITE_P(
    Sinks, LlHdmiTest,
    ::testing::Values(std::make_pair(simboard::HdmiSink::None, SinkCapabilities{}),
                      std::make_pair(simboard::HdmiSink::NoHdmiBlock, SinkCapabilities{true}),
                      std::make_pair(simboard::HdmiSink::Hdmi14, SinkCapabilities{true}),
                      std::make_pair(simboard::HdmiSink::Hdmi20,
                                     SinkCapabilities{true, 600, true, true})));

// Steps the HDMI reset word 0x1A004 so that the PLL locks appear in bits 0 and 2 of 0x1A008 only
// as resets are released. It also writes an IOPLL register through the address/data port and
// checks that hot plug edges post slot 22.
TEST_F(LlOutputBlocksTest, HdmiPllsLockOutOfResetAndHotPlugRaisesItsLine)
{
    CMetaSemaphore semaphore{255, 25, "", nullptr};
    ASSERT_EQ(LL_FpgaSetGlobalInterrupt(m_handle, 1), 0);
    ASSERT_EQ(LL_FpgaSetInterruptMask(m_handle, ~0ull), 0);
    ASSERT_EQ(LL_SetSemaphore(m_handle, simboard::kLineHotPlug, 22, &semaphore), 0);

    write(0x1A004, 0x1E01);  // every reset asserted
    EXPECT_EQ(reg(0x1A008) & 0x5, 0u);
    // 0x1E91 without bits 0, 10 and 12 is 0xA90; bit 11, still set, keeps bit 2 of the lock word
    // clear.
    write(0x1A004, 0x1E91 & ~(1u | 1u << 10 | 1u << 12));
    EXPECT_EQ(reg(0x1A008) & 0x5, 0x1u);  // IOPLL locked, FPLL still held
    // Clearing bit 11 as well gives 0x290 and both locks, 0x5.
    write(0x1A004, 0x1E91 & ~(1u | 1u << 10 | 1u << 11 | 1u << 12));
    EXPECT_EQ(reg(0x1A008) & 0x5, 0x5u);
    // The simulator can drop a lock directly, leaving only bit 0.
    fpga().setHdmiPllLock(true, false);
    EXPECT_EQ(reg(0x1A008) & 0x5, 0x1u);

    // The IOPLL register space through the port.
    write(0x1A02C, 0x90 << 3);
    write(0x1A030, 0x50A);
    write(0x1A02C, 0x90 << 3 | 4);
    EXPECT_EQ(fpga().hdmiRegister(0, 0x90), 0x50Au);

    fpga().setHdmiSink(simboard::HdmiSink::Hdmi14);
    EXPECT_EQ(semaphore.wait(5000), 22);
    fpga().setHdmiSink(simboard::HdmiSink::Hdmi20);  // still plugged: no edge
    EXPECT_EQ(semaphore.wait(50), -1);
    fpga().setHdmiSink(simboard::HdmiSink::None);
    EXPECT_EQ(semaphore.wait(5000), 22);
    // After the unplug, hot plug bit 8 reads 0.
    EXPECT_EQ(reg(0x1A008) & 0x100, 0u);
}

}  // namespace
