#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bvtest {

// For a class that cannot start without a producer: a probe source wired
// to the input pin, answering format queries with this format.
struct LifeCycleFeed
{
    int pin = 0;  // 0: no producer
    std::uint32_t formatId = 0;
    std::vector<std::uint8_t> format;
};

// One class of a component library for the life-cycle check.
struct LifeCycleCase
{
    std::string module;     // as a project names it: "fileIo" for libfileIo.so
    std::string directory;  // the library's folder
    std::string classId;
    // Texts of text parameters (name, text) for a class whose defaults
    // cannot start, such as a network input that needs an address to bind.
    std::vector<std::pair<std::string, std::string>> texts = {};
    // Output pins wired to a probe sink, for a class that starts only with
    // a consumer.
    std::vector<int> outputs = {};
    // A producer on an input, for a class that starts only with one.
    LifeCycleFeed feed = {};
};

inline void PrintTo(LifeCycleCase const& which, std::ostream* out)
{
    *out << which.classId << " of lib" << which.module << ".so";
}

// The cases for every class the library's factory serves.
std::vector<LifeCycleCase> lifeCycleCases(std::string const& module, std::string const& directory,
                                          std::vector<std::string> const& classIds,
                                          LifeCycleFeed const& feed = {});
// A test name for a case ("CID_CFileReader" gives "CFileReader").
std::string lifeCycleName(testing::TestParamInfo<LifeCycleCase> const& info);

// The generic check every component library runs over all its classes: the
// factory makes the class and it is a component; then, through the engine,
// an assembly of that one member is built (initialised with default
// values, its listed outputs wired to a probe sink), its branch started and
// stopped, the assembly taken down and the component released. Under the sanitizers a leak or a bad access in any of
// these steps fails the test program.
testing::AssertionResult checkLifeCycle(LifeCycleCase const& which);

} // namespace bvtest
