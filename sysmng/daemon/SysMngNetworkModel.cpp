/*
 * Parses rtnetlink link and address messages and keeps the interfaces of the model up to date with
 * them. handleMessage is the entry point. A link message is parsed into a report, handed to
 * takeLink of the interface with its index, and bumps counter. A removed address sets
 * addressesChanged at once; a new one sets it only when a fresh dump holds an address not yet
 * stored. Messages of indexes not in the model are ignored, and the stored address lists are never
 * rewritten here.
 */
#include "SysMngNetworkModel.h"

#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// The kernel's scope value for link-local addresses (RT_SCOPE_LINK).
constexpr uint8_t kLinkScope = 253;

// Only the address bytes count: 4 for IPv4, 16 for IPv6; prefix, scope and flags are ignored.
bool sameBytes(SysMngAddress const& a, SysMngAddress const& b, std::size_t length)
{
    return std::memcmp(a.bytes, b.bytes, length) == 0;
}

// Every entry of `dumped` is already in `known`.
bool allKnown(std::vector<SysMngAddress> const& dumped, std::vector<SysMngAddress> const& known,
              std::size_t length)
{
    // Only entries missing from `known` count; stored entries absent from the dump do not, and an
    // empty dump is always all known.
    for (SysMngAddress const& entry : dumped) {
        bool found = false;
        for (SysMngAddress const& have : known)
            found = found || sameBytes(entry, have, length);
        if (!found)
            return false;
    }
    return true;
}

}  // namespace

SysMngAddress const* SysMngInterface::firstIPv4() const
{
    // The first address in list order.
    return ipv4.empty() ? nullptr : &ipv4.front();
}

SysMngAddress const* SysMngInterface::linkLocalIPv6() const
{
    for (SysMngAddress const& entry : ipv6)
        if (entry.scope == kLinkScope)
            return &entry;
    return nullptr;
}

SysMngAddress const* SysMngInterface::manualIPv6() const
{
    // Addresses with a finite lifetime lack IFA_F_PERMANENT and are skipped.
    for (SysMngAddress const& entry : ipv6)
        if (entry.scope != kLinkScope && (entry.flags & IFA_F_PERMANENT))
            return &entry;
    return nullptr;
}

// Only fields the message carried are taken; the others keep their values.
void SysMngInterface::takeLink(SysMngLinkReport const& link)
{
    if (link.hasMac)
        std::memcpy(mac, link.mac, sizeof mac);
    if (link.hasOperState)
        operState = link.operState;
    if (link.hasCarrier) {
        // The flag latches on a change from 0 to nonzero and is never cleared here: carrier 0 then
        // 1 sets it, a later 1 then 0 leaves it set.
        if (carrier == 0 && link.carrier != 0)
            carrierCameUp = true;
        carrier = link.carrier;
    }
}

bool sysmng_parse_link(nlmsghdr const* message, SysMngLinkReport& link)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return false;
    auto const* info = static_cast<ifinfomsg const*>(NLMSG_DATA(message));
    link.index = info->ifi_index;
    link.ethernet = info->ifi_type == ARPHRD_ETHER;
    // The attribute bytes after the header; RTA_OK stops at an attribute running past them.
    int length = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (auto const* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        auto const* data = static_cast<uint8_t const*>(RTA_DATA(attribute));
        std::size_t const size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
        case IFLA_IFNAME:
            // The name ends at the first NUL or at the payload's end, so a missing terminator is
            // harmless.
            link.name.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
            break;
        case IFLA_ADDRESS:
            // A shorter hardware address is ignored and hasMac stays false.
            if (size >= sizeof link.mac) {
                std::memcpy(link.mac, data, sizeof link.mac);
                link.hasMac = true;
            }
            break;
        case IFLA_OPERSTATE:
            if (size >= 1) {
                link.operState = data[0];
                link.hasOperState = true;
            }
            break;
        case IFLA_CARRIER:
            if (size >= 1) {
                link.carrier = data[0];
                link.hasCarrier = true;
            }
            break;
        default:
            break;
        }
    }
    return true;
}

bool sysmng_parse_address(nlmsghdr const* message, int& index, bool& ipv6,
                          SysMngAddress& address)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    auto const* info = static_cast<ifaddrmsg const*>(NLMSG_DATA(message));
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)
        return false;
    ipv6 = info->ifa_family == AF_INET6;
    std::size_t const width = ipv6 ? 16 : 4;
    // Reset so fields of an earlier call cannot leak into this entry.
    address = SysMngAddress{};
    address.prefix = info->ifa_prefixlen;
    address.scope = info->ifa_scope;
    address.flags = info->ifa_flags;
    bool found = false;
    int length = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (auto const* attribute = IFA_RTA(info); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        std::size_t const size = RTA_PAYLOAD(attribute);
        // A repeated IFA_ADDRESS overwrites the earlier one.
        if (attribute->rta_type == IFA_ADDRESS && size >= width) {
            std::memcpy(address.bytes, RTA_DATA(attribute), width);
            found = true;
        } else if (attribute->rta_type == IFA_FLAGS && size >= 4) {
            // The full flags; the header's byte holds only the low eight.
            std::memcpy(&address.flags, RTA_DATA(attribute), 4);
        }
    }
    // The index is set even when no address was found and the result is false.
    index = int(info->ifa_index);
    return found;
}

SysMngInterface* SysMngNetworkModel::find(int index)
{
    for (auto& interface : m_List)
        if (interface->index == index)
            return interface.get();
    return nullptr;
}

SysMngInterface const* SysMngNetworkModel::find(int index) const
{
    return const_cast<SysMngNetworkModel*>(this)->find(index);
}

void SysMngNetworkModel::add(std::unique_ptr<SysMngInterface> interface)
{
    // Duplicates are not checked: with two interfaces of one index, find returns the one added
    // first.
    m_List.push_back(std::move(interface));
}

int SysMngNetworkModel::handleMessage(nlmsghdr const* message, AddressDump const& dump)
{
    switch (message->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: {
        // A short link message fails with -1, while a short address message below answers 0.
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return -1;
        SysMngLinkReport link;
        // Its result can be ignored: parsing fails only on the length already checked.
        sysmng_parse_link(message, link);
        SysMngInterface* const interface = find(link.index);
        if (!interface)
            return 0;
        if (link.ethernet)
            interface->takeLink(link);
        // The counter grows for every link message of a known interface, also when its type is not
        // Ethernet and takeLink was skipped; it wraps past its maximum.
        ++counter;
        return 0;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return 0;
        auto const* info = static_cast<ifaddrmsg const*>(NLMSG_DATA(message));
        if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)
            return 0;
        int const index = int(info->ifa_index);
        SysMngInterface* const interface = find(index);
        if (!interface)
            return 0;
        if (message->nlmsg_type == RTM_DELADDR) {
            interface->addressesChanged = true;
            return 0;
        }
        std::vector<SysMngAddress> ipv4;
        std::vector<SysMngAddress> ipv6;
        // Without a dump function, or when the dump fails, the flag is left as it is.
        if (!dump || dump(index, ipv4, ipv6) != 0)
            return 0;
        if (!allKnown(ipv4, interface->ipv4, 4) || !allKnown(ipv6, interface->ipv6, 16))
            interface->addressesChanged = true;
        return 0;
    }
    default:
        return 0;
    }
}
