#pragma once

// Finding and stopping processes by name through "/proc" (under the root
// prefix). A process matches when the part of its first argument behind the
// last "/" is the name and, when an argument is given, one of its further
// arguments (up to the first empty one) is that argument. The calling
// process never matches, nor does a process of another PID namespace: only
// the caller's own are its to find and stop.

#include <sys/types.h>

#include <vector>

std::vector<pid_t> sysmng_find_processes(const char* name, const char* argument);
// 1 when another process matches, else 0 (also when "/proc" cannot be read).
int check_process_by_name(const char* name, const char* argument);
// Sends SIGTERM to every other matching process; the number signalled.
int kill_process_by_name(const char* name, const char* argument);
