/*
 * Converts a stream-parameter record into an ordered list of component parameter writes, and
 * parses some of the written texts back into a record. CheckStreamRecord validates the record and
 * picks its kProtocols entry. StreamWrites then uses a Plan to append writes for the device, the
 * protocol-specific input component, demuxer, clock control, streamer and decryptor, in that
 * sequence. ReadRtpSource and ReadRtspUri parse the source texts that the RTP and RTSP writes
 * format. The interface helpers map interface numbers 0 and 1 to the eth0 and eth1 item prefixes.
 */
#include "StreamSelection.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Searched in this order; several protocols share an assembly, so a lookup
// by assembly gives the first of them.
StreamProtocol const kProtocols[] = {
    {kDvbAsiProtocol, "Decoder: DVB-ASI"},
    {0, "Decoder: UDP"},
    {2, "Decoder: RTSP"},
    {1, "Decoder: RTP"},
    {5, "Decoder: RTP"},
    {3, "Decoder: Zixi"},
    {4, "Decoder: Zixi"},
    {6, "Decoder: SRT"},
    {7, "Decoder: SRT"},
    {8, "Decoder: SRT"},
};

// The formatted texts are bounded like the reply buffer they are built in.
constexpr size_t kTextLimit = 16384;

// The attribute lets the compiler check every Format call's arguments against its format string.
std::string Format(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(char const* format, ...)
{
    // vsnprintf truncates longer output to kTextLimit - 1 characters and always terminates the
    // buffer, so the string constructor below stops inside it.
    std::vector<char> text(kTextLimit);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    return std::string(text.data());
}

// Collects writes tagged with the current component. component() must come before the parameters
// it owns, because each write copies m_Component when it is added.
class Plan
{
public:
    explicit Plan(std::vector<ParameterWrite>& writes) : m_Writes(writes) {}
    void component(char const* name) { m_Component = name; }
    void integer(char const* parameter, int32_t value)
    {
        m_Writes.push_back({ParameterWrite::Integer, m_Component, parameter, value, {}});
    }
    void text(char const* parameter, std::string const& value)
    {
        m_Writes.push_back({ParameterWrite::Text, m_Component, parameter, 0, value});
    }
    void interface(char const* parameter, uint32_t value)
    {
        // The interface number is stored in the integer slot and marked as an Interface write.
        m_Writes.push_back({ParameterWrite::Interface, m_Component, parameter, int32_t(value), {}});
    }

private:
    // Held by reference, so a Plan must not outlive the vector it fills.
    std::vector<ParameterWrite>& m_Writes;
    std::string m_Component;
};

void InputWrites(Plan& plan, stream_params_t const& r, int32_t protocol,
                 std::string const& hostName)
{
    std::string const address = RecordText(r.ipAddress);
    // A colon can only appear in an IPv6 address, which must then be bracketed in the host:port
    // texts below.
    bool const ipv6 = address.find(':') != std::string::npos;
    int const port = int(r.port);
    switch (protocol) {
    // The record's PIDs go to program 0 and streams 0 to 2; the unused program 1 and stream 3 are
    // set to 0.
    case kDvbAsiProtocol:
        plan.component("DVB-ASI Receiver");
        plan.integer("PID Filter", 1);
        plan.integer("Program 0 PID", int32_t(r.programPid));
        plan.integer("Program 1 PID", 0);
        plan.integer("Stream 0 PID", int32_t(r.videoPid));
        plan.integer("Stream 1 PID", int32_t(r.audio1Pid));
        plan.integer("Stream 2 PID", int32_t(r.audio2Pid));
        plan.integer("Stream 3 PID", 0);
        return;
    case 0:
        plan.component("UDP Receiver");
        plan.integer("UDP Port", port);
        plan.text("Listening IP", address);
        plan.interface("Multicast Interface", r.channelInput);
        // Ultra low latency turns packet buffering off (0 and 0 ms); otherwise buffering is on
        // with 5 ms.
        plan.integer("Enable Packet Buffering", r.isUll ? 0 : 1);
        plan.integer("Packet Buffering Time (ms)", r.isUll ? 0 : 5);
        return;
    case 1:
        plan.component("RTP Client");
        // Produces "address:port", or "[address]:port" for IPv6, the form that ReadRtpSource
        // parses back.
        plan.text("Receive RTP TS stream from",
                  ipv6 ? Format("[%s]:%d", address.c_str(), port)
                       : Format("%s:%d", address.c_str(), port));
        plan.integer("FEC enabled", 0);
        plan.interface("Multicast interface", r.channelInput);
        return;
    case 5:
        plan.component("RTP Client");
        plan.text("Receive RTP TS stream from",
                  ipv6 ? Format("[%s]:%d:%d:%d", address.c_str(), port, int(r.fecPort1),
                                int(r.fecPort2))
                       : Format("%s:%d:%d:%d", address.c_str(), port, int(r.fecPort1),
                                int(r.fecPort2)));
        plan.integer("FEC enabled", 1);
        plan.interface("Multicast interface", r.channelInput);
        return;
    case 2: {
        std::string const channel = RecordText(r.channelName);
        plan.component("RTSP Client");
        // Printed with %u to match the unsigned record field.
        unsigned const uriPort = r.port;
        plan.text("URI",
                  ipv6 ? Format("rtsp://[%s]:%u/%s", address.c_str(), uriPort, channel.c_str())
                       : Format("rtsp://%s:%u/%s", address.c_str(), uriPort, channel.c_str()));
        plan.text("User", RecordText(r.channelUserName));
        plan.text("Password", RecordText(r.channelPassword));
        plan.integer("Preferred transport mode", 0);
        plan.interface("Multicast interface", r.channelInput);
        return;
    }
    case 3:
    case 4:
        plan.component("Zixi Receiver");
        plan.integer("Port", port);
        plan.text("Server IP", address);
        plan.text("Channel Name", RecordText(r.channelName));
        plan.text("Channel Password", RecordText(r.channelPassword));
        plan.integer("Max Latency", r.latency);
        // Code 3 selects receiver mode 0 and code 4 selects mode 1.
        plan.integer("Receiver Mode", protocol == 3 ? 0 : 1);
        plan.interface("Network interface", r.channelInput);
        plan.text("Receiver Id", hostName);
        return;
    case 6:
    case 7:
    case 8:
        plan.component("SRT Receiver");
        plan.integer("Port", port);
        plan.text("Server IP", address);
        plan.integer("Latency (ms)", r.latency);
        // Codes 6, 7 and 8 map to receiver modes 0, 1 and 2.
        plan.integer("Receiver Mode", protocol - 6);
        plan.interface("Network interface", r.channelInput);
        return;
    // An unlisted protocol adds no input writes.
    default:
        return;
    }
}

}  // namespace

// The table is static, so the returned pointer stays valid for the whole program; a code with no
// entry gives null.
StreamProtocol const* FindStreamProtocol(int32_t protocol)
{
    for (StreamProtocol const& entry : kProtocols)
        if (entry.protocol == protocol)
            return &entry;
    return nullptr;
}

// Returns the first match, so "Decoder: RTP" yields the code-1 entry, never code 5; a null name
// gives null.
StreamProtocol const* FindStreamProtocolByAssembly(char const* assembly)
{
    if (!assembly)
        return nullptr;
    for (StreamProtocol const& entry : kProtocols)
        if (std::strcmp(entry.assembly, assembly) == 0)
            return &entry;
    return nullptr;
}

// On success the result is empty and *entry is set; on failure *entry stays null and the text
// names the first failed check. DVB-ASI input skips the address, port and channel checks.
std::string CheckStreamRecord(stream_params_t const& record, StreamProtocol const** entry)
{
    *entry = nullptr;
    if (record.channelInput == kDvbAsiChannelInput) {
        *entry = FindStreamProtocol(kDvbAsiProtocol);
        return *entry ? std::string() : std::string("Failed to select DVB-ASI assembly");
    }
    int32_t const protocol = int32_t(record.protocol);
    StreamProtocol const* const found = FindStreamProtocol(protocol);
    // The DVB-ASI entry is reached through the channel input alone.
    if (!found || found->protocol == kDvbAsiProtocol)
        return Format("Invalid parameters: protocol = %d", protocol);
    if (RecordText(record.ipAddress).empty())
        return "Invalid parameters: empty IP address";
    // Port 0 is rejected, and so is any port whose int32_t value is negative.
    if (int32_t(record.port) <= 0)
        return Format("Invalid parameters: port = %d", int32_t(record.port));
    // Codes 2 and 3 require a channel name; code 4 does not, even though it also writes one.
    if ((protocol == 2 || protocol == 3) && RecordText(record.channelName).empty())
        return "Invalid parameters: empty channel name";
    *entry = found;
    return {};
}

std::vector<ParameterWrite> StreamWrites(stream_params_t const& r, StreamProtocol const& entry,
                                         std::string const& hostName)
{
    std::vector<ParameterWrite> writes;
    Plan plan(writes);
    bool const dvb = entry.protocol == kDvbAsiProtocol;

    plan.component("Device");
    plan.integer("Ultra Low Latency Mode", r.isUll ? 1 : 0);
    plan.integer("4:2:2 Decoding", 1);

    InputWrites(plan, r, entry.protocol, hostName);

    // Any nonzero PID selects mode 2 and passes all record PIDs. For example, videoPid 256 alone
    // gives video PID 256 and audio PIDs 0 from the record. With no PID set, mode 0 is used and
    // all PIDs are 0.
    bool const byPid = r.programPid > 0 || r.videoPid > 0 || r.audio1Pid > 0 || r.audio2Pid > 0;
    plan.component("Stream Demuxer");
    plan.integer("Streams Selection Mode", byPid ? 2 : 0);
    plan.integer("Program Number", 0);
    plan.component("Video Stream 1");
    plan.integer("PID", byPid ? int32_t(r.videoPid) : 0);
    plan.component("Audio Stream 1");
    plan.integer("PID", byPid ? int32_t(r.audio1Pid) : 0);
    plan.component("Audio Stream 2");
    plan.integer("PID", byPid ? int32_t(r.audio2Pid) : 0);

    plan.component("Clock Control");
    // Ultra low latency uses a 5 s interval and divisors 2 and 500; normal mode uses 30 s, 10 and
    // 50000.
    plan.integer("Correction interval (sec)", r.isUll ? 5 : 30);
    plan.integer("Proportional gain divider", r.isUll ? 2 : 10);
    plan.integer("Integral gain divider", r.isUll ? 500 : 50000);

    plan.component("Streamer");
    plan.integer("Enable", r.isStreamForwarding ? 1 : 0);
    plan.integer("UDP Port", int32_t(r.forwardingTargetPort));
    plan.text("IP Address", RecordText(r.forwardingTargetAddress));
    plan.integer("Max Payload Size", r.forwardingUdpPacketSize);
    plan.integer("TTL", r.forwardingTtl);
    plan.interface("Multicast Interface", r.forwardingMulticastInterface);

    plan.component("Decryptor");
    // DVB-ASI turns decryption off and writes no AES key.
    if (dvb) {
        plan.integer("Mode", 0);
        plan.integer("Cipher", 0);
    } else {
        plan.text("AES Key", RecordText(r.aesKey));
        // aesEncryption 0 gives mode 0 and cipher 0; 2 gives mode 1 and cipher 2; any other
        // nonzero value gives mode 1 and cipher 0.
        plan.integer("Mode", r.aesEncryption == 0 ? 0 : 1);
        plan.integer("Cipher", r.aesEncryption == 2 ? 2 : 0);
    }
    plan.integer("STB Mode", 1);
    return writes;
}

void ReadRtpSource(std::string const& text, stream_params_t& record)
{
    // 46 bytes hold the 45 characters that %45 allows plus the terminator.
    char address[46] = {};
    int port = 0, fec1 = 0, fec2 = 0;
    if (text.find('[') != std::string::npos)
        std::sscanf(text.c_str(), "[%45[^]]]:%d:%d:%d", address, &port, &fec1, &fec2);
    else
        std::sscanf(text.c_str(), "%45[^:]:%d:%d:%d", address, &port, &fec1, &fec2);
    PutRecordText(record.ipAddress, address);
    record.port = uint32_t(port);
    record.fecPort1 = uint32_t(fec1);
    record.fecPort2 = uint32_t(fec2);
}

void ReadRtspUri(std::string const& text, stream_params_t& record)
{
    char address[46] = {};
    // %254s fills at most 254 characters plus the terminator and stops at the first whitespace.
    char channel[255] = {};
    int port = 0;
    if (text.find('[') != std::string::npos)
        std::sscanf(text.c_str(), "rtsp://[%45[^]]]:%d/%254s", address, &port, channel);
    else
        std::sscanf(text.c_str(), "rtsp://%45[^:]:%d/%254s", address, &port, channel);
    PutRecordText(record.ipAddress, address);
    record.port = uint32_t(port);
    PutRecordText(record.channelName, channel);
}

char const* MaskedSecret(std::string const& secret)
{
    // An empty secret stays empty, so an unset password is reported as unset rather than masked.
    return secret.empty() ? "" : kSysMngSecretMask;
}

char const* InterfaceItemPrefix(uint32_t interface)
{
    // Any interface other than 0 and 1 has no prefix and gives null.
    return interface == 0 ? "eth0 (" : interface == 1 ? "eth1 (" : nullptr;
}

int InterfaceOfItem(char const* text)
{
    if (!text)
        return -1;
    // The loop covers only interfaces 0 and 1, whose prefixes are both 6 characters long, so
    // strncmp never receives null.
    for (uint32_t interface = 0; interface < 2; ++interface)
        if (std::strncmp(text, InterfaceItemPrefix(interface), 6) == 0)
            return int(interface);
    return -1;
}
