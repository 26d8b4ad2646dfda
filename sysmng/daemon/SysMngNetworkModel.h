#pragma once

// The live model of the network interfaces as rtnetlink reports them, and
// what a link or address message changes in it. Plain data and parsing: no
// socket, no lock, no command; the network handle (SysMngNetwork.h) owns a
// model, guards it with its lock and feeds it the kernel's messages.

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// IPv4 and IPv6 modes of an interface.
enum SysMngIPv4Mode { IPV4_UNKNOWN = 0, IPV4_STATIC = 1, IPV4_DHCP = 2, IPV4_LINKLOCAL = 3 };
enum SysMngIPv6Mode { IPV6_UNKNOWN = 0, IPV6_STATIC = 4, IPV6_AUTO = 5, IPV6_DHCP = 6 };

struct SysMngAddress {
    uint8_t bytes[16] = {};  // 4 used for IPv4
    uint8_t prefix = 0;
    uint8_t scope = 0;
    uint32_t flags = 0;
};

// What a link message tells of one link.
struct SysMngLinkReport {
    int index = -1;
    bool ethernet = false;
    std::string name;
    bool hasMac = false;
    uint8_t mac[6] = {};
    bool hasOperState = false;
    uint8_t operState = 0;
    bool hasCarrier = false;
    uint8_t carrier = 0;
};

struct SysMngInterface {
    std::string name;  // at most 15 characters
    uint8_t mac[6] = {};
    int index = -1;
    uint8_t operState = 0;
    uint8_t carrier = 0;
    bool carrierCameUp = false;
    bool addressesChanged = false;
    bool broughtUp = false;  // the service itself set the interface up
    bool primary = false;    // holds the primary default gateway
    int ipv4Mode = IPV4_UNKNOWN;
    int ipv6Mode = IPV6_UNKNOWN;
    std::vector<SysMngAddress> ipv4;
    std::vector<SysMngAddress> ipv6;

    // Null when the interface has none.
    SysMngAddress const* firstIPv4() const;
    SysMngAddress const* linkLocalIPv6() const;
    SysMngAddress const* manualIPv6() const;
    // Takes what a link message of this interface reports.
    void takeLink(SysMngLinkReport const& link);
};

// A link message (new, removed or dump reply): false when it is shorter
// than a full link header. Attributes that run past the message end the
// reading; the report keeps what came before them.
bool sysmng_parse_link(nlmsghdr const* message, SysMngLinkReport& link);
// An address message of family IPv4 or IPv6 that carries an address: the
// link's index and the entry, with `ipv6` telling the family. False for
// anything else.
bool sysmng_parse_address(nlmsghdr const* message, int& index, bool& ipv6,
                          SysMngAddress& address);

// The interfaces in the order they were added, and the change counter.
class SysMngNetworkModel
{
public:
    // The addresses of one link as a fresh dump reports them; 0 on success.
    using AddressDump = std::function<int(int index, std::vector<SysMngAddress>& ipv4,
                                          std::vector<SysMngAddress>& ipv6)>;

    SysMngInterface* find(int index);
    SysMngInterface const* find(int index) const;
    void add(std::unique_ptr<SysMngInterface> interface);
    std::vector<std::unique_ptr<SysMngInterface>> const& interfaces() const { return m_List; }

    // What the monitor does with one message it received: link and address
    // messages of known interfaces update them; -1 when the handler failed
    // (a link message shorter than its header), else 0. `dump` is asked only
    // for a new address.
    int handleMessage(nlmsghdr const* message, AddressDump const& dump);

    uint32_t counter = 0;

private:
    std::vector<std::unique_ptr<SysMngInterface>> m_List;
};
