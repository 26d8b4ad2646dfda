/*
 * Keeps the "Multicast Interface" enum and a table of _NetworkInterface entries side by side. Item
 * value i names table entry i, and entry 0 stands for any interface. selectedInterface turns the
 * enum's value back into an entry. createUdpSocket uses that entry to pick the multicast
 * interface, allow broadcast or scope a link-local destination, and it sets the multicast loop and
 * TTL only after connecting.
 */
#include "UdpSocketHelpers.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <list>

namespace {

CMetaString itemText(_NetworkInterface const& entry)
{
    return CMetaString("%s (%s)", 1, entry.name.charArray(), entry.address.charArray());
}

_NetworkInterface anyInterface()
{
    return _NetworkInterface{"any", "any", "", ""};
}

bool isAny(_NetworkInterface const& entry)
{
    return entry.name == CMetaString("any");
}

// The option length is sizeof(T), so the caller's type decides it: unsigned char for the IPv4 TTL
// and loop options, int for the IPv6 ones, in_addr for IP_MULTICAST_IF.
template <class T>
int setOption(CMetaSocket& socket, int level, int name, T value)
{
    return socket.setOptions(level, name, reinterpret_cast<signed char const*>(&value),
                             sizeof(value));
}

} // namespace

bool isIPv6Address(CMetaString const& address)
{
    addrinfo* list = nullptr;
    // An empty text is refused without resolving, and any getaddrinfo error also counts as not
    // IPv6. Only the first result is looked at.
    if (address.isEmpty() || getaddrinfo(address.charArray(), nullptr, nullptr, &list) != 0)
        return false;
    bool const v6 = list && list->ai_family == AF_INET6;
    freeaddrinfo(list);
    return v6;
}

bool isLinkLocalIPv6Address(CMetaString const& address)
{
    char const* text = address.charArray();
    if (!text || address.bytesCount() <= 5 || !isIPv6Address(address))
        return false;
    // A case-blind prefix test on the text: "fe80::1" and "FE80::1" pass, "fe81::1" does not.
    return (text[0] == 'F' || text[0] == 'f') && (text[1] == 'E' || text[1] == 'e') &&
           text[2] == '8' && text[3] == '0' && text[4] == ':';
}

void createMulticastInterfaceList(IQueryInterface* owner, std::unique_ptr<BV_ENUM>& parameter,
                                  UdpInterfaceTable& table, char const* name)
{
    // Both are cleared first, so an empty interface list leaves a null parameter and an empty
    // table.
    parameter.reset();
    table.clear();
    std::list<_NetworkInterface> interfaces;
    CMetaSocket::listInterfaces(interfaces);
    if (interfaces.empty())
        return;
    table.push_back(anyInterface());
    for (_NetworkInterface const& entry : interfaces) {
        // The check runs before each push with "any" already in, so at most
        // kMaxMulticastInterfaces interfaces follow it, 20 entries in all.
        if (table.size() > kMaxMulticastInterfaces)
            break;
        table.push_back(entry);
    }
    auto const count = static_cast<unsigned int>(table.size());
    parameter = std::make_unique<BV_ENUM>(0ul, owner, name, 0, 0, count);
    CMetaString const any("Any (Use route table)");
    parameter->setItem(0, 1, 0, any, any);
    // Item i gets value i, which lets selectedInterface index the table with the enum's value.
    for (unsigned int i = 1; i < count; ++i) {
        CMetaString const text = itemText(table[i]);
        parameter->setItem(i, 1, i, text, text);
    }
    parameter->setAccessFlags(BV_ACCESS_FIXED_ITEMS);
}

void releaseInterfaceList(std::unique_ptr<BV_ENUM>& parameter, UdpInterfaceTable& table)
{
    table.clear();
    parameter.reset();
}

void addMulticastInterfaceList(IBaseParameterImpl& list, std::unique_ptr<BV_ENUM>& parameter,
                               UdpInterfaceTable& table)
{
    createMulticastInterfaceList(nullptr, parameter, table);
    if (parameter)
        list.AddParameter(parameter.get());
}

bool rebuildMulticastInterfaceList(IBaseParameterImpl& list, std::unique_ptr<BV_ENUM>& parameter,
                                   UdpInterfaceTable& table)
{
    if (!parameter)
        return true;
    // Must come first: createMulticastInterfaceList resets the unique_ptr and deletes the old
    // enum, which the list would otherwise still hold.
    list.RemoveParameter(parameter.get());
    addMulticastInterfaceList(list, parameter, table);
    return parameter != nullptr;
}

void refreshInterfaceAddresses(BV_ENUM* parameter, UdpInterfaceTable& table)
{
    std::list<_NetworkInterface> interfaces;
    CMetaSocket::listInterfaces(interfaces);
    for (std::size_t i = 1; i < table.size(); ++i) {
        for (_NetworkInterface const& now : interfaces) {
            // Entries are matched by name. Only an address change rewrites netmask, broadcast and
            // the label.
            if (now.name != table[i].name || now.address == table[i].address)
                continue;
            table[i].address = now.address;
            table[i].netmask = now.netmask;
            table[i].broadcast = now.broadcast;
            if (parameter) {
                CMetaString const text = itemText(table[i]);
                // The item keeps value i, so an earlier selection still names the same interface.
                parameter->setItem(static_cast<unsigned int>(i), 1, static_cast<long long>(i),
                                   text, text);
            }
        }
    }
}

_NetworkInterface const* selectedInterface(BV_ENUM* parameter, UdpInterfaceTable const& table,
                                           unsigned int* index)
{
    if (!parameter)
        return nullptr;
    int value = -1;
    parameter->get_Value(&value);
    if (value < 0 || static_cast<std::size_t>(value) >= table.size())
        return nullptr;
    if (index)
        *index = static_cast<unsigned int>(value);
    return &table[static_cast<std::size_t>(value)];
}

int createUdpSocket(std::unique_ptr<CMetaSocket>& socket, CMetaString const& address,
                    unsigned short port, int loop, int ttl, BV_ENUM* parameter,
                    UdpInterfaceTable const& table, unsigned long pseudoConnect)
{
    socket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
    // result starts as the SO_REUSEADDR outcome. Only this and SO_BROADCAST decide the return
    // value; other option failures are not counted.
    int result = setOption(*socket, SOL_SOCKET, SO_REUSEADDR, 1);
    _NetworkInterface const* chosen = selectedInterface(parameter, table, nullptr);
    CMetaString destination = address;
    bool const multicast = CMetaSocket::isMulticastIP(address) != 0;
    if (multicast) {
        if (chosen) {
            in_addr v4{};
            // For the wildcard, v4 stays zero and the index below is 0, so no interface is fixed.
            // Without any chosen entry no interface option is set at all.
            if (!isAny(*chosen))
                inet_pton(AF_INET, chosen->address.charArray(), &v4);
            setOption(*socket, IPPROTO_IP, IP_MULTICAST_IF, v4);
            int const index =
                isAny(*chosen) ? 0 : static_cast<int>(if_nametoindex(chosen->name.charArray()));
            setOption(*socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
        }
    } else {
        setOption(*socket, IPPROTO_IP, IP_TTL, static_cast<unsigned char>(ttl));
        if (chosen && (address == chosen->broadcast || address == CMetaString("255.255.255.255")))
            result = setOption(*socket, SOL_SOCKET, SO_BROADCAST, 1);
        // "fe80::1" with interface eth0 becomes "fe80::1%eth0". An address that already carries
        // '%' is left as is.
        if (chosen && !isAny(*chosen) && isLinkLocalIPv6Address(address) &&
            address.findChar('%', 0) < 0)
            destination = address + "%" + chosen->name;
    }
    if (socket->connect(destination, port, 0, pseudoConnect) != 0) {
        socket.reset();
        return 1;
    }
    if (multicast) {
        setOption(*socket, IPPROTO_IP, IP_MULTICAST_LOOP, static_cast<unsigned char>(loop));
        setOption(*socket, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(ttl));
        // The IPv6 options take an int; the kernel refuses a single byte.
        setOption(*socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loop);
        setOption(*socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl);
    }
    return result == 0 ? 0 : 1;
}
