/*
 * Builds the report of a caught signal in a 512-byte stack buffer with snprintf and sends it to
 * standard output in one write, whose result is ignored.
 */
#include "SysMngSignalInfo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

void process_signal_info(const siginfo_t* info)
{
    char text[512];
    int length = 0;
    if (info) {
        length = std::snprintf(text, sizeof text,
                               "\nSignal info:\n"
                               "  process id    = %d\n"
                               "  thread id     = %d\n"
                               "  signal number = %d\n"
                               "  signal code   = %d\n"
                               "  error number  = %d\n"
                               "  fault address = 0x%08X\n",
                               int(::getpid()), int(::syscall(SYS_gettid)), info->si_signo,
                               info->si_code, info->si_errno,
                               unsigned(reinterpret_cast<uintptr_t>(info->si_addr)));
    }
    // A failed or truncated format drops the report, so only the newline appended next is written,
    // as when info is null; keeping length below size minus one leaves room for that byte.
    if (length < 0 || size_t(length) >= sizeof text - 1)
        length = 0;
    text[length++] = '\n';
    ssize_t const ignored = ::write(STDOUT_FILENO, text, size_t(length));
    (void)ignored;
}
