/*
 * Drives the board's watchdog through one ioctl per request on a given descriptor, printing the
 * request's message when it fails, and keeps the one descriptor the service itself uses in a
 * global. watchdog_init opens the device, sets the timeout and then enables the card;
 * watchdog_ping must then follow often enough; watchdog_close stops the card, closes the
 * descriptor and resets it to -1. Every function taking a descriptor treats a value below 1 as no
 * device and returns 1 (or -1 for the ones that answer seconds) without a system call.
 */
#include "SysMngWatchdog.h"

#include "sysport/SysPort.h"

#include <fcntl.h>
#include <linux/watchdog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kWatchdogDevice = "/dev/watchdog";

// The service's watchdog descriptor; below 1 when there is none.
int gWatchdog = -1;

// One watchdog request; a failure prints the request's message once.
int request(int fd, unsigned long code, void* argument, const char* failure)
{
    // The failure text is a printf format with exactly one %s, which receives the error's
    // description; stdout is flushed so the message is out even if the service ends right after.
    if (sp_ioctl(fd, code, argument) == 0)
        return 0;
    std::printf(failure, std::strerror(errno));
    std::fflush(stdout);
    return 1;
}

int setOptions(int fd, int options, const char* failure)
{
    // The options word goes to the driver by address; WDIOS_ENABLECARD or WDIOS_DISABLECARD
    // switches the card on or off.
    return fd < 1 ? 1 : request(fd, WDIOC_SETOPTIONS, &options, failure);
}

// A request that answers a number of seconds, or -1.
int seconds(int fd, unsigned long code, const char* failure)
{
    // -1 covers both a missing descriptor and a failed request, so a caller cannot tell them
    // apart.
    int value = 0;
    if (fd < 1 || request(fd, code, &value, failure))
        return -1;
    return value;
}

}  // namespace

int llwdt_open()
{
    // Close-on-exec: no program the service runs may hold the device.
    return sp_open_fixed(kWatchdogDevice, O_RDWR | O_CLOEXEC);
}

int llwdt_close(int fd) { return fd < 1 || sp_close(fd) != 0 ? 1 : 0; }

int llwdt_start(int fd)
{
    return setOptions(fd, WDIOS_ENABLECARD, "Error: Watchdog start failed (%s)\n");
}

int llwdt_stop(int fd)
{
    return setOptions(fd, WDIOS_DISABLECARD, "Error: Watchdog stop failed (%s)\n");
}

int llwdt_getinfo(int fd)
{
    // The driver fills `info`, but only whether the request succeeded is returned.
    watchdog_info info{};
    return fd < 1 ? 1 : request(fd, WDIOC_GETSUPPORT, &info, "Error: Watchdog cannot get info (%s)\n");
}

int llwdt_getdelay(int fd)
{
    return seconds(fd, WDIOC_GETTIMEOUT, "Error: Watchdog cannot get timeout (%s)\n");
}

int llwdt_setdelay(int fd, int timeout)
{
    // The timeout goes by address; the driver may write back the timeout it actually set, which is
    // not passed on.
    return fd < 1 ? 1
                  : request(fd, WDIOC_SETTIMEOUT, &timeout,
                            "Error: Watchdog cannot set timeout (%s)\n");
}

int llwdt_get_timeleft(int fd)
{
    return seconds(fd, WDIOC_GETTIMELEFT, "Error: Watchdog cannot get time left (%s)\n");
}

int llwdt_ping(int fd)
{
    // WDIOC_KEEPALIVE takes no input; the dummy only gives the request an address.
    int ignored = 0;
    return fd < 1 ? 1 : request(fd, WDIOC_KEEPALIVE, &ignored, "Error: Watchdog ping failed (%s)\n");
}

int watchdog_init(int timeoutSeconds)
{
    gWatchdog = llwdt_open();
    if (gWatchdog < 1)
        return 1;
    // The timeout is set before the card is enabled, so it runs with the requested delay from the
    // start; if setting fails, start is skipped and 1 is returned.
    return llwdt_setdelay(gWatchdog, timeoutSeconds) == 0 && llwdt_start(gWatchdog) == 0 ? 0 : 1;
}

int watchdog_ping() { return llwdt_ping(gWatchdog); }

void watchdog_close()
{
    if (gWatchdog < 1)
        return;
    // gWatchdog is reset afterwards, so a later ping or close sees no device and does nothing.
    llwdt_stop(gWatchdog);
    llwdt_close(gWatchdog);
    gWatchdog = -1;
}

int watchdog_descriptor() { return gWatchdog; }
