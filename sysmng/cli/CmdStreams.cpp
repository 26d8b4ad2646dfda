// The stream and configuration commands.

#include "CmdGroups.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngStreamRecords.h"

#include <cctype>
#include <cstddef>

namespace {

// Defines the argument tables and commands for streams and configurations, and adds them to the
// command list. ARG_* entries let the shared table parser write straight into a stream_params_t or
// config_params_t field. OWN_* entries are left to the command: for streams, c_cmd_stream_fill
// hands the table-filled record to parse_specific_params, which checks the AES key, takes
// per-protocol fields and then fills or clears the forwarding fields. parse_id_only builds the id
// record that get, delete and select send, and that set commands are also given alongside their
// own table. The command objects are function-local statics, so every registration call adds
// pointers to the same objects.
const _enum_value_t val_aes[] = {{"off", 0}, {"128", 1}, {"256", 2}, {nullptr, 0}};

// The entries of a stream change; R marks the ones a new stream needs.
#define STREAM_ARGS(R)                                                                             \
    ARG_TXT("stream", "stream name in list", R, stream_params_t, name, nullptr),                   \
        ARG_ENM("type", "stream type (use help to list types)", R, stream_params_t, protocol,      \
                val_stream_type),                                                                  \
        ARG_TXT("ip", "stream address", R, stream_params_t, ipAddress, check_ip),                  \
        ARG_NUM("port", "stream port", R, stream_params_t, port, 65535),                           \
        ARG_TXT("name", "stream name (for rtsp/zixi only)", false, stream_params_t, channelName,   \
                nullptr),                                                                          \
        ARG_ENM("iface", "network interface (eth0/eth1/dvb)", R, stream_params_t, channelInput,    \
                val_stream_iface),                                                                 \
        ARG_NUM("p_pid", "program pid", false, stream_params_t, programPid, 8191),                 \
        ARG_NUM("v_pid", "video pid", false, stream_params_t, videoPid, 8191),                     \
        ARG_NUM("a1_pid", "audio1 pid", false, stream_params_t, audio1Pid, 8191),                  \
        ARG_NUM("a2_pid", "audio2 pid", false, stream_params_t, audio2Pid, 8191),                  \
        ARG_ENM("aes", "enable aes encryption (off/128/256)", false, stream_params_t,              \
                aesEncryption, val_aes),                                                           \
        OWN_TXT("aes_key", "key for aes encryption (- reads it from standard input)", false, 255,  \
                nullptr, true),                                                                    \
        OWN_TXT("user", "stream user", false, 255, nullptr, false),                                \
        OWN_TXT("passwd", "stream password (- reads it from standard input)", false, 255, nullptr, \
                true),                                                                             \
        OWN_NUM("latency", "stream latency", false, 0),                                            \
        OWN_NUM("fec_1d", "pro-mpeg fec port (1d)", false, 65535),                                 \
        OWN_NUM("fec_2d", "pro-mpeg fec port (2d)", false, 65535),                                 \
        ARG_ENM("ull_mode", "enable ull mode", false, stream_params_t, isUll, val_bool),           \
        ARG_ENM("forward", "enable stream forwarding", false, stream_params_t, isStreamForwarding, \
                val_bool),                                                                         \
        OWN_ENM("fw_iface", "forwarding interface (eth0/eth1)", false, val_fw_iface),              \
        OWN_TXT("fw_ip", "forwarding address", false, 46, check_ip, false),                        \
        OWN_NUM("fw_port", "forwarding port", false, 65535),                                       \
        OWN_NUM("fw_psize", "forwarding payload size", false, 0),                                  \
        OWN_NUM("fw_ttl", "forwarding ttl", false, 0)

// Only id is required here: with R false, a change names just the fields it alters.
const _arg_desc_t args_stream[] = {ARG_NUM("id", "stream id", true, stream_params_t, id, 0),
                                   STREAM_ARGS(false), ARG_END};
// With R true, stream, type, ip, port and iface are required, and there is no id entry.
const _arg_desc_t args_stream_new[] = {STREAM_ARGS(true), ARG_END};

// Returns 1 so callers can write return fail(...) as their error status.
int fail(const char* message)
{
    fprintf(cli_out(), "%s", message);
    return 1;
}

// Zero, negative results from find_int and anything above 65535 all fail; for example 65536 is
// rejected.
bool validPort(int64_t port) { return port >= 1 && port <= 65535; }

// A key given for the cipher: the key's bytes as hexadecimal digits, 32 for
// AES-128 and 64 for AES-256. A fetched key comes masked and is not judged.
bool validAesKey(const char* key, uint32_t cipher)
{
    // Value 2 ("256" in val_aes) needs 64 digits; any other value, including 1 ("128"), needs 32.
    std::size_t const digits = cipher == 2 ? 64 : 32;
    std::size_t length = 0;
    // Stops at the first non-hex character, so 31 digits followed by 'g' fails there. An empty key
    // gives length 0 and fails the count check.
    for (; key[length]; ++length)
        if (!std::isxdigit(static_cast<unsigned char>(key[length])))
            return false;
    return length == digits;
}

// With forwarding off, every forwarding field is reset whatever fw_* arguments were given. With it
// on, fw_iface, fw_ip and fw_port are required, while packet size and ttl get defaults.
int parseForwarding(int count, char** arguments, stream_params_t& stream)
{
    if (!stream.isStreamForwarding) {
        // Resetting keeps a change that turns forwarding off from leaving the old target in the
        // record.
        copy_text(stream.forwardingTargetAddress, "0.0.0.0");
        stream.forwardingTargetPort = 0;
        stream.forwardingMulticastInterface = 0;
        stream.forwardingUdpPacketSize = 0;
        stream.forwardingTtl = 0;
        return 0;
    }
    // Looks the name up through args_stream's fw_iface entry, which is the same for new and
    // changed streams because both tables expand STREAM_ARGS. A negative result means missing or
    // unknown.
    int32_t const iface = find_enum(count, arguments, args_stream, "fw_iface");
    if (iface < 0)
        return fail("\nError: Wrong forwarding interface\n");
    const char* address = find_str(count, arguments, "fw_ip");
    // The address must be present and check_ip must return 0.
    if (!address || check_ip(address) != 0)
        return fail("\nError: Wrong forwarding address\n");
    int64_t const port = find_int(count, arguments, "fw_port");
    if (!validPort(port))
        return fail("\nError: Wrong forwarding port\n");
    // The record is written only after all three checks pass, so a failure leaves its forwarding
    // target untouched.
    copy_text(stream.forwardingTargetAddress, address);
    stream.forwardingTargetPort = uint32_t(port);
    stream.forwardingMulticastInterface = uint32_t(iface);
    int64_t const size = find_int(count, arguments, "fw_psize");
    // A zero, negative or absent size becomes 1316; for example fw_psize 0 gives 1316.
    stream.forwardingUdpPacketSize = size > 0 ? int32_t(size) : 1316;
    int64_t const ttl = find_int(count, arguments, "fw_ttl");
    // A ttl of 0 is kept; only a negative result becomes 1.
    stream.forwardingTtl = ttl >= 0 ? int32_t(ttl) : 1;
    return 0;
}

// Writes only when the argument is given, so on a change the value already in the record stays.
void takeText(char (&field)[255], int count, char** arguments, const char* name)
{
    if (const char* value = find_str(count, arguments, name))
        copy_text(field, value);
}

// A negative result from find_int leaves the record's latency as it was.
void takeLatency(stream_params_t& stream, int count, char** arguments)
{
    int64_t const latency = find_int(count, arguments, "latency");
    if (latency >= 0)
        stream.latency = int32_t(latency);
}

}  // namespace

// The stream parameters the table leaves to the command.
int parse_specific_params(int count, char** arguments, stream_params_t& stream)
{
    // AES comes first, then the protocol's own fields, then forwarding, and the first failure
    // returns 1. With encryption on, the key may be given now or already be in the record. Only a
    // newly given key is checked for form; one already present need only be non-empty. For
    // example, "aes 256" with a 32-digit key fails.
    if (stream.aesEncryption != 0) {
        takeText(stream.aesKey, count, arguments, "aes_key");
        // Computed separately because takeText does not report whether it wrote.
        bool const given = find_str(count, arguments, "aes_key") != nullptr;
        if (!stream.aesKey[0] || (given && !validAesKey(stream.aesKey, stream.aesEncryption)))
            return fail("\nError: Wrong AES key\n");
    }
    switch (stream.protocol) {
    // RTSP takes user and password, and needs a channel name, either given with "name" now or
    // already in the record.
    case STREAM_PROTOCOL_RTSP:
        takeText(stream.channelUserName, count, arguments, "user");
        takeText(stream.channelPassword, count, arguments, "passwd");
        if (!stream.channelName[0])
            return fail("\nError: Wrong channel name\n");
        break;
    // Zixi takes a password and latency but no user, with the same channel-name rule.
    case STREAM_PROTOCOL_ZIXI:
        takeText(stream.channelPassword, count, arguments, "passwd");
        takeLatency(stream, count, arguments);
        if (!stream.channelName[0])
            return fail("\nError: Wrong channel name\n");
        break;
    // Each FEC port is replaced only when given. Only fecPort1 must end up a valid port, so a
    // record left with fecPort1 0 fails even if fec_2d was given.
    case STREAM_PROTOCOL_PRO_MPEG: {
        int64_t const fec1 = find_int(count, arguments, "fec_1d");
        int64_t const fec2 = find_int(count, arguments, "fec_2d");
        if (fec1 >= 0)
            stream.fecPort1 = uint32_t(fec1);
        if (fec2 >= 0)
            stream.fecPort2 = uint32_t(fec2);
        if (!validPort(stream.fecPort1))
            return fail("\nError: Wrong FEC port\n");
        break;
    }
    // The SRT modes take only latency, and any other protocol takes nothing here.
    case STREAM_PROTOCOL_SRT_CALLER:
    case STREAM_PROTOCOL_SRT_LISTENER:
    case STREAM_PROTOCOL_SRT_RENDEZVOUS:
        takeLatency(stream, count, arguments);
        break;
    default:
        break;
    }
    // Forwarding is handled for every protocol, after the protocol checks have passed.
    return parseForwarding(count, arguments, stream);
}

// The id is an OWN entry, so the table writes nothing; parse_id_only reads it itself.
const _arg_desc_t args_id_only[] = {OWN_NUM("id", "stream id", true, 0), ARG_END};

// Passes when the buffer holds at least size bytes, and prints the error otherwise.
bool record_fits(uint32_t length, uint32_t size)
{
    if (length >= size)
        return true;
    fprintf(cli_out(), "\nError: Insufficient buffer size\n");
    return false;
}

// On entry length is the buffer's capacity; on success it becomes the number of bytes written.
int parse_id_only(int count, char** arguments, uint8_t* data, uint32_t& length)
{
    if (!record_fits(length, sizeof(SysMngIdRecord)))
        return 1;
    int64_t const id = find_int(count, arguments, "id");
    // A negative result fails; id 0 is accepted.
    if (id < 0)
        return fail("\nError: Wrong ID\n");
    // Both fields of the record get the same id.
    SysMngIdRecord const record{int32_t(id), int32_t(id)};
    std::memcpy(data, &record, sizeof record);
    length = sizeof record;
    return 0;
}

namespace {

using c_cmd_str_list = c_cmd_list<print_stream_report>;
using c_cmd_str_get = c_cmd_str_list;

// A new or changed stream: the parameters the table leaves to the command.
template <class Base> class c_cmd_stream_fill : public Base
{
public:
    using Base::Base;

protected:
    // The hook through which the base command passes its table-filled record on;
    // parse_specific_params' nonzero result is passed back unchanged. The one template serves both
    // add and change.
    int adjust(int count, char** arguments, stream_params_t& stream) override
    {
        return parse_specific_params(count, arguments, stream);
    }
};

using c_cmd_str_add = c_cmd_stream_fill<c_cmd_add_record<stream_params_t, print_stream_report>>;
using c_cmd_str_set = c_cmd_stream_fill<c_cmd_change_record<stream_params_t, print_stream_report>>;
using c_cmd_str_del = c_cmd_plain;
using c_cmd_str_sel = c_cmd_plain;

// Changing a configuration requires only its id; name, description and autostart are optional.
const _arg_desc_t args_config[] = {
    ARG_NUM("id", "configuration id", true, config_params_t, id, 0),
    ARG_TXT("name", "configuration name", false, config_params_t, name, nullptr),
    ARG_TXT("desc", "configuration description", false, config_params_t, description, nullptr),
    ARG_ENM("auto", "configuration autostart (yes/no)", false, config_params_t, isAutoStart,
            val_bool),
    ARG_END};
// A new configuration needs a name; description and autostart stay optional.
const _arg_desc_t args_config_new[] = {
    ARG_TXT("name", "configuration name", true, config_params_t, name, nullptr),
    ARG_TXT("desc", "configuration description", false, config_params_t, description, nullptr),
    ARG_ENM("auto", "configuration autostart (yes/no)", false, config_params_t, isAutoStart,
            val_bool),
    ARG_END};

using c_cmd_cfg_list = c_cmd_list<print_config_report>;
using c_cmd_cfg_get = c_cmd_cfg_list;
using c_cmd_cfg_add = c_cmd_add_record<config_params_t, print_config_report>;
using c_cmd_cfg_set = c_cmd_change_record<config_params_t, print_config_report>;
using c_cmd_cfg_del = c_cmd_plain;
using c_cmd_cfg_sel = c_cmd_plain;

}  // namespace

// The set command is given its own id and table plus the get id with args_id_only. The list and
// single-stream get share one type and command id, differing only in the id table.
void stream_commands(std::vector<c_cmd_general*>& list)
{
    static c_cmd_str_list get_list("get_list", CMD_STREAM_GET);
    static c_cmd_str_get get_stream("get_stream", CMD_STREAM_GET, args_id_only);
    static c_cmd_str_add add_stream("add_stream", CMD_STREAM_NEW, args_stream_new);
    static c_cmd_str_set set_stream("set_stream", CMD_STREAM_SET, args_stream, CMD_STREAM_GET,
                                    args_id_only);
    static c_cmd_str_del del_stream("del_stream", CMD_STREAM_DEL, args_id_only);
    static c_cmd_str_sel select("select", CMD_STREAM_SELECT, args_id_only);
    list.insert(list.end(),
                {&get_list, &get_stream, &add_stream, &set_stream, &del_stream, &select});
}

// Mirrors stream_commands for configurations, with select_cfg sending the activate command.
void config_commands(std::vector<c_cmd_general*>& list)
{
    static c_cmd_cfg_list get_list_cfg("get_list_cfg", CMD_CONFIGURATION_GET);
    static c_cmd_cfg_get get_config("get_config", CMD_CONFIGURATION_GET, args_id_only);
    static c_cmd_cfg_add add_config("add_config", CMD_CONFIGURATION_NEW, args_config_new);
    static c_cmd_cfg_set set_config("set_config", CMD_CONFIGURATION_SET, args_config,
                                    CMD_CONFIGURATION_GET, args_id_only);
    static c_cmd_cfg_del del_config("del_config", CMD_CONFIGURATION_DEL, args_id_only);
    static c_cmd_cfg_sel select_cfg("select_cfg", CMD_CONFIGURATION_ACTIVATE, args_id_only);
    list.insert(list.end(),
                {&get_list_cfg, &get_config, &add_config, &set_config, &del_config, &select_cfg});
}
