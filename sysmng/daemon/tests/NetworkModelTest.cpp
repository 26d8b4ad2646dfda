// The network part without a network: masks and address texts, the files
// for the start-up scripts against golden files, the default route from a
// routing-table fixture, and the model fed canned rtnetlink messages.

#include "SysMngNetlink.h"
#include "SysMngNetworkFiles.h"
#include "SysMngNetworkModel.h"
#include "SysMngNetworkText.h"

#include "bvtest/TempDirectory.h"

#include <linux/if_arp.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string const kFixtures = SYSMNG_NETWORK_FIXTURES;


// Each case is a mask text, the expected return code and, on success only, the expected prefix; -3
// marks every text that is not four plain decimal octets forming one unbroken run of leading one
// bits.
TEST(NetworkTextTest, MaskToPrefix)
{
    struct Case {
        const char* mask;
        int result;
        uint32_t prefix;
    };
    Case const cases[] = {
        {"255.255.255.0", 0, 24},  {"0.0.0.0", 0, 0},          {"255.255.255.255", 0, 32},
        {"255.255.128.0", 0, 17},  {"255.255.255.252", 0, 30}, {"128.0.0.0", 0, 1},
        {"255.254.0.0", 0, 15},    {"255.255.0.255", -3, 0},   {"255.255.255.1", -3, 0},
        {"255.0.255.0", -3, 0},    {"255.255.255.253", -3, 0}, {"0.255.255.255", -3, 0},
        {"255.255.255", -3, 0},    {"255.255.255.0.0", -3, 0}, {"255.255.255.0 ", -3, 0},
        {"256.0.0.0", -3, 0},      {"255.255.255.-0", -3, 0},  {"", -3, 0},
        {"0255.0.0.0", -3, 0},     {"255..255.0", -3, 0},
    };
    for (Case const& c : cases) {
        // Preset to a value no case expects, so a success that never writes the prefix shows up as
        // a mismatch.
        uint32_t prefix = 99;
        EXPECT_EQ(SysMngNetworkMaskToPrefix(c.mask, &prefix), c.result) << c.mask;
        if (c.result == 0) {
            EXPECT_EQ(prefix, c.prefix) << c.mask;
        }
    }
    uint32_t prefix = 0;
    // A null text is refused with the same code as a malformed one.
    EXPECT_EQ(SysMngNetworkMaskToPrefix(nullptr, &prefix), -3);
}

TEST(NetworkTextTest, AddressTexts)
{
    // Round trip: the mask text of each prefix, including both ends 0 and 32 and odd values like
    // 13, must parse back to that prefix.
    for (uint32_t prefix : {0u, 1u, 8u, 13u, 24u, 31u, 32u}) {
        uint32_t back = 99;
        std::string const mask = sysmng_ipv4_mask_text(prefix);
        ASSERT_EQ(SysMngNetworkMaskToPrefix(mask.c_str(), &back), 0) << mask;
        EXPECT_EQ(back, prefix) << mask;
    }
    // 20 bits are two full octets and four more ones, and four leading ones in an octet are 240.
    EXPECT_EQ(sysmng_ipv4_mask_text(20), "255.255.240.0");

    uint8_t const v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0xab, 0xcd, 0xff, 0xfe, 0xef, 0, 1};
    // IPv6 text is upper case with all eight groups written as four digits and no "::" shortening.
    EXPECT_EQ(sysmng_ipv6_text(v6), "FE80:0000:0000:0000:02AB:CDFF:FEEF:0001");
    uint8_t const mac[6] = {0x02, 0xab, 0x0c, 0xef, 0x00, 0x01};
    EXPECT_EQ(sysmng_mac_text(mac), "02:AB:0C:EF:00:01");

    std::string text;
    // The IPv4-mapped form in upper case: 192.168 becomes C0A8 and 10.1 becomes 0A01, each octet
    // as two hex digits.
    EXPECT_EQ(SysMngNetworkIPv4ToIPv6("192.168.10.1", text), 0);
    EXPECT_EQ(text, "::FFFF:C0A8:0A01");
    // Three octets, or octets that are not numbers, fail with -3.
    EXPECT_EQ(SysMngNetworkIPv4ToIPv6("192.168.10", text), -3);
    EXPECT_EQ(SysMngNetworkIPv4ToIPv6("a.b.c.d", text), -3);
}

// An interface for the file writers.
std::unique_ptr<SysMngInterface> interface(const char* name, uint8_t lastMacByte, int mode4,
                                           int mode6)
{
    // Builds an interface for the writers with only name, MAC and both modes set; every other
    // field keeps the defaults of SysMngInterface.
    auto made = std::make_unique<SysMngInterface>();
    made->name = name;
    // lastMacByte 0 gives 00:11:22:33:44:55; any other value gives 02:AB:CD:EF:00 followed by that
    // byte, so two interfaces in one list get distinct MACs.
    uint8_t const mac[6] = {uint8_t(lastMacByte ? 0x02 : 0x00), uint8_t(lastMacByte ? 0xAB : 0x11),
                            uint8_t(lastMacByte ? 0xCD : 0x22), uint8_t(lastMacByte ? 0xEF : 0x33),
                            uint8_t(lastMacByte ? 0x00 : 0x44), uint8_t(lastMacByte ? lastMacByte : 0x55)};
    std::memcpy(made->mac, mac, 6);
    made->ipv4Mode = mode4;
    made->ipv6Mode = mode6;
    return made;
}

// Only the first four bytes and the prefix are set; scope and flags keep their defaults.
SysMngAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t prefix)
{
    SysMngAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    address.prefix = prefix;
    return address;
}

// Copies exactly 16 bytes, so `bytes` must hold at least that many; the callers pass the three
// 16-byte constants below.
SysMngAddress ipv6(std::vector<uint8_t> const& bytes, uint8_t prefix, uint8_t scope,
                   uint32_t flags)
{
    SysMngAddress address;
    std::memcpy(address.bytes, bytes.data(), 16);
    address.prefix = prefix;
    address.scope = scope;
    address.flags = flags;
    return address;
}

// fe80:: with the host part built from the MAC of interface(…, 0, …) around ff:fe.
std::vector<uint8_t> const kLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
// An address in the 2001:db8 documentation range.
std::vector<uint8_t> const kDoc = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
// A unique-local address, fd00::2.
std::vector<uint8_t> const kUla = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

// Each case builds a list of interfaces and a map of gateways by name; the writer asks the
// callback for each interface's gateway, and its whole output must equal the golden file byte for
// byte.
TEST(NetworkFilesTest, InterfacesFileOfEachModeMatchesItsGoldenFile)
{
    struct Case {
        const char* golden;
        std::function<void(SysMngInterfaceList&)> build;
        std::map<std::string, std::string> gateways;
    };
    Case const cases[] = {
        {"static-primary_dhcp.interfaces",
         [](SysMngInterfaceList& list) {
             auto eth0 = interface("eth0", 0, IPV4_STATIC, IPV6_STATIC);
             eth0->ipv4 = {ipv4(192, 168, 1, 10, 24), ipv4(192, 168, 1, 11, 24)};
             // The link-local entry comes first; the manual one is the
             // permanent entry of another scope.
             eth0->ipv6 = {ipv6(kLinkLocal, 64, 253, IFA_F_PERMANENT),
                           ipv6(kDoc, 64, 0, IFA_F_PERMANENT)};
             eth0->primary = true;
             auto eth1 = interface("eth1", 1, IPV4_DHCP, IPV6_DHCP);
             eth1->ipv4 = {ipv4(10, 9, 9, 9, 8)};
             list.push_back(std::move(eth0));
             list.push_back(std::move(eth1));
         },
         {{"eth0", "192.168.1.1"}, {"eth1", "10.0.0.1"}}},
        {"zeroconf_no-address.interfaces",
         [](SysMngInterfaceList& list) {
             auto eth0 = interface("eth0", 0, IPV4_LINKLOCAL, IPV6_AUTO);
             eth0->ipv6 = {ipv6(kLinkLocal, 64, 253, IFA_F_PERMANENT)};
             auto eth1 = interface("eth1", 1, IPV4_STATIC, IPV6_AUTO);
             eth1->ipv6 = {ipv6(kUla, 48, 0, IFA_F_PERMANENT)};
             list.push_back(std::move(eth0));
             list.push_back(std::move(eth1));
         },
         {}},
        {"static-no-gateway_static-secondary.interfaces",
         [](SysMngInterfaceList& list) {
             auto eth0 = interface("eth0", 0, IPV4_STATIC, IPV6_STATIC);
             eth0->ipv4 = {ipv4(10, 1, 2, 3, 16)};
             // Learnt from a router: not permanent, so not the manual address.
             eth0->ipv6 = {ipv6(kDoc, 64, 0, 0)};
             auto eth1 = interface("eth1", 1, IPV4_STATIC, IPV6_DHCP);
             eth1->ipv4 = {ipv4(172, 16, 0, 5, 30)};
             list.push_back(std::move(eth0));
             list.push_back(std::move(eth1));
         },
         {{"eth1", "172.16.0.6"}}},
        {"modes-unknown.interfaces",
         [](SysMngInterfaceList& list) {
             auto eth0 = interface("eth0", 0, IPV4_UNKNOWN, IPV6_UNKNOWN);
             eth0->ipv4 = {ipv4(10, 0, 0, 2, 8)};
             list.push_back(std::move(eth0));
             list.push_back(interface("eth1", 1, IPV4_UNKNOWN, IPV6_UNKNOWN));
         },
         {}},
    };
    for (Case const& c : cases) {
        SysMngInterfaceList list;
        c.build(list);
        std::string const text =
            sysmng_interfaces_text(list, [&](SysMngInterface const& each) {
                auto const found = c.gateways.find(each.name);
                return found == c.gateways.end() ? std::string("0.0.0.0") : found->second;
            });
        EXPECT_EQ(text, TempDirectory::read(kFixtures + "/" + c.golden)) << c.golden;
    }
}

// Exactly one primary interface writes its name and a newline; none or two both write "none" with
// no newline.
TEST(NetworkFilesTest, PrimaryFileNamesTheOnePrimaryInterface)
{
    struct Case {
        bool eth0;
        bool eth1;
        const char* text;
    };
    Case const cases[] = {
        {false, false, "none"}, {true, false, "eth0\n"}, {false, true, "eth1\n"}, {true, true, "none"}};
    for (Case const& c : cases) {
        SysMngInterfaceList list;
        list.push_back(interface("eth0", 0, IPV4_STATIC, IPV6_AUTO));
        list.push_back(interface("eth1", 1, IPV4_STATIC, IPV6_AUTO));
        list[0]->primary = c.eth0;
        list[1]->primary = c.eth1;
        EXPECT_EQ(sysmng_primary_text(list), c.text) << c.eth0 << c.eth1;
    }
}

// The folders above the file are created as needed, and a second write replaces the contents
// rather than appending.
TEST(NetworkFilesTest, FilesAreWrittenWithTheirFolder)
{
    TempDirectory scratch;
    std::string const path = scratch.path() + "/mnt/conf/network/primary";
    ASSERT_EQ(sysmng_write_network_file(path, "eth1\n"), 0);
    EXPECT_EQ(TempDirectory::read(path), "eth1\n");
    ASSERT_EQ(sysmng_write_network_file(path, "none"), 0);
    EXPECT_EQ(TempDirectory::read(path), "none");
    // A regular file where a folder must go makes the write fail with -3.
    std::ofstream(scratch.path() + "/file") << "x";
    EXPECT_EQ(sysmng_write_network_file(scratch.path() + "/file/below", "none"), -3);
}

TEST(NetworkRouteTest, DefaultRouteOfEachInterfaceFromTheRoutingTable)
{
    struct Case {
        const char* name;
        const char* gateway;
        bool primary;
    };
    // eth0.5's default route comes first; it is not eth0's.
    Case const cases[] = {
        {"eth0", "192.168.1.254", true},
        {"eth1", "192.168.0.1", false},
        {"eth2", "0.0.0.0", false},
        {"eth", "0.0.0.0", false},
    };
    for (Case const& c : cases) {
        // Both outputs are preset to wrong values, so each call must overwrite both.
        std::string gateway = "stale";
        bool primary = !c.primary;
        EXPECT_EQ(sysmng_read_default_route(kFixtures + "/route", c.name, gateway, primary), 0);
        EXPECT_EQ(gateway, c.gateway) << c.name;
        EXPECT_EQ(primary, c.primary) << c.name;
    }
    std::string gateway;
    bool primary = true;
    EXPECT_EQ(sysmng_read_default_route(kFixtures + "/missing", "eth0", gateway, primary), -2);
    EXPECT_EQ(gateway, "0.0.0.0");
    EXPECT_FALSE(primary);
}

// Canned rtnetlink messages as the kernel lays them out.
class Message
{
public:
    // Lays out a netlink header followed by the fixed body. resize() zero-fills the buffer, so
    // every header field other than type and length is zero.
    template <typename Body>
    Message(uint16_t type, Body const& body)
    {
        m_Bytes.resize(NLMSG_LENGTH(sizeof body));
        std::memcpy(m_Bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
        header()->nlmsg_type = type;
        header()->nlmsg_len = uint32_t(m_Bytes.size());
    }
    Message& attribute(uint16_t type, void const* data, std::size_t size)
    {
        // Each attribute starts at the aligned end of the message. Its rta_len leaves out padding,
        // but the buffer grows by the padded size: a one-byte attribute has length 5 and takes 8
        // bytes.
        std::size_t const at = NLMSG_ALIGN(m_Bytes.size());
        m_Bytes.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(m_Bytes.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = uint16_t(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
        // nlmsg_len is updated after every append, so the header always covers all attributes.
        header()->nlmsg_len = uint32_t(m_Bytes.size());
        return *this;
    }
    Message& text(uint16_t type, std::string const& value)
    {
        // The terminating NUL is sent as part of the attribute.
        return attribute(type, value.c_str(), value.size() + 1);
    }
    Message& byte(uint16_t type, uint8_t value) { return attribute(type, &value, 1); }
    // Cuts the message to `length` bytes as its header states.
    Message& cut(uint32_t length)
    {
        // The bytes stay in the buffer; only the stated length shrinks, so a parser that trusts
        // the header sees a shorter message.
        header()->nlmsg_len = length;
        return *this;
    }
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(m_Bytes.data()); }
    // Lets a Message be passed where a netlink header pointer is expected. It is non-const, so
    // only a non-const Message converts.
    operator nlmsghdr const*() { return header(); }

private:
    std::vector<char> m_Bytes;
};

// A link message for `index` with no attributes; the link type defaults to Ethernet.
Message link(uint16_t type, int index, uint16_t linkType = ARPHRD_ETHER)
{
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    info.ifi_type = linkType;
    return Message(type, info);
}

Message address(uint16_t type, int index, std::vector<uint8_t> const& bytes)
{
    ifaddrmsg info{};
    // The family follows the length: four bytes are IPv4, anything else IPv6. The prefix length is
    // always 24.
    info.ifa_family = bytes.size() == 4 ? AF_INET : AF_INET6;
    info.ifa_index = uint32_t(index);
    info.ifa_prefixlen = 24;
    Message made(type, info);
    made.attribute(IFA_ADDRESS, bytes.data(), bytes.size());
    return made;
}

class NetworkModelTest : public ::testing::Test
{
protected:
    NetworkModelTest()
    {
        auto eth0 = std::make_unique<SysMngInterface>();
        eth0->name = "eth0";
        eth0->index = 7;
        eth0->ipv4 = {ipv4(10, 0, 0, 2, 24)};
        m_Model.add(std::move(eth0));
    }

    // Dereferences find(7) without a check; the constructor makes sure index 7 exists.
    SysMngInterface& eth0() { return *m_Model.find(7); }

    // The dump callback counts its calls. It fails with -6 for any index but 7, or when
    // m_DumpFails is set; otherwise it hands back the staged lists as the interface's current
    // addresses.
    int handle(nlmsghdr const* message)
    {
        return m_Model.handleMessage(message, [&](int index, std::vector<SysMngAddress>& v4,
                                                  std::vector<SysMngAddress>& v6) {
            ++m_Dumps;
            if (index != 7 || m_DumpFails)
                return -6;
            v4 = m_DumpedIPv4;
            v6 = m_DumpedIPv6;
            return 0;
        });
    }

    SysMngNetworkModel m_Model;
    std::vector<SysMngAddress> m_DumpedIPv4;
    std::vector<SysMngAddress> m_DumpedIPv6;
    bool m_DumpFails = false;
    int m_Dumps = 0;
};

TEST_F(NetworkModelTest, CarrierComingUpIsNoticedOnce)
{
    uint8_t const mac[6] = {2, 0, 0, 0, 0, 9};
    // Carrier 0 on an interface whose carrier is already 0 is no rise.
    EXPECT_EQ(handle(link(RTM_NEWLINK, 7).byte(IFLA_CARRIER, 0).byte(IFLA_OPERSTATE, 2)), 0);
    EXPECT_FALSE(eth0().carrierCameUp);
    EXPECT_EQ(handle(link(RTM_NEWLINK, 7)
                         .byte(IFLA_CARRIER, 1)
                         .byte(IFLA_OPERSTATE, 6)
                         .attribute(IFLA_ADDRESS, mac, 6)),
              0);
    EXPECT_TRUE(eth0().carrierCameUp);
    EXPECT_EQ(eth0().carrier, 1);
    EXPECT_EQ(eth0().operState, 6);
    EXPECT_EQ(eth0().mac[5], 9);
    // Cleared by hand, so the next message shows whether it sets the flag again.
    eth0().carrierCameUp = false;
    EXPECT_EQ(handle(link(RTM_NEWLINK, 7).byte(IFLA_CARRIER, 1)), 0);
    EXPECT_FALSE(eth0().carrierCameUp) << "a carrier that stays up";
    // One count for each of the three messages that reached eth0.
    EXPECT_EQ(m_Model.counter, 3u);
}

TEST_F(NetworkModelTest, LinkMessagesThatChangeNothing)
{
    struct Case {
        const char* what;
        Message message;
        int result;
        uint32_t counted;
    };
    // In every case the model's eth0 must keep carrier 0 and both change flags false; only the
    // counter may move.
    Case cases[] = {
        {"another interface", link(RTM_NEWLINK, 8).byte(IFLA_CARRIER, 1), 0, 0},
        // Counted as a change of the interface, its state untouched.
        {"not an Ethernet link", link(RTM_NEWLINK, 7, ARPHRD_LOOPBACK).byte(IFLA_CARRIER, 1), 0, 1},
        {"shorter than a link header", link(RTM_NEWLINK, 7).cut(NLMSG_HDRLEN + 4), -1, 0},
        // An attribute whose length runs past the message stops the reading.
        {"attribute past the end",
         link(RTM_NEWLINK, 7).byte(IFLA_CARRIER, 1).cut(NLMSG_LENGTH(sizeof(ifinfomsg)) + 3), 0, 1},
        {"an address of another family",
         [] {
             ifaddrmsg info{};
             info.ifa_family = AF_PACKET;
             info.ifa_index = 7;
             return Message(RTM_NEWADDR, info);
         }(),
         0, 0},
    };
    // Non-const because Message converts to a header pointer only through a non-const operator.
    for (Case& c : cases) {
        uint32_t const before = m_Model.counter;
        EXPECT_EQ(handle(c.message), c.result) << c.what;
        EXPECT_EQ(m_Model.counter - before, c.counted) << c.what;
        EXPECT_EQ(eth0().carrier, 0) << c.what;
        EXPECT_FALSE(eth0().carrierCameUp) << c.what;
        EXPECT_FALSE(eth0().addressesChanged) << c.what;
    }
    // None of these messages may lead to an address dump.
    EXPECT_EQ(m_Dumps, 0);
}

// An address message for eth0 leads to a dump of its addresses. The interface is marked changed
// only when the dumped lists differ from what the model holds, and a failed dump changes nothing.
TEST_F(NetworkModelTest, AddressAddedOrRemoved)
{
    struct Case {
        const char* what;
        uint16_t type;
        int index;
        std::vector<SysMngAddress> dumped4;
        std::vector<SysMngAddress> dumped6;
        bool dumpFails;
        bool changed;
    };
    Case const cases[] = {
        {"removed", RTM_DELADDR, 7, {}, {}, false, true},
        {"removed on another interface", RTM_DELADDR, 9, {}, {}, false, false},
        {"a new IPv4 address", RTM_NEWADDR, 7, {ipv4(10, 0, 0, 2, 24), ipv4(10, 0, 0, 3, 24)}, {}, false, true},
        {"a new IPv6 address", RTM_NEWADDR, 7, {ipv4(10, 0, 0, 2, 24)}, {ipv6(kDoc, 64, 0, 0x80)}, false, true},
        // Only the address bytes count, not the prefix.
        {"nothing new", RTM_NEWADDR, 7, {ipv4(10, 0, 0, 2, 16)}, {}, false, false},
        {"the dump failed", RTM_NEWADDR, 7, {ipv4(10, 0, 0, 9, 24)}, {}, true, false},
    };
    for (Case const& c : cases) {
        // Cleared before each case so each reading belongs to that message alone.
        eth0().addressesChanged = false;
        m_DumpedIPv4 = c.dumped4;
        m_DumpedIPv6 = c.dumped6;
        m_DumpFails = c.dumpFails;
        EXPECT_EQ(handle(address(c.type, c.index, {10, 0, 0, 3})), 0) << c.what;
        EXPECT_EQ(eth0().addressesChanged, c.changed) << c.what;
    }
}

TEST(NetworkAddressTest, FirstLinkLocalAndManualEntries)
{
    SysMngInterface eth0;
    // On an interface with no addresses, each look-up returns null rather than failing.
    EXPECT_EQ(eth0.firstIPv4(), nullptr);
    EXPECT_EQ(eth0.linkLocalIPv6(), nullptr);
    EXPECT_EQ(eth0.manualIPv6(), nullptr);
    eth0.ipv4 = {ipv4(10, 0, 0, 2, 24), ipv4(10, 0, 0, 3, 24)};
    // The link-local entry, with scope 253, is found even though it is not first. The manual
    // look-up passes over kDoc, whose flags are 0, and returns kUla.
    eth0.ipv6 = {ipv6(kDoc, 64, 0, 0), ipv6(kLinkLocal, 64, 253, 0x80), ipv6(kUla, 48, 0, 0x80)};
    EXPECT_EQ(eth0.firstIPv4()->bytes[3], 2);
    EXPECT_EQ(eth0.linkLocalIPv6()->bytes[0], 0xfe);
    EXPECT_EQ(eth0.manualIPv6()->bytes[0], 0xfd);
}

TEST(NetworkAddressTest, AddressMessagesParsed)
{
    int index = -1;
    bool isIPv6 = false;
    SysMngAddress parsed;
    // Yields the interface index, whether the family is IPv6, and the raw address bytes.
    ASSERT_TRUE(sysmng_parse_address(address(RTM_NEWADDR, 7, kDoc), index, isIPv6, parsed));
    EXPECT_EQ(index, 7);
    EXPECT_TRUE(isIPv6);
    EXPECT_EQ(std::memcmp(parsed.bytes, kDoc.data(), 16), 0);
    // The full flags come in their own attribute.
    uint32_t const flags = IFA_F_PERMANENT | IFA_F_NOPREFIXROUTE;
    Message withFlags = address(RTM_NEWADDR, 7, {10, 1, 2, 3});
    // The flags go in a separate 32-bit IFA_FLAGS attribute, and the parsed flags must equal that
    // attribute's full value.
    withFlags.attribute(IFA_FLAGS, &flags, sizeof flags);
    ASSERT_TRUE(sysmng_parse_address(withFlags, index, isIPv6, parsed));
    EXPECT_FALSE(isIPv6);
    EXPECT_EQ(parsed.flags, flags);
    // An IPv6 message whose address attribute is too short for one.
    EXPECT_FALSE(sysmng_parse_address(address(RTM_NEWADDR, 7, {10, 1, 2, 3}).cut(NLMSG_LENGTH(sizeof(ifaddrmsg))), index, isIPv6, parsed));
}

// A message sent to the service's port by another process is not believed;
// the kernel's own replies are.
TEST(NetlinkTest, OnlyTheKernelIsHeard)
{
    // getsockname below reveals the port id the kernel gave this socket, so another socket can
    // address it directly.
    int const ours = netlink_open_socket(0);
    ASSERT_GE(ours, 0);
    sockaddr_nl local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(ours, reinterpret_cast<sockaddr*>(&local), &length), 0);

    // A second route socket of the same process sends a forged link message with an index no real
    // link has.
    int const other = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(other, 0);
    Message forged = link(RTM_NEWLINK, 4242);
    forged.byte(IFLA_CARRIER, 1);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = local.nl_pid;
    ASSERT_GT(sendto(other, forged.header(), forged.header()->nlmsg_len, 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
              0);

    std::vector<char> buffer;
    std::vector<int> indexes;
    // A real link dump; the handler keeps the index of every message that parses as a link.
    EXPECT_EQ(netlink_get_info(ours, RTM_GETLINK, [&](nlmsghdr const* message) {
        SysMngLinkReport report;
        if (sysmng_parse_link(message, report))
            indexes.push_back(report.index);
        return 0;
    }, buffer), 0);
    EXPECT_FALSE(indexes.empty()) << "the kernel's dump";
    // The forged message was queued before the dump, yet its index must not appear.
    EXPECT_EQ(std::count(indexes.begin(), indexes.end(), 4242), 0);
    close(other);
    netlink_close_socket(ours);
}

TEST(NetlinkTest, HandlerFailureIsReportedAfterTheDump)
{
    int const socket = netlink_open_socket(0);
    ASSERT_GE(socket, 0);
    std::vector<char> buffer;
    int calls = 0;
    // The handler fails on every message, yet the dump is read to its end and only then reported
    // as -7.
    EXPECT_EQ(netlink_get_info(socket, RTM_GETLINK, [&](nlmsghdr const*) {
        ++calls;
        return -1;
    }, buffer), -7);
    EXPECT_GT(calls, 0);
    // Nothing of the dump is left behind on the socket.
    EXPECT_EQ(netlink_get_info(socket, 0, [](nlmsghdr const*) { return -1; }, buffer), 0);
    netlink_close_socket(socket);
}

}  // namespace
