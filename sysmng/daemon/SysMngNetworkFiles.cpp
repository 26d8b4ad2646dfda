/*
 * Builds the texts of the interfaces file and the primary file from the interface list, writes
 * such files by atomic replacement, and reads an interface's default route from the kernel's route
 * table text. sysmng_interfaces_text walks the list in order: a loopback stanza first, then per
 * interface an IPv4 stanza from ipv4Block and an IPv6 stanza from ipv6Block. A static IPv4 stanza
 * takes its gateway from the caller's lookup. sysmng_read_default_route is
 * sysmng_find_default_route without the found flag.
 */
#include "SysMngNetworkFiles.h"

#include "atomicfile/AtomicFile.h"
#include "SysMngNetworkText.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// One line with up to two string arguments plus a line feed; the buffer cuts it at 255 characters,
// and a format with one %s ignores the empty second argument.
std::string line(const char* format, std::string const& a, std::string const& b = {})
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str());
    return std::string(buffer) + "\n";
}

std::string ipv4Block(SysMngInterface const& interface, SysMngGatewayLookup const& gateway)
{
    std::string const& name = interface.name;
    std::string const mac = sysmng_mac_text(interface.mac);
    std::string text;
    // DHCP and link-local both start the DHCP client and return before any static line; link-local
    // adds avahi-autoipd after it.
    if (interface.ipv4Mode == IPV4_DHCP || interface.ipv4Mode == IPV4_LINKLOCAL) {
        text += line("iface %s inet manual", name);
        text += line("\tup ifconfig %s hw ether %s up", name, mac);
        text += line("\tup udhcpc -i %s -vbt 1 -T 1", name);
        if (interface.ipv4Mode == IPV4_LINKLOCAL)
            text += line("\tup avahi-autoipd -D %s", name);
        return text;
    }
    // Every other mode, unknown included, writes a static stanza from the first IPv4 address;
    // without one the interface gets no IPv4 stanza at all.
    SysMngAddress const* const address = interface.firstIPv4();
    if (!address)
        return text;
    // The first four of the sixteen bytes hold the IPv4 address.
    uint8_t const(&bytes)[4] = *reinterpret_cast<uint8_t const(*)[4]>(address->bytes);
    text += line("iface %s inet static", name);
    text += line("\taddress %s", sysmng_ipv4_text(bytes));
    text += line("\tnetmask %s", sysmng_ipv4_mask_text(address->prefix));
    // No lookup counts as no gateway. Gateway and metric are written only for a real gateway;
    // metric 0 for the primary interface against 20 for the other lets the primary's default route
    // win.
    std::string const via = gateway ? gateway(interface) : std::string(kSysMngNoIPv4);
    if (via != kSysMngNoIPv4) {
        text += line("\tgateway %s", via);
        text += line("\tmetric  %s", interface.primary ? "0" : "20");
    }
    text += line("\thwaddress ether %s", mac);
    return text;
}

std::string ipv6Block(SysMngInterface const& interface)
{
    std::string const& name = interface.name;
    if (interface.ipv6Mode == IPV6_DHCP) {
        return line("iface %s inet6 manual", name) +
               line("\tup udhcpc6 -i %s -vbt 1 -T 1 -O41 -O56", name);
    }
    // Without a permanent address outside link scope, only a manual stanza is written.
    SysMngAddress const* const manual = interface.manualIPv6();
    if (!manual)
        return line("iface %s inet6 manual", name);
    return line("iface %s inet6 static", name) +
           line("\taddress %s", sysmng_ipv6_text(manual->bytes)) +
           line("\tnetmask %s", std::to_string(manual->prefix)) +
           line("\thwaddress ether %s", sysmng_mac_text(interface.mac));
}

}  // namespace

std::string sysmng_interfaces_text(SysMngInterfaceList const& interfaces,
                                   SysMngGatewayLookup const& gateway)
{
    // The loopback stanza always comes first, even for an empty list.
    std::string text = "auto lo\niface lo inet  loopback\niface lo inet6 loopback\n";
    for (auto const& interface : interfaces) {
        // A blank line separates the interfaces, and each is marked auto.
        text += "\n" + line("auto %s", interface->name);
        text += ipv4Block(*interface, gateway);
        text += ipv6Block(*interface);
    }
    return text;
}

std::string sysmng_primary_text(SysMngInterfaceList const& interfaces)
{
    SysMngInterface const* primary = nullptr;
    int count = 0;
    for (auto const& interface : interfaces)
        if (interface->primary) {
            primary = interface.get();
            ++count;
        }
    // Exactly one primary gives e.g. "eth0\n"; none or two give "none", which has no line feed.
    return count == 1 ? primary->name + "\n" : std::string("none");
}

int sysmng_write_network_file(std::string const& path, std::string const& text)
{
    std::error_code ignored;
    // A failure to make the folder is ignored; the atomic write alone decides the result.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return ReplaceFileAtomically(path, text, 0644) ? 0 : -3;
}

int sysmng_read_default_route(std::string const& path, std::string const& name,
                              std::string& gateway, bool& primary)
{
    bool found = false;
    return sysmng_find_default_route(path, name, gateway, primary, found);
}

// The table has a header line, then one row per route: name, destination, gateway, flags,
// reference count, use and metric, the addresses in hexadecimal.
int sysmng_find_default_route(std::string const& path, std::string const& name,
                              std::string& gateway, bool& primary, bool& found)
{
    // The outputs are reset first so every return, failing ones included, leaves defined values.
    gateway = kSysMngNoIPv4;
    primary = false;
    found = false;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "re"));
    if (!file)
        return -2;
    // The header is skipped; an empty file counts as unreadable and gives -2.
    char header[512];
    if (!std::fgets(header, sizeof header, file.get()))
        return -2;
    char row[512];
    while (std::fgets(row, sizeof row, file.get())) {
        char interface[21] = {};
        unsigned long destination = 0;
        unsigned long via = 0;
        int metric = 0;
        // Rows without all four fields are skipped rather than failing the read.
        if (std::sscanf(row, "%20s%lx%lx%*X%*d%*d%d", interface, &destination, &via,
                        &metric) != 4)
            continue;
        // The whole name: "eth0" is not the default route of "eth0.5".
        if (name != interface || destination != 0)
            continue;
        // The table prints the address's bytes as they lie in memory.
        uint32_t const raw = uint32_t(via);
        uint8_t bytes[4];
        std::memcpy(bytes, &raw, sizeof bytes);
        gateway = sysmng_ipv4_text(bytes);
        // Metric 0 is the value ipv4Block writes for the primary interface.
        primary = metric == 0;
        found = true;
        // The first matching row wins.
        return 0;
    }
    // No matching row is still a successful read, with found false.
    return 0;
}
