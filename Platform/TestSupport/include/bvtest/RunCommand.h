#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

// Runs a shell command line and returns what it wrote on its standard
// output; exitCode receives its exit status (-1 when it could not run or
// was killed). For tests that check our output against a third-party peer.
inline std::string runCommand(std::string const& command, int* exitCode = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char chunk[4096];
    std::size_t got = 0;
    while ((got = ::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    int const status = ::pclose(pipe);
    if (exitCode)
        *exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Whether a program is found on the PATH.
inline bool haveProgram(std::string const& name)
{
    int code = -1;
    runCommand("command -v " + name + " >/dev/null 2>&1", &code);
    return code == 0;
}
