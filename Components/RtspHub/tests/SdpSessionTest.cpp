/*
 * Tests build_session_sdp, which assembles a whole session description from a live_session,
 * session settings, a back-channel flag, a callback that returns each input's media block, and a
 * number that appears in the origin line. Shared helpers build a fixed session, a fixed media
 * block and a list of m= ports. The tests check track ports with FEC, FEC grouping, the connection
 * and origin lines, inputs whose block is empty, and that large HEVC parameter sets come through
 * whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Base64.h"
#include "LiveSessions.h"
#include "SdpSession.h"
#include "bv/MediaFormats.h"

namespace {

// Every test session is named "Cam" with TTL 16, which shows up as the "/16" suffix on a multicast
// c= line; multicast is taken from the address rather than passed in.
live_session session(std::vector<unsigned int> inputs, char const* address, std::uint16_t port)
{
    live_session s;
    s.name = "Cam";
    s.lower_name = "cam";
    s.inputs = std::move(inputs);
    s.address = address;
    s.multicast = is_multicast_address(address);
    s.base_port = port;
    s.ttl = 16;
    return s;
}

// Ignores the input number, so every input gets the same block and only port and avpf vary between
// tracks.
std::string ts_block(unsigned int, unsigned int port, bool avpf)
{
    sdp_media_input in;
    in.format_id = 0x30041;
    in.data_length = 180;
    return sdp_media_block_text(in, port, avpf, nullptr);
}

// Returns the port of each m= line in document order; the pattern needs a lowercase media type and
// a space after the port.
std::vector<unsigned int> m_line_ports(std::string const& sdp)
{
    std::vector<unsigned int> ports;
    std::regex const m("m=[a-z]+ ([0-9]+) ");
    for (auto it = std::sregex_iterator(sdp.begin(), sdp.end(), m); it != std::sregex_iterator(); ++it)
        ports.push_back(static_cast<unsigned int>(std::stoul((*it)[1])));
    return ports;
}

TEST(SdpSessionTest, TracksOfSeveralInputsWithFecNeverShareAPort)
{
    sdp_session_settings settings;
    settings.fec = true;
    settings.fec_columns = 10;
    // Tracks are numbered media first (0, 1), then the FEC streams (2 and 4 for input 0, 3 and 5
    // for input 1), then the back channel (6), each on base + 2 * track, so input 1's first FEC
    // stream is track 3 on 5006. The value 42 becomes the session id and version in the o= line.
    std::string const sdp = build_session_sdp("10.0.0.1", session({3, 4}, "239.1.1.1", 5000),
                                              settings, true, ts_block, 42);
    // media 0, its FEC 1 and 2, media 1, its FEC 1 and 2, back channel
    std::vector<unsigned int> const expected = {5000, 5004, 5008, 5002, 5006, 5010, 5012};
    EXPECT_EQ(m_line_ports(sdp), expected);
    // Converting to a set shows that no two m= lines share a port.
    EXPECT_EQ(std::set<unsigned int>(expected.begin(), expected.end()).size(), expected.size());
    EXPECT_NE(sdp.find("a=group:FEC 0 2 4\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=group:FEC 1 3 5\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("c=IN IP4 239.1.1.1/16\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("o=- 42 42 IN IP4 10.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=control:track5\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=sendonly\r\na=control:backchannel\r\n"), std::string::npos);
    // The port rule is linear, e.g. track 5 gives 5000 + 10 = 5010.
    for (unsigned int track = 0; track < 6; ++track)
        EXPECT_EQ(sdp_track_port(5000, track), 5000 + 2 * track);
}

TEST(SdpSessionTest, BasePortZeroGivesPortZeroAndTheLocalAddress)
{
    sdp_session_settings settings;
    settings.fec = true;
    settings.fec_columns = 1;
    settings.ntp_extension = true;
    // With base port 0 and an empty address, every m= line carries port 0 and the c= line falls
    // back to the local address, written as IP6 for "::1".
    std::string const sdp = build_session_sdp("::1", session({1}, "", 0), settings, false,
                                              ts_block, 1);
    // With fec_columns 1 there is one FEC stream per input, so the group is "0 1", not three
    // members as with 10 columns.
    EXPECT_EQ(m_line_ports(sdp), (std::vector<unsigned int>{0, 0}));
    EXPECT_NE(sdp.find("c=IN IP6 ::1\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=group:FEC 0 1\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=extmap:1 urn:ietf:params:rtp-hdrext:ntp-64\r\n"), std::string::npos);
    EXPECT_EQ(sdp.find("a=control:backchannel"), std::string::npos);
}

TEST(SdpSessionTest, AnInputWithoutFormatIsLeftOut)
{
    // An empty string from the callback drops that input from the description.
    auto blocks = [](unsigned int k, unsigned int port, bool avpf) {
        return k == 1 ? std::string() : ts_block(k, port, avpf);
    };
    std::string const sdp = build_session_sdp("10.0.0.1", session({1, 2, 3}, "", 0),
                                              sdp_session_settings{}, false, blocks, 1);
    // Track numbers follow input positions and are not compacted: track1 is missing while track2
    // remains.
    EXPECT_NE(sdp.find("a=control:track0\r\n"), std::string::npos);
    EXPECT_EQ(sdp.find("a=control:track1\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=control:track2\r\n"), std::string::npos);
}

// The old fixed DESCRIBE room (512 bytes per input and 256) cut an HEVC
// input whose parameter sets are large; the description is whole now.
TEST(SdpSessionTest, OneHevcInputWithLargeParameterSetsIsWhole)
{
    // The VPS is far longer than the lengths at which the writer falls back to its short fmtp
    // form, so the full HEVC fmtp line is written.
    std::vector<std::uint8_t> vps(300, 0x5A), sps(600, 0x33), pps(200, 0x44);
    vps[0] = 0x40;
    vps[1] = 0x01;
    sps[0] = 0x42;
    pps[0] = 0x44;
    sdp_media_input in;
    in.format_id = FID_HEVC;
    in.data_length = 160;
    in.vps = {vps.data(), static_cast<std::uint32_t>(vps.size())};
    in.sps = {sps.data(), static_cast<std::uint32_t>(sps.size())};
    in.pps = {pps.data(), static_cast<std::uint32_t>(pps.size())};
    in.profile = 1;
    in.level = 93;
    auto blocks = [&](unsigned int, unsigned int port, bool avpf) {
        return sdp_media_block_text(in, port, avpf, nullptr);
    };
    std::string const sdp = build_session_sdp("10.0.0.1", session({1}, "", 0),
                                              sdp_session_settings{}, false, blocks, 1);
    // The description must be longer than 768 bytes.
    EXPECT_GT(sdp.size(), 512u + 256u);
    // Each of SPS and PPS is base64-encoded here and must appear verbatim; the text is sized by
    // base64_encoded_size and then trimmed to the length base64_encode returns.
    for (auto const* set : {&sps, &pps}) {
        std::string text(base64_encoded_size(set->size()), '\0');
        text.resize(base64_encode(set->data(), set->size(), &text[0]));
        EXPECT_NE(sdp.find(text), std::string::npos);
    }
    // The fmtp line must end with ";\r\n" directly followed by the recvonly and control lines, so
    // the tail of the block is present.
    EXPECT_NE(sdp.find(";\r\na=recvonly\r\na=control:track0\r\n"), std::string::npos);
}

}  // namespace
