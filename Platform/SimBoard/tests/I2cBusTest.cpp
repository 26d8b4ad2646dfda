// The i2c-dev adapters of the simulated board at the ioctl level.

#include "simboard/SimBoard.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

using simboard::SimBoard;

// Installs the board and opens both simulated adapters, so each test starts with descriptors for
// bus 0 and bus 1. TearDown closes them.
class I2cBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_board.install());
        m_bus0 = sp_open_fixed("/dev/i2c-0", O_RDWR);
        m_bus1 = sp_open_fixed("/dev/i2c-1", O_RDWR);
        ASSERT_GE(m_bus0, 0);
        ASSERT_GE(m_bus1, 0);
    }
    void TearDown() override
    {
        sp_close(m_bus0);
        sp_close(m_bus1);
    }

    // Register write then repeated-start read, as a register read is done.
    int readRegisters(int fd, unsigned address, uint8_t reg, uint8_t* out, uint16_t len)
    {
        // I2C_RDWR returns the number of messages done, so a successful register read returns 2.
        i2c_msg messages[2] = {{uint16_t(address), 0, 1, &reg},
                               {uint16_t(address), I2C_M_RD, len, out}};
        i2c_rdwr_ioctl_data data{messages, 2};
        return sp_ioctl(fd, I2C_RDWR, &data);
    }

    SimBoard m_board;
    int m_bus0 = -1;
    int m_bus1 = -1;
};

TEST_F(I2cBusTest, FunctionalityFollowsTheNoStartSetting)
{
    unsigned long functions = 0;
    // I2C_FUNCS reports the adapter's abilities. No-start stays off until the board enables it for
    // bus 0.
    ASSERT_EQ(sp_ioctl(m_bus0, I2C_FUNCS, &functions), 0);
    EXPECT_TRUE(functions & I2C_FUNC_I2C);
    EXPECT_FALSE(functions & I2C_FUNC_NOSTART);
    m_board.setI2cNoStart(0, true);
    ASSERT_EQ(sp_ioctl(m_bus0, I2C_FUNCS, &functions), 0);
    EXPECT_TRUE(functions & I2C_FUNC_NOSTART);
}

TEST_F(I2cBusTest, CombinedTransferReadsConsecutiveRegistersAndReturnsTheMessageCount)
{
    m_board.setI2cRegister(simboard::kClockGenerator, 230, 0x14);
    m_board.setI2cRegister(simboard::kClockGenerator, 231, 0x15);
    uint8_t values[2] = {};
    // The clock generator answers at 0x71 on bus 0. Reading two bytes from register 230 returns
    // registers 230 and 231.
    EXPECT_EQ(readRegisters(m_bus0, 0x71, 230, values, 2), 2);
    EXPECT_EQ(values[0], 0x14);
    EXPECT_EQ(values[1], 0x15);
}

TEST_F(I2cBusTest, AbsentOrSilentDevicesNack)
{
    uint8_t value = 0;
    struct Case {
        int bus;
        unsigned address;
    } const cases[] = {{m_bus0, 0x22}, {m_bus0, 0x44}, {m_bus1, 0x71}};
    for (const Case& c : cases) {
        EXPECT_EQ(readRegisters(c.bus, c.address, 0, &value, 1), -1) << c.address;
        EXPECT_EQ(errno, ENXIO);
    }
    // Every refused transfer is logged, and the record of a NACK carries an empty message list.
    const std::vector<simboard::I2cTransferRecord> log = m_board.i2cTransfers();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back().error, ENXIO);
    EXPECT_TRUE(log.back().messages.empty());
}

TEST_F(I2cBusTest, CompositeEncoderAnswersOnlyWhilePoweredAndForgetsOnPowerLoss)
{
    // Writing "1" to GPIO 32's value powers the encoder at 0x44. Writing "0" cuts the power, after
    // which the encoder NACKs and its registers read back as zero.
    const int power = sp_open_fixed("/sys/class/gpio/gpio32/value", O_WRONLY);
    ASSERT_GE(power, 0);
    ASSERT_EQ(sp_write(power, "1", 1), 1);
    uint8_t write[2] = {0x3A, 0x9A};
    i2c_msg message{0x44, 0, 2, write};
    i2c_rdwr_ioctl_data data{&message, 1};
    ASSERT_EQ(sp_ioctl(m_bus0, I2C_RDWR, &data), 1);
    EXPECT_EQ(m_board.i2cRegister(simboard::kCompositeEncoder, 0x3A), 0x9A);
    ASSERT_EQ(sp_write(power, "0", 1), 1);
    sp_close(power);
    EXPECT_EQ(sp_ioctl(m_bus0, I2C_RDWR, &data), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(m_board.i2cRegister(simboard::kCompositeEncoder, 0x3A), 0);
}

TEST_F(I2cBusTest, NoStartMessagesAreRefusedByAnAdapterWithoutIt)
{
    uint8_t reg = 0x10;
    uint8_t value = 0x77;
    // The second message carries I2C_M_NOSTART. Bus 1 refuses it with EOPNOTSUPP until
    // setI2cNoStart enables it, and the write then lands in the audio codec's register 0x10.
    i2c_msg messages[2] = {{0x18, 0, 1, &reg}, {0x18, I2C_M_NOSTART, 1, &value}};
    i2c_rdwr_ioctl_data data{messages, 2};
    EXPECT_EQ(sp_ioctl(m_bus1, I2C_RDWR, &data), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    m_board.setI2cNoStart(1, true);
    EXPECT_EQ(sp_ioctl(m_bus1, I2C_RDWR, &data), 2);
    EXPECT_EQ(m_board.i2cRegister(simboard::kAudioCodec, 0x10), 0x77);
}

TEST_F(I2cBusTest, MalformedTransfersAreRefusedBeforeAnythingHappens)
{
    uint8_t byte = 0;
    // Each case breaks one rule: a 9000-byte length, a null buffer, a ten-bit address, a null
    // message array, and a count of 43 messages. Each is refused with its own errno.
    i2c_msg tooLong{0x18, 0, 9000, &byte};
    i2c_msg noBuffer{0x18, 0, 1, nullptr};
    i2c_msg tenBit{0x18, I2C_M_TEN, 1, &byte};
    struct Case {
        i2c_msg* messages;
        uint32_t count;
        int error;
    } const cases[] = {
        {&tooLong, 1, EINVAL}, {&noBuffer, 1, EFAULT}, {&tenBit, 1, EINVAL},
        {nullptr, 1, EFAULT},  {&tooLong, 43, EINVAL},
    };
    for (const Case& c : cases) {
        i2c_rdwr_ioctl_data data{c.messages, c.count};
        EXPECT_EQ(sp_ioctl(m_bus1, I2C_RDWR, &data), -1);
        EXPECT_EQ(errno, c.error);
    }
}

TEST_F(I2cBusTest, PlainTransfersUseTheSlaveAddressAndDriverBoundChipsNeedForce)
{
    // I2C_SLAVE on 0x54 reports EBUSY. I2C_SLAVE_FORCE takes 0x55 anyway, and plain read and write
    // then go to that address.
    EXPECT_EQ(sp_ioctl(m_bus1, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t(0x54))), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(sp_ioctl(m_bus1, I2C_SLAVE_FORCE, reinterpret_cast<void*>(uintptr_t(0x55))), 0);
    const uint8_t write[3] = {0x02, 0xC1, 0xC2};  // page 1, offset 2
    EXPECT_EQ(sp_write(m_bus1, write, sizeof write), 3);
    // The write at 0x55 lands in the EEPROM's second 256-byte block: offset 2 becomes index 256 +
    // 2.
    EXPECT_EQ(m_board.eeprom()[256 + 2], 0xC1);
    EXPECT_EQ(m_board.eeprom()[256 + 3], 0xC2);
    uint8_t read[2] = {};
    EXPECT_EQ(sp_read(m_bus1, read, sizeof read), 2);  // continues at offset 4
    EXPECT_EQ(read[0], m_board.eeprom()[256 + 4]);
}

TEST_F(I2cBusTest, ReadOnlySensorRegistersIgnoreWrites)
{
    uint8_t write[2] = {0x00, 99};
    i2c_msg message{0x4C, 0, 2, write};
    i2c_rdwr_ioctl_data data{&message, 1};
    ASSERT_EQ(sp_ioctl(m_bus0, I2C_RDWR, &data), 1);
    // 0x4C is the temperature sensor. Register 0 acknowledges the write but keeps its value.
    EXPECT_NE(m_board.i2cRegister(simboard::kTemperatureSensor, 0x00), 99);
}

TEST_F(I2cBusTest, UnknownRequestsAreNotForTheAdapter)
{
    // A request the adapter does not know gives ENOTTY, and seeking gives ESPIPE.
    EXPECT_EQ(sp_ioctl(m_bus0, 0x1234, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(sp_lseek(m_bus0, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
}

}  // namespace
