#pragma once

// A command-line program of the appliance (sysmngctl) run to its end inside
// an ApplianceNamespace body, as an operator would run it there.

#include "bvtest/NetworkNamespace.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bvtest {

struct ToolRun
{
    int status;  // -1 for a signal, PeerProcess::kStillRunning after the limit
    std::string output;
};

inline ToolRun runTool(ApplianceNamespace const& ns, std::string const& program,
                       std::vector<std::string> const& arguments, int ms = 60000)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string const printed = ns.path("tool.out");
    ToolRun run{PeerProcess(argv, -1, printed).wait(ms), {}};
    std::ifstream in(printed);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

}  // namespace bvtest
