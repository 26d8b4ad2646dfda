#pragma once

#include <memory>

#include "MetaString.h"

class ITraceChannel;
class CMetaRS232Private;

// The enumerations have a fixed underlying type so that any value is valid:
// any value other than RS232_TWO_STOP_BITS gives one stop bit.
enum RS232_STOP_BITS : int {
    RS232_ONE_STOP_BIT = 0,
    RS232_TWO_STOP_BITS = 1,
};

// Any value other than none and odd gives even parity.
enum RS232_PARITY : int {
    RS232_PARITY_NONE = 0,
    RS232_PARITY_ODD = 1,
    RS232_PARITY_EVEN = 2,
};

enum RS232_FLOW_CONTROL : int {
    RS232_FLOW_NONE = 0,
    RS232_FLOW_HARDWARE = 1,  // RTS/CTS
    RS232_FLOW_XONXOFF = 2,
};

// A serial port in raw, non-blocking mode. Results: 0 success, 1 failure,
// 3 hang-up, 6 timeout. One thread uses the port; any other thread may call
// cancelWait() or close() to end its wait (the wait then returns 3) and the
// descriptor is released only after the waiting call left.
class CMetaRS232
{
public:
    // The channel is not kept.
    explicit CMetaRS232(ITraceChannel* channel = nullptr);
    ~CMetaRS232();

    CMetaRS232(CMetaRS232 const&) = delete;
    CMetaRS232& operator=(CMetaRS232 const&) = delete;

    // Closes an open port first. On failure writes "RS232 Error" and the
    // system's reason to standard error and returns 1.
    int open(CMetaString const& device);
    // 1 for an unsupported baud rate, data bits outside 5 to 8 or no open port.
    int configure(unsigned int baud, unsigned int dataBits, RS232_STOP_BITS stopBits,
                  RS232_PARITY parity, RS232_FLOW_CONTROL flowControl);

    // The result of read() / write() on the non-blocking port; 0 without one.
    int read(char* buffer, unsigned int size);
    int write(char const* data, unsigned int length);

    // Waits for input: 0 data ready, 6 timeout, 3 hang-up or error condition
    // (or the port was closed meanwhile), 1 without a port or on failure.
    int wait(unsigned int timeout);
    // Closes the port.
    int cancelWait();
    // 0 when closed, non-zero when no port was open.
    int close();

private:
    std::unique_ptr<CMetaRS232Private> m_p;
};
