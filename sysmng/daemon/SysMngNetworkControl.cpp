/*
 * Connects the daemon's per-interface requests, numbered 0 and 1 for eth0 and eth1, to the network
 * library handle kept in the control record. Init creates the handle, adds both interfaces, sets
 * the access locks from the stored settings and starts monitoring; check_updates then compares the
 * library's change counter with the last one seen. fill_network_params turns the live state into a
 * record, and apply_network_params turns a record back into mode and address calls.
 * apply_network_change runs these for every changed record and restores the previous state when a
 * step fails. Results are 0 on success and 1 on failure unless noted.
 */
#include "SysMngNetworkControl.h"

#include "SysMngNetwork.h"
#include "SysMngNetworkFiles.h"
#include "SysMngNetworkModel.h"
#include "SysMngNetworkText.h"
#include "SysMngProgramRunner.h"
#include "SysMngRecordChecks.h"

#include "sysport/SysPort.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kInterfaceNames[2] = {"eth0", "eth1"};
constexpr const char* kDiscoveryScript = "/etc/init.d/S50avahi-daemon";
constexpr auto kStaticPause = std::chrono::seconds(1);
constexpr int32_t kNetworkBoot = 3;

// Commands go through the runner placed in the control record when there is one, else through the
// shared runner.
SysMngCommandRunner& runnerOf(DaemonControl const& control)
{
    return control.commands ? *control.commands : sysmng_command_runner();
}

// The kernel index of interface `number`, or -1.
int indexOf(DaemonControl const& control, uint32_t number)
{
    // Numbers 0 and 1 map to the indexes saved at init; any other number gives -1, which the
    // callers treat as not found.
    return number < 2 ? control.network.index[number] : -1;
}

// Any nonzero library result becomes 1.
int result(int libraryResult) { return libraryResult == 0 ? 0 : 1; }

// Runs a library operation on interface `number`: 1 for a bad number, an
// unknown index or a failure.
template <typename Operation>
int onInterface(DaemonControl const& control, uint32_t number, Operation&& operation)
{
    int const index = indexOf(control, number);
    if (index < 0 || !control.network.handle)
        return 1;
    return result(operation(control.network.handle, index));
}

// In the boot mode kNetworkBoot, eth0 is left as it is: resets and applied records skip it and
// report success.
bool networkBootKeeps(DaemonControl const& control, uint32_t number)
{
    return number == 0 && control.bootMode == kNetworkBoot;
}

void pause(std::chrono::seconds length) { std::this_thread::sleep_for(length); }

// Any number other than 0 reads eth1's setting.
uint32_t storedAccess(DaemonControl const& control, uint32_t number)
{
    return number == 0 ? control.systemSettings.managementAccessEth0
                       : control.systemSettings.managementAccessEth1;
}

}  // namespace

int network_control_init(DaemonControl& control)
{
    SysMngNetworkHandle* const handle = SysMngNetworkInit(runnerOf(control));
    if (!handle)
        return 1;
    control.network.handle = handle;
    // Both interfaces are added before monitoring starts, because the library refuses additions
    // while it monitors. A failed add closes the handle and clears both indexes.
    for (uint32_t number = 0; number < 2; ++number) {
        int const index = SysMngNetworkAddIface(handle, kInterfaceNames[number]);
        if (index < 0) {
            network_control_close(control);
            return 1;
        }
        control.network.index[number] = index;
        // The record last reported for this interface starts as its state at this moment.
        fill_network_params(control, control.network.lastReported[number], number);
    }
    // The chain is reset before the per-interface locks, so locks from an earlier run do not stay.
    // A failure here or in the locks does not stop init.
    network_control_reset_access(control);
    for (uint32_t number = 0; number < 2; ++number)
        network_control_set_access(control, number, storedAccess(control, number));
    // A saver set by the caller is kept; the default one captures control by reference, so control
    // must outlive it.
    if (!control.saveNetworkFiles)
        control.saveNetworkFiles = [&control] { return network_control_save_settings(control); };
    // The counter is read before monitoring starts, so check_updates reports only what the monitor
    // counted after this read.
    SysMngNetworkGetCounter(handle, &control.network.counter);
    if (SysMngNetworkStartMonitoring(handle) != 0) {
        network_control_close(control);
        return 1;
    }
    return 0;
}

void network_control_close(DaemonControl& control)
{
    // After the close the indexes go back to -1, so later per-interface calls give 1 instead of
    // using a stale index.
    SysMngNetworkClose(control.network.handle);
    control.network.handle = nullptr;
    control.network.index[0] = control.network.index[1] = -1;
}

// A missing handle makes the counter read fail and gives 1. When the counter moved since the last
// call, the new value is stored, one address-change push is marked and both change counts rise by
// one, however far the counter moved: going from 5 to 9 still counts as one change.
int network_control_check_updates(DaemonControl& control)
{
    uint32_t counter = 0;
    if (SysMngNetworkGetCounter(control.network.handle, &counter) != 0)
        return 1;
    if (counter != control.network.counter) {
        control.network.counter = counter;
        control.marks.addressChangePush = 1;
        ++control.changes.networkParameters;
        ++control.changes.portsInfo;
    }
    return 0;
}

// The gateway is read only when the address read succeeded; the first failure decides the result.
int network_control_get_settings_ip4(DaemonControl const& control, uint32_t number,
                                     std::string& address, std::string& mask,
                                     std::string& gateway)
{
    return onInterface(control, number, [&](SysMngNetworkHandle* handle, int index) {
        int const got = SysMngNetworkGetIPv4Addr(handle, index, address, mask);
        return got != 0 ? got : SysMngNetworkGetIPv4Gateway(handle, index, gateway);
    });
}

int network_control_get_settings_ip6(DaemonControl const& control, uint32_t number,
                                     std::string& address, int* prefix)
{
    return onInterface(control, number, [&](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkGetIPv6Addr(handle, index, address, prefix);
    });
}

int network_control_get_linklocal_ip6(DaemonControl const& control, uint32_t number,
                                      std::string& address, int* prefix)
{
    return onInterface(control, number, [&](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkGetIPv6Link(handle, index, address, prefix);
    });
}

// The mode is set to static before the address and gateway, and a null or empty gateway leaves the
// gateway call out. Only a fully successful change pauses for kStaticPause before returning; a
// failed one returns at once.
int network_control_set_static_ip4(DaemonControl& control, uint32_t number,
                                   const char* address, const char* mask, const char* gateway)
{
    int const done = onInterface(control, number, [&](SysMngNetworkHandle* handle, int index) {
        int step = SysMngNetworkSetIPv4Mode(handle, index, IPV4_STATIC);
        if (step == 0)
            step = SysMngNetworkSetIPv4Addr(handle, index, address, mask);
        if (step == 0 && gateway && *gateway)
            step = SysMngNetworkSetIPv4Gateway(handle, index, gateway);
        return step;
    });
    if (done == 0)
        pause(kStaticPause);
    return done;
}

int network_control_set_dhcp_ip4(DaemonControl& control, uint32_t number)
{
    return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkSetIPv4Mode(handle, index, IPV4_DHCP);
    });
}

int network_control_set_linklocal_ip4(DaemonControl& control, uint32_t number)
{
    return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkSetIPv4Mode(handle, index, IPV4_LINKLOCAL);
    });
}

int network_control_set_static_ip6(DaemonControl& control, uint32_t number,
                                   const char* address, uint32_t prefix)
{
    int const done = onInterface(control, number, [&](SysMngNetworkHandle* handle, int index) {
        int const step = SysMngNetworkSetIPv6Mode(handle, index, IPV6_STATIC);
        return step != 0 ? step : SysMngNetworkSetIPv6Addr(handle, index, address, prefix);
    });
    if (done == 0)
        pause(kStaticPause);
    return done;
}

// The link-local request selects the library's IPv6 auto mode.
int network_control_set_linklocal_ip6(DaemonControl& control, uint32_t number)
{
    return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkSetIPv6Mode(handle, index, IPV6_AUTO);
    });
}

int network_control_set_dhcp_ip6(DaemonControl& control, uint32_t number)
{
    return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkSetIPv6Mode(handle, index, IPV6_DHCP);
    });
}

int network_control_reset_settings(DaemonControl& control, uint32_t number)
{
    if (networkBootKeeps(control, number))
        return 0;
    return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkFlushSettings(handle, index);
    });
}

// Every interface gets the primary mark, set only on `number`, so a number of 2 or more clears
// both marks, as primaryOf's 2 does. The file is written only after both marks were set, and the
// first failure gives 1.
int network_control_save_primary(DaemonControl& control, uint32_t number)
{
    if (!control.network.handle)
        return 1;
    for (uint32_t each = 0; each < 2; ++each) {
        int const index = indexOf(control, each);
        if (index < 0 ||
            SysMngNetworkSetPrimary(control.network.handle, index, each == number) != 0)
            return 1;
    }
    return result(SysMngNetworkSavePrimary(control.network.handle,
                                           sp_path(kSysMngPrimaryFile).c_str()));
}

// Writes the interfaces file at the path that sp_path gives for it; a missing handle gives 1.
int network_control_save_settings(DaemonControl& control)
{
    return result(SysMngNetworkSaveSettings(control.network.handle,
                                            sp_path(kSysMngInterfacesFile).c_str()));
}

int network_control_reset_access(DaemonControl& control)
{
    return result(SysMngNetworkNetfilterReset(control.network.handle));
}

// A nonzero access leaves the interface open: no rule is added and only the number is checked.
// Zero locks the management ports, which relies on a reset before it to drop older rules.
int network_control_set_access(DaemonControl& control, uint32_t number, uint32_t access)
{
    if (access != 0)
        return indexOf(control, number) < 0 ? 1 : 0;
    return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkNetfilterLockPorts(handle, index, kSysMngManagementPorts);
    });
}

// Gives 0 when the cable has carrier, 1 when it has none, and 2 when the interface or the handle
// cannot be read.
int network_control_get_cable_state(DaemonControl const& control, uint32_t number)
{
    uint8_t carrier = 0;
    int const found = onInterface(control, number, [&](SysMngNetworkHandle* handle, int index) {
        return SysMngNetworkGetCableInfo(handle, index, &carrier);
    });
    if (found != 0)
        return 2;
    return carrier != 0 ? 0 : 1;
}

// Discovery counts as on whenever its file exists; an error while checking counts as off.
int network_control_get_discovery(int* on)
{
    std::error_code ignored;
    *on = std::filesystem::exists(sp_path(kSysMngDiscoveryFile), ignored) ? 1 : 0;
    return 0;
}

// The file is the setting that the clients read back and the next boot
// follows: it changes only along with the daemon, so a failed switch
// leaves the setting as it was.
int network_control_set_discovery(DaemonControl& control, int on)
{
    std::string const file = sp_path(kSysMngDiscoveryFile);
    std::error_code failed;
    // Switching off stops the daemon first, and the file is removed only when the stop succeeded,
    // so a failed stop keeps discovery marked on.
    if (!on) {
        if (sysmng_run({kDiscoveryScript, "stop"}, runnerOf(control)) != 0)
            return 1;
        std::filesystem::remove(file, failed);
        return failed ? 1 : 0;
    }
    // Switching on writes the empty file before starting the daemon. When the start fails, a file
    // that was not there before is removed again, and one that was there stays.
    bool const wasOn = std::filesystem::exists(file, failed);
    if (sysmng_write_network_file(file, std::string()) != 0)
        return 1;
    if (sysmng_run({kDiscoveryScript, "start"}, runnerOf(control)) == 0)
        return 0;
    if (!wasOn)
        std::filesystem::remove(file, failed);
    return 1;
}

// The record is rebuilt from zero each time, so a field the reads leave alone keeps its zero
// value. Without a handle or index, the MAC text is empty and the addresses get the placeholder
// texts.
void fill_network_params(DaemonControl const& control, network_params_t& record,
                         uint32_t number)
{
    record = network_params_t{};
    record.id = number;
    record.type = 0;
    record.isManagementAccess = storedAccess(control, number) ? 1 : 0;

    SysMngNetworkHandle* const handle = control.network.handle;
    int const index = indexOf(control, number);
    std::string mac;
    int primary = 0;
    int mode4 = 0;
    int mode6 = 0;
    if (handle && index >= 0) {
        SysMngNetworkGetMacAddr(handle, index, mac);
        SysMngNetworkGetPrimary(handle, index, &primary);
        SysMngNetworkGetIPv4Mode(handle, index, &mode4);
        SysMngNetworkGetIPv6Mode(handle, index, &mode6);
    }
    sysmng_set_text(record.hardwareAddress, mac.c_str());
    record.isPrimaryDefaultGateway = primary ? 1 : 0;
    // Library modes map to record types: IPv4 DHCP is 1, link-local is 2 and anything else is 0;
    // IPv6 auto is 1, DHCP is 2 and anything else is 0. apply_network_params maps them back.
    record.ip4Type = mode4 == IPV4_DHCP ? 1 : mode4 == IPV4_LINKLOCAL ? 2 : 0;
    record.ip6Type = mode6 == IPV6_AUTO ? 1 : mode6 == IPV6_DHCP ? 2 : 0;

    std::string address;
    std::string mask;
    std::string gateway;
    // A failed read fills all three IPv4 fields with kSysMngNoIPv4, which apply_network_params
    // later takes as no address or no gateway.
    if (network_control_get_settings_ip4(control, number, address, mask, gateway) != 0)
        address = mask = gateway = kSysMngNoIPv4;
    sysmng_set_text(record.ipAddress, address.c_str());
    sysmng_set_text(record.networkMask, mask.c_str());
    sysmng_set_text(record.defaultGateway, gateway.c_str());

    int prefix = 0;
    if (network_control_get_settings_ip6(control, number, address, &prefix) != 0) {
        address = kSysMngNoIPv6;
        prefix = 0;
    }
    sysmng_set_text(record.ip6ManualAddress, address.c_str());
    record.ip6ManualPrefix = prefix;
    if (network_control_get_linklocal_ip6(control, number, address, &prefix) != 0) {
        address = kSysMngNoIPv6;
        prefix = 0;
    }
    sysmng_set_text(record.ip6AutoAddress, address.c_str());
    record.ip6AutoPrefix = prefix;
}

// Returns before any change when the network boot keeps eth0. The IPv4 part runs first and a
// failure there skips IPv6; after that, the IPv6 result is the function's result.
int apply_network_params(DaemonControl& control, network_params_t const& record)
{
    uint32_t const number = record.id;
    if (networkBootKeeps(control, number))
        return 0;
    int failed = 0;
    switch (record.ip4Type) {
    case 1:
        failed = network_control_set_dhcp_ip4(control, number);
        break;
    case 2:
        failed = network_control_set_linklocal_ip4(control, number);
        break;
    default: {
        // A static interface without an address, as a running one may be,
        // gets its mode alone.
        if (std::string(record.ipAddress) == kSysMngNoIPv4) {
            failed = onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
                return SysMngNetworkSetIPv4Mode(handle, index, IPV4_STATIC);
            });
            break;
        }
        // A gateway equal to kSysMngNoIPv4 becomes null, so the static change sets only the
        // address and mask.
        bool const noGateway = std::string(record.defaultGateway) == kSysMngNoIPv4;
        failed = network_control_set_static_ip4(control, number, record.ipAddress,
                                                record.networkMask,
                                                noGateway ? nullptr : record.defaultGateway);
        break;
    }
    }
    if (failed)
        return 1;
    switch (record.ip6Type) {
    case 1:
        return network_control_set_linklocal_ip6(control, number);
    case 2:
        return network_control_set_dhcp_ip6(control, number);
    default:
        // As with IPv4, a static record whose manual address is kSysMngNoIPv6 sets only the mode.
        if (std::string(record.ip6ManualAddress) == kSysMngNoIPv6)
            return onInterface(control, number, [](SysMngNetworkHandle* handle, int index) {
                return SysMngNetworkSetIPv6Mode(handle, index, IPV6_STATIC);
            });
        return network_control_set_static_ip6(control, number, record.ip6ManualAddress,
                                              uint32_t(record.ip6ManualPrefix));
    }
}

namespace {

// The interface marked primary in these records, or 2 for none.
uint32_t primaryOf(network_params_t const* records, std::size_t count)
{
    // With exactly one marked record the result is its id; a second marked record turns it back to
    // 2, so two marks give none.
    uint32_t primary = 2;
    for (std::size_t i = 0; i < count; ++i)
        if (records[i].isPrimaryDefaultGateway)
            primary = primary == 2 ? records[i].id : 2;
    return primary;
}

// Flushes every interface named and applies its record, after marking the
// primary interface; then the access locks. Stops at the first failure.
int applyInterfaces(DaemonControl& control, std::vector<network_params_t const*> const& changed,
                    uint32_t primary, uint32_t const (&access)[2])
{
    // Every changed interface is flushed before any record is applied, and the primary mark is
    // written in between, so new addresses and gateways go onto cleared interfaces.
    for (network_params_t const* record : changed)
        if (network_control_reset_settings(control, record->id) != 0)
            return 1;
    if (network_control_save_primary(control, primary) != 0)
        return 1;
    for (network_params_t const* record : changed)
        if (apply_network_params(control, *record) != 0)
            return 1;
    // The access locks are applied after the interfaces, even when no record changed.
    return apply_network_access(control, access[0], access[1]);
}

void logNotRestored(const char* what)
{
    std::fprintf(stderr, "sysmngd: a network change failed and %s could not be restored\n",
                 what);
}

// The same steps with the settings a failed change started from. Each step
// is tried even when one before it failed, so that an interface the change
// did not break keeps its settings when the other cannot get its own back;
// what stays lost is logged, as the interface may be left without an
// address. 0 when everything was restored.
int restoreInterfaces(DaemonControl& control, std::vector<network_params_t const*> const& previous,
                      uint32_t primary, uint32_t const (&access)[2])
{
    // lost is indexed by record id, which apply_network_change keeps below 2.
    bool lost[2] = {false, false};
    for (network_params_t const* record : previous)
        if (network_control_reset_settings(control, record->id) != 0)
            lost[record->id] = true;
    bool const primaryLost = network_control_save_primary(control, primary) != 0;
    for (network_params_t const* record : previous)
        if (apply_network_params(control, *record) != 0)
            lost[record->id] = true;
    bool const accessLost = apply_network_access(control, access[0], access[1]) != 0;

    for (uint32_t number = 0; number < 2; ++number)
        if (lost[number])
            logNotRestored((std::string("the settings of ") + kInterfaceNames[number]).c_str());
    if (primaryLost)
        logNotRestored("the primary interface mark");
    if (accessLost)
        logNotRestored("the management access locks");
    return lost[0] || lost[1] || primaryLost || accessLost ? 1 : 0;
}

}  // namespace

// The running state of both interfaces and the stored access are read before any step, so a
// restore goes back to them. Only records with an id below 2 whose comparison with the running
// record is nonzero are applied. previous holds the running record at the same position, and both
// vectors point into records and running, which outlive the calls.
int apply_network_change(DaemonControl& control, std::vector<network_params_t> const& records,
                         uint32_t const (&access)[2])
{
    network_params_t running[2]{};
    for (uint32_t number = 0; number < 2; ++number)
        fill_network_params(control, running[number], number);
    uint32_t const runningAccess[2] = {storedAccess(control, 0), storedAccess(control, 1)};

    std::vector<network_params_t const*> changed;
    std::vector<network_params_t const*> previous;
    for (network_params_t const& record : records)
        if (record.id < 2 && compare_network_params(running[record.id], record, 0) != 0) {
            changed.push_back(&record);
            previous.push_back(&running[record.id]);
        }
    // The primary comes from all the records given, changed or not.
    if (applyInterfaces(control, changed, primaryOf(records.data(), records.size()), access) == 0)
        return kSysMngNetworkChangeApplied;
    // Half a change could leave an interface without any address: the
    // interfaces it touched go back to what they had.
    if (restoreInterfaces(control, previous, primaryOf(running, 2), runningAccess) != 0)
        return kSysMngNetworkChangeNotRestored;
    return kSysMngNetworkChangeRestored;
}

// The stored access values change only when the reset and both interface steps succeeded; on a
// failure they stay as they were.
int apply_network_access(DaemonControl& control, uint32_t eth0, uint32_t eth1)
{
    if (network_control_reset_access(control) != 0 ||
        network_control_set_access(control, 0, eth0) != 0 ||
        network_control_set_access(control, 1, eth1) != 0)
        return 1;
    control.systemSettings.managementAccessEth0 = eth0;
    control.systemSettings.managementAccessEth1 = eth1;
    return 0;
}
