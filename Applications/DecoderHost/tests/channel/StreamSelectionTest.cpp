// Stream records to the decoder assembly and the ordered component writes
// that apply them, and the checks that refuse a record before anything is
// touched.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../StreamRecordBuilder.h"
#include "StreamSelection.h"

// Failures name the write, not its bytes.
static void PrintTo(ParameterWrite const& w, std::ostream* out)
{
    *out << w.component << " / " << w.parameter << " = ";
    // Text writes are shown quoted, Interface writes as "eth" followed by the number kept in value
    // (so 1 prints as eth1), and Integer writes as the bare value; the text field is printed only
    // for Text writes.
    if (w.kind == ParameterWrite::Text)
        *out << '"' << w.text << '"';
    else
        *out << (w.kind == ParameterWrite::Interface ? "eth" : "") << w.value;
}

namespace {

using W = ParameterWrite;
using decoderhosttest::Put;
using decoderhosttest::Stream;

// Builds an Integer write. The fields are filled in the order kind, component, parameter, value,
// text, and the text is left empty so that equality compares only the number.
W Int(char const* component, char const* parameter, int32_t value)
{
    return {W::Integer, component, parameter, value, {}};
}
// Builds a Text write. Its value is fixed at 0, so two Text writes differ only by component,
// parameter or text.
W Text(char const* component, char const* parameter, std::string const& value)
{
    return {W::Text, component, parameter, 0, value};
}
// The interface number travels in value under the Interface kind. A multicast or network interface
// of 1 is therefore distinct from an Integer 1 written to the same parameter.
W Eth(char const* component, char const* parameter, int32_t interface)
{
    return {W::Interface, component, parameter, interface, {}};
}


// Keeps one component's writes in their original order. A test can then check that component's
// sequence exactly while ignoring how its writes interleave with other components.
std::vector<W> Only(std::vector<W> const& writes, std::string const& component)
{
    std::vector<W> picked;
    for (W const& w : writes)
        if (w.component == component)
            picked.push_back(w);
    return picked;
}

// Refuses to go on unless the record passes the check with an empty refusal text. A refused record
// yields no writes, so the following comparison fails instead of dereferencing a null entry. The
// host "dec-1" shows up only as the Zixi "Receiver Id".
std::vector<W> Apply(stream_params_t const& r, std::string const& host = "dec-1")
{
    StreamProtocol const* entry = nullptr;
    EXPECT_EQ(CheckStreamRecord(r, &entry), "");
    if (!entry)
        return {};
    return StreamWrites(r, *entry, host);
}

// The complete sequence runs board, input, demultiplexer, stream PIDs, clock control, forwarding
// streamer, then decryptor. With isUll left at 0, buffering is on for 5 ms and the clock values
// are 30/10/50000. An aesEncryption of 0 gives Mode 0 and Cipher 0 while the key is still written.
TEST(StreamSelection, EveryWriteOfAPlainUdpStreamInItsOrder)
{
    stream_params_t r = Stream(0, "239.1.1.1", 5000);
    // Becomes the UDP receiver's "Multicast Interface" eth1. The streamer keeps its own
    // forwardingMulticastInterface, which is eth0 here.
    r.channelInput = 1;
    r.isStreamForwarding = 1;
    Put(r.forwardingTargetAddress, "10.0.0.9");
    r.forwardingTargetPort = 6000;
    r.forwardingMulticastInterface = 0;
    r.forwardingUdpPacketSize = 1316;
    r.forwardingTtl = 16;
    Put(r.aesKey, "00112233445566778899aabbccddeeff");
    std::vector<W> const expected = {
        Int("Device", "Ultra Low Latency Mode", 0),
        Int("Device", "4:2:2 Decoding", 1),
        Int("UDP Receiver", "UDP Port", 5000),
        Text("UDP Receiver", "Listening IP", "239.1.1.1"),
        Eth("UDP Receiver", "Multicast Interface", 1),
        Int("UDP Receiver", "Enable Packet Buffering", 1),
        Int("UDP Receiver", "Packet Buffering Time (ms)", 5),
        Int("Stream Demuxer", "Streams Selection Mode", 0),
        Int("Stream Demuxer", "Program Number", 0),
        Int("Video Stream 1", "PID", 0),
        Int("Audio Stream 1", "PID", 0),
        Int("Audio Stream 2", "PID", 0),
        Int("Clock Control", "Correction interval (sec)", 30),
        Int("Clock Control", "Proportional gain divider", 10),
        Int("Clock Control", "Integral gain divider", 50000),
        Int("Streamer", "Enable", 1),
        Int("Streamer", "UDP Port", 6000),
        Text("Streamer", "IP Address", "10.0.0.9"),
        Int("Streamer", "Max Payload Size", 1316),
        Int("Streamer", "TTL", 16),
        Eth("Streamer", "Multicast Interface", 0),
        Text("Decryptor", "AES Key", "00112233445566778899aabbccddeeff"),
        Int("Decryptor", "Mode", 0),
        Int("Decryptor", "Cipher", 0),
        Int("Decryptor", "STB Mode", 1),
    };
    // Vector equality compares element by element, so an extra, missing or reordered write fails
    // and PrintTo lists the writes.
    EXPECT_EQ(Apply(r), expected);
}

// Protocol 6 alone would select SRT and need an address and port; compare Stream(6, "", 0), which
// the refusal test rejects. The DVB-ASI channel input both picks the assembly and lifts those
// checks.
TEST(StreamSelection, DvbAsiInputOverridesTheProtocolAndSkipsTheKey)
{
    stream_params_t r = Stream(6, "", 0);  // neither address nor port is needed
    r.channelInput = kDvbAsiChannelInput;
    r.programPid = 100;
    r.videoPid = 101;
    r.audio1Pid = 102;
    r.audio2Pid = 103;
    r.aesEncryption = 2;
    Put(r.aesKey, "secret");
    StreamProtocol const* entry = nullptr;
    ASSERT_EQ(CheckStreamRecord(r, &entry), "");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->assembly, "Decoder: DVB-ASI");
    std::vector<W> const writes = StreamWrites(r, *entry, "");
    // The record's programPid becomes "Program 0 PID", and the video and both audio PIDs fill
    // stream slots 0 to 2. The second program and the fourth stream slot are always written as 0.
    EXPECT_EQ(Only(writes, "DVB-ASI Receiver"),
              (std::vector<W>{Int("DVB-ASI Receiver", "PID Filter", 1),
                              Int("DVB-ASI Receiver", "Program 0 PID", 100),
                              Int("DVB-ASI Receiver", "Program 1 PID", 0),
                              Int("DVB-ASI Receiver", "Stream 0 PID", 101),
                              Int("DVB-ASI Receiver", "Stream 1 PID", 102),
                              Int("DVB-ASI Receiver", "Stream 2 PID", 103),
                              Int("DVB-ASI Receiver", "Stream 3 PID", 0)}));
    // aesEncryption 2 would give Mode 1 and Cipher 2 on a network input (see the encryption test).
    // Here the decryptor still gets Mode 0 and Cipher 0, and no "AES Key" write appears even
    // though a key is set.
    EXPECT_EQ(Only(writes, "Decryptor"),
              (std::vector<W>{Int("Decryptor", "Mode", 0), Int("Decryptor", "Cipher", 0),
                              Int("Decryptor", "STB Mode", 1)}));
    EXPECT_TRUE(Only(writes, "SRT Receiver").empty());
    // The input comes right after the board, before the demultiplexer.
    ASSERT_GE(writes.size(), 3u);
    // Index 2 follows the two "Device" writes, which come first for every protocol.
    EXPECT_EQ(writes[2].component, "DVB-ASI Receiver");
}

TEST(StreamSelection, EachProtocolSelectsItsAssemblyAndInputWrites)
{
    struct Case
    {
        char const* what;
        stream_params_t record;
        char const* assembly;
        char const* input;
        std::vector<W> writes;
    };
    // Takes the record by value, so each case changes its own copy of the builder's defaults and
    // no change leaks into another case.
    auto with = [](stream_params_t r, auto change) {
        change(r);
        return r;
    };
    // Latency 800 reappears as Zixi "Max Latency" and SRT "Latency (ms)". channelInput 1 reappears
    // as the eth1 interface in the RTSP, Zixi and SRT writes.
    auto channel = [](stream_params_t& r) {
        Put(r.channelName, "live/one");
        Put(r.channelUserName, "viewer");
        Put(r.channelPassword, "pw");
        r.latency = 800;
        r.channelInput = 1;
    };
    // These ports apply only to protocol 5, where they are appended to the RTP source text after
    // the media port.
    auto fec = [](stream_params_t& r) {
        r.fecPort1 = 5002;
        r.fecPort2 = 5004;
    };
    // IPv6 addresses are bracketed where an address and port share one text (RTP source, RTSP URI)
    // and left bare in Zixi and SRT "Server IP". Protocols 3/4 map to Zixi receiver modes 0/1, and
    // 6/7/8 to SRT modes 0/1/2. With ultra low latency, UDP buffering is off with time 0.
    Case const cases[] = {
        {"UDP with ultra low latency",
         with(Stream(0, "ff0e::1", 1234), [](stream_params_t& r) { r.isUll = 1; }),
         "Decoder: UDP", "UDP Receiver",
         {Int("UDP Receiver", "UDP Port", 1234), Text("UDP Receiver", "Listening IP", "ff0e::1"),
          Eth("UDP Receiver", "Multicast Interface", 0),
          Int("UDP Receiver", "Enable Packet Buffering", 0),
          Int("UDP Receiver", "Packet Buffering Time (ms)", 0)}},
        {"RTP over IPv4", Stream(1, "239.2.2.2", 5000), "Decoder: RTP", "RTP Client",
         {Text("RTP Client", "Receive RTP TS stream from", "239.2.2.2:5000"),
          Int("RTP Client", "FEC enabled", 0), Eth("RTP Client", "Multicast interface", 0)}},
        {"RTP over IPv6", Stream(1, "ff0e::2", 5000), "Decoder: RTP", "RTP Client",
         {Text("RTP Client", "Receive RTP TS stream from", "[ff0e::2]:5000"),
          Int("RTP Client", "FEC enabled", 0), Eth("RTP Client", "Multicast interface", 0)}},
        {"RTP with FEC over IPv4", with(Stream(5, "239.2.2.2", 5000), fec), "Decoder: RTP",
         "RTP Client",
         {Text("RTP Client", "Receive RTP TS stream from", "239.2.2.2:5000:5002:5004"),
          Int("RTP Client", "FEC enabled", 1), Eth("RTP Client", "Multicast interface", 0)}},
        {"RTP with FEC over IPv6", with(Stream(5, "ff0e::2", 5000), fec), "Decoder: RTP",
         "RTP Client",
         {Text("RTP Client", "Receive RTP TS stream from", "[ff0e::2]:5000:5002:5004"),
          Int("RTP Client", "FEC enabled", 1), Eth("RTP Client", "Multicast interface", 0)}},
        {"RTSP over IPv4", with(Stream(2, "10.1.1.1", 554), channel), "Decoder: RTSP",
         "RTSP Client",
         {Text("RTSP Client", "URI", "rtsp://10.1.1.1:554/live/one"),
          Text("RTSP Client", "User", "viewer"), Text("RTSP Client", "Password", "pw"),
          Int("RTSP Client", "Preferred transport mode", 0),
          Eth("RTSP Client", "Multicast interface", 1)}},
        {"RTSP over IPv6", with(Stream(2, "fd00::5", 8554), channel), "Decoder: RTSP",
         "RTSP Client",
         {Text("RTSP Client", "URI", "rtsp://[fd00::5]:8554/live/one"),
          Text("RTSP Client", "User", "viewer"), Text("RTSP Client", "Password", "pw"),
          Int("RTSP Client", "Preferred transport mode", 0),
          Eth("RTSP Client", "Multicast interface", 1)}},
        {"Zixi through a broadcaster", with(Stream(3, "10.2.2.2", 2077), channel),
         "Decoder: Zixi", "Zixi Receiver",
         {Int("Zixi Receiver", "Port", 2077), Text("Zixi Receiver", "Server IP", "10.2.2.2"),
          Text("Zixi Receiver", "Channel Name", "live/one"),
          Text("Zixi Receiver", "Channel Password", "pw"), Int("Zixi Receiver", "Max Latency", 800),
          Int("Zixi Receiver", "Receiver Mode", 0), Eth("Zixi Receiver", "Network interface", 1),
          Text("Zixi Receiver", "Receiver Id", "dec-1")}},
        {"Zixi peer to peer", with(Stream(4, "10.2.2.2", 2088), channel), "Decoder: Zixi",
         "Zixi Receiver",
         {Int("Zixi Receiver", "Port", 2088), Text("Zixi Receiver", "Server IP", "10.2.2.2"),
          Text("Zixi Receiver", "Channel Name", "live/one"),
          Text("Zixi Receiver", "Channel Password", "pw"), Int("Zixi Receiver", "Max Latency", 800),
          Int("Zixi Receiver", "Receiver Mode", 1), Eth("Zixi Receiver", "Network interface", 1),
          Text("Zixi Receiver", "Receiver Id", "dec-1")}},
        {"SRT caller", with(Stream(6, "10.3.3.3", 9000), channel), "Decoder: SRT", "SRT Receiver",
         {Int("SRT Receiver", "Port", 9000), Text("SRT Receiver", "Server IP", "10.3.3.3"),
          Int("SRT Receiver", "Latency (ms)", 800), Int("SRT Receiver", "Receiver Mode", 0),
          Eth("SRT Receiver", "Network interface", 1)}},
        {"SRT listener", with(Stream(7, "0.0.0.0", 9001), channel), "Decoder: SRT", "SRT Receiver",
         {Int("SRT Receiver", "Port", 9001), Text("SRT Receiver", "Server IP", "0.0.0.0"),
          Int("SRT Receiver", "Latency (ms)", 800), Int("SRT Receiver", "Receiver Mode", 1),
          Eth("SRT Receiver", "Network interface", 1)}},
        {"SRT rendezvous", with(Stream(8, "fd00::7", 9002), channel), "Decoder: SRT",
         "SRT Receiver",
         {Int("SRT Receiver", "Port", 9002), Text("SRT Receiver", "Server IP", "fd00::7"),
          Int("SRT Receiver", "Latency (ms)", 800), Int("SRT Receiver", "Receiver Mode", 2),
          Eth("SRT Receiver", "Network interface", 1)}},
    };
    // Every input component. Each case requires that only its own input appears among the writes.
    char const* const inputs[] = {"UDP Receiver", "RTP Client", "RTSP Client", "Zixi Receiver",
                                  "SRT Receiver", "DVB-ASI Receiver"};
    for (Case const& c : cases) {
        StreamProtocol const* entry = nullptr;
        ASSERT_EQ(CheckStreamRecord(c.record, &entry), "") << c.what;
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_STREQ(entry->assembly, c.assembly) << c.what;
        std::vector<W> const writes = StreamWrites(c.record, *entry, "dec-1");
        EXPECT_EQ(Only(writes, c.input), c.writes) << c.what;
        for (char const* other : inputs) {
            if (std::strcmp(other, c.input) != 0) {
                EXPECT_TRUE(Only(writes, other).empty()) << c.what << " writes to " << other;
            }
        }
        // The board follows the record's latency mode in every protocol.
        EXPECT_EQ(writes.front(), Int("Device", "Ultra Low Latency Mode", c.record.isUll ? 1 : 0))
            << c.what;
    }
}

// Any nonzero isUll, including 255, counts as ultra low latency. That mode shortens clock
// correction to 5/2/500 and turns packet buffering off; otherwise the values are 30/10/50000 with
// buffering on for 5 ms.
TEST(StreamSelection, LatencyModeSetsClockControlAndBuffering)
{
    struct Case
    {
        uint8_t ull;
        int32_t interval, proportional, integral, buffering, bufferTime;
    };
    Case const cases[] = {{0, 30, 10, 50000, 1, 5}, {1, 5, 2, 500, 0, 0}, {255, 5, 2, 500, 0, 0}};
    for (Case const& c : cases) {
        stream_params_t r = Stream(0, "239.1.1.1", 5000);
        r.isUll = c.ull;
        std::vector<W> const writes = Apply(r);
        EXPECT_EQ(Only(writes, "Clock Control"),
                  (std::vector<W>{Int("Clock Control", "Correction interval (sec)", c.interval),
                                  Int("Clock Control", "Proportional gain divider", c.proportional),
                                  Int("Clock Control", "Integral gain divider", c.integral)}))
            << int(c.ull);
        std::vector<W> const udp = Only(writes, "UDP Receiver");
        // The five UDP writes keep their order from the full sequence, so index 3 is "Enable
        // Packet Buffering" and index 4 is the buffering time.
        ASSERT_EQ(udp.size(), 5u);
        EXPECT_EQ(udp[3].value, c.buffering) << int(c.ull);
        EXPECT_EQ(udp[4].value, c.bufferTime) << int(c.ull);
        // writes[0] is the board's "Ultra Low Latency Mode": 0 stays 0, while 1 and 255 both
        // become 1.
        EXPECT_EQ(writes[0].value, c.ull ? 1 : 0);
    }
}

// Any nonzero PID among the four switches "Streams Selection Mode" from 0 to 2. "Program Number"
// is always written as 0, and programPid never reaches these components: {100,0,0,0} gives mode 2
// with every stream PID 0.
TEST(StreamSelection, AnyPidSelectsStreamsByPid)
{
    struct Case
    {
        uint32_t program, video, audio1, audio2;
        int32_t mode, videoOut, audio1Out, audio2Out;
    };
    Case const cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {100, 0, 0, 0, 2, 0, 0, 0},
        {0, 256, 0, 0, 2, 256, 0, 0},
        {0, 0, 257, 0, 2, 0, 257, 0},
        {0, 0, 0, 258, 2, 0, 0, 258},
        {100, 256, 257, 258, 2, 256, 257, 258},
    };
    for (Case const& c : cases) {
        stream_params_t r = Stream(0, "239.1.1.1", 5000);
        r.programPid = c.program;
        r.videoPid = c.video;
        r.audio1Pid = c.audio1;
        r.audio2Pid = c.audio2;
        std::vector<W> const writes = Apply(r);
        // Demultiplexer writes followed by each stream component's writes, so the expected list
        // checks every component's own sequence.
        std::vector<W> demux = Only(writes, "Stream Demuxer");
        for (char const* stream : {"Video Stream 1", "Audio Stream 1", "Audio Stream 2"})
            for (W const& w : Only(writes, stream))
                demux.push_back(w);
        EXPECT_EQ(demux, (std::vector<W>{Int("Stream Demuxer", "Streams Selection Mode", c.mode),
                                         Int("Stream Demuxer", "Program Number", 0),
                                         Int("Video Stream 1", "PID", c.videoOut),
                                         Int("Audio Stream 1", "PID", c.audio1Out),
                                         Int("Audio Stream 2", "PID", c.audio2Out)}))
            << c.program << " " << c.video << " " << c.audio1 << " " << c.audio2;
    }
}

// 0 turns decryption off (Mode 0, Cipher 0). Every nonzero value sets Mode 1, and only 2 also
// selects Cipher 2: 1, 3 and 0xFFFFFFFF all give Cipher 0. The key is written as given and "STB
// Mode" is always 1.
TEST(StreamSelection, EncryptionModeSetsTheDecryptor)
{
    struct Case
    {
        uint32_t encryption;
        int32_t mode, cipher;
    };
    Case const cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 2}, {3, 1, 0}, {0xFFFFFFFFu, 1, 0}};
    for (Case const& c : cases) {
        stream_params_t r = Stream(1, "239.1.1.1", 5000);
        r.aesEncryption = c.encryption;
        Put(r.aesKey, "k");
        EXPECT_EQ(Only(Apply(r), "Decryptor"),
                  (std::vector<W>{Text("Decryptor", "AES Key", "k"), Int("Decryptor", "Mode", c.mode),
                                  Int("Decryptor", "Cipher", c.cipher),
                                  Int("Decryptor", "STB Mode", 1)}))
            << c.encryption;
    }
}

// These fields are filled to their full size with no terminating byte. The written texts must hold
// exactly sizeof bytes of each, neither cut short nor running on into the next field. Filling
// channelName also satisfies the RTSP name check.
TEST(StreamSelection, UnterminatedFieldsStopAtTheirEnd)
{
    stream_params_t r = Stream(2, "", 554);
    std::memset(r.ipAddress, 'a', sizeof r.ipAddress);
    std::memset(r.channelName, 'c', sizeof r.channelName);
    std::memset(r.channelUserName, 'u', sizeof r.channelUserName);
    std::vector<W> const rtsp = Only(Apply(r), "RTSP Client");
    // The RTSP writes are, in order, URI, User, Password, transport mode and interface. Index 0 is
    // the URI and index 1 the user.
    ASSERT_EQ(rtsp.size(), 5u);
    EXPECT_EQ(rtsp[0].text, "rtsp://" + std::string(sizeof r.ipAddress, 'a') + ":554/" +
                                std::string(sizeof r.channelName, 'c'));
    EXPECT_EQ(rtsp[1].text, std::string(sizeof r.channelUserName, 'u'));
}

// A refusal is returned as text naming the bad field, and an empty text means accepted.
TEST(StreamSelection, RefusedRecordsNameTheirFault)
{
    struct Case
    {
        stream_params_t record;
        char const* text;
    };
    auto with = [](stream_params_t r, auto change) {
        change(r);
        return r;
    };
    auto named = [](stream_params_t& r) { Put(r.channelName, "c"); };
    // Protocol and port are printed as signed numbers: 0xFFFFFFFE shows as -2 and 0x80000000 as
    // -2147483648. A channel name is required for RTSP (2) and Zixi through a broadcaster (3), not
    // for Zixi peer to peer (4). A channel input of 3 is accepted.
    Case const cases[] = {
        {Stream(9, "239.1.1.1", 5000), "Invalid parameters: protocol = 9"},
        {Stream(0xFFFFFFFEu, "239.1.1.1", 5000), "Invalid parameters: protocol = -2"},
        // The DVB-ASI assembly is chosen by the channel input, never by the
        // protocol alone.
        {Stream(0xFFFFFFFFu, "239.1.1.1", 5000), "Invalid parameters: protocol = -1"},
        {Stream(0, "", 5000), "Invalid parameters: empty IP address"},
        {Stream(6, "", 0), "Invalid parameters: empty IP address"},
        {Stream(0, "239.1.1.1", 0), "Invalid parameters: port = 0"},
        {Stream(1, "239.1.1.1", 0x80000000u), "Invalid parameters: port = -2147483648"},
        {Stream(2, "10.0.0.1", 554), "Invalid parameters: empty channel name"},
        {Stream(3, "10.0.0.1", 2077), "Invalid parameters: empty channel name"},
        {with(Stream(1, "239.1.1.1", 5000), [](stream_params_t& r) { r.channelInput = 3; }), ""},
        {Stream(4, "10.0.0.1", 2077), ""},
        {with(Stream(2, "10.0.0.1", 554), named), ""},
        {with(Stream(3, "10.0.0.1", 2077), named), ""},
    };
    for (Case const& c : cases) {
        // Starts the entry at a non-null marker, which is never dereferenced. A refusal must then
        // visibly reset it to null and an acceptance must set it, rather than leave it untouched.
        StreamProtocol const* entry = reinterpret_cast<StreamProtocol const*>(&c);
        EXPECT_EQ(CheckStreamRecord(c.record, &entry), c.text) << c.text;
        EXPECT_EQ(entry == nullptr, *c.text != '\0') << c.text;
    }
}

// The lookup table holds protocols -1 (DVB-ASI) through 8; 9 and -2 have no entry.
TEST(StreamSelection, LookupsByProtocolAndAssembly)
{
    struct Case
    {
        int32_t protocol;
        char const* assembly;
    };
    Case const cases[] = {{-1, "Decoder: DVB-ASI"}, {0, "Decoder: UDP"}, {1, "Decoder: RTP"},
                          {2, "Decoder: RTSP"},     {3, "Decoder: Zixi"}, {4, "Decoder: Zixi"},
                          {5, "Decoder: RTP"},      {6, "Decoder: SRT"},  {7, "Decoder: SRT"},
                          {8, "Decoder: SRT"}};
    for (Case const& c : cases) {
        StreamProtocol const* const entry = FindStreamProtocol(c.protocol);
        ASSERT_NE(entry, nullptr) << c.protocol;
        EXPECT_STREQ(entry->assembly, c.assembly);
    }
    EXPECT_EQ(FindStreamProtocol(9), nullptr);
    EXPECT_EQ(FindStreamProtocol(-2), nullptr);
    // A shared assembly reads back as its first protocol.
    struct Back
    {
        char const* assembly;
        int32_t protocol;
    };
    // RTP is read back as 1, not 5, Zixi as 3, not 4, and SRT as 6, not 7 or 8.
    Back const backs[] = {{"Decoder: RTP", 1}, {"Decoder: Zixi", 3}, {"Decoder: SRT", 6},
                          {"Decoder: DVB-ASI", -1}, {"Decoder: UDP", 0}};
    for (Back const& b : backs) {
        StreamProtocol const* const entry = FindStreamProtocolByAssembly(b.assembly);
        ASSERT_NE(entry, nullptr) << b.assembly;
        EXPECT_EQ(entry->protocol, b.protocol) << b.assembly;
    }
    // Assembly names match exactly and with case: a different prefix, lower case or a null name
    // all find nothing.
    EXPECT_EQ(FindStreamProtocolByAssembly("Scanner: DVB-ASI"), nullptr);
    EXPECT_EQ(FindStreamProtocolByAssembly("decoder: udp"), nullptr);
    EXPECT_EQ(FindStreamProtocolByAssembly(nullptr), nullptr);
}


// What a stream reads back as from its input component's text parameter.
struct ReadBack
{
    // Fields filled by one reader. RTSP texts carry no FEC ports, so both stay 0 there, and RTP
    // texts carry no channel, so it stays empty.
    std::string address;
    uint32_t port, fec1, fec2;
    std::string channel;
};

// The whole record is filled with 0x5A first. Any field the reader leaves unset then shows as that
// byte pattern, and the expected zeros prove the reader clears the port and both FEC ports itself.
ReadBack ReadRtp(std::string const& text)
{
    stream_params_t r{};
    std::memset(&r, 0x5A, sizeof r);  // nothing of a former stream may stay
    ReadRtpSource(text, r);
    return {RecordText(r.ipAddress), r.port, r.fecPort1, r.fecPort2, ""};
}

// Same setup as the RTP reader, returning the address, port and channel name taken from an RTSP
// URI.
ReadBack ReadRtsp(std::string const& text)
{
    stream_params_t r{};
    std::memset(&r, 0x5A, sizeof r);
    ReadRtspUri(text, r);
    return {RecordText(r.ipAddress), r.port, 0, 0, RecordText(r.channelName)};
}

// Each field is compared on its own, so a failure names the field that differs along with the
// case.
void ExpectReadBack(ReadBack const& got, ReadBack const& expected, std::string const& what)
{
    EXPECT_EQ(got.address, expected.address) << what;
    EXPECT_EQ(got.port, expected.port) << what;
    EXPECT_EQ(got.fec1, expected.fec1) << what;
    EXPECT_EQ(got.fec2, expected.fec2) << what;
    EXPECT_EQ(got.channel, expected.channel) << what;
}

TEST(StreamSelection, SourceTextsReadBackWithinTheRecordBounds)
{
    // 45 characters fill the record's address field exactly; 60 overrun it.
    std::string const longest(45, 'a');
    std::string const tooLong(60, 'b');
    struct Case
    {
        std::string text;
        ReadBack expected;
    };
    // An unclosed bracket still yields the address inside it, with port 0. An empty text yields an
    // empty address and all ports 0.
    Case const rtp[] = {
        {"239.2.2.2:5000", {"239.2.2.2", 5000, 0, 0, ""}},
        {"239.2.2.2:5000:5002:5004", {"239.2.2.2", 5000, 5002, 5004, ""}},
        {"[ff0e::2]:5000", {"ff0e::2", 5000, 0, 0, ""}},
        {"[ff0e::2]:5000:5002:5004", {"ff0e::2", 5000, 5002, 5004, ""}},
        {longest + ":7", {longest, 7, 0, 0, ""}},
        // An address beyond its field keeps its first 45 characters and
        // nothing after it is taken for a port.
        {tooLong + ":7", {tooLong.substr(0, 45), 0, 0, 0, ""}},
        {"[" + tooLong + "]:7", {tooLong.substr(0, 45), 0, 0, 0, ""}},
        {"", {"", 0, 0, 0, ""}},
        {"[fd00::1", {"fd00::1", 0, 0, 0, ""}},
    };
    for (Case const& c : rtp)
        ExpectReadBack(ReadRtp(c.text), c.expected, "RTP " + c.text);

    std::string const longChannel(300, 'c');
    Case const rtsp[] = {
        {"rtsp://10.1.1.1:554/live/one", {"10.1.1.1", 554, 0, 0, "live/one"}},
        {"rtsp://[fd00::5]:8554/live/one", {"fd00::5", 8554, 0, 0, "live/one"}},
        {"rtsp://10.1.1.1:554/" + longChannel, {"10.1.1.1", 554, 0, 0, longChannel.substr(0, 254)}},
        {"rtsp://" + tooLong + ":554/x", {tooLong.substr(0, 45), 0, 0, 0, ""}},
        {"http://10.1.1.1:554/x", {"", 0, 0, 0, ""}},
        {"", {"", 0, 0, 0, ""}},
    };
    for (Case const& c : rtsp)
        ExpectReadBack(ReadRtsp(c.text), c.expected, "RTSP " + c.text);
}

// Round trip: the source text written for protocols 1, 5 and 2 reads back as the record's address,
// port and FEC ports (0 for protocol 1) or channel, for IPv4 and IPv6 alike.
TEST(StreamSelection, WrittenSourceTextsReadBackAsTheRecord)
{
    for (char const* address : {"239.2.2.2", "ff0e::2"}) {
        for (uint32_t protocol : {1u, 5u, 2u}) {
            stream_params_t r = Stream(protocol, address, 5000);
            r.fecPort1 = protocol == 5 ? 5002 : 0;
            r.fecPort2 = protocol == 5 ? 5004 : 0;
            Put(r.channelName, "live/one");
            char const* const input = protocol == 2 ? "RTSP Client" : "RTP Client";
            std::vector<W> const writes = Only(Apply(r), input);
            ASSERT_FALSE(writes.empty());
            std::string const what = std::string(address) + " protocol " + std::to_string(protocol);
            if (protocol == 2)
                ExpectReadBack(ReadRtsp(writes[0].text), {address, 5000, 0, 0, "live/one"}, what);
            else
                ExpectReadBack(ReadRtp(writes[0].text), {address, 5000, r.fecPort1, r.fecPort2, ""},
                               what);
        }
    }
}

// Only "eth0 (" and "eth1 (" items map to an interface, even with nothing inside the parentheses.
// Items without the parenthesis, eth2, eth10, "Any", empty or null give -1.
TEST(StreamSelection, InterfaceItemsAndSecretsReadBack)
{
    struct Case
    {
        char const* item;
        int interface;
    };
    Case const cases[] = {{"eth0 (192.0.2.2)", 0}, {"eth1 (fd00::2)", 1}, {"eth0 ()", 0},
                          {"eth0", -1},           {"eth10 (10.0.0.1)", -1}, {"Any", -1},
                          {"eth2 (10.0.0.1)", -1}, {"", -1},                {nullptr, -1}};
    for (Case const& c : cases)
        EXPECT_EQ(InterfaceOfItem(c.item), c.interface) << (c.item ? c.item : "null");
    EXPECT_STREQ(InterfaceItemPrefix(0), "eth0 (");
    EXPECT_STREQ(InterfaceItemPrefix(1), "eth1 (");
    // Only interfaces 0 and 1 have an item prefix.
    EXPECT_EQ(InterfaceItemPrefix(2), nullptr);

    // Any non-empty secret, whatever its length, is shown as eight asterisks, including a text
    // that is already masked; an empty secret stays empty.
    EXPECT_STREQ(MaskedSecret("pw"), "********");
    EXPECT_STREQ(MaskedSecret("********"), "********");
    EXPECT_STREQ(MaskedSecret(""), "");
}

}  // namespace
