#pragma once

#include <string>

#include "BvHttpLib.h"

// The console's command line: options first, then the web root and the
// project file.
struct GraphWebAppOptions
{
    int port = 4080;
    BVHTTP_SERVER_MODE mode = BVHTTP_SERVER_MODE_FULL;
    std::string modeWord = "full";
    std::string webRoot = "brevanta";
    std::string projectFile = "bv_test.xml";
    // Loopback unless the operator names another address, or "all": the
    // console has no login and loads whatever libraries a project names.
    std::string listenAddress = "127.0.0.1";
};

enum class ParseOutcome { Run, Help, Wrong };

// Parses argv (argv[0] is the program); Help and Wrong have printed what
// they must.
ParseOutcome parseGraphWebAppArguments(int argc, char const* const* argv,
                                       GraphWebAppOptions& options);

// The web root as the server uses it: one beginning with "." is taken below
// the current directory.
std::string effectiveWebRoot(std::string const& typed);

// The whole program after the signal set-up; the exit status.
int runGraphWebApp(int argc, char const* const* argv);
