/*
 * Holds the value-name tables that argument tables and reports share, builds printf-style strings,
 * collects report lines and prints them aligned, and turns stream addresses into URLs. Stream and
 * configuration lists go through print_list, which copies each record out of the answer into a
 * local and hands it to a per-record function. That function adds a blank line and then its
 * label-value lines to one shared c_report. A set secret shows only as kSecretMask.
 */
#include "CmdReport.h"

#include "CmdGroups.h"

#include "sysmng/SysMngStreamRecords.h"

#include <cstring>

// Value numbers equal the table positions, 0 for udp through 8 for srt-rzvs; print_url's scheme
// table is indexed in the same order.
const _enum_value_t val_stream_type[] = {
    {"udp", 0},      {"rtp", 1},      {"rtsp", 2},     {"zixi", 3},     {"zixi-p2p", 4},
    {"pro-mpeg", 5}, {"srt-call", 6}, {"srt-list", 7}, {"srt-rzvs", 8}, {nullptr, 0}};
const _enum_value_t val_stream_iface[] = {{"eth0", 0}, {"eth1", 1}, {"dvb", 2}, {nullptr, 0}};
const _enum_value_t val_fw_iface[] = {{"eth0", 0}, {"eth1", 1}, {nullptr, 0}};
const _enum_value_t val_hd_mode[] = {
    {"auto", 0},        {"pal", 1},      {"ntsc", 2},         {"720p25", 3},      {"720p29.97", 4},
    {"720p30", 5},      {"720p50", 6},   {"720p59.94", 7},    {"720p60", 8},      {"1080i50", 9},
    {"1080i59.94", 10}, {"1080i60", 11}, {"1080p23.976", 12}, {"1080p24", 13},    {"1080p25", 14},
    {"1080p29.97", 15}, {"1080p30", 16}, {"1080p50", 17},     {"1080p59.94", 18}, {"1080p60", 19},
    {nullptr, 0}};
const _enum_value_t val_sd_mode[] = {{"auto", 0}, {"pal", 1}, {"ntsc", 2}, {nullptr, 0}};
const _enum_value_t val_disp[] = {{"box", 0}, {"crop", 1}, {"squeeze", 2}, {nullptr, 0}};
// "off" is 255, not the next position.
const _enum_value_t val_hdmi[] = {{"yuv", 0}, {"rgb", 1}, {"dvi", 2}, {"off", 255}, {nullptr, 0}};
const _enum_value_t val_pair[] = {{"pair1", 0}, {"pair2", 1}, {nullptr, 0}};

std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[512];
    // The first pass formats into a stack buffer. vsnprintf returns the full length needed, so any
    // result shorter than 512 characters is done in one pass. For 600 characters, a 601-byte
    // string is formatted again and its terminator is popped. va_start is repeated because the
    // first pass used up the list.
    int const length = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // A format error yields an empty string.
    if (length < 0)
        return {};
    if (size_t(length) < sizeof small)
        return small;
    std::string text(size_t(length) + 1, '\0');
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.pop_back();
    return text;
}

void c_report::add(const char* label, std::string value)
{
    m_lines.emplace_back(label, std::move(value));
}

void c_report::addf(const char* label, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Unlike format_text, this cuts text longer than 1023 characters.
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    add(label, text);
}

void c_report::line(std::string text) { m_lines.emplace_back(std::string(), std::move(text)); }

void c_report::print() const
{
    // The width is the longest label over all lines, so every "label : value" line aligns. With
    // the labels "URL" and "Stream name", both pad to 11 characters.
    int width = 0;
    for (auto const& entry : m_lines)
        if (int(entry.first.size()) > width)
            width = int(entry.first.size());
    fprintf(cli_out(), "\nReceived data:\n");
    for (auto const& entry : m_lines) {
        // An entry with an empty label, from line() or from add() with an empty label, prints as
        // it is and without indent.
        if (entry.first.empty())
            fprintf(cli_out(), "%s\n", entry.second.c_str());
        else
            fprintf(cli_out(), "    %-*s : %s\n", width, entry.first.c_str(), entry.second.c_str());
    }
}

std::string name_or(int32_t value, const _enum_value_t* values, const char* unknown)
{
    // get_enum_string gives null for a value that is not in the table.
    const char* name = get_enum_string(value, values);
    return name ? name : unknown;
}

const char* on_off(bool on) { return on ? "On" : "Off"; }
const char* yes_no(bool yes) { return yes ? "yes" : "no"; }

std::string print_url_scheme(const char* scheme, const char* address, uint32_t port,
                             const char* path)
{
    bool const hasPath = path && *path;
    const char* format = std::strchr(address, ':') ? "%s[%s]:%u%s%s" : "%s%s:%u%s%s";
    return format_text(format, scheme, address, port, hasPath ? "/" : "", hasPath ? path : "");
}

std::string print_url(uint32_t protocol, const char* address, uint32_t port, const char* path)
{
    static const char* const kSchemes[] = {"udp://", "rtp://", "rtsp://", "zixi://", "zixi://",
                                           "rtp://", "srt://", "srt://",  "srt://"};
    const char* scheme = protocol < 9 ? kSchemes[protocol] : "";
    return print_url_scheme(scheme, address, port, path);
}

namespace {

// An empty secret prints empty, so an unset one stays visible as such. A set one shows the fixed
// mask whatever its length.
const char* mask(const char* secret) { return *secret ? kSecretMask : ""; }

void addStream(c_report& report, stream_params_t& stream)
{
    // `stream` is print_list's local copy, so SysMngEndTexts runs on that copy before the text
    // fields are read as C strings.
    SysMngEndTexts(stream);
    report.line("");
    report.addf("Stream ID", "%d", stream.id);
    report.add("Stream name", stream.name);
    report.add("Interface", name_or(int32_t(stream.channelInput), val_stream_iface, "unknown"));
    report.add("Type", name_or(int32_t(stream.protocol), val_stream_type, "unknown"));
    std::string url = print_url(stream.protocol, stream.ipAddress, stream.port, stream.channelName);
    if (stream.isSap)
        url += " (SAP)";
    report.add("URL", url);
    report.addf("Program PID", "%u", stream.programPid);
    report.addf("Video PID", "%u", stream.videoPid);
    report.addf("Audio 1 PID", "%u", stream.audio1Pid);
    report.addf("Audio 2 PID", "%u", stream.audio2Pid);
    // aesEncryption 1 means 128-bit and 2 means 256-bit. Any other value reports "no" and leaves
    // out the key line.
    if (stream.aesEncryption == 1 || stream.aesEncryption == 2) {
        report.addf("AES", "yes (%d)", stream.aesEncryption == 1 ? 128 : 256);
        report.add("AES key", mask(stream.aesKey));
    } else {
        report.add("AES", "no");
    }
    // Only the fields of the stream's own protocol are listed; udp and rtp streams add none here.
    switch (stream.protocol) {
    case STREAM_PROTOCOL_PRO_MPEG:
        report.addf("FEC port 1D", "%u", stream.fecPort1);
        report.addf("FEC port 2D", "%u", stream.fecPort2);
        break;
    case STREAM_PROTOCOL_RTSP:
        report.add("RTSP user", stream.channelUserName);
        report.add("RTSP password", mask(stream.channelPassword));
        break;
    case STREAM_PROTOCOL_ZIXI:
    case STREAM_PROTOCOL_ZIXI_P2P:
        report.add("ZiXi password", mask(stream.channelPassword));
        report.addf("ZiXi latency", "%d", stream.latency);
        break;
    case STREAM_PROTOCOL_SRT_CALLER:
    case STREAM_PROTOCOL_SRT_LISTENER:
    case STREAM_PROTOCOL_SRT_RENDEZVOUS:
        report.addf("SRT latency", "%d", stream.latency);
        break;
    default:
        break;
    }
    report.add("ULL mode", yes_no(stream.isUll));
    if (stream.isStreamForwarding)
        report.add("Forwarding",
                   print_url_scheme("udp://", stream.forwardingTargetAddress,
                                    stream.forwardingTargetPort, nullptr) +
                       format_text(" (%s)", name_or(int32_t(stream.forwardingMulticastInterface),
                                                    val_fw_iface, "unknown")
                                                .c_str()));
    else
        report.add("Forwarding", "no");
}

}  // namespace

void print_stream_report(const uint8_t* data, uint32_t length)
{
    // With exactly one stream no count line is printed, only the stream; with none, only the "No
    // stream info" line.
    print_list<stream_params_t>(data, length, "    No stream info", "    %u streams in list",
                                addStream);
}

void print_config_report(const uint8_t* data, uint32_t length)
{
    print_list<config_params_t>(
        data, length, "    No configuration info", "    %u configurations in list",
        [](c_report& report, config_params_t& config) {
            SysMngEndTexts(config);
            report.line("");
            // The "(auto)" suffix marks a configuration whose isAutoStart is set.
            report.add("Config ID",
                       format_text("%d%s", config.id, config.isAutoStart ? " (auto)" : ""));
            report.add("Name", config.name);
            report.add("Description", config.description);
            report.add("Date", config.created);
        });
}
