/*
 * Table-driven tests of the RTSP server's rule functions, called directly without a running
 * server. Each test feeds rows to one function and compares its result. Where a message is
 * expected, a RecordingTraceChannel passed in as the trace captures the function's log, and
 * logged() looks for an exact match. The areas covered are parsing the live-session list, routing
 * methods, classifying SETUP tracks, checking destinations and TTL, vetting VOD names, decoding
 * and mapping the back-channel value, and picking PLAY and TEARDOWN statuses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Base64.h"
#include "LiveSessions.h"
#include "ServerRules.h"
#include "TransportHeader.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

// Compares whole record texts, not substrings, so every expected message in the tables is the full
// logged line.
bool logged(RecordingTraceChannel const& trace, std::string const& text)
{
    for (auto const& record : trace.records())
        if (record.text == text)
            return true;
    return false;
}

// ---- "Live URIs" ----

struct UriCase {
    char const* text;
    char const* name;        // null: no session
    // Expected lower-cased name, e.g. Cam gives cam.
    char const* lowerName;
    std::vector<unsigned int> inputs;
    // Expected address text with any IPv6 brackets stripped; empty when the entry gives none.
    char const* address;
    bool multicast;
    // Expected base port, 0 when the entry gives none.
    unsigned int port;
    unsigned int ttl;
    char const* message;     // logged, or null for none
};

// Entries read name=inputs:address:port:ttl, and IPv6 must be bracketed, so an unbracketed ff15::1
// fails at its first colon. A TTL of 300 keeps its low byte, 300 & 0xFF = 44. '  front door=3 4'
// gives name front with inputs 3 and 4. Inputs 0 and 97 are dropped with a message, and cam=
// yields nothing and logs nothing.
UriCase const kUriCases[] = {
    {"cam=1,2:239.1.1.1:5000:16", "cam", "cam", {1, 2}, "239.1.1.1", true, 5000, 16, nullptr},
    {"cam=1,2", "cam", "cam", {1, 2}, "", false, 0, 0, nullptr},
    {"Cam=1:[ff15::1]:5000:5", "Cam", "cam", {1}, "ff15::1", true, 5000, 5, nullptr},
    {"cam=1:10.0.0.1", "cam", "cam", {1}, "10.0.0.1", false, 0, 0, nullptr},
    {"cam=1:[::ffff:239.1.1.1]:5000:1", "cam", "cam", {1}, "::ffff:239.1.1.1", true, 5000, 1,
     nullptr},
    {"cam=1:[::ffff:10.1.1.1]", "cam", "cam", {1}, "::ffff:10.1.1.1", false, 0, 0, nullptr},
    {"cam=1:239.1.1.1:5000:300", "cam", "cam", {1}, "239.1.1.1", true, 5000, 300 & 0xFF, nullptr},
    {"  front door=3 4", "front", "front", {3, 4}, "", false, 0, 0, nullptr},
    {"cam=1:ff15::1:5000", nullptr, nullptr, {}, "", false, 0, 0, "RTSP HUB: wrong IP 'ff15'"},
    {"<session_name>=<in1, in2, ...>:<IP>:<PORT>:<TTL>", nullptr, nullptr, {}, "", false, 0, 0,
     "RTSP HUB: wrong IP '<IP>'"},
    {"cam=0,5,97", "cam", "cam", {5}, "", false, 0, 0, "RTSP HUB: wrong input id: 97"},
    {"cam", nullptr, nullptr, {}, "", false, 0, 0,
     "RTSP HUB: wrong uri format 'cam'. In case of IPv6 address must be in a square brackets, "
     "for ex. 'name=1,2:[2001::1]'"},
    {"cam=", nullptr, nullptr, {}, "", false, 0, 0, nullptr},
};

// Each row gets a fresh trace. A null expected name demands an empty result; otherwise there must
// be exactly one session whose fields all match the row.
TEST(LiveUrisTest, EachEntryReadsAsTheTableSays)
{
    for (UriCase const& c : kUriCases) {
        SCOPED_TRACE(c.text);
        RecordingTraceChannel trace;
        std::vector<live_session> const sessions = parse_live_uris(c.text, &trace);
        if (c.message) {
            EXPECT_TRUE(logged(trace, c.message));
        }
        if (!c.name) {
            EXPECT_TRUE(sessions.empty());
            continue;
        }
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].name, c.name);
        EXPECT_EQ(sessions[0].lower_name, c.lowerName);
        EXPECT_EQ(sessions[0].inputs, c.inputs);
        EXPECT_EQ(sessions[0].address, c.address);
        EXPECT_EQ(sessions[0].multicast, c.multicast);
        EXPECT_EQ(sessions[0].base_port, c.port);
        EXPECT_EQ(sessions[0].ttl, c.ttl);
    }
}

TEST(LiveUrisTest, InputZeroIsDroppedWithItsMessage)
{
    RecordingTraceChannel trace;
    auto const sessions = parse_live_uris("a=0,2", &trace);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].inputs, std::vector<unsigned int>{2});
    EXPECT_TRUE(logged(trace, "RTSP HUB: wrong input id: 0"));
}

TEST(LiveUrisTest, GoodEntriesSurviveBadNeighboursInOrder)
{
    auto const sessions = parse_live_uris("a=1;bad;b=2:239.0.0.9:6000:4;c=3:999.1.1.1", nullptr);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].name, "a");
    EXPECT_EQ(sessions[1].name, "b");
    EXPECT_TRUE(sessions[1].multicast);
}

// 1001 entries are given, the first with 5000 inputs. The result must stop at kMaxLiveSessions
// sessions and kMaxSessionInputs inputs, and the big entry, being first, is among those kept.
TEST(LiveUrisTest, AHugeTextIsReadOnlyUpToTheBounds)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "s" + std::to_string(i) + "=1;";
    std::string inputs;
    for (int i = 0; i < 5000; ++i)
        inputs += "7,";
    text = "big=" + inputs + ";" + text;
    auto const sessions = parse_live_uris(text.c_str(), nullptr);
    ASSERT_EQ(sessions.size(), kMaxLiveSessions);
    EXPECT_EQ(sessions[0].inputs.size(), kMaxSessionInputs);
}

// ---- request routing ----

TEST(ServerMethodTest, MethodsGoToTheirHandlerRefusedOnesTo501OthersTo400)
{
    // Matching is exact and case-sensitive. Lower-case options, the longer SETUPX, the empty
    // string and null all route to Unknown, while recognised but unsupported methods route to
    // Refused.
    struct { char const* method; rtsp_server_method route; } const cases[] = {
        {"OPTIONS", rtsp_server_method::Options},
        {"DESCRIBE", rtsp_server_method::Describe},
        {"SETUP", rtsp_server_method::Setup},
        {"PLAY", rtsp_server_method::Play},
        {"TEARDOWN", rtsp_server_method::Teardown},
        {"SET_PARAMETER", rtsp_server_method::SetParameter},
        {"PAUSE", rtsp_server_method::Refused},
        {"ANNOUNCE", rtsp_server_method::Refused},
        {"GET_PARAMETER", rtsp_server_method::Refused},
        {"REDIRECT", rtsp_server_method::Refused},
        {"RECORD", rtsp_server_method::Refused},
        {"options", rtsp_server_method::Unknown},
        {"", rtsp_server_method::Unknown},
        {"SETUPX", rtsp_server_method::Unknown},
        {nullptr, rtsp_server_method::Unknown},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method ? c.method : "(null)");
        EXPECT_EQ(rtsp_server_method_of(c.method), c.route);
    }
}

// ---- SETUP tracks ----

TEST(SetupTrackTest, TrackNumbersNameMediaFecOrBackChannel)
{
    // With 2 inputs, track1 is media position 1, and a missing or empty part means media 0. track2
    // is FEC column 0, track5 is FEC row 1, and track7 is 404. The back channel exists only when
    // required: then backchannel and track2 both select it, and otherwise backchannel is 404. No
    // inputs, or an eleven-digit track number, also give 404.
    struct {
        char const* part;
        unsigned int inputs;
        bool require;
        int status;
        setup_track::Kind kind;
        unsigned int position;
    } const cases[] = {
        {"track1", 2, false, 0, setup_track::Media, 1},
        {nullptr, 2, false, 0, setup_track::Media, 0},
        {"", 2, false, 0, setup_track::Media, 0},
        {"track2", 2, false, 0, setup_track::FecColumn, 0},
        {"track5", 2, false, 0, setup_track::FecRow, 1},
        {"track7", 2, false, 404, setup_track::Media, 0},
        {"backchannel", 2, false, 404, setup_track::Media, 0},
        {"backchannel", 2, true, 0, setup_track::BackChannel, 0},
        {"track2", 2, true, 0, setup_track::BackChannel, 0},
        {"track0", 0, false, 404, setup_track::Media, 0},
        {"track99999999999", 1, false, 404, setup_track::Media, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.part ? c.part : "(none)");
        setup_track const t = classify_setup_track(c.part, c.inputs, c.require);
        EXPECT_EQ(t.status, c.status);
        // Kind and position are compared only when the status is 0.
        if (t.status != 0)
            continue;
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.position, c.position);
    }
}

// ---- destinations ----

TEST(SetupDestinationTest, OnlyTheClientItselfOrTheSessionGroupMayBeAskedFor)
{
    // A unicast destination must be the peer's own address, also when the peer is ::ffff:-mapped
    // or carries a %scope. A zero-padded form, another host or a host name gets 403. A multicast
    // destination must equal the session group, compared as an address so ff15::1 matches
    // FF15:0::1, and with no group configured it gets 403.
    struct {
        char const* transport;
        bool multicast;
        char const* peer;
        char const* group;
        int status;
    } const cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001", false, "10.0.0.5", "", 0},
        {"RTP/AVP;unicast;destination=10.0.0.5;client_port=5000-5001", false, "10.0.0.5", "", 0},
        {"RTP/AVP;unicast;destination=10.0.0.5;client_port=5000-5001", false, "::ffff:10.0.0.5", "", 0},
        {"RTP/AVP;unicast;destination=010.0.0.5;client_port=5000-5001", false, "10.0.0.5", "", 403},
        {"RTP/AVP;unicast;destination=10.0.0.9;client_port=5000-5001", false, "10.0.0.5", "", 403},
        {"RTP/AVP;unicast;destination=victim.example;client_port=5000-5001", false, "10.0.0.5", "", 403},
        {"RTP/AVP;unicast;destination=::1;client_port=5000-5001", false, "::1%1", "", 0},
        {"RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001", true, "10.0.0.5", "239.1.1.1", 0},
        {"RTP/AVP;multicast;destination=239.1.1.2;port=5000-5001", true, "10.0.0.5", "239.1.1.1", 403},
        {"RTP/AVP;multicast;destination=10.0.0.5;port=5000-5001", true, "10.0.0.5", "239.1.1.1", 403},
        {"RTP/AVP;multicast;destination=ff15::1;port=5000-5001", true, "::1", "FF15:0::1", 0},
        {"RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001", true, "10.0.0.5", "", 403},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.transport);
        transport_spec transportFields;
        // parse_transport must return 1 for every row, so each 403 comes from the destination
        // check alone.
        ASSERT_EQ(parse_transport(transportFields, c.transport), 1);
        EXPECT_EQ(check_setup_destination(transportFields, c.multicast, c.peer, c.group), c.status);
    }
}

// A client TTL of 0 takes the configured one; any other is kept up to it, e.g. 4 stays 4 and 255
// becomes 16.
TEST(SetupDestinationTest, ClientTtlIsCappedAtTheConfiguredOne)
{
    EXPECT_EQ(capped_ttl(0, 16), 16);
    EXPECT_EQ(capped_ttl(4, 16), 4);
    EXPECT_EQ(capped_ttl(16, 16), 16);
    EXPECT_EQ(capped_ttl(255, 16), 16);
}

// Any '..' is refused, even inside a..b. The NUL row is built with length 13, so the embedded NUL
// reaches a check that is given the length. A null pointer is refused.
TEST(VodNameTest, EmptyNamesNulsAndParentStepsAreRefused)
{
    struct { std::string name; bool acceptable; } const cases[] = {
        {"movie.ts", true},
        {"films/movie.ts", true},
        {"", false},
        {"../etc/passwd", false},
        {"films/../../x", false},
        {"a..b", false},
        {std::string("movie.ts\0.txt", 13), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vod_name_acceptable(c.name.data(), c.name.size()), c.acceptable);
    }
    EXPECT_FALSE(vod_name_acceptable(nullptr, 0));
}


// Byte i is i*7+1 modulo 256, and the text is trimmed to the length base64_encode returns, e.g.
// 100 bytes give 136 characters.
std::string base64_of(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::string text(base64_encoded_size(count), '\0');
    text.resize(base64_encode(bytes.data(), count, &text[0]));
    return text;
}

TEST(ServerBackchannelValue, OnlyExactlyHundredBytesAreTaken)
{
    std::uint8_t record[kBackchannelRecordSize];
    // A good decode works with a null trace and fills the record, e.g. record[99] = (99*7+1) &
    // 0xFF = 182.
    ASSERT_TRUE(decode_backchannel_record(base64_of(100).c_str(), record, nullptr));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[99], static_cast<std::uint8_t>(99 * 7 + 1));

    // Each message gives characters processed out of the text length and bytes produced out of the
    // 100 wanted. For example, 99 bytes are 132 characters, and a trailing '!' stops processing at
    // 136 of 137.
    struct { std::string value; char const* message; } const refused[] = {
        {base64_of(99), "RTSP HUB: b64 decode warning: processed 132/132, produced 99/100"},
        {base64_of(101), "RTSP HUB: b64 decode warning: processed 136/136, produced 101/100"},
        {base64_of(3000), "RTSP HUB: b64 decode warning: processed 4000/4000, produced 3000/100"},
        {base64_of(100) + "!", "RTSP HUB: b64 decode warning: processed 136/137, produced 100/100"},
        {"", "RTSP HUB: b64 decode warning: processed 0/0, produced 0/100"},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.message);
        RecordingTraceChannel trace;
        std::uint8_t untouched[kBackchannelRecordSize];
        std::memset(untouched, 0xAB, sizeof untouched);
        EXPECT_FALSE(decode_backchannel_record(c.value.c_str(), untouched, &trace));
        EXPECT_TRUE(logged(trace, c.message));
        // A refused value must leave the caller's buffer as filled with 0xAB, judged by its first
        // byte.
        EXPECT_EQ(untouched[0], 0xAB);
    }
}

TEST(ServerBackchannelValue, MediaFormatsMapToTheirRtpFormat)
{
    struct { std::uint32_t media, rtp; } const cases[] = {
        {0x10201, 0x501040}, {0x10202, 0x501040}, {0x10300, 0x501010}, {0x10302, 0x501030},
        {0x10400, 0x501020}, {0x20100, 0x502070}, {0x201FF, 0x502070}, {0x20300, 0x502011},
        {0x20302, 0x502011}, {0x20320, 0x502012}, {0x20401, 0x502031}, {0x20402, 0x502032},
        {0x20700, 0x502050}, {0x30040, 0x503000}, {0x3004F, 0x503000},
    };
    // Every listed media ID maps to its RTP format without logging, and several IDs share one
    // format.
    for (auto const& c : cases) {
        RecordingTraceChannel trace;
        EXPECT_EQ(rtp_backchannel_format_id(c.media, &trace), c.rtp) << std::hex << c.media;
        EXPECT_TRUE(trace.records().empty());
    }
    RecordingTraceChannel trace;
    // An unlisted ID falls back to 0x503000 and logs that FID_RTP_TS was chosen.
    EXPECT_EQ(rtp_backchannel_format_id(0x20303, &trace), 0x503000u);
    EXPECT_TRUE(logged(trace, "RTSP HUB: unknown format ID 0x00020303, FID_RTP_TS was chosen"));
}

TEST(SessionRequestTest, PlayAndTeardownStatusesBeforeAnyWork)
{
    // The rows give the order of the checks. A track-level URL gets 460 even with a matching
    // session. A missing Session field, a missing id or a mismatch then gets 454 before the state
    // is looked at, so a missing id with state 0 is still 454. Only after that does state 0 get
    // 455, while states 1 and 2 pass with 0.
    struct { bool track; char const* field; char const* id; int state; int status; } const play[] = {
        {true, "ABC", "ABC", 1, 460},
        {false, nullptr, "ABC", 1, 454},
        {false, "ABC", nullptr, 0, 454},
        {false, "ABD", "ABC", 1, 454},
        {false, "ABC", "ABC", 0, 455},
        {false, "ABC", "ABC", 1, 0},
        {false, "ABC", "ABC", 2, 0},
    };
    for (auto const& c : play) {
        EXPECT_EQ(play_request_status(c.track, c.field, c.id, c.state), c.status)
            << c.track << (c.field ? c.field : "-") << (c.id ? c.id : "-") << c.state;
    }
    // For TEARDOWN, track-level gets 460 and no Session field gets 400; any field value passes, as
    // nothing is compared.
    EXPECT_EQ(teardown_request_status(true, "X"), 460);
    EXPECT_EQ(teardown_request_status(false, nullptr), 400);
    EXPECT_EQ(teardown_request_status(false, "whatever"), 0);
}

}  // namespace
