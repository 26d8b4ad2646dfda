/*
 * Checks the serial port wrapper in two layers. metaRS232Settings and metaRS232Speed turn a baud
 * rate, data bits, stop bits, parity and flow control into termios fields, and are checked on
 * plain structs. CMetaRS232 is then opened on the slave side of a pseudo-terminal whose master end
 * the test reads and writes. This lets configure, read, write, wait and cancelWait run against a
 * real terminal without serial hardware. Open and configure return 0 or 1, read and write return
 * byte counts, and wait returns the status values each test names.
 */
#include "MetaRS232.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "../unix/MetaRS232Settings.h"
#include "ThreadProbe.h"

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The line format as terminal flags

struct FormatCase {
    unsigned int baud;
    unsigned int dataBits;
    RS232_STOP_BITS stopBits;
    RS232_PARITY parity;
    RS232_FLOW_CONTROL flow;
    speed_t speed;
    tcflag_t controlSet;    // besides CREAD and CLOCAL
    // The whole c_iflag expected afterwards: IGNBRK in every row, with IXON and IXOFF added only
    // for software flow control.
    tcflag_t inputFlags;
};

// Rows span the lowest and highest rates and every flow mode. The last row passes enum values
// outside their ranges and expects one stop bit, with PARENB set and PARODD clear.
FormatCase const kFormats[] = {
    {9600, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE, B9600, CS8, IGNBRK},
    {50, 5, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE, B50, CS5, IGNBRK},
    {115200, 7, RS232_ONE_STOP_BIT, RS232_PARITY_EVEN, RS232_FLOW_NONE, B115200, CS7 | PARENB,
     IGNBRK},
    {19200, 6, RS232_TWO_STOP_BITS, RS232_PARITY_ODD, RS232_FLOW_NONE, B19200,
     CS6 | PARENB | PARODD | CSTOPB, IGNBRK},
    {1000000, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_HARDWARE, B1000000,
     CS8 | CRTSCTS, IGNBRK},
    {57600, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_XONXOFF, B57600, CS8,
     IGNBRK | IXON | IXOFF},
    // Values outside the enumerations: one stop bit, even parity.
    {4800, 8, static_cast<RS232_STOP_BITS>(7), static_cast<RS232_PARITY>(9), RS232_FLOW_NONE,
     B4800, CS8 | PARENB, IGNBRK},
};

// The control bits the line format decides; other c_cflag bits are checked only where named.
tcflag_t const kFormatBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;

TEST(MetaRS232SettingsTest, LineFormatsBecomeTerminalFlags)
{
    for (FormatCase const& c : kFormats) {
        SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.dataBits << " bits");
        termios settings{};
        // Left over from an earlier format and a cooked terminal.
        settings.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
        settings.c_iflag = ICRNL | IXANY;
        settings.c_oflag = OPOST | ONLCR;
        settings.c_lflag = ICANON | ECHO | ISIG;

        // The flags set before this call must not survive, apart from control bits outside
        // kFormatBits.
        ASSERT_TRUE(metaRS232Settings(settings, c.baud, c.dataBits, c.stopBits, c.parity, c.flow));
        EXPECT_EQ(cfgetispeed(&settings), c.speed);
        EXPECT_EQ(cfgetospeed(&settings), c.speed);
        EXPECT_EQ(settings.c_cflag & kFormatBits, c.controlSet);
        // CREAD enables the receiver and CLOCAL ignores modem control lines; both are always set.
        EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_TRUE(settings.c_cflag & HUPCL);  // other control bits stay
        // The input, output and local flags are replaced outright, giving raw mode: no echo, no
        // line editing, no output processing.
        EXPECT_EQ(settings.c_iflag, c.inputFlags);
        EXPECT_EQ(settings.c_oflag, 0u);
        EXPECT_EQ(settings.c_lflag, 0u);
    }
}

TEST(MetaRS232SettingsTest, UnsupportedRatesAndSizesLeaveTheSettingsAlone)
{
    struct Case {
        unsigned int baud;
        unsigned int dataBits;
    };
    // An unlisted rate, 0, 2000000, or a data size outside 5 to 8 bits must return false before
    // any field changes.
    for (Case const c : {Case{12345, 8}, Case{9600, 9}, Case{9600, 4}, Case{0, 8},
                         Case{2000000, 8}}) {
        termios settings{};
        settings.c_cflag = CS7 | PARENB;
        settings.c_lflag = ICANON;
        EXPECT_FALSE(metaRS232Settings(settings, c.baud, c.dataBits, RS232_ONE_STOP_BIT,
                                       RS232_PARITY_NONE, RS232_FLOW_NONE))
            << c.baud << " baud, " << c.dataBits << " bits";
        EXPECT_EQ(settings.c_cflag, tcflag_t(CS7 | PARENB));
        EXPECT_EQ(settings.c_lflag, tcflag_t(ICANON));
    }
}

TEST(MetaRS232SettingsTest, EveryListedRateIsOffered)
{
    // Each of these 23 rates must map to a speed constant.
    unsigned int const rates[] = {50,    75,    110,    134,    150,    200,    300,    600,
                                  1200,  1800,  2400,   4800,   9600,   19200,  38400,  57600,
                                  115200, 230400, 460800, 500000, 576000, 921600, 1000000};
    for (unsigned int rate : rates) {
        speed_t speed = 0;
        EXPECT_TRUE(metaRS232Speed(rate, &speed)) << rate;
    }
}

// ---------------------------------------------------------------------------
// A port on a pseudo-terminal

class PseudoTerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // O_NONBLOCK on the master lets readMaster poll without blocking. grantpt and unlockpt
        // must succeed before the slave can be opened, and with no pseudo-terminal support the
        // test is skipped rather than failed.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0)
            GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char const* name = ptsname(master);
        ASSERT_NE(name, nullptr);
        slavePath = name;
        ASSERT_EQ(port.open(slavePath.c_str()), 0);
    }

    void TearDown() override
    {
        port.close();
        // A test that closed the master itself sets it to -1, so it is not closed twice here.
        if (master >= 0)
            ::close(master);
    }

    // The settings the terminal holds now, read through a second descriptor.
    termios current() const
    {
        termios settings{};
        // Terminal attributes belong to the device, so a separate descriptor sees what the port
        // set.
        int const fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &settings), 0);
        ::close(fd);
        return settings;
    }

    // Polls the master until count bytes arrive or 5 seconds pass, sleeping 1 ms when nothing is
    // ready; it may return fewer bytes, and the caller's comparison then fails.
    std::string readMaster(std::size_t count)
    {
        std::string text;
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
            char buffer[64];
            ssize_t const n = ::read(master, buffer, sizeof(buffer));
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(1ms);
        }
        return text;
    }

    int master = -1;
    std::string slavePath;
    CMetaRS232 port;
};

TEST_F(PseudoTerminalTest, ConfigureAppliesTheLineFormat)
{
    ASSERT_EQ(port.configure(115200, 8, RS232_TWO_STOP_BITS, RS232_PARITY_ODD,
                             RS232_FLOW_HARDWARE),
              0);
    termios const settings = current();
    EXPECT_EQ(cfgetospeed(&settings), speed_t(B115200));
    EXPECT_EQ(cfgetispeed(&settings), speed_t(B115200));
    // A pseudo-terminal keeps its own character size and parity enable.
    EXPECT_TRUE(settings.c_cflag & CSTOPB);
    EXPECT_TRUE(settings.c_cflag & CRTSCTS);
    EXPECT_TRUE(settings.c_cflag & CLOCAL);
    EXPECT_EQ(settings.c_iflag, tcflag_t(IGNBRK));
    EXPECT_EQ(settings.c_lflag, 0u);
    EXPECT_EQ(settings.c_oflag, 0u);

    // A plain format must clear the stop-bit, flow and odd-parity bits that the first call set.
    ASSERT_EQ(port.configure(9600, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 0);
    termios const plain = current();
    EXPECT_EQ(cfgetospeed(&plain), speed_t(B9600));
    EXPECT_FALSE(plain.c_cflag & (CSTOPB | CRTSCTS | PARODD));
}

TEST_F(PseudoTerminalTest, ConfigureRefusesUnsupportedFormats)
{
    EXPECT_EQ(port.configure(12345, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 1);
    EXPECT_EQ(port.configure(9600, 9, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 1);
    // configure on a closed port also returns 1.
    port.close();
    EXPECT_EQ(port.configure(9600, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 1);
}

TEST_F(PseudoTerminalTest, BytesPassBothWays)
{
    ASSERT_EQ(port.configure(38400, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 0);
    // A zero-time wait with nothing sent returns 6; once the master has written, a wait returns 0.
    EXPECT_EQ(port.wait(0), 6);

    EXPECT_EQ(port.write("to master\n", 10), 10);
    EXPECT_EQ(readMaster(10), "to master\n");  // raw: no CR added

    ASSERT_EQ(::write(master, "to port", 7), 7);
    ASSERT_EQ(port.wait(5000), 0);
    char buffer[32];
    int const n = port.read(buffer, sizeof(buffer));
    ASSERT_EQ(n, 7);
    EXPECT_EQ(std::string(buffer, 7), "to port");
    // Non-blocking: nothing left to read.
    EXPECT_EQ(port.read(buffer, sizeof(buffer)), -1);
}

TEST_F(PseudoTerminalTest, HangUpEndsTheWait)
{
    ASSERT_EQ(port.configure(9600, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 0);
    ::close(master);
    master = -1;
    // Closing the master hangs up the slave, and wait returns 3 at once instead of using its 5
    // seconds.
    EXPECT_EQ(port.wait(5000), 3);
}

TEST_F(PseudoTerminalTest, CancelFromAnotherThreadEndsTheWait)
{
    // The waiting thread's id lets waitUntilAsleep confirm the wait has blocked, so the cancel
    // reaches a wait in progress rather than one yet to start.
    std::atomic<pid_t> waiter{0};
    auto waiting = std::async(std::launch::async, [&] {
        waiter = currentThreadId();
        return port.wait(0xFFFFFFFEu);
    });
    ASSERT_TRUE(waitUntilAsleep(waiter));
    EXPECT_EQ(port.cancelWait(), 0);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 3);
    // cancelWait leaves the port closed: wait now returns 1, as on a port never opened.
    EXPECT_EQ(port.wait(0), 1);  // the port is closed

    // The port can be opened again and the cancel left nothing behind.
    ASSERT_EQ(port.open(slavePath.c_str()), 0);
    EXPECT_EQ(port.wait(0), 6);
}

TEST(MetaRS232Test, ClosedPortRefusesEveryOperation)
{
    // A port never opened returns 0 from read and write, 1 from wait and configure, and non-zero
    // from close.
    CMetaRS232 port;
    char buffer[4];
    EXPECT_EQ(port.read(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(port.write("x", 1), 0);
    EXPECT_EQ(port.wait(0), 1);
    EXPECT_NE(port.close(), 0);
    EXPECT_EQ(port.configure(9600, 8, RS232_ONE_STOP_BIT, RS232_PARITY_NONE, RS232_FLOW_NONE), 1);
}

TEST(MetaRS232Test, MissingDeviceFailsToOpen)
{
    CMetaRS232 port;
    // The failed open prints a message containing "RS232 Error" to stderr; capturing it keeps it
    // out of the log and lets the test check it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(port.open("/dev/no-such-serial-port"), 1);
    std::string const error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("RS232 Error"), std::string::npos) << error;
    EXPECT_EQ(port.wait(0), 1);
}

}  // namespace
