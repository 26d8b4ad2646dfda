#pragma once

// How the service runs the programs of the appliance. A command is a
// program and its arguments, each passed as one argument that no shell
// interprets, and is judged by its exit status alone.

#include <string>
#include <vector>

class SysMngCommandRunner
{
public:
    virtual ~SysMngCommandRunner() = default;

    // The program's exit status; -1 when it could not be started or did not
    // exit normally.
    virtual int run(std::vector<std::string> const& arguments) = 0;
    // The same for a command whose complaints are expected and of no use
    // (stopping a daemon that may not run): its standard error goes nowhere.
    virtual int runQuietly(std::vector<std::string> const& arguments) { return run(arguments); }
};
