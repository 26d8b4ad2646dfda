// The traffic shaper running the real tc inside a network namespace of the
// test's own (a veth pair under a root HTB discipline 1:), never in the
// host's.

#include "TShaper.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bvtest/NetworkNamespace.h"

namespace {

using udplink::TShaper;

std::string hex(unsigned int value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

class TShaperNamespace : public testing::Test
{
protected:
    // tc inside the namespace; its exit status.
    int tc(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "/usr/sbin/tc");
        bvtest::PeerProcess run(arguments, m_Namespace.descriptor());
        return run.wait(5000);
    }
    // Adding the class or the filter again fails while they stand.
    bool classStands(std::string const& device, std::string const& id)
    {
        bool const free = tc({"class", "add", "dev", device, "parent", "1:", "classid", "1:" + id,
                              "htb", "rate", "1mbit"}) == 0;
        if (free)
            tc({"class", "del", "dev", device, "classid", "1:" + id});
        return !free;
    }
    bool filterStands(std::string const& device, std::string const& id)
    {
        bool const free = tc({"filter", "add", "dev", device, "parent", "1:", "handle",
                              "800::" + id, "prio", "1", "protocol", "ip", "u32", "match", "ip",
                              "dst", "10.9.9.9", "flowid", "1:1"}) == 0;
        if (free)
            tc({"filter", "del", "dev", device, "parent", "1:", "handle", "800::" + id, "prio",
                "1", "protocol", "ip", "u32"});
        return !free;
    }

    bvtest::NetworkNamespace m_Namespace{{/*veth=*/true}};
};

TEST_F(TShaperNamespace, ClassesAndFiltersStandWhileEnabledAndGoWhenDisabled)
{
    if (!m_Namespace.ready())
        GTEST_SKIP() << m_Namespace.reason();
    for (char const* device : {"veth0", "veth1"})
        ASSERT_EQ(0, tc({"qdisc", "add", "dev", device, "root", "handle", "1:", "htb"}));
    TShaper first("10.200.0.2", 5004, 20000000);
    TShaper second("10.200.0.2", 5006, 30000000);
    std::string const ids[] = {hex(first.classId()), hex(second.classId())};
    ASSERT_NE(ids[0], ids[1]);
    int enabled[2] = {-1, -1};
    ASSERT_TRUE(m_Namespace.run([&] {
        enabled[0] = first.enable();
        enabled[1] = second.enable();
    }));
    ASSERT_EQ(enabled[0], 0);
    ASSERT_EQ(enabled[1], 0);
    for (char const* device : {"veth0", "veth1"}) {
        for (auto const& id : ids) {
            EXPECT_TRUE(classStands(device, id)) << device << " 1:" << id;
            EXPECT_TRUE(filterStands(device, id)) << device << " 800::" << id;
        }
    }
    int disabled = -1;
    ASSERT_TRUE(m_Namespace.run([&] { disabled = first.disable(); }));
    EXPECT_EQ(disabled, 0);
    for (char const* device : {"veth0", "veth1"}) {
        EXPECT_FALSE(classStands(device, ids[0])) << device;
        EXPECT_FALSE(filterStands(device, ids[0])) << device;
        EXPECT_TRUE(classStands(device, ids[1])) << device;
    }
    ASSERT_TRUE(m_Namespace.run([&] { second.disable(); }));
}

} // namespace
