#pragma once

// Runs the appliance's programs for the service: each command is a program
// and its arguments, every argument passed as it is (no shell sees it), and
// is judged by its exit status.
//
// A program given by name is looked up in the system's program folders only
// ("/usr/sbin", "/usr/bin", "/sbin", "/bin"), never along the caller's PATH;
// a program given by absolute path runs from there. Both resolve under the
// root prefix, so with a scratch root only the stand-ins placed there run,
// never the host's own programs.

#include "SysMngCommandRunner.h"

#include <sys/types.h>

#include <string>
#include <vector>

class SysMngProgramRunner : public SysMngCommandRunner
{
public:
    int run(std::vector<std::string> const& arguments) override;
    int runQuietly(std::vector<std::string> const& arguments) override;

    // Where `program` runs from, or empty when it is not there (a relative
    // path with a folder is never taken).
    static std::string resolve(std::string const& program);

    // Starts the command with its standard output on `outputFd` (or the
    // service's own when negative) and its standard input on /dev/null; the
    // child's pid, or -1. Every other descriptor the child holds is one the
    // service left inheritable.
    static pid_t spawn(std::vector<std::string> const& arguments, int outputFd);
    // The same with its standard input on `inputFd` (/dev/null when
    // negative) and its standard error on `errorFd` (the service's own when
    // negative).
    static pid_t spawn(std::vector<std::string> const& arguments, int inputFd, int outputFd,
                       int errorFd);

    // Waits for a child; its raw wait status, or -1.
    static int wait(pid_t pid);
};

// The runner every command of the service goes through: a program runner
// unless another was installed (null puts the program runner back). The
// service gives the same one to its control block.
SysMngCommandRunner& sysmng_command_runner();
void sysmng_set_command_runner(SysMngCommandRunner* runner);

// Runs a command with `runner`: 0 when it exited with status 0, 1 otherwise
// (also when it could not be run).
int sysmng_run(std::vector<std::string> const& arguments,
               SysMngCommandRunner& runner = sysmng_command_runner());
