/*
 * Tests the SDP media writer: sdp_media_block writes one m= block for a media input into a caller
 * buffer and returns its length, sdp_fec_block writes an FEC block the same way, and
 * aac_audio_specific_config derives the AAC config word. Helpers build sdp_media_input values per
 * format from fixed byte arrays, and block() runs the writer in a 2048-byte buffer. The tests pin
 * the exact text per format, the AVPF form, the single warning and empty output for formats that
 * cannot be described, the all-or-nothing handling of small buffers, and reading HEVC VPS fields
 * past emulation-prevention bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SdpWriter.h"
#include "bv/MediaFormats.h"
#include "bvtest/RecordingTraceChannel.h"

namespace {

std::uint8_t const kSps[] = {0, 0, 0x67, 0x42, 0xC0, 0x1E, 0xAB};  // leading zeros go
std::uint8_t const kPps[] = {0x68, 0xCE, 0x38, 0x80};
// Full length gives the long HEVC fmtp form; hevc(..., 20) uses only a prefix and gets the short
// form.
std::uint8_t const kVps[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
                             0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57};
std::uint8_t const kHevcSps[] = {0x42, 1, 2};
std::uint8_t const kHevcPps[] = {0x44, 1};
std::uint8_t const kConfig[] = {0x11, 0x90, 0x56, 0xE5, 0x00};

// Length 160 is what video blocks accept; the case with 159 is rejected with a size warning.
sdp_media_input video(std::uint32_t format)
{
    sdp_media_input in;
    in.format_id = format;
    in.data_length = 160;
    return in;
}

sdp_media_input h264(bool withPps)
{
    sdp_media_input in = video(FID_H264);
    in.sps = {kSps, sizeof kSps};
    if (withPps)
        in.pps = {kPps, sizeof kPps};
    return in;
}

// vpsLength lets a case pass a prefix of kVps; tier is fixed at 1 and appears as tier-flag=1.
sdp_media_input hevc(std::uint32_t profile, std::uint32_t level, std::uint32_t vpsLength)
{
    sdp_media_input in = video(FID_HEVC);
    in.vps = {kVps, vpsLength};
    in.sps = {kHevcSps, sizeof kHevcSps};
    in.pps = {kHevcPps, sizeof kHevcPps};
    in.profile = profile;
    in.level = level;
    in.tier = 1;
    return in;
}

// The default length 28 is accepted for AAC, while 99 is rejected as the wrong audio size.
sdp_media_input audio(std::uint32_t format, std::uint32_t rate, std::uint32_t channels,
                      std::uint32_t length = 28)
{
    sdp_media_input in;
    in.format_id = format;
    in.data_length = length;
    in.sample_rate = rate;
    in.channels = channels;
    return in;
}

// The attached kConfig bytes appear hex-encoded as config=119056E500, instead of a word computed
// from rate and channels; record_format picks between mpeg4-generic and MP4A-LATM and, for LATM,
// the cpresent value.
sdp_media_input record(std::uint32_t format, std::uint32_t recordFormat)
{
    sdp_media_input in = audio(format, 48000, 2, 100);
    in.record_format = recordFormat;
    in.config = kConfig;
    in.config_length = sizeof kConfig;
    return in;
}

// Only 24 bits with 6 bytes per frame (two 24-bit channels) is accepted; 16/4 and 24/8 are
// rejected.
sdp_media_input pcm(std::uint32_t bits, std::uint32_t bytesPerFrame)
{
    sdp_media_input in = audio(FID_PCM_CAPTURE, 48000, 2);
    in.bits_per_sample = bits;
    in.bytes_per_frame = bytesPerFrame;
    return in;
}

// The data rate picks the name: 16000 gives G726-16 and 40000 gives G726-40, always at 8000/1.
sdp_media_input g726(std::uint32_t rate)
{
    sdp_media_input in = audio(FID_G726, 8000, 1, 100);
    in.data_rate = rate;
    return in;
}

// Sets only format and length, for formats that need neither rate nor channels.
sdp_media_input other(std::uint32_t format, std::uint32_t length)
{
    sdp_media_input in;
    in.format_id = format;
    in.data_length = length;
    return in;
}

// Checking the returned length against strlen shows the writer NUL-terminates its output and does
// not count the terminator.
std::string block(sdp_media_input const& in, bool avpf = false, unsigned int port = 5000)
{
    char buffer[2048];
    std::size_t const length = sdp_media_block(in, port, avpf, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(length, std::strlen(buffer));
    return std::string(buffer, length);
}

}  // namespace

TEST(SdpWriter, MediaBlockForEveryFormat)
{
    struct Case {
        char const* what;
        sdp_media_input in;
        char const* text;
    };
    // Dynamic payload types are fixed per format (97 H.264, 98 HEVC, 99 AAC, 100 G.726, 101
    // metadata, 103 L24), while JPEG, G.711 and the other static types get no rtpmap where the
    // table shows none. H.264 without SPS keeps only packetization-mode; HEVC with a short VPS,
    // level 0 or profile 6 keeps only profile-space=0; AAC with rate and channels 0 is written as
    // 48000/2.
    Case const cases[] = {
        {"H.264", h264(true),
         "m=video 5000 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n"
         "a=fmtp:97 packetization-mode=1; profile-level-id=42c01e; "
         "sprop-parameter-sets=Z0LAHqs=,aM44gA==;\r\n"},
        {"H.264 without PPS", h264(false),
         "m=video 5000 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n"
         "a=fmtp:97 packetization-mode=1; profile-level-id=42c01e; sprop-parameter-sets=Z0LAHqs= ;\r\n"},
        {"H.264 without SPS", video(FID_H264),
         "m=video 5000 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1;\r\n"},
        {"HEVC", hevc(1, 93, sizeof kVps),
         "m=video 5000 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\n"
         "a=fmtp:98 profile-space=0; profile-id=4; profile-compatibility-indicator=4748494A; "
         "tier-flag=1; level-id=93; interop-constraints=4B4C4D4E4F50; "
         "sprop-vps=QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX; sprop-sps=QgEC; sprop-pps=RAE=;\r\n"},
        {"HEVC profile 5", hevc(5, 1, sizeof kVps), nullptr},
        {"HEVC short VPS", hevc(1, 93, 20),
         "m=video 5000 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=fmtp:98 profile-space=0;\r\n"},
        {"HEVC level 0", hevc(1, 0, sizeof kVps),
         "m=video 5000 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=fmtp:98 profile-space=0;\r\n"},
        {"HEVC profile 6", hevc(6, 93, sizeof kVps),
         "m=video 5000 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=fmtp:98 profile-space=0;\r\n"},
        {"JPEG", video(FID_JPEG), "m=video 5000 RTP/AVP 26\r\n"},
        {"MPEG-2 video", video(FID_MPEG2_VIDEO), "m=video 5000 RTP/AVP 32\r\na=rtpmap:32 MPV/90000\r\n"},
        {"AAC 44100 mono", audio(FID_AAC, 44100, 1),
         "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 mpeg4-generic/44100/1\r\n"
         "a=fmtp:99 streamtype=5; profile-level-id=1; mode=AAC-hbr; config=1208; SizeLength=13; "
         "IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"},
        {"AAC defaults", audio(FID_AAC_ADTS_FRAMED, 0, 0),
         "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 mpeg4-generic/48000/2\r\n"
         "a=fmtp:99 streamtype=5; profile-level-id=1; mode=AAC-hbr; config=1190; SizeLength=13; "
         "IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"},
        {"AAC record ADTS", record(FID_AAC, FID_AAC_ADTS),
         "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 mpeg4-generic/48000/2\r\n"
         "a=fmtp:99 streamtype=5; profile-level-id=1; mode=AAC-hbr; config=119056E500; "
         "SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"},
        {"AAC record LATM in band", record(FID_AAC, FID_AAC_LATM_IN_BAND),
         "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 MP4A-LATM/48000\r\n"
         "a=fmtp:99 cpresent=1; config=119056E500\r\n"},
        {"AAC record LATM out of band", record(FID_AAC_LATM, FID_AAC_LATM_OUT_OF_BAND),
         "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 MP4A-LATM/48000\r\n"
         "a=fmtp:99 cpresent=0; config=119056E500\r\n"},
        {"AAC LATM without record", audio(FID_AAC_LATM, 32000, 2),
         "m=audio 5000 RTP/AVP 99\r\na=rtpmap:99 MP4A-LATM/32000\r\n"},
        {"G.711 mu-law", audio(FID_G711_ULAW, 8000, 1), "m=audio 5000 RTP/AVP 0\r\n"},
        {"G.711 A-law", audio(FID_G711_ALAW, 8000, 1), "m=audio 5000 RTP/AVP 8\r\n"},
        {"MPEG audio", audio(FID_MPEG_AUDIO_L2, 48000, 2),
         "m=audio 5000 RTP/AVP 14\r\na=rtpmap:14 MPA/48000/2\r\n"},
        {"G.726 16k", g726(16000), "m=audio 5000 RTP/AVP 100\r\na=rtpmap:100 G726-16/8000/1\r\n"},
        {"G.726 24k", g726(24000), "m=audio 5000 RTP/AVP 100\r\na=rtpmap:100 G726-24/8000/1\r\n"},
        {"G.726 32k", g726(32000), "m=audio 5000 RTP/AVP 100\r\na=rtpmap:100 G726-32/8000/1\r\n"},
        {"G.726 other", g726(40000), "m=audio 5000 RTP/AVP 100\r\na=rtpmap:100 G726-40/8000/1\r\n"},
        {"L24", pcm(24, 6), "m=audio 5000 RTP/AVP 103\r\na=rtpmap:103 L24/48000/2\r\n"},
        {"TS", other(FID_TS_188, 180), "m=video 5000 RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n"},
        {"metadata", other(FID_METADATA, 0),
         "m=application 5000 RTP/AVP 101\r\na=rtpmap:101 vnd.onvif.metadata/90000\r\n"},
    };
    for (Case const& c : cases) {
        // A null text is only checked for "profile-id=3;", as in the HEVC profile 5 case.
        if (c.text)
            EXPECT_EQ(block(c.in), c.text) << c.what;
        else
            EXPECT_NE(block(c.in).find("profile-id=3;"), std::string::npos) << c.what;
    }
}

TEST(SdpWriter, AvpfFormAddsNackFeedback)
{
    // AVPF turns RTP/AVP into RTP/AVPF and adds one rtcp-fb nack line for the payload type; port 0
    // is written as 0.
    EXPECT_EQ(block(other(FID_TS_188, 180), true, 0),
              "m=video 0 RTP/AVPF 33\r\na=rtpmap:33 MP2T/90000\r\na=rtcp-fb:33 nack\r\n");
    EXPECT_EQ(block(audio(FID_G711_ALAW, 8000, 1), true, 7000),
              "m=audio 7000 RTP/AVPF 8\r\na=rtcp-fb:8 nack\r\n");
}

TEST(SdpWriter, FormatsThatCannotBeDescribedAreLoggedAndLeftEmpty)
{
    struct Case {
        sdp_media_input in;
        char const* message;
    };
    // Each message names the rejected format id as eight hex digits.
    Case const cases[] = {
        {other(FID_H264, 159), "RTSP HUB: format packet doesn't have appropriate size"},
        {video(FID_H264_ULL), "RTSP HUB: unsupported video format id 0x00010330"},
        {audio(FID_AAC, 48000, 2, 99), "RTSP HUB: audio format packet doesn't have appropriate size"},
        {pcm(16, 4), "RTSP HUB: only BE 24/24 supported"},
        {pcm(24, 8), "RTSP HUB: only BE 24/24 supported"},
        {audio(FID_AC3, 48000, 2), "RTSP HUB: unsupported audio format id 0x00020200"},
        {other(FID_TS_188, 16), "RTSP HUB: unsupported multiplexed format id 0x00030041"},
        {other(FID_AAC_ADTS, 180), "RTSP HUB: unsupported multiplexed format id 0x00030071"},
        {other(FID_KLV, 0), "RTSP HUB: unsupported format id 0x00050010"},
    };
    for (Case const& c : cases) {
        // A fresh trace per case means the single-record check covers only this call.
        RecordingTraceChannel trace;
        // Starting from "previous" proves that on failure the writer clears the buffer to an empty
        // string rather than leaving old text.
        char buffer[256] = "previous";
        EXPECT_EQ(sdp_media_block(c.in, 5000, false, buffer, sizeof buffer, &trace), 0u)
            << c.message;
        EXPECT_STREQ(buffer, "");
        ASSERT_EQ(trace.records().size(), 1u) << c.message;
        EXPECT_EQ(trace.records()[0].text, c.message);
        EXPECT_EQ(trace.records()[0].level, BV_TRACE_WARNING);
    }
}

TEST(SdpWriter, BlockThatDoesNotFitIsNotWritten)
{
    char buffer[40] = "previous";
    // 40 bytes is too small for the H.264 block, and both writers then return 0 and an empty
    // string rather than partial text.
    EXPECT_EQ(sdp_media_block(h264(true), 5000, false, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(sdp_fec_block(5002, 2, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    // A null buffer with size 0 also returns 0 without writing.
    EXPECT_EQ(sdp_media_block(h264(true), 5000, false, nullptr, 0, nullptr), 0u);
}

TEST(SdpWriter, FecBlockNamesTrackAndMediaIdentifier)
{
    char buffer[256];
    std::size_t const length = sdp_fec_block(5002, 2, buffer, sizeof buffer);
    // Track 2 gives both the control and the mid value; payload type 96 is ulpfec at 90000 and the
    // stream is recvonly.
    EXPECT_EQ(std::string(buffer, length),
              "m=application 5002 RTP/AVP 96\r\na=rtpmap:96 ulpfec/90000\r\na=recvonly\r\n"
              "a=control:track2\r\na=mid:2\r\n");
}

TEST(SdpWriter, AacConfigurationFromRateAndChannels)
{
    struct Case {
        std::uint32_t rate;
        std::uint32_t channels;
        std::uint16_t config;
    };
    Case const cases[] = {
        {48000, 2, 0x1190}, {44100, 1, 0x1208}, {96000, 6, 0x1030}, {7350, 2, 0x1610},
        {8000, 1, 0x1588},  {16000, 2, 0x1410},
        // Outside the table: the nearest rate.
        {47000, 2, 0x1190}, {192000, 2, 0x1010}, {1, 1, 0x1608},
    };
    for (Case const& c : cases)
        EXPECT_EQ(aac_audio_specific_config(c.rate, c.channels), c.config) << c.rate;
}

TEST(SdpWriter, HevcProfileFieldsAreReadWithoutEmulationPreventionBytes)
{
    // The VPS of an x265 stream: "00 00 03" twice within its first 20 bytes.
    std::uint8_t const vps[] = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x04, 0x08,
                                0x00, 0x00, 0x03, 0x00, 0x9E, 0x08, 0x00, 0x00,
                                0x03, 0x00, 0x00, 0x3F, 0x92, 0x80, 0x90};
    // Level 63 and the replaced VPS give the long form, whose profile-compatibility and interop
    // fields must be read after the 00 00 03 sequences are dropped.
    sdp_media_input in = hevc(1, 63, 0);
    in.vps = {vps, sizeof vps};
    std::string const text = block(in);
    EXPECT_NE(text.find("profile-compatibility-indicator=08000000;"), std::string::npos) << text;
    EXPECT_NE(text.find("interop-constraints=9E0800000000;"), std::string::npos) << text;
    EXPECT_NE(text.find("sprop-vps=QAEMAf//BAgAAAMAnggAAAMAAD+SgJA=;"), std::string::npos) << text;

    // So many of them that fewer than 17 bytes remain: the short form.
    std::uint8_t const escaped[] = {0x40, 0x01, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0,
                                    0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3};
    in.vps = {escaped, sizeof escaped};
    // The result is the same short form as the 20-byte VPS case.
    EXPECT_NE(block(in).find("a=fmtp:98 profile-space=0;\r\n"), std::string::npos);
}
