/*
 * Drives the stream, configuration and identifier-range checks against a FakeRecordStore that
 * holds known ids, using tables of cases. Each stream case starts from one valid UDP record and
 * applies its request lambda. It then calls check_stream_params with flags taken from its Mode.
 * When the expected result is 0 and a stored lambda exists, that lambda inspects the record the
 * check normalised in place. Configuration cases do the same with check_config_params over three
 * stored names, with a fresh store per case, while the identifier test reuses one store for every
 * range pair.
 */
#include "FakeRecordStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Selects the two flags passed to check_stream_params: New sets the first, Stored sets the second,
// and Existing sets neither.
enum Mode { New, Existing, Stored };

// One table row: request changes the baseline record before the check, and result is the expected
// return (0 accepted, 1 rejected). stored runs only on accepted rows, so rejected rows leave it
// null.
struct StreamCase {
    const char* name;
    Mode mode;
    std::function<void(stream_params_t&)> request;
    int result;
    std::function<void(stream_params_t const&)> stored;  // checked when valid
};

// Baseline that every stream case starts from, and it is accepted as it stands. Its id 1002 is the
// second of the two streams the loop adds, so as an existing stream it comes back as position 1.
stream_params_t udpStream()
{
    stream_params_t r{};
    r.id = 1002;
    r.protocol = STREAM_PROTOCOL_UDP;
    r.channelInput = CHANNEL_INPUT_ETH0;
    std::strcpy(r.ipAddress, "239.1.1.1");
    r.port = 5000;
    std::strcpy(r.name, "Stream");
    r.status = CHANNEL_STATUS_STOPPED;
    r.forwardingUdpPacketSize = 1316;
    r.forwardingTtl = 1;
    return r;
}

// Sets a protocol together with a channel name; the Zixi rows use it so a name is present. The
// RTSP row shows that protocol rejected when the name is left empty.
void named(stream_params_t& r, uint32_t protocol)
{
    r.protocol = protocol;
    std::strcpy(r.channelName, "live");
}

// Turns forwarding on with a target address and port. The forwarding rows then break one of these
// to see the rejection, and the ULL row checks that all three are cleared.
void forwarded(stream_params_t& r)
{
    r.isStreamForwarding = 1;
    std::strcpy(r.forwardingTargetAddress, "10.0.0.9");
    r.forwardingTargetPort = 6000;
}

// Fully expanded form the check writes back for the compressed RTP address ff0e::1: uppercase,
// with all eight groups of four digits.
const std::string kRtpIpv6 = "FF0E:0000:0000:0000:0000:0000:0000:0001";

const StreamCase kStreamCases[] = {
    {"valid UDP stream", Existing, [](stream_params_t&) {}, 0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.id, 1) << "an existing stream's id becomes its list position";
         EXPECT_EQ(+r.status, CHANNEL_STATUS_STOPPED);
         EXPECT_STREQ(r.forwardingTargetAddress, "0.0.0.0");
     }},
    {"address rewritten", Existing, [](stream_params_t& r) { std::strcpy(r.ipAddress, "192.168.001.010"); },
     0, [](stream_params_t const& r) { EXPECT_STREQ(r.ipAddress, "192.168.1.10"); }},
    {"new stream", New, [](stream_params_t& r) { r.status = 0; }, 0,
     [](stream_params_t const& r) {
         // A new stream gets id -1 whatever was sent, and a status of 0 comes back as
         // CHANNEL_STATUS_NOT_SELECTED.
         EXPECT_EQ(+r.id, -1);
         EXPECT_EQ(+r.status, CHANNEL_STATUS_NOT_SELECTED);
     }},
    {"stored stream keeps its status", Stored, [](stream_params_t& r) { r.status = 4; }, 0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.id, -1);
         // A stored stream also gets id -1 but keeps the status 4 it was sent, which this
         // expectation spells CHANNEL_STATUS_STARTED. 5 is rejected for stored and existing
         // records alike.
         EXPECT_EQ(+r.status, CHANNEL_STATUS_STARTED);
     }},
    {"stored status above 4", Stored, [](stream_params_t& r) { r.status = 5; }, 1, nullptr},
    {"existing status above 4", Existing, [](stream_params_t& r) { r.status = 5; }, 1, nullptr},
    {"existing id not in the list", Existing, [](stream_params_t& r) { r.id = 1000; }, 1, nullptr},
    {"existing id above the last given out", Existing, [](stream_params_t& r) { r.id = 1003; }, 1,
     nullptr},
    {"existing negative id", Existing, [](stream_params_t& r) { r.id = -1; }, 1, nullptr},
    {"input above 2", Existing, [](stream_params_t& r) { r.channelInput = 3; }, 1, nullptr},
    {"protocol above 8", Existing, [](stream_params_t& r) { r.protocol = 9; }, 1, nullptr},
    {"port 0", Existing, [](stream_params_t& r) { r.port = 0; }, 1, nullptr},
    {"port 65536", Existing, [](stream_params_t& r) { r.port = 65536; }, 1, nullptr},
    {"bad address", Existing, [](stream_params_t& r) { std::strcpy(r.ipAddress, "239.1.1"); }, 1,
     nullptr},
    {"DVB-ASI stream", Existing,
     [](stream_params_t& r) {
         // With the DVB-ASI input the network fields go unchecked: an SRT protocol, port 0 and an
         // unparsable address are accepted, then reset to UDP, 0 and 0.0.0.0.
         r.channelInput = CHANNEL_INPUT_DVB_ASI;
         r.protocol = STREAM_PROTOCOL_SRT_LISTENER;
         r.port = 0;
         std::strcpy(r.ipAddress, "garbage");
     },
     0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.protocol, STREAM_PROTOCOL_UDP);
         EXPECT_EQ(+r.port, 0u);
         EXPECT_STREQ(r.ipAddress, "0.0.0.0");
     }},
    {"SRT with IPv6", Existing,
     [](stream_params_t& r) {
         // SRT caller rejects an IPv6 address while RTP accepts and expands it, so which address
         // families are allowed depends on the protocol.
         r.protocol = STREAM_PROTOCOL_SRT_CALLER;
         std::strcpy(r.ipAddress, "ff0e::1");
     },
     1, nullptr},
    {"RTP with IPv6", Existing,
     [](stream_params_t& r) {
         r.protocol = STREAM_PROTOCOL_RTP;
         std::strcpy(r.ipAddress, "ff0e::1");
     },
     0, [](stream_params_t const& r) { EXPECT_EQ(std::string(r.ipAddress), kRtpIpv6); }},
    {"Zixi latency raised", Existing,
     [](stream_params_t& r) {
         // Zixi latency is clamped into 100..30000: 50 becomes 100, and 40000 becomes 30000 in the
         // next row.
         named(r, STREAM_PROTOCOL_ZIXI);
         r.latency = 50;
     },
     0, [](stream_params_t const& r) { EXPECT_EQ(+r.latency, 100); }},
    {"Zixi latency lowered", Existing,
     [](stream_params_t& r) {
         named(r, STREAM_PROTOCOL_ZIXI);
         r.latency = 40000;
     },
     0, [](stream_params_t const& r) { EXPECT_EQ(+r.latency, 30000); }},
    {"Zixi with IPv6", Existing,
     [](stream_params_t& r) {
         named(r, STREAM_PROTOCOL_ZIXI);
         std::strcpy(r.ipAddress, "fe80::1");
     },
     1, nullptr},
    {"Zixi peer-to-peer latency", Existing,
     [](stream_params_t& r) {
         // The peer-to-peer variant has a lower ceiling, so 9999 comes back as 500.
         r.protocol = STREAM_PROTOCOL_ZIXI_P2P;
         r.latency = 9999;
     },
     0, [](stream_params_t const& r) { EXPECT_EQ(+r.latency, 500); }},
    {"SRT latency raised", Existing,
     [](stream_params_t& r) {
         // The SRT floor is 20, so 10 is raised to 20.
         r.protocol = STREAM_PROTOCOL_SRT_RENDEZVOUS;
         r.latency = 10;
     },
     0, [](stream_params_t const& r) { EXPECT_EQ(+r.latency, 20); }},
    {"UDP in ULL drops forwarding and encryption", Existing,
     [](stream_params_t& r) {
         r.isUll = 7;
         forwarded(r);
         r.aesEncryption = 2;
     },
     0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.isUll, 1);
         EXPECT_EQ(+r.isStreamForwarding, 0);
         EXPECT_EQ(+r.forwardingTargetPort, 0u);
         EXPECT_STREQ(r.forwardingTargetAddress, "0.0.0.0");
         EXPECT_EQ(+r.aesEncryption, 0u);
     }},
    {"RTP in ULL", Existing,
     [](stream_params_t& r) {
         r.protocol = STREAM_PROTOCOL_RTP;
         r.isUll = 1;
     },
     1, nullptr},
    {"Pro-MPEG FEC port equal to the port", Existing,
     [](stream_params_t& r) {
         // Pro-MPEG FEC ports must differ from the stream port (5000 in the baseline) and from
         // each other, and must stay at or below 65535. Unset FEC ports are 0.
         r.protocol = STREAM_PROTOCOL_PRO_MPEG;
         r.fecPort1 = 5000;
     },
     1, nullptr},
    {"Pro-MPEG equal FEC ports", Existing,
     [](stream_params_t& r) {
         r.protocol = STREAM_PROTOCOL_PRO_MPEG;
         r.fecPort1 = 5002;
         r.fecPort2 = 5002;
     },
     1, nullptr},
    {"Pro-MPEG second FEC port equal to the port", Existing,
     [](stream_params_t& r) {
         r.protocol = STREAM_PROTOCOL_PRO_MPEG;
         r.fecPort2 = 5000;
     },
     1, nullptr},
    {"Pro-MPEG FEC port above 65535", Existing,
     [](stream_params_t& r) {
         r.protocol = STREAM_PROTOCOL_PRO_MPEG;
         r.fecPort1 = 65536;
     },
     1, nullptr},
    {"Pro-MPEG second FEC port only", Existing,
     [](stream_params_t& r) {
         // fecPort2 alone, with fecPort1 left at 0, is accepted and kept.
         r.protocol = STREAM_PROTOCOL_PRO_MPEG;
         r.fecPort2 = 5004;
     },
     0, [](stream_params_t const& r) { EXPECT_EQ(+r.fecPort2, 5004u); }},
    {"FEC ports cleared for other protocols", Existing,
     [](stream_params_t& r) {
         // On the UDP baseline both FEC ports are zeroed even though they would be valid for
         // Pro-MPEG.
         r.fecPort1 = 5002;
         r.fecPort2 = 5004;
     },
     0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.fecPort1, 0u);
         EXPECT_EQ(+r.fecPort2, 0u);
     }},
    {"RTSP without channel name", Existing,
     [](stream_params_t& r) { r.protocol = STREAM_PROTOCOL_RTSP; }, 1, nullptr},
    {"UDP keeps no channel name", Existing,
     [](stream_params_t& r) { std::strcpy(r.channelName, "ignored"); }, 0,
     [](stream_params_t const& r) { EXPECT_STREQ(r.channelName, ""); }},
    {"forwarding defaults", Existing,
     [](stream_params_t& r) {
         // A nonzero forwarding flag of 9 becomes 1, and zero packet size and TTL are replaced by
         // 1316 and 1. Multicast interface 4 is reset to 0.
         forwarded(r);
         r.isStreamForwarding = 9;
         r.forwardingUdpPacketSize = 0;
         r.forwardingTtl = 0;
         r.forwardingMulticastInterface = 4;
     },
     0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.isStreamForwarding, 1);
         EXPECT_EQ(+r.forwardingUdpPacketSize, 1316);
         EXPECT_EQ(+r.forwardingTtl, 1);
         EXPECT_EQ(+r.forwardingMulticastInterface, 0u);
     }},
    {"forwarding without target port", Existing,
     [](stream_params_t& r) {
         // With forwarding on, a target port of 0 is rejected, and so is an unparsable target
         // address in the next row.
         forwarded(r);
         r.forwardingTargetPort = 0;
     },
     1, nullptr},
    {"forwarding to a bad address", Existing,
     [](stream_params_t& r) {
         forwarded(r);
         std::strcpy(r.forwardingTargetAddress, "nowhere");
     },
     1, nullptr},
    {"encryption above 2", Existing, [](stream_params_t& r) { r.aesEncryption = 3; }, 1, nullptr},
    {"PIDs outside 1 to 8191 become automatic", Existing,
     [](stream_params_t& r) {
         // PIDs are kept only within 1..8191: 8192 and 0 come back as 0, while both bounds survive
         // unchanged.
         r.programPid = 8192;
         r.videoPid = 0;
         r.audio1Pid = 8191;
         r.audio2Pid = 1;
     },
     0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.programPid, 0u);
         EXPECT_EQ(+r.videoPid, 0u);
         EXPECT_EQ(+r.audio1Pid, 8191u);
         EXPECT_EQ(+r.audio2Pid, 1u);
     }},
    {"flags reduced", New,
     [](stream_params_t& r) {
         // Flag fields are reduced to 1 when nonzero, so 5 and 200 both become 1.
         r.isSap = 5;
         r.zixiUseBroadcaster = 200;
     },
     0,
     [](stream_params_t const& r) {
         EXPECT_EQ(+r.isSap, 1);
         EXPECT_EQ(+r.zixiUseBroadcaster, 1);
     }},
    {"unterminated name forced to end", New,
     [](stream_params_t& r) { std::memset(r.name, 'n', sizeof r.name); }, 0,
     [](stream_params_t const& r) { EXPECT_EQ(std::strlen(r.name), sizeof r.name - 1); }},
};

}  // namespace

TEST(StreamRecordChecks, EveryRuleGivesItsResultAndNormalisedRecord)
{
    for (StreamCase const& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh store with streams 1001 and 1002, at positions 0 and 1, with 1002
        // as the last id given out. That puts the rejected ids 1000, 1003 and -1 outside the list.
        FakeRecordStore store;
        store.addStream(1001);
        store.addStream(1002);
        stream_params_t record = udpStream();
        c.request(record);
        // An ASSERT here ends the whole loop at the first row whose result differs, and
        // SCOPED_TRACE names that row.
        ASSERT_EQ(check_stream_params(record, c.mode == New, c.mode == Stored, store), c.result);
        if (c.result == 0 && c.stored)
            c.stored(record);
    }
}

TEST(StreamRecordChecks, ExistingStreamNeedsANonEmptyList)
{
    FakeRecordStore store;
    // Setting lastStream without adding any stream leaves the list empty. The existing-stream
    // check is then rejected even though 1002 is below the last id given out.
    store.lastStream = 1005;
    stream_params_t record = udpStream();
    EXPECT_EQ(check_stream_params(record, 0, 0, store), 1);
}

namespace {

// created is filled so that the new-configuration rows can show the check clearing it.
config_params_t config(int32_t id, const char* name)
{
    config_params_t r{};
    r.id = id;
    std::strcpy(r.name, name);
    std::strcpy(r.created, "01.01.2024 10:00:00");
    return r;
}

}  // namespace

TEST(ConfigRecordChecks, NamesAreUniqueAndIdsBecomePositions)
{
    // storedId is the id expected after an accepted check: -1 for a new record, otherwise the
    // position of the id among 2001, 2002 and 2003. Taking another entry's name is rejected, but
    // keeping one's own name is not.
    static const struct {
        const char* name;
        int isNew;
        int32_t id;
        const char* configName;
        int result;
        int32_t storedId;
    } kCases[] = {
        {"new with a new name", 1, 77, "Evening", 0, -1},
        {"new with an existing name", 1, 0, "Morning", 1, 0},
        {"renamed to its own name", 0, 2002, "Noon", 0, 1},
        {"renamed to another's name", 0, 2002, "Morning", 1, 0},
        {"unknown id", 0, 2000, "Other", 1, 0},
        {"id above the last given out", 0, 2004, "Other", 1, 0},
        {"negative id", 0, -1, "Other", 1, 0},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeRecordStore store;
        store.addConfig(2001, "Morning");
        store.addConfig(2002, "Noon");
        store.addConfig(2003, "Night");
        config_params_t record = config(c.id, c.configName);
        // isAutoStart 4 on every row checks that accepted records come back with 1.
        record.isAutoStart = 4;
        ASSERT_EQ(check_config_params(record, c.isNew, store), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(+record.id, c.storedId);
        EXPECT_EQ(+record.isAutoStart, 1);
        if (c.isNew) {
            EXPECT_STREQ(record.created, "") << "the service sets the capture time";
        }
    }
}

TEST(ConfigRecordChecks, ExistingConfigurationNeedsANonEmptyList)
{
    FakeRecordStore store;
    // As with streams, a last id with no entries leaves the list empty, and even 2001 is rejected.
    store.lastConfig = 2003;
    config_params_t record = config(2001, "Any");
    EXPECT_EQ(check_config_params(record, 0, store), 1);
}

TEST(IdentifierRecordChecks, OneExistingEntryIsNamedByEqualIds)
{
    // Each pair is {first, last}. A range check returns 0 only when both ids are equal and name
    // one existing entry of its own kind: {1001,1001} passes the stream check but not the
    // configuration check, and {2001,2001} does the reverse. Unequal pairs, -1 and the unknown
    // 1005 fail both.
    static const struct {
        SysMngIdRecord record;
        int streams;
        int configs;
    } kCases[] = {
        {{1001, 1001}, 0, 1}, {{1001, 1002}, 1, 1}, {{-1, -1}, 1, 1},
        {{1005, 1005}, 1, 1}, {{2001, 2001}, 1, 0}, {{2002, 2001}, 1, 1},
    };
    FakeRecordStore store;
    store.addStream(1001);
    store.addStream(1002);
    store.addConfig(2001, "Morning");
    store.addConfig(2002, "Noon");
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::to_string(c.record.first) + "," + std::to_string(c.record.last));
        EXPECT_EQ(check_str_range_params(c.record, store), c.streams);
        EXPECT_EQ(check_cfg_range_params(c.record, store), c.configs);
    }
}
