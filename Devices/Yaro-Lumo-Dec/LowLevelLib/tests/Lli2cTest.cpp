// Raw I2C register access against the simulated board's devices.

#include "lli2c.h"

#include "simboard/SimBoard.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using simboard::I2cAddress;
using simboard::SimBoard;
using Bytes = std::vector<uint8_t>;

// Lets unique_ptr close a bus with lli2c_close when it is reset or destroyed.
struct BusCloser {
    void operator()(lli2c_ctx* handle) const { lli2c_close(handle); }
};
using Bus = std::unique_ptr<lli2c_ctx, BusCloser>;

// Writes through the simulated board's sysfs value file; two bytes are sent, the digit and the
// string's terminator.
void setGpio(unsigned number, const char* value)
{
    const std::string path = "/sys/class/gpio/gpio" + std::to_string(number) + "/value";
    const int fd = sp_open_fixed(path.c_str(), O_WRONLY);
    // An ASSERT here ends only this helper; the caller continues.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sp_write(fd, value, 2), 2);
    sp_close(fd);
}

// Opens both I2C buses once the simulator is installed; m_buses is indexed by I2cAddress::bus, so
// only buses 0 and 1 are reachable.
class Lli2cTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_board.install());
        m_buses[0].reset(lli2c_open("/dev/i2c-0"));
        m_buses[1].reset(lli2c_open("/dev/i2c-1"));
        ASSERT_TRUE(m_buses[0] && m_buses[1]);
    }

    lli2c_ctx* bus(const I2cAddress& device) { return m_buses[device.bus].get(); }

    // A handle learns the adapter's functionality when it is opened.
    void setNoStart(unsigned busNumber, bool supported)
    {
        // The adapter is changed first and then reopened, so the new handle sees the change; reset
        // closes the old handle.
        m_board.setI2cNoStart(busNumber, supported);
        m_buses[busNumber].reset(lli2c_open(busNumber == 0 ? "/dev/i2c-0" : "/dev/i2c-1"));
        ASSERT_TRUE(m_buses[busNumber]);
    }

    SimBoard m_board;
    Bus m_buses[2];
};

struct DeviceCase {
    const char* name;
    I2cAddress device;
    unsigned reg;  // a writable register
};

// Lets gtest print a case by its name.
void PrintTo(const DeviceCase& device, std::ostream* out) { *out << device.name; }

class Lli2cDeviceTest : public Lli2cTest, public ::testing::WithParamInterface<DeviceCase>
{
protected:
    void SetUp() override
    {
        Lli2cTest::SetUp();
        setGpio(simboard::kGpioCompositePower, "1");  // the encoder answers only when powered
    }
};

// For each device, a three-byte write reads back both without and with NOSTART support; then a
// single-byte write of 0x1A5 stores only its low byte, 0xA5.
TEST_P(Lli2cDeviceTest, WrittenRegistersReadBack)
{
    const DeviceCase& c = GetParam();
    const Bytes written = {0x11, 0x22, 0x33};
    for (bool noStart : {false, true}) {
        // The first pass runs with NOSTART off and the second with it on; the bus is reopened both
        // times.
        setNoStart(c.device.bus, noStart);
        ASSERT_EQ(lli2c_write(bus(c.device), c.device.address, c.reg, 3, written.data(), 0), 3);
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(m_board.i2cRegister(c.device, c.reg + i), written[i]);
        Bytes read(3);
        ASSERT_EQ(lli2c_read(bus(c.device), c.device.address, c.reg, 3, read.data(), 0), 3);
        EXPECT_EQ(read, written);
    }
    ASSERT_EQ(lli2c_write1(bus(c.device), c.device.address, c.reg, 0x1A5, 0), 1);
    EXPECT_EQ(m_board.i2cRegister(c.device, c.reg), 0xA5);
}

// While a NACK is injected, a read and a bytewise write both return -1 with errno ENXIO; clearing
// it lets a one-byte read through again.
TEST_P(Lli2cDeviceTest, AnInjectedNackFailsWithEnxio)
{
    const DeviceCase& c = GetParam();
    m_board.setI2cNack(c.device, true);
    uint8_t value = 0;
    EXPECT_EQ(lli2c_read(bus(c.device), c.device.address, c.reg, 1, &value, 0), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(lli2c_write1(bus(c.device), c.device.address, c.reg, 1, LLI2C_FLAG_BYTEWISE), -1);
    EXPECT_EQ(errno, ENXIO);
    m_board.setI2cNack(c.device, false);
    EXPECT_EQ(lli2c_read(bus(c.device), c.device.address, c.reg, 1, &value, 0), 1);
}

// The name generator turns each case's name into the test suffix.
INSTANTIATE_TEST_SUITE_P(
    Devices, Lli2cDeviceTest,
    ::testing::Values(DeviceCase{"TemperatureSensor", simboard::kTemperatureSensor, 0x20},
                      DeviceCase{"ClockGenerator", simboard::kClockGenerator, 75},
                      DeviceCase{"CompositeEncoder", simboard::kCompositeEncoder, 0x26},
                      DeviceCase{"AudioCodec", simboard::kAudioCodec, 47},
                      DeviceCase{"EepromChip", simboard::kEepromChip, 0x80}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// The encoder NACKs until composite power is set, then takes the write.
TEST_F(Lli2cTest, CompositeEncoderIsSilentWhileGpio32IsOff)
{
    const I2cAddress encoder = simboard::kCompositeEncoder;
    EXPECT_EQ(lli2c_write1(bus(encoder), encoder.address, 0x3A, 0x1A, 0), -1);
    EXPECT_EQ(errno, ENXIO);
    setGpio(simboard::kGpioCompositePower, "1");
    EXPECT_EQ(lli2c_write1(bus(encoder), encoder.address, 0x3A, 0x1A, 0), 1);
    EXPECT_EQ(m_board.i2cRegister(encoder, 0x3A), 0x1A);
}

TEST_F(Lli2cTest, SensorReadingsAndFanRegisters)
{
    const I2cAddress sensor = simboard::kTemperatureSensor;
    m_board.setI2cRegister(sensor, 1, 0xF6);  // -10 degrees
    int8_t temperature = 0;
    // Read into an int8_t so 0xF6 comes out signed.
    ASSERT_EQ(lli2c_read(bus(sensor), sensor.address, 1, 1, &temperature, 0), 1);
    EXPECT_EQ(temperature, -10);
    uint8_t fan[2] = {};
    ASSERT_EQ(lli2c_read(bus(sensor), sensor.address, 0x4C, 2, fan, 0), 2);
    // The only check is that the second byte is non-zero.
    EXPECT_NE(fan[1], 0);
}

// Bytewise mode issues one transfer per register, each a one-byte register write followed by a
// one-byte read; the register after 0xFF is 0x00.
TEST_F(Lli2cTest, BytewiseReadIsOneTransferPerRegisterWrappingAfter255)
{
    const I2cAddress codec = simboard::kAudioCodec;
    m_board.setI2cRegister(codec, 0xFE, 1);
    m_board.setI2cRegister(codec, 0xFF, 2);
    m_board.setI2cRegister(codec, 0x00, 3);
    // Clears the log so only this read's transfers are counted.
    m_board.clearI2cTransfers();
    Bytes read(3);
    ASSERT_EQ(lli2c_read(bus(codec), codec.address, 0xFE, 3, read.data(), LLI2C_FLAG_BYTEWISE),
              3);
    EXPECT_EQ(read, (Bytes{1, 2, 3}));
    const auto log = m_board.i2cTransfers();
    ASSERT_EQ(log.size(), 3u);
    const uint8_t registers[3] = {0xFE, 0xFF, 0x00};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(log[i].messages.size(), 2u);
        EXPECT_EQ(log[i].messages[0].data, Bytes{registers[i]});
        EXPECT_EQ(log[i].messages[1].flags, unsigned(I2C_M_RD));
        EXPECT_EQ(log[i].messages[1].data.size(), 1u);
    }
}

// The first write runs with the adapter as installed, without NOSTART; the second runs after
// reopening with it.
TEST_F(Lli2cTest, WriteShapeFollowsTheAdapterNoStartSupport)
{
    const I2cAddress clock = simboard::kClockGenerator;
    const Bytes data = {0xA1, 0xA2};
    m_board.clearI2cTransfers();
    ASSERT_EQ(lli2c_write(bus(clock), clock.address, 75, 2, data.data(), 0), 2);
    setNoStart(clock.bus, true);
    ASSERT_EQ(lli2c_write(bus(clock), clock.address, 75, 2, data.data(), 0), 2);
    const auto log = m_board.i2cTransfers();
    ASSERT_EQ(log.size(), 2u);
    // Without NOSTART: one message holding the register and the data.
    ASSERT_EQ(log[0].messages.size(), 1u);
    EXPECT_EQ(log[0].messages[0].data, (Bytes{75, 0xA1, 0xA2}));
    // With it: the register, then the data without a new start.
    ASSERT_EQ(log[1].messages.size(), 2u);
    EXPECT_EQ(log[1].messages[0].data, Bytes{75});
    EXPECT_EQ(log[1].messages[1].flags, unsigned(I2C_M_NOSTART));
    EXPECT_EQ(log[1].messages[1].data, data);
}

// Each byte goes out as its own single-message write of register and value; register 0xFF is
// followed by 0x00.
TEST_F(Lli2cTest, BytewiseWriteUsesSingleByteWrites)
{
    const I2cAddress codec = simboard::kAudioCodec;
    const Bytes data = {5, 6};
    m_board.clearI2cTransfers();
    ASSERT_EQ(lli2c_write(bus(codec), codec.address, 0xFF, 2, data.data(), LLI2C_FLAG_BYTEWISE),
              2);
    const auto log = m_board.i2cTransfers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].messages[0].data, (Bytes{0xFF, 5}));
    EXPECT_EQ(log[1].messages[0].data, (Bytes{0x00, 6}));
}

// A null handle or null buffer gives EFAULT even in bytewise mode, and 256 bytes in bytewise mode
// gives EINVAL; every case is tried for both read and write.
TEST_F(Lli2cTest, BadArgumentsFailWithEfaultAndOverlongBytewiseIsRefused)
{
    uint8_t byte = 0;
    struct Case {
        lli2c_ctx* handle;
        unsigned len;
        void* buf;
        int flags;
        int error;
    } const cases[] = {
        {nullptr, 1, &byte, 0, EFAULT},
        {m_buses[0].get(), 1, nullptr, 0, EFAULT},
        {m_buses[0].get(), 1, nullptr, LLI2C_FLAG_BYTEWISE, EFAULT},
        {m_buses[0].get(), 256, &byte, LLI2C_FLAG_BYTEWISE, EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lli2c_read(c.handle, 0x4C, 0, c.len, c.buf, c.flags), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(lli2c_write(c.handle, 0x4C, 0, c.len, c.buf, c.flags), -1);
        EXPECT_EQ(errno, c.error);
    }
    // Closing a null handle returns 0.
    EXPECT_EQ(lli2c_close(nullptr), 0);
}

TEST(Lli2cOpen, AMissingBusGivesNullWithTheSystemError)
{
    // Cleared first so the check sees only what the call sets.
    errno = 0;
    EXPECT_EQ(lli2c_open("/nonexistent/i2c-9"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A null path gives EFAULT.
    EXPECT_EQ(lli2c_open(nullptr), nullptr);
    EXPECT_EQ(errno, EFAULT);
}

TEST(Lli2cOpen, ADeviceWithoutI2cFunctionsIsClosedAgain)
{
    // /dev/null opens but knows no I2C_FUNCS.
    errno = 0;
    // The open returns null and leaves ENOTTY from the failed functionality query in errno.
    EXPECT_EQ(lli2c_open("/dev/null"), nullptr);
    EXPECT_EQ(errno, ENOTTY);
}

}  // namespace
