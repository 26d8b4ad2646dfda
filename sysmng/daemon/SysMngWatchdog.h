#pragma once

// The board's hardware watchdog: the device functions on a descriptor of
// "/dev/watchdog" (each refusing a descriptor below 1) and the service's
// wrapper, which holds the one descriptor the service opens.

int llwdt_open();
int llwdt_close(int fd);
int llwdt_start(int fd);
int llwdt_stop(int fd);
int llwdt_getinfo(int fd);
// Seconds, or -1.
int llwdt_getdelay(int fd);
int llwdt_setdelay(int fd, int seconds);
// Seconds, or -1.
int llwdt_get_timeleft(int fd);
int llwdt_ping(int fd);

int watchdog_init(int timeoutSeconds);
int watchdog_ping();
void watchdog_close();
// The descriptor watchdog_init opened, or -1: for a fatal-signal handler,
// which may only make system calls on it.
int watchdog_descriptor();
