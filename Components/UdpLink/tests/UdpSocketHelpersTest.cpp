/*
 * Tests the UDP helpers against the host they run on. One table-driven test checks the
 * address-family and link-local verdicts. Three tests build the "Multicast Interface" enumeration
 * together with its companion interface table, then refresh it, release it and rebuild it inside a
 * component's parameter list. The last test creates sockets for unicast and multicast
 * destinations. Tests that need a network interface check for the parameter's absence or skip when
 * the host has none.
 */
#include <gtest/gtest.h>

#include <list>

#include "UdpSocketHelpers.h"

namespace {

// One expectation row: the text handed to both predicates and the verdict each must return.
struct AddressCase
{
    char const* text;
    bool v6;
    bool linkLocal;
};

// Upper-case hex must count as link-local, while "fe81::1" and the multicast "ff15::1" must not.
// The truncated "fe80:", the empty string and free text fail both checks.
AddressCase const kAddresses[] = {
    {"127.0.0.1", false, false}, {"::1", true, false},        {"fe80::1", true, true},
    {"FE80::1", true, true},     {"fe80:", false, false},     {"fe81::1", true, false},
    {"ff15::1", true, false},    {"239.1.1.1", false, false}, {"", false, false},
    {"not an address!", false, false},
};

TEST(UdpAddressTests, FamilyAndLinkLocalScope)
{
    // The case text is streamed into each failure message, so a failing row names itself.
    for (AddressCase const& c : kAddresses) {
        EXPECT_EQ(c.v6, isIPv6Address(c.text)) << c.text;
        EXPECT_EQ(c.linkLocal, isLinkLocalIPv6Address(c.text)) << c.text;
    }
}

TEST(MulticastInterfaceList, AnyFirstThenEveryInterfaceWithItsAddress)
{
    std::list<_NetworkInterface> interfaces;
    CMetaSocket::listInterfaces(interfaces);
    std::unique_ptr<BV_ENUM> parameter;
    UdpInterfaceTable table;
    createMulticastInterfaceList(nullptr, parameter, table);
    // With no interfaces listed, no parameter is made at all, not even one holding only the "any"
    // entry.
    if (interfaces.empty()) {
        EXPECT_FALSE(parameter);
        return;
    }
    ASSERT_TRUE(parameter);
    EXPECT_EQ(CMetaString("Multicast Interface"), parameter->getName());
    EXPECT_EQ(BV_ACCESS_FIXED_ITEMS, parameter->getAccessFlags() & BV_ACCESS_FIXED_ITEMS);
    // Item count equals table size, so an item index addresses the table row of the same index.
    ASSERT_EQ(table.size(), parameter->getItemNum());
    EXPECT_EQ(CMetaString("Any (Use route table)"), parameter->getItemText(0));
    // Row and item 0 stand for no fixed interface; real interfaces start at index 1.
    EXPECT_EQ(CMetaString("any"), table[0].name);
    std::size_t i = 1;
    // The loop also stops at the table's end, because the table may hold fewer rows than the host
    // lists.
    for (auto it = interfaces.begin(); it != interfaces.end() && i < table.size(); ++it, ++i) {
        EXPECT_EQ(static_cast<long long>(i), parameter->getItemValue(static_cast<unsigned int>(i)));
        EXPECT_EQ(it->name, table[i].name);
        EXPECT_EQ(it->name + " (" + it->address + ")",
                  parameter->getItemText(static_cast<unsigned int>(i)));
    }
    // The extra one allows for the "any" row on top of the interface cap.
    EXPECT_LE(table.size(), kMaxMulticastInterfaces + 1);
    // Releasing must reset the parameter and empty the table together.
    releaseInterfaceList(parameter, table);
    EXPECT_FALSE(parameter);
    EXPECT_TRUE(table.empty());
}

TEST(MulticastInterfaceList, RefreshTakesInTheNewAddressOfAKnownInterface)
{
    std::unique_ptr<BV_ENUM> parameter;
    UdpInterfaceTable table;
    createMulticastInterfaceList(nullptr, parameter, table);
    // A single row is only the "any" entry, so there is no interface to refresh.
    if (table.size() < 2)
        GTEST_SKIP() << "no network interface";
    _NetworkInterface const real = table[1];
    // Both the table row and the item text are overwritten, so the refresh must restore each from
    // the host's current listing.
    table[1].address = "192.0.2.99";
    parameter->setItemText(1, "stale");
    refreshInterfaceAddresses(parameter.get(), table);
    EXPECT_EQ(real.address, table[1].address);
    EXPECT_EQ(real.name + " (" + real.address + ")", parameter->getItemText(1));
}

// A component's parameter list holds the rebuilt "Multicast Interface"
// once, never the one it replaced; a component without one stays without.
TEST(MulticastInterfaceList, RebuildReplacesTheListedParameter)
{
    // The list is reference-counted and is given up with Release(), never deleted.
    auto* list = new IBaseParameterImpl;
    std::unique_ptr<BV_ENUM> parameter;
    UdpInterfaceTable table;
    // Rebuilding for a list that holds no such parameter still succeeds and adds nothing.
    EXPECT_TRUE(rebuildMulticastInterfaceList(*list, parameter, table));
    EXPECT_EQ(0u, list->ParameterCount());
    addMulticastInterfaceList(*list, parameter, table);
    // GTEST_SKIP returns from the test, so the list is released first.
    if (!parameter) {
        list->Release();
        GTEST_SKIP() << "no network interface";
    }
    EXPECT_EQ(1u, list->ParameterCount());
    EXPECT_TRUE(rebuildMulticastInterfaceList(*list, parameter, table));
    ASSERT_TRUE(parameter);
    EXPECT_EQ(1u, list->ParameterCount());
    IxParameter* listed = nullptr;
    EXPECT_EQ(BV_OK, list->get_Parameter(CMetaString("Multicast Interface"), &listed));
    // The list must hold the newly built object, not the one it replaced.
    EXPECT_EQ(static_cast<IxParameter*>(parameter.get()), listed);
    // The list is emptied before it is released; the parameter object itself stays held by
    // `parameter`.
    list->RemoveAllParameters();
    list->Release();
}

TEST(CreateUdpSocket, ConnectsToUnicastAndMulticastDestinations)
{
    std::unique_ptr<BV_ENUM> parameter;
    UdpInterfaceTable table;
    createMulticastInterfaceList(nullptr, parameter, table);
    // The IPv4 loopback, IPv6 loopback and IPv4 multicast destinations must each give 0 and a
    // socket. The parameter may be null on a host without interfaces.
    for (char const* destination : {"127.0.0.1", "::1", "239.1.1.1"}) {
        std::unique_ptr<CMetaSocket> socket;
        EXPECT_EQ(0, createUdpSocket(socket, destination, 5000, 1, 4, parameter.get(), table, 0))
            << destination;
        EXPECT_TRUE(socket) << destination;
    }
    std::unique_ptr<CMetaSocket> socket;
    // A name that cannot be resolved must give 1 and leave the socket pointer empty.
    EXPECT_EQ(1, createUdpSocket(socket, "no.such.host.invalid", 5000, 1, 4, nullptr, table, 0));
    EXPECT_FALSE(socket);
}

} // namespace
