/*
 * Keeps the service's model of its managed Ethernet interfaces. It answers get and set calls on
 * them, each under the handle's lock, and runs DHCP, link-local and address commands through the
 * command runner. The calls must come in order: SysMngNetworkInit first, then
 * SysMngNetworkAddIface per interface while no monitor runs, then SysMngNetworkStartMonitoring.
 * During monitoring a thread drains the notification socket every 100 ms into the model and then
 * restarts clients after carrier returns and re-reads addresses that changed. SysMngNetworkClose
 * stops the thread before the socket and handle go away.
 */
#include "SysMngNetwork.h"

#include "SysMngNetlink.h"
#include "SysMngNetworkCommands.h"
#include "SysMngNetworkFiles.h"
#include "SysMngNetworkModel.h"
#include "SysMngNetworkText.h"
#include "SysMngProcesses.h"

#include "sysport/SysPort.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Slept before each client start, with the handle's lock held, so every other call waits that long
// too.
constexpr auto kClientPause = std::chrono::seconds(4);
constexpr auto kMonitorPause = std::chrono::milliseconds(100);
// IFNAMSIZ minus its terminating byte.
constexpr std::size_t kNameLength = 15;

}  // namespace

// `lock` guards `model` (the interfaces and the change counter); once the
// monitor runs, it alone reads `socket` into `buffer`; `stopLock` guards the
// stop request only.
struct SysMngNetworkHandle {
    explicit SysMngNetworkHandle(SysMngCommandRunner& commands) : runner(commands) {}

    // Held by reference, so the runner must outlive the handle.
    SysMngCommandRunner& runner;
    std::mutex lock;
    SysMngNetworkModel model;
    int socket = -1;
    std::vector<char> buffer;

    std::thread monitor;
    // Read without a lock by SysMngNetworkAddIface; written only by the start and stop calls.
    std::atomic<int> monitoring{0};
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopRequested = false;
};

namespace {

using Handle = SysMngNetworkHandle;
using Lock = std::lock_guard<std::mutex>;

// Sets or clears the interface's up flag; -1 when its flags cannot be read,
// -2 when they cannot be set.
int setUpFlag(std::string const& name, bool up)
{
    int const fd = sp_socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ifreq request{};
    // The request was zeroed, so copying at most IFNAMSIZ - 1 bytes leaves the name terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    int result = -1;
    // Read-modify-write: only IFF_UP changes, the other flags are written back as read.
    if (sp_ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        if (up)
            request.ifr_flags = short(request.ifr_flags | IFF_UP);
        else
            request.ifr_flags = short(request.ifr_flags & ~IFF_UP);
        result = sp_ioctl(fd, SIOCSIFFLAGS, &request) == 0 ? 0 : -2;
    }
    sp_close(fd);
    return result;
}

void detectModes(SysMngInterface& interface)
{
    char const* const name = interface.name.c_str();
    // Only an unknown mode is detected; a mode already known stays.
    if (interface.ipv4Mode == IPV4_UNKNOWN) {
        std::string const dispatcher = "avahi-autoipd: [" + interface.name + "] callout dispatcher";
        // The link-local daemon is checked before udhcpc, so an interface running both counts as
        // link-local.
        if (check_process_by_name(dispatcher.c_str(), nullptr))
            interface.ipv4Mode = IPV4_LINKLOCAL;
        else if (check_process_by_name("udhcpc", name))
            interface.ipv4Mode = IPV4_DHCP;
        else
            interface.ipv4Mode = IPV4_STATIC;
    }
    if (interface.ipv6Mode == IPV6_UNKNOWN) {
        // Without a DHCPv6 client, a manual IPv6 address means static and anything else means
        // auto.
        if (check_process_by_name("udhcpc6", name))
            interface.ipv6Mode = IPV6_DHCP;
        else if (interface.manualIPv6())
            interface.ipv6Mode = IPV6_STATIC;
        else
            interface.ipv6Mode = IPV6_AUTO;
    }
}

int readDefaultRoute(SysMngInterface const& interface, std::string& gateway, bool& primary,
                     bool& found)
{
    // The route table is read from the file under the root prefix on each call; nothing is cached.
    return sysmng_find_default_route(sp_path(kSysMngRouteTable), interface.name, gateway,
                                     primary, found);
}

int readDefaultRoute(SysMngInterface const& interface, std::string& gateway, bool& primary)
{
    bool found = false;
    return readDefaultRoute(interface, gateway, primary, found);
}

// The flag follows the default route the table shows. Without one it stays
// as set: applied settings add the address before the route, and the
// monitor, seeing the address first, would otherwise clear the flag of the
// primary interface for good, as no address change follows the route.
void readPrimary(SysMngInterface& interface)
{
    std::string gateway;
    bool primary = false;
    bool found = false;
    if (readDefaultRoute(interface, gateway, primary, found) == 0 && found)
        interface.primary = primary;
}

int dumpAddresses(SysMngInterface& interface)
{
    std::vector<SysMngAddress> ipv4;
    std::vector<SysMngAddress> ipv6;
    int const result = netlink_dump_addresses(interface.index, ipv4, ipv6);
    if (result != 0)
        return result;
    // The lists are replaced only on success; on failure the interface keeps what it had.
    interface.ipv4 = std::move(ipv4);
    interface.ipv6 = std::move(ipv6);
    return 0;
}

int setIPv4ModeLocked(Handle& handle, SysMngInterface& interface, int mode)
{
    switch (mode) {
    // Static only records the mode; no client is stopped here.
    case IPV4_STATIC:
        interface.ipv4Mode = mode;
        return 0;
    case IPV4_DHCP:
    case IPV4_LINKLOCAL: {
        std::this_thread::sleep_for(kClientPause);
        int const started = mode == IPV4_DHCP
                                ? sysmng_net_start_dhcp4(handle.runner, interface.name)
                                : sysmng_net_start_linklocal4(handle.runner, interface.name);
        if (started != 0)
            return -2;
        // The mode changes only after its client started; on -2 the old mode stays.
        interface.ipv4Mode = mode;
        return 0;
    }
    // Any other value gives -3 and leaves the mode as it was.
    default:
        return -3;
    }
}

int setIPv6ModeLocked(Handle& handle, SysMngInterface& interface, int mode)
{
    switch (mode) {
    case IPV6_STATIC:
    case IPV6_AUTO:
        interface.ipv6Mode = mode;
        return 0;
    case IPV6_DHCP:
        std::this_thread::sleep_for(kClientPause);
        if (sysmng_net_start_dhcp6(handle.runner, interface.name) != 0)
            return -2;
        interface.ipv6Mode = mode;
        return 0;
    default:
        return -3;
    }
}

// After a cable came back the clients start again as if their mode had just
// been set; a static interface only loses its clients.
void restartClients(Handle& handle, SysMngInterface& interface)
{
    // The setters' results are ignored here, and each client start brings its own 4-second pause.
    sysmng_net_stop_clients(handle.runner, interface.name);
    if (interface.ipv4Mode == IPV4_DHCP || interface.ipv4Mode == IPV4_LINKLOCAL)
        setIPv4ModeLocked(handle, interface, interface.ipv4Mode);
    if (interface.ipv6Mode == IPV6_DHCP)
        setIPv6ModeLocked(handle, interface, interface.ipv6Mode);
}

void monitorPass(Handle& handle)
{
    SysMngNetworkModel::AddressDump const dump = [](int index, std::vector<SysMngAddress>& ipv4,
                                                    std::vector<SysMngAddress>& ipv6) {
        return netlink_dump_addresses(index, ipv4, ipv6);
    };
    // The lock is taken per message, so getters can run between messages of one drain.
    netlink_get_info(handle.socket, 0, [&](nlmsghdr const* message) {
        Lock const guard(handle.lock);
        return handle.model.handleMessage(message, dump);
    }, handle.buffer);

    Lock const guard(handle.lock);
    for (auto const& interface : handle.model.interfaces()) {
        // The flags were set while messages were handled; they are acted on here and then cleared.
        if (interface->carrierCameUp) {
            restartClients(handle, *interface);
            interface->carrierCameUp = false;
        }
        if (interface->addressesChanged) {
            // Cleared first, so after a failed dump the interface shows no addresses until the
            // next change.
            interface->ipv4.clear();
            interface->ipv6.clear();
            if (dumpAddresses(*interface) == 0) {
                detectModes(*interface);
                readPrimary(*interface);
                // The counter rises only after a successful refresh; readers compare it to see
                // that something changed.
                ++handle.model.counter;
            }
            // Cleared even on failure, so a failed refresh is retried only after another address
            // change.
            interface->addressesChanged = false;
        }
    }
}

// Takes the monitor's locks in this order: the handle's lock for a message
// or a pass (never while it waits), the stop lock only to wait between passes.
void monitorThread(Handle& handle)
{
    for (;;) {
        monitorPass(handle);
        std::unique_lock<std::mutex> stop(handle.stopLock);
        // The predicate is true only on a stop request; a timeout after 100 ms starts the next
        // pass. A pass under way is always finished before the thread sees the request.
        if (handle.stopSignal.wait_for(stop, kMonitorPause, [&] { return handle.stopRequested; }))
            return;
    }
}

SysMngInterface* findLocked(Handle* handle, int index)
{
    return handle ? handle->model.find(index) : nullptr;
}

std::string addressText(SysMngAddress const* address, bool ipv6)
{
    if (!address)
        return ipv6 ? kSysMngNoIPv6 : kSysMngNoIPv4;
    if (ipv6)
        return sysmng_ipv6_text(address->bytes);
    // An IPv4 address uses the first 4 of its bytes.
    return sysmng_ipv4_text(*reinterpret_cast<uint8_t const(*)[4]>(address->bytes));
}

// Runs `work` on the interface under the lock; -3 without a handle, -4 for
// an unknown index.
template <typename Work>
int withInterface(Handle* handle, int index, Work&& work)
{
    if (!handle)
        return -3;
    Lock const guard(handle->lock);
    SysMngInterface* const interface = findLocked(handle, index);
    // The work's own return value is passed back unchanged.
    return interface ? work(*interface) : -4;
}

}  // namespace

bool sysmng_network_may_change()
{
    // Running on the real root always allows changes.
    if (std::strcmp(sp_root(), "/") == 0)
        return true;
    // A test's namespaces show through the root prefix's "/proc": a proc of
    // its own, whose first process is not the host's first process and
    // shares this process's network namespace. Anything else (no such
    // "/proc", or the host's own) counts as the host.
    struct stat ours {};
    struct stat first {};
    struct stat firstPids {};
    struct stat proc {};
    struct stat hostProc {};
    // Any stat failure counts as the host and refuses.
    if (::stat("/proc/self/ns/net", &ours) != 0 ||
        ::stat(sp_path("/proc/1/ns/net").c_str(), &first) != 0 ||
        ::stat(sp_path("/proc/1/ns/pid").c_str(), &firstPids) != 0 ||
        ::stat(sp_path("/proc").c_str(), &proc) != 0 || ::stat("/proc", &hostProc) != 0)
        return false;
    struct stat hostPids {};
    // Own pids when the host has no /proc/1/ns/pid or its inode differs from the prefixed one.
    bool const ownPids =
        ::stat("/proc/1/ns/pid", &hostPids) != 0 || hostPids.st_ino != firstPids.st_ino;
    // All three must hold: the same network namespace as the prefixed proc's first process, a
    // different device for the two /proc folders, and own pids.
    return ours.st_ino == first.st_ino && proc.st_dev != hostProc.st_dev && ownPids;
}

SysMngNetworkHandle* SysMngNetworkInit(SysMngCommandRunner& runner)
{
    if (!sysmng_network_may_change()) {
        std::fprintf(stderr, "sysmngd: refusing to change the host's network under %s\n",
                     sp_root());
        return nullptr;
    }
    auto handle = std::make_unique<SysMngNetworkHandle>(runner);
    handle->socket = netlink_open_socket();
    // On a socket failure the unique_ptr frees the handle.
    if (handle->socket < 0)
        return nullptr;
    return handle.release();
}

int SysMngNetworkAddIface(SysMngNetworkHandle* handle, const char* name)
{
    // Interfaces can be added only while no monitor runs.
    if (!handle || !name || handle->monitoring)
        return -1;
    Lock const guard(handle->lock);
    auto interface = std::make_unique<SysMngInterface>();
    interface->name = std::string(name).substr(0, kNameLength);
    // Only -1 (flags unreadable) refuses; a failure to set the up flag (-2) is passed over.
    int const up = setUpFlag(interface->name, true);
    if (up == -1)
        return -1;

    std::vector<SysMngLinkReport> links;
    if (netlink_dump_links(links) != 0)
        return -1;
    for (SysMngLinkReport const& link : links) {
        // Only an Ethernet link with exactly the truncated name is taken.
        if (!link.ethernet || link.name != interface->name)
            continue;
        // A fresh record: the brought-up flag too starts clear, so the first
        // flush does not take down an interface that the boot brought up.
        std::string const kept = interface->name;
        *interface = SysMngInterface{};
        interface->name = kept;
        interface->index = link.index;
        interface->takeLink(link);
        interface->carrierCameUp = false;
    }
    // With no matching link the index is never set from the kernel, and the interface is refused.
    if (interface->index < 0)
        return -1;
    if (dumpAddresses(*interface) != 0)
        return -1;
    detectModes(*interface);
    readPrimary(*interface);
    int const index = interface->index;
    handle->model.add(std::move(interface));
    // The kernel's interface index is returned, and every other call uses it as the key.
    return index;
}

int SysMngNetworkStartMonitoring(SysMngNetworkHandle* handle)
{
    if (!handle)
        return -3;
    // Starting twice is a no-op returning 0.
    if (handle->monitoring)
        return 0;
    {
        std::lock_guard<std::mutex> stop(handle->stopLock);
        // Cleared so a handle stopped before can start again.
        handle->stopRequested = false;
    }
    try {
        handle->monitor = std::thread(monitorThread, std::ref(*handle));
    } catch (std::system_error const&) {
        // When the thread cannot be created, monitoring stays 0 and -2 is returned.
        return -2;
    }
    handle->monitoring = 1;
    return 0;
}

int SysMngNetworkStopMonitoring(SysMngNetworkHandle* handle)
{
    if (!handle)
        return -3;
    if (!handle->monitoring)
        return 0;
    {
        std::lock_guard<std::mutex> stop(handle->stopLock);
        handle->stopRequested = true;
    }
    handle->stopSignal.notify_all();
    // Waits for the pass under way, including any client pauses, to finish.
    handle->monitor.join();
    handle->monitoring = 0;
    return 0;
}

void SysMngNetworkClose(SysMngNetworkHandle* handle)
{
    if (!handle)
        return;
    SysMngNetworkStopMonitoring(handle);
    // Closed only after the join, so the monitor never reads a closed descriptor.
    netlink_close_socket(handle->socket);
    delete handle;
}

int SysMngNetworkGetCounter(SysMngNetworkHandle* handle, uint32_t* counter)
{
    if (!handle || !counter)
        return -3;
    Lock const guard(handle->lock);
    *counter = handle->model.counter;
    return 0;
}

int SysMngNetworkGetCableInfo(SysMngNetworkHandle* handle, int index, uint8_t* carrier)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        *carrier = interface.carrier;
        return 0;
    });
}

int SysMngNetworkGetIPv4Mode(SysMngNetworkHandle* handle, int index, int* mode)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        *mode = interface.ipv4Mode;
        return 0;
    });
}

int SysMngNetworkGetIPv6Mode(SysMngNetworkHandle* handle, int index, int* mode)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        *mode = interface.ipv6Mode;
        return 0;
    });
}

int SysMngNetworkGetPrimary(SysMngNetworkHandle* handle, int index, int* primary)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        *primary = interface.primary ? 1 : 0;
        return 0;
    });
}

int SysMngNetworkGetMacAddr(SysMngNetworkHandle* handle, int index, std::string& text)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        text = sysmng_mac_text(interface.mac);
        return 0;
    });
}

int SysMngNetworkGetIPv4Addr(SysMngNetworkHandle* handle, int index, std::string& address,
                             std::string& mask)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        SysMngAddress const* const first = interface.firstIPv4();
        address = addressText(first, false);
        mask = first ? sysmng_ipv4_mask_text(first->prefix) : std::string(kSysMngNoIPv4);
        return 0;
    });
}

int SysMngNetworkGetIPv4Gateway(SysMngNetworkHandle* handle, int index, std::string& gateway)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        bool primary = false;
        // The gateway comes fresh from the route table, and its return code is the result.
        return readDefaultRoute(interface, gateway, primary);
    });
}

int SysMngNetworkGetIPv6Addr(SysMngNetworkHandle* handle, int index, std::string& address,
                             int* prefix)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        SysMngAddress const* const manual = interface.manualIPv6();
        address = addressText(manual, true);
        *prefix = manual ? manual->prefix : 0;
        return 0;
    });
}

int SysMngNetworkGetIPv6Link(SysMngNetworkHandle* handle, int index, std::string& address,
                             int* prefix)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        SysMngAddress const* const link = interface.linkLocalIPv6();
        address = addressText(link, true);
        *prefix = link ? link->prefix : 0;
        return 0;
    });
}

int SysMngNetworkSetIPv4Mode(SysMngNetworkHandle* handle, int index, int mode)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        return setIPv4ModeLocked(*handle, interface, mode);
    });
}

int SysMngNetworkSetIPv6Mode(SysMngNetworkHandle* handle, int index, int mode)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        return setIPv6ModeLocked(*handle, interface, mode);
    });
}

int SysMngNetworkSetIPv4Addr(SysMngNetworkHandle* handle, int index, const char* address,
                             const char* mask)
{
    if (!address || !mask)
        return -3;
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        // Addresses are set only in static mode; -4 is also the unknown-index code.
        if (interface.ipv4Mode != IPV4_STATIC)
            return -4;
        uint32_t prefix = 0;
        if (SysMngNetworkMaskToPrefix(mask, &prefix) != 0)
            return -3;
        return sysmng_net_add_address(handle->runner, interface.name, address, prefix);
    });
}

int SysMngNetworkSetIPv4Gateway(SysMngNetworkHandle* handle, int index, const char* gateway)
{
    if (!gateway)
        return -3;
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        if (interface.ipv4Mode != IPV4_STATIC)
            return -4;
        // Passes 0 for a primary interface and 20 for any other.
        return sysmng_net_add_default_route(handle->runner, interface.name, gateway,
                                            interface.primary ? 0 : 20);
    });
}

int SysMngNetworkSetIPv6Addr(SysMngNetworkHandle* handle, int index, const char* address,
                             uint32_t prefix)
{
    if (!address)
        return -3;
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        if (interface.ipv6Mode != IPV6_STATIC)
            return -4;
        return sysmng_net_add_address(handle->runner, interface.name, address, prefix);
    });
}

int SysMngNetworkSetPrimary(SysMngNetworkHandle* handle, int index, int primary)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        // Only the flag changes and no route is touched. A later readPrimary that finds a default
        // route sets it from the table again.
        interface.primary = primary != 0;
        return 0;
    });
}

int SysMngNetworkFlushSettings(SysMngNetworkHandle* handle, int index)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        sysmng_net_flush(handle->runner, interface.name);
        interface.ipv4.clear();
        interface.ipv6.clear();
        // Only an interface this record brought up is taken down first. After
        // SysMngNetworkAddIface the flag is clear, so the first flush only makes sure it is up.
        if (interface.broughtUp && setUpFlag(interface.name, false) == 0)
            interface.broughtUp = false;
        // The flag records whether this bring-up succeeded.
        interface.broughtUp = setUpFlag(interface.name, true) == 0;
        return 0;
    });
}

int SysMngNetworkSaveSettings(SysMngNetworkHandle* handle, const char* path)
{
    if (!handle || !path)
        return -3;
    Lock const guard(handle->lock);
    // Each interface's gateway is read from the route table while the lock is held.
    std::string const text = sysmng_interfaces_text(
        handle->model.interfaces(), [](SysMngInterface const& interface) {
            std::string gateway;
            bool primary = false;
            readDefaultRoute(interface, gateway, primary);
            return gateway;
        });
    return sysmng_write_network_file(path, text);
}

int SysMngNetworkSavePrimary(SysMngNetworkHandle* handle, const char* path)
{
    if (!handle || !path)
        return -3;
    Lock const guard(handle->lock);
    return sysmng_write_network_file(path, sysmng_primary_text(handle->model.interfaces()));
}

int SysMngNetworkNetfilterReset(SysMngNetworkHandle* handle)
{
    if (!handle)
        return -3;
    // Taken only to serialize the command with the other network calls.
    Lock const guard(handle->lock);
    return sysmng_net_access_reset(handle->runner);
}

int SysMngNetworkNetfilterLockPorts(SysMngNetworkHandle* handle, int index,
                                    uint16_t const* ports)
{
    return withInterface(handle, index, [&](SysMngInterface& interface) {
        return sysmng_net_access_lock(handle->runner, interface.name, ports);
    });
}
