// The network, SAP, security, date/time, port, LED and service commands.

#include "CmdGroups.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngSystemRecords.h"

namespace {

// Value 2 is named "link-local" here, for reports, and "zeroconf" in val_ip4_mode, for arguments.
// Both tables share the numbers.
const _enum_value_t val_ip4_type[] = {{"static", 0}, {"dhcp", 1}, {"link-local", 2}, {nullptr, 0}};
const _enum_value_t val_ip6_type[] = {
    {"static", 0}, {"stateless", 1}, {"stateful", 2}, {nullptr, 0}};
const _enum_value_t val_ip4_mode[] = {{"static", 0}, {"dhcp", 1}, {"zeroconf", 2}, {nullptr, 0}};
// "custom" is 1 and "default" 0; c_cmd_sap_set::adjust tests for 1.
const _enum_value_t val_sap_mode[] = {{"custom", 1}, {"default", 0}, {nullptr, 0}};
const _enum_value_t val_sap_iface[] = {{"any", 0}, {"eth0", 1}, {"eth1", 2}, {nullptr, 0}};
const _enum_value_t val_port_state[] = {
    {"Connected", 0}, {"Disconnected", 1}, {"Error", 2}, {nullptr, 0}};
// The LED states are numbered with "On" as 0 and "Off" as 1.
const _enum_value_t val_led_state[] = {{"On", 0}, {"Off", 1}, {"Not connected", 2}, {nullptr, 0}};

// The record is taken by value, so SysMngEndTexts works on a copy.
void addNetwork(c_report& report, network_params_t n)
{
    SysMngEndTexts(n);
    report.line("");
    report.addf("Interface", "eth%u", n.id);
    report.add("MAC addr", n.hardwareAddress);
    report.add("IPv4 type", name_or(int32_t(n.ip4Type), val_ip4_type, "unknown"));
    report.add("IPv4 addr", n.ipAddress);
    report.add("IPv4 mask", n.networkMask);
    report.addf("IPv4 gateway", "%s%s", n.defaultGateway,
                n.isPrimaryDefaultGateway ? " (primary)" : "");
    report.add("IPv6 type", name_or(int32_t(n.ip6Type), val_ip6_type, "unknown"));
    report.addf("IPv6 auto", "%s/%d", n.ip6AutoAddress, n.ip6AutoPrefix);
    report.addf("IPv6 manual", "%s/%d", n.ip6ManualAddress, n.ip6ManualPrefix);
    report.add("Web access", yes_no(n.isManagementAccess));
}

void print_network_report(const uint8_t* data, uint32_t length)
{
    c_report report;
    // Only whole records are read. A trailing partial record is ignored, and a null answer prints
    // a report with no lines.
    for (uint32_t at = 0; data && at + sizeof(network_params_t) <= length;
         at += sizeof(network_params_t)) {
        network_params_t n;
        std::memcpy(&n, data + at, sizeof n);
        addNetwork(report, n);
    }
    report.print();
}

using c_cmd_net_get = c_cmd_list<print_network_report>;

class c_cmd_net_set : public c_cmd_general
{
public:
    c_cmd_net_set(const char* name, int32_t id, const _arg_desc_t* args, int32_t prev_id)
        : c_cmd_general(name, id, args, prev_id)
    {
    }
    // `data` holds the network list fetched with CMD_NETWORK_GET. Only the record of the named
    // interface is changed and sent.
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        // The value comes from val_fw_iface: eth0 is 0 and eth1 is 1.
        int32_t const iface = find_enum(count, arguments, m_args, "iface");
        uint32_t const size = sizeof(network_params_t);
        uint32_t at = 0;
        network_params_t n;
        // At most the first two records are searched for a matching id. For eth1 the loop skips
        // the record at offset 0 and stops at offset `size`. If the answer held only one record,
        // that offset fails the length test and the error below follows.
        for (; iface >= 0 && at + size <= length && at < 2 * size; at += size) {
            std::memcpy(&n, data + at, size);
            if (int32_t(n.id) == iface)
                break;
        }
        // Each loop exit other than the break means no match: no valid interface, the list ran
        // out, or two records were searched.
        if (iface < 0 || at + size > length || at >= 2 * size) {
            fprintf(cli_out(), "\nError: Wrong interface name\n");
            return 1;
        }
        // The table writes the named fields into that record in place. The "iface" entry has
        // offset -1, so it stays with this parser.
        if (parse_table(count, arguments, m_args, data + at, size) != 0)
            return 1;
        std::memcpy(&n, data + at, size);
        // A non-static IPv4 mode sends zeroed addresses and clears the primary-gateway flag. Any
        // "ip", "mask" or "gw" given with dhcp or zeroconf is overwritten here.
        if (n.ip4Type != IP4_STATIC) {
            copy_text(n.ipAddress, "0.0.0.0");
            copy_text(n.networkMask, "0.0.0.0");
            copy_text(n.defaultGateway, "0.0.0.0");
            n.isPrimaryDefaultGateway = 0;
        }
        // The same holds for IPv6: a manual address and prefix only go out in static mode.
        if (n.ip6Type != IP6_STATIC) {
            copy_text(n.ip6ManualAddress, "0000:0000:0000:0000:0000:0000:0000:0000");
            n.ip6ManualPrefix = 0;
        }
        // The chosen record moves to the start of the buffer and the length shrinks to one record,
        // so exactly one record is sent, whichever interface was named.
        std::memcpy(data, &n, size);
        length = size;
        return 0;
    }
    void print_params(const uint8_t* data, uint32_t length) override
    {
        print_network_report(data, length);
    }
};

// "iface" is required and picks the record. Every other entry is optional, and an omitted one
// keeps the fetched value.
const _arg_desc_t command_args_set_ip4[] = {
    OWN_ENM("iface", "network interface (eth0/eth1)", true, val_fw_iface),
    ARG_ENM("mode", "address assignment mode (static/dhcp/zeroconf)", false, network_params_t,
            ip4Type, val_ip4_mode),
    ARG_TXT("ip", "static IP address", false, network_params_t, ipAddress, check_ip4),
    ARG_TXT("mask", "subnet mask", false, network_params_t, networkMask, check_ip4),
    ARG_TXT("gw", "gateway address", false, network_params_t, defaultGateway, check_ip4),
    ARG_ENM("access", "enable web access", false, network_params_t, isManagementAccess, val_bool),
    ARG_END};
const _arg_desc_t command_args_set_ip6[] = {
    OWN_ENM("iface", "network interface (eth0/eth1)", true, val_fw_iface),
    ARG_ENM("mode", "address assignment mode (static/stateless/stateful)", false, network_params_t,
            ip6Type, val_ip6_type),
    ARG_TXT("ip", "static IP address", false, network_params_t, ip6ManualAddress, check_ip6),
    ARG_NUM("prefix", "subnet prefix", false, network_params_t, ip6ManualPrefix, 128),
    ARG_ENM("access", "enable web access", false, network_params_t, isManagementAccess, val_bool),
    ARG_END};

// "mode" has no record field; adjust reads it, because it decides which of the other fields
// survive.
const _arg_desc_t args_sap[] = {
    OWN_ENM("mode", "SAP server selecting mode (default/custom)", true, val_sap_mode),
    ARG_ENM("iface", "network interface (any/eth0/eth1)", false, sap_params_t, interface,
            val_sap_iface),
    ARG_TXT("ip", "custom address", false, sap_params_t, ipAddress, check_ip4),
    ARG_NUM("port", "custom port", false, sap_params_t, port, 65535), ARG_END};

void reportSap(sap_params_t const& received)
{
    sap_params_t s = received;
    SysMngEndTexts(s);
    c_report report;
    report.add("SAP listener interface", name_or(int32_t(s.interface), val_sap_iface, "unknown"));
    if (s.useDefaultAddressPort) {
        report.add("SAP listener address", "default");
        report.add("SAP listener port", "default");
    } else {
        report.add("SAP listener address", s.ipAddress);
        report.addf("SAP listener port", "%u", s.port);
    }
    report.print();
}

class c_cmd_sap_set : public c_cmd_set_record<sap_params_t, reportSap>
{
public:
    using c_cmd_set_record::c_cmd_set_record;

protected:
    int adjust(int count, char** arguments, sap_params_t& s) override
    {
        // Custom mode keeps the fetched or given address and port. Any other result selects the
        // defaults and zeroes port and address, which drops any "ip" or "port" given with it.
        if (find_enum(count, arguments, m_args, "mode") == 1) {
            s.useDefaultAddressPort = 0;
        } else {
            s.useDefaultAddressPort = 1;
            s.port = 0;
            copy_text(s.ipAddress, "0.0.0.0");
        }
        return 0;
    }
};

class c_cmd_sap_list : public c_cmd_plain
{
public:
    using c_cmd_plain::c_cmd_plain;
    // Unlike print_list, this prints a count line for a single entry too, with "stream" in the
    // singular.
    void print_result(const uint8_t* data, uint32_t length) override
    {
        uint32_t const count = data ? length / uint32_t(sizeof(sap_item_t)) : 0;
        c_report report;
        if (count == 0)
            report.line("    No stream info");
        else
            report.line(
                format_text("    %u %s in list:", count, count == 1 ? "stream" : "streams"));
        for (uint32_t i = 0; i < count; ++i) {
            sap_item_t item;
            std::memcpy(&item, data + i * sizeof item, sizeof item);
            SysMngEndText(item.ipAddress);
            report.line(format_text("    Stream %02u : eth%d, ", i + 1, int(item.channelInput)) +
                        print_url(item.protocol, item.ipAddress, item.port, nullptr));
        }
        report.print();
    }
};

void reportHostname(security_params_t const& received)
{
    c_report report;
    // The copy is as large as the field, cut to it and zero-filled behind the text, before it is
    // printed.
    char hostname[sizeof received.hostname];
    copy_text(hostname, received.hostname);
    report.add("Hostname", hostname);
    report.print();
}

// Only the two passwords change: the rest of the security record is the one
// fetched, so that the consent banner the service keeps is sent back as it
// is (a zeroed record would switch it off and clear its text).
class c_cmd_password : public c_cmd_general
{
public:
    using c_cmd_general::c_cmd_general;
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        // `data` holds the fetched security record; the parse fails when record_fits rejects its
        // length.
        if (!record_fits(length, sizeof(security_params_t)))
            return 1;
        auto* record = reinterpret_cast<security_params_t*>(data);
        // Both password fields are wiped before the table writes them. Nothing of the fetched
        // values is then sent back or left behind a shorter new password.
        explicit_bzero(record->currentPassword, sizeof record->currentPassword);
        explicit_bzero(record->newPassword, sizeof record->newPassword);
        if (parse_table(count, arguments, m_args, data, sizeof(security_params_t)) != 0)
            return 1;
        length = sizeof(security_params_t);
        return 0;
    }
};

// Both entries are secret: a "-" makes sysmngctl_main read the value from standard input, one line
// for each "-", in argument order.
const _arg_desc_t command_args_password[] = {
    {"current", "Current password (- reads it from standard input)", true,
     int(offsetof(security_params_t, currentPassword)), ARG_TEXT, 255, nullptr, nullptr, true},
    {"passwd", "New password (- reads it from standard input)", true,
     int(offsetof(security_params_t, newPassword)), ARG_TEXT, 255, nullptr, nullptr, true},
    ARG_END};

class c_cmd_cert_set : public c_cmd_general
{
public:
    using c_cmd_general::c_cmd_general;
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        // set_cert_def has no table and sends only its code; only set_cert_new builds a file
        // request.
        if (!m_args)
            return c_cmd_general::parse_params(count, arguments, data, length);
        if (!record_fits(length, sizeof(file_request_t)) ||
            parse_table(count, arguments, m_args, data, sizeof(file_request_t)) != 0)
            return 1;
        length = sizeof(file_request_t);
        // stage_upload may point the path at a copy in the upload folder, and records that copy in
        // m_staged for send to remove.
        return stage_upload(reinterpret_cast<file_request_t*>(data)->path, m_staged);
    }
    int send(int count, char** arguments) override
    {
        // The staged copy is removed when the exchange fails. The name is cleared in either case,
        // so a later send on this static instance never removes a file it did not stage.
        int const failed = c_cmd_general::send(count, arguments);
        if (failed)
            drop_staged_upload(m_staged);
        m_staged.clear();
        return failed;
    }

private:
    std::string m_staged;
};

const _arg_desc_t command_args_cert_set[] = {
    ARG_TXT("filename", "Path to certificate file", true, file_request_t, path, nullptr), ARG_END};

// Every field is optional, and an omitted one keeps the fetched value. "sync" is capped at 131072
// and both hours at 23.
const _arg_desc_t args_time[] = {
    ARG_TXT("date", "System date (DD.MM.YYYY)", false, datetime_params_t, date, check_date),
    ARG_TXT("time", "System time (HH:MM:SS)", false, datetime_params_t, time, check_time),
    ARG_ENM("ntp", "Use NTP (yes/no)", false, datetime_params_t, useNtp, val_bool),
    ARG_TXT("ip", "NTP server IP address", false, datetime_params_t, ntpServerAddress, check_ip4),
    ARG_NUM("sync", "NTP sync period", false, datetime_params_t, ntpSyncPeriod, 131072),
    ARG_TXT("timezone", "System timezone(GMT-12...GMT+13)", false, datetime_params_t, timeZone,
            check_time_zone),
    ARG_ENM("daylight", "Use daylight saving (yes/no)", false, datetime_params_t,
            isDaylightSavingEnabled, val_bool),
    ARG_TXT("dstart", "Daylight start date", false, datetime_params_t, daylightSavingStartDate,
            check_date),
    ARG_NUM("hstart", "Daylight start hour (0...23)", false, datetime_params_t,
            daylightSavingStartHour, 23),
    ARG_TXT("dstop", "Daylight stop date", false, datetime_params_t, daylightSavingStopDate,
            check_date),
    ARG_NUM("hstop", "Daylight stop hour (0...23)", false, datetime_params_t,
            daylightSavingStopHour, 23),
    ARG_END};

void reportTime(datetime_params_t const& received)
{
    datetime_params_t t = received;
    SysMngEndTexts(t);
    c_report report;
    report.add("Date", t.date);
    report.add("Time", t.time);
    report.add("Use NTP", yes_no(t.useNtp));
    report.add("NTP server IP", t.ntpServerAddress);
    report.addf("NTP sync period", "%d", t.ntpSyncPeriod);
    report.add("Time zone", t.timeZone);
    report.add("Daylight saving", yes_no(t.isDaylightSavingEnabled));
    // The daylight lines appear only when daylight saving is enabled; an hour of 3 prints as
    // "3:00" after the date.
    if (t.isDaylightSavingEnabled) {
        report.addf("Daylight start", "%s %d:00", t.daylightSavingStartDate,
                    t.daylightSavingStartHour);
        report.addf("Daylight stop", "%s %d:00", t.daylightSavingStopDate,
                    t.daylightSavingStopHour);
    }
    report.print();
}

class c_cmd_time_set : public c_cmd_set_record<datetime_params_t, reportTime>
{
public:
    using c_cmd_set_record::c_cmd_set_record;
    int parse_params(int count, char** arguments, uint8_t* data, uint32_t& length) override
    {
        // An empty date or time leaves the clock alone: only what is named
        // sets it.
        if (record_fits(length, sizeof(datetime_params_t))) {
            // This runs before parse_table, so a given "date" or "time" fills its field
            // afterwards. It touches only a fetched record that record_fits accepts; a rejected
            // length fails again in the base parse.
            std::memset(data + offsetof(datetime_params_t, date), 0, 255);
            std::memset(data + offsetof(datetime_params_t, time), 0, 255);
        }
        return c_cmd_set_record::parse_params(count, arguments, data, length);
    }

protected:
    int adjust(int, char**, datetime_params_t& t) override
    {
        // With daylight saving off, its dates and hours are sent empty and zero, whatever the
        // fetched record or the arguments held.
        if (!t.isDaylightSavingEnabled) {
            copy_text(t.daylightSavingStartDate, "");
            copy_text(t.daylightSavingStopDate, "");
            t.daylightSavingStartHour = 0;
            t.daylightSavingStopHour = 0;
        }
        return 0;
    }
};

void reportPorts(ports_params_t const& p)
{
    c_report report;
    // One label for each port field; each value is named through val_port_state.
    struct {
        const char* label;
        int32_t value;
    } const rows[] = {{"Ethernet 1 (manage)", p.ethernet1},
                      {"Ethernet 2 (stream)", p.ethernet2},
                      {"DVB-ASI input", p.dvbAsiIn},
                      {"DVB-ASI output", p.dvbAsiOut},
                      {"Serial/Audio/GenLock", p.serialAudioGenLock},
                      {"CVBS", p.cvbs},
                      {"HDMI", p.hdmi},
                      {"SDI 1 (3G/HD/SD-SDI)", p.sdi1},
                      {"SDI 2 (SD-SDI)", p.sdi2},
                      {"Power", p.power}};
    for (auto const& row : rows)
        report.add(row.label, name_or(row.value, val_port_state, "unknown"));
    report.print();
}

void reportLeds(leds_params_t const& l)
{
    c_report report;
    report.add("NTP service", name_or(l.ntp, val_led_state, "unknown"));
    report.add("Genlock", name_or(l.genlock, val_led_state, "unknown"));
    report.add("Talkback", name_or(l.talkback, val_led_state, "unknown"));
    report.print();
}

void reportServices(services_params_t const& s)
{
    c_report report;
    report.add("Discovery service", s.discovery ? "on" : "off");
    report.print();
}

const _arg_desc_t args_services[] = {ARG_ENM("mdns", "Discovery service (mDNS/Bonjour)", false,
                                             services_params_t, discovery, val_bool),
                                     ARG_END};

}  // namespace

void settings_commands(std::vector<c_cmd_general*>& list)
{
    using c_cmd_sap_get = c_cmd_get_record<sap_params_t, reportSap>;
    using c_cmd_hostname = c_cmd_get_record<security_params_t, reportHostname>;
    using c_cmd_time_get = c_cmd_get_record<datetime_params_t, reportTime>;
    using c_cmd_ports = c_cmd_get_record<ports_params_t, reportPorts>;
    using c_cmd_leds = c_cmd_get_record<leds_params_t, reportLeds>;
    using c_cmd_srvc_get = c_cmd_get_record<services_params_t, reportServices>;
    using c_cmd_srvc_set = c_cmd_set_record<services_params_t, reportServices>;
    // Each command is a function-local static, built on the first call and kept for the whole run.
    // A fourth argument names the request whose answer is fetched first as the record to change.
    static c_cmd_net_get get_network("get_network", CMD_NETWORK_GET);
    // Both address families share CMD_NETWORK_SET and c_cmd_net_set; only the argument table
    // differs.
    static c_cmd_net_set set_net_ip4("set_net_ip4", CMD_NETWORK_SET, command_args_set_ip4,
                                     CMD_NETWORK_GET);
    static c_cmd_net_set set_net_ip6("set_net_ip6", CMD_NETWORK_SET, command_args_set_ip6,
                                     CMD_NETWORK_GET);
    static c_cmd_sap_get get_sap("get_sap", CMD_SAP_GET);
    static c_cmd_sap_set set_sap("set_sap", CMD_SAP_SET, args_sap, CMD_SAP_GET);
    static c_cmd_sap_list get_sap_list("get_sap_list", CMD_SAP_STREAM_GET);
    static c_cmd_hostname get_hostname("get_hostname", CMD_SECURITY_GET);
    static c_cmd_password set_password("set_password", CMD_SECURITY_SET, command_args_password,
                                       CMD_SECURITY_GET);
    static c_cmd_cert_set set_cert_new("set_cert_new", CMD_SECURITY_CERTIFICATE,
                                       command_args_cert_set);
    // Built without a table, so sysmngctl_main sends it without arguments and rejects any argument
    // given.
    static c_cmd_cert_set set_cert_def("set_cert_def", CMD_SECURITY_CERTIFICATE_DEFAULT);
    static c_cmd_time_get get_time("get_time", CMD_SYSDATETIME_GET);
    static c_cmd_time_set set_time("set_time", CMD_SYSDATETIME_SET, args_time, CMD_SYSDATETIME_GET);
    static c_cmd_ports get_ports("get_ports", CMD_PORTS_GET);
    static c_cmd_leds get_leds("get_leds", CMD_LEDS_GET);
    static c_cmd_srvc_get get_services("get_services", CMD_SERVICES_GET);
    static c_cmd_srvc_set set_services("set_services", CMD_SERVICES_SET, args_services,
                                       CMD_SERVICES_GET);
    // Help lists these commands in this order.
    list.insert(list.end(),
                {&get_network, &set_net_ip4, &set_net_ip6, &get_sap, &set_sap, &get_sap_list,
                 &get_hostname, &set_password, &set_cert_new, &set_cert_def, &get_time, &set_time,
                 &get_ports, &get_leds, &get_services, &set_services});
}
