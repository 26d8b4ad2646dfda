#pragma once

// The terminal settings behind CMetaRS232::configure, apart from the port so
// that they can be checked without a serial device.

#include <termios.h>

#include "MetaRS232.h"

// The termios speed of a baud rate; false for a rate the port does not offer.
bool metaRS232Speed(unsigned int baud, speed_t* speed);

// Turns the current settings into raw mode with the given line format. Bits
// of an earlier format (parity, stop bits, flow control) are cleared first.
// false for an unsupported baud rate or data bits outside 5 to 8, with the
// settings unchanged.
bool metaRS232Settings(termios& settings, unsigned int baud, unsigned int dataBits,
                       RS232_STOP_BITS stopBits, RS232_PARITY parity,
                       RS232_FLOW_CONTROL flowControl);
