#pragma once

// One stand-in of libOutsideStandIns between two probes: the probe source
// "In" feeds its input pin, the probe sink "Out" takes its output pin.

#include <string>
#include <vector>

#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestComponentLibrary.h"

namespace standintest {

struct Probed
{
    std::string member;
    std::string classId;
    std::vector<int> inputs;
    std::vector<int> outputs;
    int input;   // the one "In" feeds
    int output;  // the one "Out" takes
};

inline std::string probedProject(Probed const& p)
{
    return bvtest::ProjectBuilder()
        .component("Stand-in", p.classId, "OutsideStandIns", OUTSIDE_STANDINS_DIR, p.inputs, p.outputs)
        .testComponent("Source", bvtest::kProbeSourceClass, {}, {1})
        .testComponent("Sink", bvtest::kProbeSinkClass, {1}, {})
        .member("In", "Source", "Test", true)
        .member(p.member, "Stand-in", "Test")
        .member("Out", "Sink", "Test")
        .wire("In", 1, p.member, p.input)
        .wire(p.member, p.output, "Out", 1)
        .text();
}

} // namespace standintest
