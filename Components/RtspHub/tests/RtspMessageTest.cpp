/*
 * Tests the text layer beneath the exchange. RequestParser and ResponseParser read the first line
 * of a writable head, and FieldsParser reads its header fields. parse_transport validates a
 * Transport value and reads it into a transport_spec, and rtsp_status_text maps codes to reason
 * phrases. The in-place string helpers, the base64 coder, random tokens and nonces, and the
 * backchannel header are checked with fixed inputs and round trips.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Backchannel.h"
#include "Base64.h"
#include "FieldsParser.h"
#include "RandomToken.h"
#include "RtspDefs.h"
#include "RtspExchange.h"
#include "RtspText.h"
#include "TransportHeader.h"

// The session is the URI's first path segment in lower case. It is "*" when the URI has no path
// and null when the line has no URI. The track is whatever follows that segment, or null when
// nothing does. The version is the rest of the line after the URI, extra words included, with runs
// of blanks between parts skipped; the host keeps its case in uri.
TEST(RequestParser, SplitsTheRequestLineIntoMethodSessionTrackAndVersion)
{
    struct Case {
        char const* line;
        char const* method;
        char const* uri;
        char const* session;    // null: none
        char const* track;
        char const* version;
    };
    Case const cases[] = {
        {"SETUP rtsp://Host:554/Live/track1 RTSP/1.0", "SETUP", "rtsp://Host:554/Live/track1",
         "live", "track1", "RTSP/1.0"},
        {"DESCRIBE rtsp://host:554 RTSP/1.0", "DESCRIBE", "rtsp://host:554", "*", nullptr,
         "RTSP/1.0"},
        {"PLAY rtsp://host/live/ RTSP/1.0", "PLAY", "rtsp://host/live/", "live", nullptr,
         "RTSP/1.0"},
        {"SETUP rtsp://h/s/a/b RTSP/1.0", "SETUP", "rtsp://h/s/a/b", "s", "a/b", "RTSP/1.0"},
        {"OPTIONS * RTSP/1.0", "OPTIONS", "*", "*", nullptr, "RTSP/1.0"},
        {"GET /Tunnel HTTP/1.0", "GET", "/Tunnel", "*", nullptr, "HTTP/1.0"},
        {"PLAY rtsp://h/x", "PLAY", "rtsp://h/x", "x", nullptr, nullptr},
        {"PLAY rtsp://h RTSP/1.0", "PLAY", "rtsp://h", "*", nullptr, "RTSP/1.0"},
        {"TEARDOWN", "TEARDOWN", "", nullptr, nullptr, nullptr},
        {"OPTIONS  *   RTSP/1.0 extra", "OPTIONS", "*", "*", nullptr, "RTSP/1.0 extra"},
    };
    for (Case const& c : cases) {
        std::string const message = std::string(c.line) + "\r\nCSeq: 3\r\n\r\n";
        // parse takes a writable buffer, so the message is copied together with its NUL.
        std::vector<char> text(message.c_str(), message.c_str() + message.size() + 1);
        RequestParser p;
        ASSERT_EQ(p.parse(text.data()), 1) << c.line;
        EXPECT_STREQ(p.method(), c.method) << c.line;
        EXPECT_EQ(p.uri(), c.uri) << c.line;
        if (c.session)
            EXPECT_STREQ(p.session(), c.session) << c.line;
        else
            EXPECT_EQ(p.session(), nullptr) << c.line;
        if (c.track)
            EXPECT_STREQ(p.track(), c.track) << c.line;
        else
            EXPECT_EQ(p.track(), nullptr) << c.line;
        if (c.version)
            EXPECT_STREQ(p.version(), c.version) << c.line;
        else
            EXPECT_EQ(p.version(), nullptr) << c.line;
        // Lookup uses the lower-case name, whatever case the line used.
        EXPECT_STREQ(p.find_field("cseq"), "3") << c.line;
    }
}

// A head needs at least one line feed. Without one, or with null text, parse returns 0 and method
// stays null.
TEST(RequestParser, TextWithoutLineFeedIsNoRequest)
{
    char text[] = "OPTIONS * RTSP/1.0\r";
    RequestParser p;
    EXPECT_EQ(p.parse(text), 0);
    EXPECT_EQ(p.parse(nullptr), 0);
    EXPECT_EQ(p.method(), nullptr);
}

// Lines may end in CRLF or a bare LF, and empty lines are dropped instead of ending the head, so 8
// lines give 6. A value loses its leading blanks. An empty value is "" while an absent name is
// null, and a line without a colon counts but never matches.
TEST(FieldsParser, NamesMatchInAnyCaseAndValuesKeepTheirs)
{
    char text[] = "CSeq: 1\r\n\r\n\r\nSession:\r\nTRANSPORT:  RTP/AVP;unicast\n"
                  "x-SessionCookie: AbC\r\nContent-Base: rtsp://H/X/\r\nno colon line\r\n";
    FieldsParser p;
    ASSERT_EQ(p.parse(text), 1);
    EXPECT_EQ(p.lines().size(), 6u);  // empty lines vanish
    EXPECT_STREQ(p.find_field("cseq"), "1");
    EXPECT_STREQ(p.find_field("session"), "");
    EXPECT_STREQ(p.find_field("transport"), "RTP/AVP;unicast");
    EXPECT_STREQ(p.find_field("x-sessioncookie"), "AbC");
    EXPECT_STREQ(p.find_field("content-base"), "rtsp://H/X/");
    EXPECT_EQ(p.find_field("content"), nullptr);  // a prefix of a name is not the name
    EXPECT_EQ(p.find_field("require"), nullptr);
    // Null text returns 0 and clears the lines of the previous parse.
    EXPECT_EQ(p.parse(nullptr), 0);
    EXPECT_TRUE(p.lines().empty());
}

// The second word of the first line is read as a number, and a non-number gives status 0. Unlike
// RequestParser, parse returns 1 even for text without a line feed.
TEST(ResponseParser, StatusIsTheSecondWordOfTheFirstLine)
{
    struct Case {
        char const* head;
        unsigned int status;
    };
    Case const cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", 200},
        {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n\r\n", 401},
        {"HTTP/1.0 200 OK\r\n\r\n", 200},
        {"RTSP/1.0 OK\r\n\r\n", 0},
        {"garbage", 0},
    };
    for (Case const& c : cases) {
        std::vector<char> text(c.head, c.head + std::strlen(c.head) + 1);
        ResponseParser p;
        ASSERT_EQ(p.parse(text.data()), 1);
        EXPECT_EQ(p.status(), c.status) << c.head;
    }
    // Fields are found even when the head lacks its final empty line.
    char head[] = "RTSP/1.0 200 OK\r\nCSEQ: 9\r\n";
    ResponseParser p;
    p.parse(head);
    EXPECT_STREQ(p.find_field("cseq"), "9");
}

// From the cases, the accepted profiles are RTP/AVP, RTP/AVPF/UDP, RTP/AVP/TCP, TS/UDP and ZIXI,
// but not SRT. Unicast UDP needs client_port, and unicast TCP needs interleaved without
// client_port. Interleaved without TCP fails, as do multicast over TCP, a port of 0, a malformed
// number and an empty ttl. Unknown parameters such as mode=play or a bare foo are ignored.
TEST(TransportHeader, ValidityFollowsProfileCastAndPorts)
{
    struct Case {
        char const* value;
        int valid;
    };
    Case const cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001", 1},
        {"RTP/AVP;unicast", 0},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", 1},
        {"RTP/AVP;multicast;interleaved=0-1", 0},
        {"TS/UDP;unicast;client_port=1234", 1},
        {"ZIXI;unicast;client_port=2088", 1},
        {"RTP/AVP;broadcast", 0},
        {"RTP/AVPF/UDP;unicast;client_port=6000-6001", 1},
        {"RTP/AVP;multicast;destination=239.1.1.1;port=5000-5001;ttl=16", 1},
        {"RTP/AVP/TCP;multicast;port=5000", 0},
        {"RTP/AVP;unicast;interleaved=0-1", 0},
        {"RTP/AVP/TCP;unicast;interleaved=0-1;client_port=5000", 0},
        {"RTP/AVP;unicast;client_port=0-1", 0},
        {"RTP/AVP;unicast;client_port=x", 0},
        {"RTP/AVP;unicast;client_port=5000;ttl=", 0},
        {"RTP/AVP;unicast;client_port=5000;ssrc=zz", 0},
        {"RTP/AVP;unicast;client_port=5000;mode=play;foo", 1},
        {"SRT;unicast;client_port=5000", 0},
        {"", 0},
        {";unicast;client_port=5000", 0},
        {"RTP/AVP", 0},
    };
    for (Case const& c : cases) {
        transport_spec transportFields;
        EXPECT_EQ(parse_transport(transportFields, c.value), c.valid) << c.value;
    }
    transport_spec transportFields;
    // A null value is refused like an empty one.
    EXPECT_EQ(parse_transport(transportFields, nullptr), 0);
}

TEST(TransportHeader, FieldsAreReadIntoTheSpec)
{
    transport_spec transportFields;
    // ttl and interleaved channels keep 8 bits: ttl 300 becomes 300 & 0xFF = 44, and channels
    // 300-301 become 44 and 45. ssrc is hex in either case.
    ASSERT_EQ(parse_transport(transportFields, "RTP/AVP;multicast;destination=239.0.0.9;ttl=300;"
                                    "port=5000-5001;ssrc=DEADbeef"),
              1);
    EXPECT_EQ(transportFields.protocol, "RTP/AVP");
    EXPECT_EQ(transportFields.multicast, 1u);
    EXPECT_TRUE(transportFields.has_destination);
    EXPECT_EQ(transportFields.destination, "239.0.0.9");
    EXPECT_EQ(transportFields.ttl, 300 & 0xFF);
    EXPECT_EQ(transportFields.port[0], 5000);
    EXPECT_EQ(transportFields.port[1], 5001);
    EXPECT_EQ(transportFields.ssrc, 0xDEADBEEFu);

    // The same spec is reused, so fields left by the multicast parse must be cleared.
    ASSERT_EQ(parse_transport(transportFields, "RTP/AVP/TCP;unicast;interleaved=300-301"), 1);
    EXPECT_EQ(transportFields.interleaved, 1u);
    EXPECT_EQ(transportFields.port[0], 44);  // channels keep their low 8 bits
    EXPECT_EQ(transportFields.port[1], 45);
    EXPECT_FALSE(transportFields.has_destination);  // cleared before each parse
    EXPECT_EQ(transportFields.ssrc, 0u);

    // A blank after a port is accepted, a single client port leaves the second at 0, and
    // server_port fills port[] just as the multicast port did.
    ASSERT_EQ(parse_transport(transportFields, "RTP/AVP/UDP;unicast;client_port=7000 ;server_port=8000-8001"),
              1);
    EXPECT_EQ(transportFields.client_port[0], 7000);
    EXPECT_EQ(transportFields.client_port[1], 0);
    EXPECT_EQ(transportFields.port[0], 8000);
    EXPECT_EQ(transportFields.port[1], 8001);
}

// Reason phrases keep the table's spaced hyphens " - ". Codes without an entry, including 0 and
// codes between listed ones, return null.
TEST(StatusTable, ReasonTextsAreTheSystemsOwn)
{
    struct Case {
        unsigned int code;
        char const* text;
    };
    Case const cases[] = {
        {200, "OK"},
        {408, "Request Time - out"},
        {414, "Request - URI Too Large"},
        {458, "Parameter Is Read - Only"},
        {504, "Gateway Time - out"},
        {551, "Option not supported"},
        {459, "Aggregate operation not allowed"},
    };
    for (Case const& c : cases)
        EXPECT_STREQ(rtsp_status_text(c.code), c.text) << c.code;
    for (unsigned int code : {0u, 199u, 409u, 506u, 999u})
        EXPECT_EQ(rtsp_status_text(code), nullptr) << code;
}

TEST(TextUtilities, WorkInPlace)
{
    char a[] = "Content-Type: Application/SDP";
    // lower_until lowers only up to the given character.
    lower_until(a, ':');
    EXPECT_STREQ(a, "content-type: Application/SDP");
    // unquote strips every leading and trailing quote, so a lone quote leaves an empty string.
    char b[] = "\"\"quoted\"";
    EXPECT_STREQ(unquote(b), "quoted");
    char c[] = "\"";
    EXPECT_STREQ(unquote(c), "");
    // trim_blanks removes blanks, tabs, CR and LF at both ends only.
    char d[] = " \t value with inner  blanks \r\n";
    EXPECT_STREQ(trim_blanks(d), "value with inner  blanks");
    char e[] = "   ";
    EXPECT_STREQ(trim_blanks(e), "");

    std::uint8_t const bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    char hex[9];
    // Two upper-case hex digits per byte plus a NUL, so 4 bytes need 9 characters.
    hex_dump(bytes, sizeof bytes, hex);
    EXPECT_STREQ(hex, "001FA0FF");

    char out[4];
    // copy_bounded stops at the destination size minus one for the NUL, or at a NUL in the source,
    // and returns the count copied. 6 source bytes into 4 give 3; "ab\0cd" gives 2.
    EXPECT_EQ(copy_bounded(out, sizeof out, "abcdef", 6), 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(copy_bounded(out, sizeof out, "ab\0cd", 5), 2u);
    EXPECT_STREQ(out, "ab");
}

TEST(Base64, RoundTripsTheRfcVectors)
{
    struct Case {
        char const* plain;
        char const* encoded;
    };
    Case const cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (Case const& c : cases) {
        std::size_t const n = std::strlen(c.plain);
        std::vector<char> encoded(base64_encoded_size(n));
        EXPECT_EQ(base64_encode(c.plain, n, encoded.data()), std::strlen(c.encoded));
        EXPECT_STREQ(encoded.data(), c.encoded);

        std::vector<std::uint8_t> decoded(n + 3);
        // Preset to 99, so the checks show that both counts are written.
        std::size_t consumed = 99, produced = 99;
        EXPECT_TRUE(base64_decode(c.encoded, std::strlen(c.encoded), decoded.data(), &consumed,
                                  &produced));
        EXPECT_EQ(consumed, std::strlen(c.encoded));
        ASSERT_EQ(produced, n) << c.plain;
        EXPECT_EQ(std::memcmp(decoded.data(), c.plain, n), 0) << c.plain;
    }
}

TEST(Base64, DecodesWholeGroupsInPlaceAndStopsAtBadOnes)
{
    // A trailing incomplete group is left unread and the call still succeeds: 8 of 10 characters
    // consumed and 6 bytes produced. Decoding into the input works because each 4 characters read
    // yield at most 3 bytes written.
    char text[] = "Zm9vYmFyZg";  // the last group is incomplete
    std::size_t consumed = 0, produced = 0;
    EXPECT_TRUE(base64_decode(text, std::strlen(text), reinterpret_cast<std::uint8_t*>(text),
                              &consumed, &produced));
    EXPECT_EQ(consumed, 8u);
    EXPECT_EQ(produced, 6u);
    EXPECT_EQ(std::string(text, 6), "foobar");

    struct Case {
        char const* text;
        std::size_t consumed;
        std::size_t produced;
    };
    // Decoding stops at the first bad group and reports the groups before it. '$' after a good
    // group gives 4 and 3, padding followed by data or at the start gives 0, and line breaks are
    // not skipped.
    Case const bad[] = {
        {"Zm9v$m9v", 4, 3}, {"Zg=a", 0, 0}, {"=Zm9", 0, 0}, {"Zm9v\r\nZm", 4, 3},
    };
    for (Case const& c : bad) {
        std::uint8_t out[8];
        EXPECT_FALSE(base64_decode(c.text, std::strlen(c.text), out, &consumed, &produced))
            << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_EQ(produced, c.produced) << c.text;
    }
}

TEST(RandomToken, DrawsFromTheAlphabetWithTheWantedLength)
{
    std::set<std::string> seen;
    std::set<char> characters;
    for (unsigned int length : {kRtspSessionIdLength, kRtspCookieLength, 64u}) {
        for (int i = 0; i < 50; ++i) {
            // Filled with 'X', so strlen matches only if random_token puts the NUL exactly at
            // length.
            std::vector<char> token(length + 1, 'X');
            ASSERT_TRUE(random_token(token.data(), length));
            ASSERT_EQ(std::strlen(token.data()), length);
            for (char c : std::string(token.data())) {
                EXPECT_NE(std::strchr(kRtspTokenAlphabet, c), nullptr) << c;
                characters.insert(c);
            }
            seen.insert(token.data());
        }
    }
    // All 150 tokens are distinct.
    EXPECT_EQ(seen.size(), 150u);
    // 150 tokens of at least 15 characters reach every one of the 66.
    EXPECT_EQ(characters.size(), kRtspTokenAlphabetSize);

    char nonce[kRtspNonceLength + 1];
    // A nonce is 32 lower-case hex digits.
    ASSERT_TRUE(make_nonce(nonce));
    EXPECT_EQ(std::strlen(nonce), 32u);
    EXPECT_EQ(std::strspn(nonce, "0123456789abcdef"), 32u);
}

// A record round-trips through 136 base64 characters. Inputs that decode to another length are
// refused even at 136 characters, for example 101 bytes. A trailing extra character and a '*'
// inside the text are refused too.
TEST(BackchannelHeader, CarriesExactlyOneRecord)
{
    std::uint8_t record[kBackchannelRecordSize];
    for (std::size_t i = 0; i < sizeof record; ++i)
        record[i] = static_cast<std::uint8_t>(i * 37);
    std::string const value = backchannel_value(record);
    EXPECT_EQ(value.size(), 136u);
    std::uint8_t back[kBackchannelRecordSize] = {};
    ASSERT_TRUE(read_backchannel(value.c_str(), back));
    EXPECT_EQ(std::memcmp(back, record, sizeof record), 0);

    auto encoded = [](std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 0xA5);
        std::vector<char> text(base64_encoded_size(size));
        base64_encode(bytes.data(), size, text.data());
        return std::string(text.data());
    };
    for (std::string const& refused :
         {encoded(99), encoded(101), encoded(0), value + "A", value.substr(0, 132) + "*AAA"}) {
        std::uint8_t untouched[kBackchannelRecordSize] = {};
        EXPECT_FALSE(read_backchannel(refused.c_str(), untouched)) << refused;
        // record[1] would be 37, and 0xA5 fills the other inputs, so a zero here shows the refused
        // value decoded nothing into that byte.
        EXPECT_EQ(untouched[1], 0);
    }
    // A null value is refused.
    EXPECT_FALSE(read_backchannel(nullptr, back));
}
