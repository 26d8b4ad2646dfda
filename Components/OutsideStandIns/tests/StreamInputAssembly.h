#pragma once

// A network input stand-in of libOutsideStandIns in an assembly through
// the real engine, its output pin 1000 wired to a probe sink, and the
// transport stream file the tests send it.

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace standins {

constexpr char kInput[] = "Input";
constexpr char kSink[] = "Sink";

// classId with its profile values, wired to the sink.
inline std::string inputProject(std::string const& classId,
                                std::vector<std::pair<std::string, std::string>> const& values)
{
    bvtest::ProjectBuilder project;
    project.component("Input", classId, "OutsideStandIns", OUTSIDE_STANDINS_DIR, {}, {1000})
        .testComponent("Probe", bvtest::kProbeSinkClass, {1}, {})
        .member(kInput, "Input", "Test", true)
        .member(kSink, "Probe", "Test")
        .wire(kInput, 1000, kSink, 1);
    for (auto const& value : values)
        project.property(kInput, value.first, value.second);
    return project.text();
}

inline std::vector<std::uint8_t> fixture()
{
    std::ifstream in(OUTSIDE_STANDINS_FIXTURE, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The data of every packet the sink took, one after another.
inline std::vector<std::uint8_t> joined(std::vector<bvtest::ProbePacket> const& packets)
{
    std::vector<std::uint8_t> all;
    for (auto const& packet : packets)
        all.insert(all.end(), packet.data.begin(), packet.data.end());
    return all;
}

inline long long value64(bvtest::TestAssembly& assembly, std::string const& name)
{
    long long value = -1;
    assembly.container()->get_ComponentParameter64(bvtest::ms(kInput), bvtest::ms(name), &value);
    return value;
}

// The project file after the container stored its state into it.
inline std::string storedProject(bvtest::TestAssembly& assembly)
{
    if (assembly.container()->StoreState(nullptr) != BV_OK)
        return "(not stored)";
    std::ifstream file(assembly.scratch().path("project.xml"));
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace standins
