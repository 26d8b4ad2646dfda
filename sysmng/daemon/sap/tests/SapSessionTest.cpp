// The SAP header filter and the SDP reader: which announcements pass, and
// what a passing one leaves in the session.

#include "SapSession.h"
#include "SapTestPackets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each case is a whole packet; an accepted one must leave exactly the SDP body in the payload
// span, so the type string and any authentication data in front of it are skipped.
TEST(SapHeader, AcceptsOnlyPlainVersionOneAnnouncementsOfSdp)
{
    std::string const body = "v=0\r\n";
    std::vector<uint8_t> withAuthentication = saptest::announcement(body);
    withAuthentication[1] = 1;  // one 32-bit word of authentication data
    // The four bytes go at offset 8, after the first byte, the length byte, the two-byte hash and
    // the four-byte IPv4 origin, so the reader has to step over them to reach the type string.
    withAuthentication.insert(withAuthentication.begin() + 8, {9, 9, 9, 9});
    std::vector<uint8_t> authenticationTooLong = saptest::announcement(body);
    // A length of 200 words claims 800 bytes of authentication data, far more than this short
    // packet holds, so the reader has to refuse it rather than skip past the end.
    authenticationTooLong[1] = 200;
    // Built bare with hash 1 and origin 0, then widened to a 16-byte origin by inserting 12 zeros
    // after the first four bytes; 0x30 differs from the default 0x20 only in the bit this case
    // sets for the IPv6 origin.
    std::vector<uint8_t> ipv6Origin = saptest::announcement(body, 1, 0, true, 0x30);
    ipv6Origin.insert(ipv6Origin.begin() + 4, 12, 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool accepted;
    };
    // Each first byte differs from 0x20 by one bit. 0x08 is ignored, while 0x04, 0x02 and 0x01
    // refuse the packet, and so do the version values 0x00 and 0x40. Also refused: fewer than
    // eight bytes, a type other than application/sdp, a type with no NUL after it, and a body that
    // does not open with the version line, even behind the right type.
    Case const cases[] = {
        {"announcement", saptest::announcement(body), true},
        {"bare SDP", saptest::announcement(body, 1, 1, true), true},
        {"IPv6 origin", ipv6Origin, true},
        {"reserved bit set", saptest::announcement(body, 1, 1, false, 0x28), true},
        {"authentication skipped", withAuthentication, true},
        {"deletion", saptest::announcement(body, 1, 1, false, 0x24), false},
        {"encrypted", saptest::announcement(body, 1, 1, false, 0x22), false},
        {"compressed", saptest::announcement(body, 1, 1, false, 0x21), false},
        {"version 0", saptest::announcement(body, 1, 1, false, 0x00), false},
        {"version 2", saptest::announcement(body, 1, 1, false, 0x40), false},
        {"authentication past the end", authenticationTooLong, false},
        {"six bytes", {0x20, 0, 0, 1, 10, 0}, false},
        {"other payload type",
         saptest::announcement(std::string("text/plain\0v=0", 14), 1, 1, true), false},
        {"type without terminator",
         saptest::announcement("application/sdpv=0\r\n", 1, 1, true), false},
        {"no SDP version line", saptest::announcement("s=x\r\n"), false},
    };
    for (Case const& c : cases) {
        SapHeader header;
        EXPECT_EQ(sap_read_header(c.packet.data(), c.packet.size(), header), c.accepted)
            << c.what;
        if (c.accepted) {
            // Every accepted case carries the same body, so the span must match it byte for byte,
            // with no type, NUL or authentication word left in front.
            EXPECT_EQ(std::string(header.payload, header.payloadLength), body) << c.what;
        }
    }
}

TEST(SapHeader, ReadsTheOriginAndHash)
{
    // The builder writes hash 0xBEEF and origin 0xC0A80102 most significant byte first.
    std::vector<uint8_t> const packet = saptest::announcement("v=0\n", 0xBEEF, 0xC0A80102);
    SapHeader header;
    ASSERT_TRUE(sap_read_header(packet.data(), packet.size(), header));
    EXPECT_EQ(header.hash, 0xBEEF);
    // An IPv4 origin sits right-aligned in the 16-byte field: twelve zeros, then its four bytes in
    // wire order.
    uint8_t const origin[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 2};
    EXPECT_EQ(std::memcmp(header.origin, origin, 16), 0);
}

// The shortest session the reader accepts: the version, origin and name lines in that order, ended
// by bare newlines.
const char* const kHead = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=Name\n";

std::string withHead(std::string const& rest) { return kHead + rest; }

TEST(SapSdp, AcceptsLinesOnlyInTheirOrder)
{
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The full session shows the order kept: version, origin, name; then information, URI, emails,
    // phones, at most one connection, bandwidths; then time lines each with its repeats, at most
    // one time zone, key and attributes; then media sections, each with information, connection,
    // bandwidth, key and attributes. A line type that comes after a later type, a second single
    // line, or repeat, attribute or media lines before any time line refuse the text. So do an
    // origin that is not IN with IP4 or IP6, an empty name, an unparsable connection address,
    // media without a port or formats, and empty or unknown lines.
    Case const cases[] = {
        {"full session", withHead("i=info\nu=http://x\ne=a@b\ne=c@d\np=1\np=2\n"
                                  "c=IN IP4 239.1.1.1/32\nb=AS:1\nb=CT:2\nt=0 0\nr=1 2 3\n"
                                  "t=1 2\nz=1 2\nk=clear:x\na=x\na=y\n"
                                  "m=video 5004 RTP/AVP 33\ni=v\nc=IN IP4 239.1.1.2/1\nb=AS:1\n"
                                  "k=prompt\na=z\nm=audio 5006 udp 14\na=w\n"),
         true},
        {"ends after the name", kHead, true},
        {"carriage returns", "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=Name\r\nt=0 0\r\n", true},
        {"version 1", "v=1\no=- 1 1 IN IP4 10.0.0.1\ns=Name\n", false},
        {"no origin", "v=0\ns=Name\n", false},
        {"name before origin", "v=0\ns=Name\no=- 1 1 IN IP4 10.0.0.1\n", false},
        {"empty name", "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=\n", false},
        {"origin network XX", "v=0\no=- 1 1 XX IP4 10.0.0.1\ns=Name\n", false},
        {"origin type IP5", "v=0\no=- 1 1 IN IP5 10.0.0.1\ns=Name\n", false},
        {"origin without address", "v=0\no=- 1 1 IN IP4\ns=Name\n", false},
        {"two information lines", withHead("i=a\ni=b\n"), false},
        {"URI before information", withHead("u=x\ni=a\n"), false},
        {"email after phone", withHead("p=1\ne=a@b\n"), false},
        {"two session connections", withHead("c=IN IP4 239.1.1.1\nc=IN IP4 239.1.1.2\n"),
         false},
        {"connection after bandwidth", withHead("b=AS:1\nc=IN IP4 239.1.1.1\n"), false},
        {"connection after time", withHead("t=0 0\nc=IN IP4 239.1.1.1\n"), false},
        {"unconvertible connection", withHead("c=IN IP4 300.1.1.1\nt=0 0\n"), false},
        {"connection of family 5", withHead("c=IN IP5 239.1.1.1\n"), false},
        {"repeat before time", withHead("r=1 2 3\n"), false},
        {"attribute before time", withHead("a=x\nt=0 0\n"), false},
        {"media before time", withHead("m=video 5004 RTP/AVP 33\n"), false},
        {"two time zones", withHead("t=0 0\nz=1 2\nz=3 4\n"), false},
        {"key after attribute", withHead("t=0 0\na=x\nk=clear:x\n"), false},
        {"time after attribute", withHead("t=0 0\na=x\nt=0 0\n"), false},
        {"two media information lines", withHead("t=0 0\nm=video 1 RTP/AVP 33\ni=a\ni=b\n"),
         false},
        {"media connection after bandwidth",
         withHead("t=0 0\nm=video 1 RTP/AVP 33\nb=AS:1\nc=IN IP4 239.1.1.1\n"), false},
        {"media key after attribute", withHead("t=0 0\nm=video 1 RTP/AVP 33\na=x\nk=prompt\n"),
         false},
        {"time inside media", withHead("t=0 0\nm=video 1 RTP/AVP 33\nt=0 0\n"), false},
        {"media without formats", withHead("t=0 0\nm=video 5004 RTP/AVP\n"), false},
        {"media without port", withHead("t=0 0\nm=video RTP/AVP 33\n"), false},
        {"unknown line type", withHead("x=1\n"), false},
        {"line without equals sign", withHead("t 0 0\n"), false},
        {"empty line inside", withHead("\nt=0 0\n"), false},
    };
    for (Case const& c : cases) {
        SapSession session;
        // True keeps attributes; only acceptance is checked here, and each case starts from a new
        // session.
        EXPECT_EQ(sap_read_sdp(c.text.data(), c.text.size(), true, session), c.accepted)
            << c.what;
    }
}

TEST(SapSdp, KeepsTheOriginNameConnectionAndEachMediaWithItsAttributes)
{
    // Lines end in CRLF, and the session carries a connection line that the first media section,
    // which has none, takes over.
    std::string const text = "v=0\r\n"
                             "o=alice 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
                             "s=Channel one\r\n"
                             "c=IN IP4 224.2.17.12/127/3\r\n"
                             "t=0 0\r\n"
                             "a=recvonly\r\n"
                             "a=tool:sender v1:2\r\n"
                             "m=video 51372/2 RTP/AVP 33 96\r\n"
                             "a=rtpmap:96 H264/90000\r\n"
                             "m=audio 49170 udp 14\r\n"
                             "c=IN IP6 FF15::101/3\r\n"
                             "a=lang:en\r\n";
    SapSession session;
    ASSERT_TRUE(sap_read_sdp(text.data(), text.size(), true, session));
    EXPECT_EQ(session.userName, "alice");
    // Both origin numbers are above the signed 32-bit range, so they are compared as unsigned
    // 64-bit values.
    EXPECT_EQ(session.sessionId, 2890844526ull);
    EXPECT_EQ(session.sessionVersion, 2890842807ull);
    // The address type is the number after IP, here 4.
    EXPECT_EQ(session.addressType, 4u);
    EXPECT_EQ(session.unicastAddress, "10.47.16.5");
    EXPECT_EQ(session.name, "Channel one");
    EXPECT_EQ(session.address, "224.2.17.12");
    EXPECT_EQ(session.addressCount, 3u);
    ASSERT_EQ(session.attributes.size(), 2u);
    EXPECT_EQ(session.attributes[0].name, "recvonly");
    // An attribute without a colon gets an empty value; the tool value keeps everything after the
    // first colon, the later colon in v1:2 included.
    EXPECT_EQ(session.attributes[0].value, "");
    EXPECT_EQ(session.attributes[1].name, "tool");
    EXPECT_EQ(session.attributes[1].value, "sender v1:2");

    ASSERT_EQ(session.media.size(), 2u);
    SapMedia const& video = session.media[0];
    // The video section has no connection line of its own, so it holds the session's address and
    // count.
    EXPECT_EQ(video.address, "224.2.17.12");
    EXPECT_EQ(video.addressCount, 3u);
    // 51372/2 splits at the slash into port 51372 and a port count of 2.
    EXPECT_EQ(video.port, 51372u);
    EXPECT_EQ(video.portCount, 2u);
    EXPECT_EQ(video.protocol, "RTP/AVP");
    // The format list stays one string and is not split into numbers.
    EXPECT_EQ(video.formats, "33 96");
    ASSERT_EQ(video.attributes.size(), 1u);
    EXPECT_EQ(video.attributes[0].name, "rtpmap");
    EXPECT_EQ(video.attributes[0].value, "96 H264/90000");

    SapMedia const& audio = session.media[1];
    // The audio section's own IP6 line replaces the session's; for IP6 the one field after the
    // slash is the count, so FF15::101/3 gives 3.
    EXPECT_EQ(audio.address, "FF15::101");
    EXPECT_EQ(audio.addressCount, 3u);
    EXPECT_EQ(audio.port, 49170u);
    // A port with no slash counts as a single port.
    EXPECT_EQ(audio.portCount, 1u);
    EXPECT_EQ(audio.protocol, "udp");
    ASSERT_EQ(audio.attributes.size(), 1u);
    EXPECT_EQ(audio.attributes[0].value, "en");
}

TEST(SapSdp, ConnectionCountsByFamily)
{
    struct Case {
        const char* line;
        const char* address;
        unsigned count;
    };
    // For IP4 a lone slash field is the TTL and leaves the count at 1, and only a second field
    // sets it; for IP6 the first slash field is already the count.
    Case const cases[] = {
        {"c=IN IP4 224.2.1.1", "224.2.1.1", 1},
        {"c=IN IP4 224.2.1.1/127", "224.2.1.1", 1},
        {"c=IN IP4 224.2.1.1/127/4", "224.2.1.1", 4},
        {"c=IN IP6 FF15::101", "FF15::101", 1},
        {"c=IN IP6 FF15::101/5", "FF15::101", 5},
    };
    for (Case const& c : cases) {
        std::string const text = withHead(std::string(c.line) + "\nt=0 0\n");
        SapSession session;
        ASSERT_TRUE(sap_read_sdp(text.data(), text.size(), true, session)) << c.line;
        EXPECT_EQ(session.address, c.address) << c.line;
        EXPECT_EQ(session.addressCount, c.count) << c.line;
    }
}

TEST(SapSdp, AttributesAreDroppedWhenNotKeptAndTheTextEndsAtNul)
{
    // Reading has to stop at the NUL: junk has no equals sign, a line the reader refuses, so
    // acceptance shows that nothing after the NUL was read.
    std::string const text =
        withHead("t=0 0\na=x:1\nm=video 1 RTP/AVP 33\na=y:2\n") + std::string(1, '\0') + "junk";
    SapSession session;
    // False drops the attributes of the session and of every media section, while the lines around
    // them are still checked and the media still kept.
    ASSERT_TRUE(sap_read_sdp(text.data(), text.size(), false, session));
    EXPECT_TRUE(session.attributes.empty());
    ASSERT_EQ(session.media.size(), 1u);
    EXPECT_TRUE(session.media[0].attributes.empty());
}

}  // namespace
