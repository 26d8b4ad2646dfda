#pragma once

#include <signal.h>

// Prints what a caught fatal signal tells about itself to standard output.
// For a signal handler: formatted on the stack and written with one write,
// no stream and no lock.
void process_signal_info(const siginfo_t* info);
