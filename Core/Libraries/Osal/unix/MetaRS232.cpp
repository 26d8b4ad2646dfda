/*
 * Drives a serial port whose descriptor one thread may close while another uses it. open adopts a
 * non-blocking descriptor, configure turns the current termios settings into raw mode with the
 * chosen line format, read and write pass single calls through, and wait polls the port together
 * with an eventfd. close and cancelWait detach the descriptor, first writing to the eventfd so
 * that a wait in progress returns 3. Every call on the port runs inside a
 * CMetaSharedDescriptor::Use, so a close waits for running calls before the number is closed.
 */
#include "MetaRS232.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "MetaRS232Settings.h"
#include "MetaSharedDescriptor.h"
#include "sysport/SysPort.h"

namespace {

struct BaudRate {
    unsigned int baud;
    speed_t speed;
};

// Looked up by exact value: a rate not listed here is rejected by metaRS232Speed.
BaudRate const kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// Indexed by dataBits - 5, so 8 data bits picks CS8 at index 3; metaRS232Settings checks the 5 to
// 8 range first.
tcflag_t const kCharacterSizes[] = {CS5, CS6, CS7, CS8};  // 5 to 8 data bits

}  // namespace

bool metaRS232Speed(unsigned int baud, speed_t* speed)
{
    for (BaudRate const& rate : kBaudRates) {
        if (rate.baud == baud) {
            *speed = rate.speed;
            return true;
        }
    }
    return false;
}

bool metaRS232Settings(termios& settings, unsigned int baud, unsigned int dataBits,
                       RS232_STOP_BITS stopBits, RS232_PARITY parity,
                       RS232_FLOW_CONTROL flowControl)
{
    speed_t speed;
    // Checked before any field is written, so a rejected format leaves settings as they were.
    if (!metaRS232Speed(baud, &speed) || dataBits < 5 || dataBits > 8)
        return false;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);

    // Assigned, not or-ed: every other input, output and local flag is cleared for raw mode, with
    // breaks ignored.
    settings.c_iflag = IGNBRK;
    if (flowControl == RS232_FLOW_XONXOFF)
        settings.c_iflag |= IXON | IXOFF;
    settings.c_oflag = 0;
    settings.c_lflag = 0;

    // Keeping the previous format bits would leave e.g. parity on after a
    // change to no parity.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= kCharacterSizes[dataBits - 5] | CREAD | CLOCAL;
    // Every parity value other than odd and none gets PARENB without PARODD, which is even parity.
    if (parity == RS232_PARITY_ODD)
        settings.c_cflag |= PARENB | PARODD;
    else if (parity != RS232_PARITY_NONE)
        settings.c_cflag |= PARENB;
    if (stopBits == RS232_TWO_STOP_BITS)
        settings.c_cflag |= CSTOPB;
    if (flowControl == RS232_FLOW_HARDWARE)
        settings.c_cflag |= CRTSCTS;
    return true;
}

class CMetaRS232Private
{
public:
    // Non-blocking, so draining it in closePort returns at once even with no count; wake is -1
    // when eventfd failed, and waits then poll the port alone.
    CMetaRS232Private() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CMetaRS232Private()
    {
        if (wake >= 0)
            ::close(wake);
    }
    CMetaRS232Private(CMetaRS232Private const&) = delete;
    CMetaRS232Private& operator=(CMetaRS232Private const&) = delete;

    // Wakes a wait in progress, lets it leave, then closes; -1 without a port.
    int closePort()
    {
        // Runs while users may still hold the descriptor: the eventfd write makes the poll in wait
        // return, so detach's wait for the last Use can end.
        int const fd = descriptor.detach([this](int) {
            std::uint64_t const one = 1;
            if (wake >= 0)
                (void)!::write(wake, &one, sizeof(one));
        });
        if (fd < 0)
            return -1;
        int const result = sp_close(fd);
        // Reads the eventfd's count back to zero so that a later wait is not woken by this close's
        // signal.
        std::uint64_t drained;
        if (wake >= 0)
            (void)!::read(wake, &drained, sizeof(drained));
        return result;
    }

    CMetaString device;
    CMetaSharedDescriptor descriptor;
    int const wake;  // made readable to end a wait
};

CMetaRS232::CMetaRS232(ITraceChannel*) : m_p(std::make_unique<CMetaRS232Private>()) {}

CMetaRS232::~CMetaRS232()
{
    m_p->closePort();
}

int CMetaRS232::open(CMetaString const& device)
{
    // Any earlier port is closed first, since adopt refuses a second descriptor.
    m_p->closePort();
    m_p->device = device;
    // O_NOCTTY keeps the line from becoming the controlling terminal; O_NONBLOCK lets open return
    // without waiting for the line and makes later reads and writes return at once.
    int const fd = sp_open(device.charArray(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("RS232 Error");
        // perror reports sp_open's errno on stderr; the port stays closed and 1 marks the failure,
        // 0 success.
        return 1;
    }
    if (!m_p->descriptor.adopt(fd)) {
        sp_close(fd);
        return 1;
    }
    // Discards bytes queued from before this open.
    tcflush(fd, TCIOFLUSH);
    return 0;
}

int CMetaRS232::configure(unsigned int baud, unsigned int dataBits, RS232_STOP_BITS stopBits,
                          RS232_PARITY parity, RS232_FLOW_CONTROL flowControl)
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    termios settings{};
    // Starts from the port's current settings so that fields metaRS232Settings does not touch keep
    // their values.
    if (!use || tcgetattr(use.fd(), &settings) != 0)
        return 1;
    if (!metaRS232Settings(settings, baud, dataBits, stopBits, parity, flowControl))
        return 1;
    // Flushing before the TCSANOW change drops data sent or received under the old format.
    tcflush(use.fd(), TCIOFLUSH);
    return tcsetattr(use.fd(), TCSANOW, &settings) == 0 ? 0 : 1;
}

int CMetaRS232::read(char* buffer, unsigned int size)
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 0;
    // Returns what sp_read returns; without an open port, or during a close, the result is 0.
    return static_cast<int>(sp_read(use.fd(), buffer, size));
}

int CMetaRS232::write(char const* data, unsigned int length)
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 0;
    return static_cast<int>(sp_write(use.fd(), data, length));
}

// Returns 0 when input is ready, 3 when a close woke the wait or the line hung up or failed, 1
// without a port, and metaPollWait's codes (1 failed, 6 timed out) otherwise.
int CMetaRS232::wait(unsigned int timeout)
{
    CMetaSharedDescriptor::Use use(m_p->descriptor);
    if (!use)
        return 1;
    pollfd entries[2] = {{use.fd(), POLLIN, 0}, {m_p->wake, POLLIN, 0}};
    int const waited = metaPollWait(entries, m_p->wake >= 0 ? 2 : 1, timeout);
    if (waited != META_WAIT_READY)
        return waited;
    // isClosing also reports a close when there is no eventfd to wake the poll.
    if (entries[1].revents != 0 || m_p->descriptor.isClosing())
        return 3;
    // A line that hung up may still report input that can no longer be read.
    if (entries[0].revents & (POLLHUP | POLLERR))
        return 3;
    return 0;
}

int CMetaRS232::cancelWait()
{
    // A wait is cancelled by closing the port, so the port must be opened again afterwards.
    return close();
}

int CMetaRS232::close()
{
    int const result = m_p->closePort();
    // closePort gives -1 when no port was open, turned into 1; otherwise sp_close's result passes
    // through.
    return result < 0 ? 1 : result;
}
