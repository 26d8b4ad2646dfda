// The traffic shaper through a recording stand-in for tc: what it would run,
// argument by argument, never in the host's network namespace.

#include "TShaper.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "MetaSocket.h"
#include "bvtest/TempDirectory.h"

namespace {

using udplink::TShaper;

// A stand-in that writes its arguments, one line per run, and answers
// with the exit status given.
class RecordingTc
{
public:
    // Writes a shell script that appends its arguments, joined by spaces, as one line to runs.log
    // and exits with `status`. It is made executable and set as the shaper's tc, so every command
    // the shaper runs is logged instead of executed.
    explicit RecordingTc(int status = 0)
    {
        m_Log = m_Folder.path() + "/runs.log";
        std::string const script = m_Folder.path() + "/tc";
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$*\" >> '" << m_Log << "'\nexit " << status << "\n";
        out.close();
        chmod(script.c_str(), 0755);
        TShaper::setTcPathForTests(script.c_str());
    }
    // Runs before the members are destroyed, so the path is reset while the script still exists.
    ~RecordingTc() { TShaper::setTcPathForTests(nullptr); }

    // Returns an empty list when the script never ran, since the log file then does not exist.
    std::vector<std::string> runs() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_Log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    TempDirectory m_Folder;
    std::string m_Log;
};

// Builds the interfaces the expected commands must name: every listed one except unnamed ones and
// "lo", in listing order, capped at `TShaper::kMaxInterfaces`. Order matters because the logs are
// compared line by line.
std::vector<std::string> shapedDevices()
{
    std::list<_NetworkInterface> interfaces;
    CMetaSocket::listInterfaces(interfaces);
    std::vector<std::string> names;
    for (auto const& entry : interfaces) {
        std::string const name = entry.name.charArray();
        if (!name.empty() && name != "lo" && names.size() < TShaper::kMaxInterfaces)
            names.push_back(name);
    }
    return names;
}

std::string hex(unsigned int value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

TEST(TShaperTest, LiveShapersNeverShareAClassIdAndAFreedOneIsTakenAgain)
{
    auto first = std::make_unique<TShaper>("", 0, 0);
    TShaper second("", 0, 0);
    EXPECT_NE(first->classId(), 0u);
    EXPECT_NE(first->classId(), second.classId());
    unsigned int const freed = first->classId();
    // Destroying the shaper gives back its id, and the next shaper made receives exactly that id.
    first.reset();
    TShaper third("", 0, 0);
    EXPECT_EQ(third.classId(), freed);
}

struct FamilyCase
{
    char const* destination;
    char const* protocol;
    char const* match;
};

void PrintTo(FamilyCase const& which, std::ostream* out)
{
    *out << which.destination;
}

class TShaperCommands : public testing::TestWithParam<FamilyCase>
{
};

TEST_P(TShaperCommands, EnableAddsClassAndFilterPerInterfaceAndDisableDeletesThem)
{
    auto const devices = shapedDevices();
    if (devices.empty())
        GTEST_SKIP() << "no interface but the loopback";
    RecordingTc tc;
    TShaper shaper("", 0, 0);
    shaper.setDestination(GetParam().destination);
    shaper.setPort(5004);
    shaper.setRate(39000000);
    std::string const id = hex(shaper.classId());
    std::string const match = GetParam().match;
    ASSERT_EQ(shaper.enable(), 0);
    EXPECT_TRUE(shaper.enabled());
    // A second enable returns 0 and adds no line to the log; the same holds for the second
    // disable.
    EXPECT_EQ(shaper.enable(), 0);  // already: nothing more runs
    ASSERT_EQ(shaper.disable(), 0);
    EXPECT_EQ(shaper.disable(), 0);
    // Expected sequence: each device's class replace and then its filter replace, and after that
    // each device's filter del and then its class del. The rate is passed as bits, so 39000000
    // becomes "39000000bit".
    std::vector<std::string> expected;
    for (auto const& device : devices) {
        expected.push_back("class replace dev " + device + " parent 1: classid 1:" + id +
                           " htb rate 39000000bit");
        expected.push_back("filter replace dev " + device + " parent 1: handle 800::" + id +
                           " prio 1 protocol " + GetParam().protocol + " u32 match " + match +
                           " dst " + GetParam().destination + " match " + match +
                           " dport 5004 0xffff flowid 1:" + id);
    }
    for (auto const& device : devices) {
        expected.push_back("filter del dev " + device + " parent 1: handle 800::" + id +
                           " prio 1 protocol " + GetParam().protocol + " u32");
        expected.push_back("class del dev " + device + " classid 1:" + id);
    }
    EXPECT_EQ(tc.runs(), expected);
}

INSTANTIATE_TEST_SUITE_P(Families, TShaperCommands,
                         testing::Values(FamilyCase{"239.1.2.3", "ip", "ip"},
                                         FamilyCase{"ff15::7", "ipv6", "ip6"}),
                         [](testing::TestParamInfo<FamilyCase> const& info) {
                             // `match[2]` is the terminating null in "ip" but '6' in "ip6", so
                             // only the IPv6 case reads as nonzero.
                             return std::string(info.param.match[2] ? "IPv6" : "IPv4");
                         });

TEST(TShaperTest, OnlyANumericAddressAndAPortReachTc)
{
    RecordingTc tc;
    struct
    {
        char const* destination;
        unsigned short port;
        std::uint64_t rate;
    } const refused[] = {
        {"example.org", 5004, 1000},
        {"10.0.0.1;reboot", 5004, 1000},
        {"10.0.0.1 dev lo", 5004, 1000},
        {"10.0.0.1", 0, 1000},
        {"10.0.0.1", 5004, 0},
    };
    for (auto const& which : refused) {
        TShaper shaper(which.destination, which.port, which.rate);
        EXPECT_EQ(shaper.enable(), 1) << which.destination;
        EXPECT_FALSE(shaper.enabled());
    }
    EXPECT_TRUE(tc.runs().empty());
}

TEST(TShaperTest, EnableStopsAtTheFirstFailingCommand)
{
    if (shapedDevices().empty())
        GTEST_SKIP() << "no interface but the loopback";
    // Every run exits with status 2. Enable returns 1 after the first command fails, so the log
    // holds exactly one line.
    RecordingTc tc(2);
    TShaper shaper("10.1.1.1", 5004, 1000000);
    EXPECT_EQ(shaper.enable(), 1);
    EXPECT_FALSE(shaper.enabled());
    EXPECT_EQ(tc.runs().size(), 1u);
}

} // namespace
