#pragma once

// A command runner that runs nothing: it keeps every command line and
// answers the exit status the test chose.

#include "SysMngCommandRunner.h"

class RecordingCommandRunner : public SysMngCommandRunner
{
public:
    int run(std::vector<std::string> const& arguments) override
    {
        commands.push_back(arguments);
        return exitStatus;
    }

    std::vector<std::vector<std::string>> commands;
    int exitStatus = 0;
};
