// The at24 EEPROM file of the simulated board: a 1,024-byte binary file with
// injectable faults, optionally kept in a file shared between simulators.

#include "bvtest/TempDirectory.h"
#include "simboard/SimBoard.h"
#include "sysport/SysPort.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using simboard::SimBoard;

constexpr const char* kEepromPath = "/sys/bus/i2c/drivers/at24/1-0054/eeprom";

class EepromFileTest : public ::testing::Test
{
protected:
    // Each test gets a board whose EEPROM starts erased, so every byte the test does not write
    // reads 0xFF; the expectations at offsets 99 and 1023 rely on that.
    EepromFileTest() : m_board(erased()) {}
    void SetUp() override
    {
        // The EEPROM path is answered only while the board is installed, so install() must succeed
        // before the open, and a failure stops the test before it uses m_fd.
        ASSERT_TRUE(m_board.install());
        m_fd = sp_open_fixed(kEepromPath, O_RDWR);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override { sp_close(m_fd); }

    static simboard::SimBoardConfig erased()
    {
        simboard::SimBoardConfig config;
        config.eepromContent = simboard::EepromContent::Erased;
        return config;
    }

    SimBoard m_board;
    int m_fd = -1;
};

TEST_F(EepromFileTest, SeekReadAndWriteMoveThroughTheChip)
{
    const std::vector<uint8_t> bytes = {1, 2, 3};
    // Traced: a 3-byte write at offset 100 leaves the offset at 103, SEEK_END lands on 1024 (the
    // chip's size), and a 4-byte read at 99 returns the untouched 0xFF and then 1, 2, 3.
    ASSERT_EQ(sp_lseek(m_fd, 100, SEEK_SET), 100);
    ASSERT_EQ(sp_write(m_fd, bytes.data(), bytes.size()), 3);
    EXPECT_EQ(sp_lseek(m_fd, 0, SEEK_CUR), 103);
    EXPECT_EQ(sp_lseek(m_fd, 0, SEEK_END), 1024);
    uint8_t back[4] = {};
    ASSERT_EQ(sp_pread(m_fd, back, sizeof back, 99), 4);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0xFF, 1, 2, 3}));
    EXPECT_EQ(m_board.eeprom()[101], 2);
}

TEST_F(EepromFileTest, TheFileEndsAfter1024Bytes)
{
    uint8_t buffer[16];
    // Transfers are cut at the end of the chip: 16 bytes asked at 1020 give 4. At 1024 a read
    // returns 0, as at end of file, while a write fails with EFBIG.
    EXPECT_EQ(sp_pread(m_fd, buffer, sizeof buffer, 1020), 4);
    EXPECT_EQ(sp_pread(m_fd, buffer, sizeof buffer, 1024), 0);
    EXPECT_EQ(sp_pwrite(m_fd, buffer, sizeof buffer, 1020), 4);
    EXPECT_EQ(sp_pwrite(m_fd, buffer, sizeof buffer, 1024), -1);
    EXPECT_EQ(errno, EFBIG);
}

TEST_F(EepromFileTest, InjectedFaultsShowInTransfers)
{
    uint8_t buffer[64] = {};
    simboard::EepromFaults faults;
    // readableBytes caps what one read returns: 64 bytes are asked for, and 40 come back.
    faults.readableBytes = 40;
    m_board.setEepromFaults(faults);
    EXPECT_EQ(sp_pread(m_fd, buffer, sizeof buffer, 0), 40);

    faults = {};
    faults.readError = EIO;
    faults.writeError = ETIMEDOUT;
    m_board.setEepromFaults(faults);
    EXPECT_EQ(sp_pread(m_fd, buffer, 1, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sp_pwrite(m_fd, buffer, 1, 0), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    faults = {};
    // A stuck byte still reports a 1-byte write as done, but it keeps its erased value 0xFF.
    faults.stuckBytes = {1023};
    m_board.setEepromFaults(faults);
    const uint8_t value = 0x5A;
    EXPECT_EQ(sp_pwrite(m_fd, &value, 1, 1023), 1);  // accepted, not kept
    EXPECT_EQ(m_board.eeprom()[1023], 0xFF);

    faults = {};
    // With missing set, new opens fail with ENOENT; the descriptor opened in SetUp is still closed
    // by TearDown.
    faults.missing = true;
    m_board.setEepromFaults(faults);
    EXPECT_EQ(sp_open_fixed(kEepromPath, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(EepromFileTest, EraseAndCorruptChangeTheContent)
{
    m_board.writeEeprom(10, {0x0F});
    // 0x0F was written at offset 10, and after corruption the byte reads 0xF0; eraseEeprom then
    // sets all 1,024 bytes back to 0xFF.
    m_board.corruptEeprom(10);
    EXPECT_EQ(m_board.eeprom()[10], 0xF0);
    m_board.eraseEeprom();
    EXPECT_EQ(m_board.eeprom(), std::vector<uint8_t>(1024, 0xFF));
}

TEST(EepromBackingFile, IsSharedBetweenSimulatorsAndOutlivesThem)
{
    const TempDirectory scratch;
    ASSERT_TRUE(scratch.valid());
    simboard::SimBoardConfig config;
    // A missing file is made with the content of a new board.
    config.eepromFile = scratch.path("eeprom.bin");
    config.eepromContent = simboard::EepromContent::Erased;
    {
        // Two live boards on the same file see each other's writes at once, both through
        // writeEeprom and through a descriptor opened on the installed board.
        SimBoard first(config);
        SimBoard second(config);
        EXPECT_EQ(second.eeprom(), std::vector<uint8_t>(1024, 0xFF));
        first.writeEeprom(200, {0xAB, 0xCD});
        EXPECT_EQ(second.eeprom()[200], 0xAB);
        ASSERT_TRUE(second.install());
        const int fd = sp_open_fixed(kEepromPath, O_RDWR);
        ASSERT_GE(fd, 0);
        const uint8_t byte = 0x11;
        EXPECT_EQ(sp_pwrite(fd, &byte, 1, 300), 1);
        sp_close(fd);
        EXPECT_EQ(first.eeprom()[300], 0x11);
    }
    SimBoard later(config);  // an existing file keeps its content
    // 0xCD is the second of the two bytes first wrote at 200; it is still there after both boards
    // were destroyed.
    EXPECT_EQ(later.eeprom()[201], 0xCD);
}

}  // namespace
