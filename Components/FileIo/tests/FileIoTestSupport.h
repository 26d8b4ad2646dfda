#pragma once

// What the tests of libfileIo's components share: the library's folder,
// scratch files and the end-of-file events of an assembly.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bv/EngineEvents.h"
#include "bv/IBranchStat.h"
#include "bvtest/Eventually.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace fileiotest {

inline std::string const& libraryDirectory()
{
    static std::string const directory = BV_FILEIO_DIR;
    return directory;
}

// A component entry of libfileIo in a project.
inline bvtest::ProjectBuilder& fileIo(bvtest::ProjectBuilder& project, std::string const& reference,
                                      std::string const& classId, std::vector<int> const& inputs,
                                      std::vector<int> const& outputs)
{
    return project.component(reference, classId, "fileIo", libraryDirectory(), inputs, outputs);
}

// Bytes that differ from packet to packet and never repeat in a short file.
inline std::vector<std::uint8_t> pattern(std::size_t size, unsigned int seed = 1)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

inline std::string writeBytes(bvtest::TestAssembly& assembly, std::string const& name,
                              std::vector<std::uint8_t> const& bytes)
{
    return assembly.scratch().write(name, std::string(bytes.begin(), bytes.end()));
}

inline std::string readText(std::string const& file)
{
    return TempDirectory::read(file);
}

inline std::string joined(std::vector<bvtest::ProbePacket> const& packets)
{
    std::string all;
    for (bvtest::ProbePacket const& packet : packets)
        all.append(packet.data.begin(), packet.data.end());
    return all;
}

// Two byte strings compared without printing them whole.
inline testing::AssertionResult sameBytes(std::string const& expected, std::string const& actual)
{
    if (expected == actual)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return testing::AssertionFailure() << "expected " << expected.size() << " bytes, got "
                                       << actual.size() << ", first difference at " << at;
}
inline testing::AssertionResult sameBytes(std::vector<std::uint8_t> const& expected,
                                          std::string const& actual)
{
    return sameBytes(std::string(expected.begin(), expected.end()), actual);
}

inline bool branchStops(bvtest::TestAssembly& assembly, int milliseconds = 5000)
{
    return eventually([&] { return assembly.branchState() == BV_BRANCH_STOPPED; }, milliseconds);
}

// The end-of-file events raised, with their texts (the component's name)
// and data words.
inline std::vector<EventLog::Event> endOfFileEvents(bvtest::TestAssembly& assembly)
{
    std::vector<EventLog::Event> found;
    for (EventLog::Event const& event : assembly.events().events())
        if (event.identifier == BV_EVENT_END_OF_FILE)
            found.push_back(event);
    return found;
}

// A reader stops its branch before it raises the event, so the event may
// come after the stopped state is seen.
inline std::vector<EventLog::Event> awaitEndOfFileEvents(bvtest::TestAssembly& assembly,
                                                         std::size_t count)
{
    eventually([&] { return endOfFileEvents(assembly).size() >= count; });
    return endOfFileEvents(assembly);
}

} // namespace fileiotest
