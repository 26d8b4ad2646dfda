/*
 * Tests sdp::Parse on hand-written descriptions and on fixture files written by other tools. Each
 * test builds the text, parses it into a fresh heap-allocated media_session through parsed(), and
 * checks the session-level fields and the media_entity fields of each slot. The tests cover how a
 * format is chosen, the length cap on every text field, the sixteen-slot limit, the parse failing
 * on an unsupported H264 mode, audio configurations, FEC group linking and output pin numbering.
 * decoded() and bytes() turn binary parameter sets into strings so they compare with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Base64.h"
#include "MediaSession.h"
#include "RtpFormats.h"
#include "bvtest/RecordingTraceChannel.h"
#include "sdp.h"

namespace {

// A session record is large; each test takes a fresh one from the heap.
std::unique_ptr<media_session> parsed(std::string const& text, int expected = 1)
{
    // The session is returned even when the check on the return value fails, so a test's later
    // assertions still run and report.
    auto session = std::make_unique<media_session>();
    // expected defaults to 1, the success value; the H264 packetization test shows 0 for a failed
    // parse.
    EXPECT_EQ(sdp::Parse(*session, text.c_str()), expected) << text;
    return session;
}

// Session-level lines only, with no c= and no m= line; tests append their own media sections to
// it.
std::string const kHead = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=Live\r\nt=0 0\r\n";

std::string fixture(char const* name)
{
    // Binary mode keeps the fixture's CR LF endings intact; a missing file fails the EXPECT and
    // gives empty text to parse.
    std::ifstream in(std::string(RTSPHUB_SDP_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string decoded(char const* base64)
{
    // Decodes into a fixed 512-byte buffer and keeps only the produced bytes.
    std::uint8_t out[512];
    std::size_t produced = 0;
    base64_decode(base64, std::strlen(base64), out, nullptr, &produced);
    return std::string(reinterpret_cast<char*>(out), produced);
}

std::string bytes(std::uint8_t const* data, std::uint32_t length)
{
    // Wraps a slot's pointer and length pair so that a mismatch prints as text.
    return std::string(reinterpret_cast<char const*>(data), length);
}

}  // namespace

TEST(SdpReader, FormatFollowsStaticPayloadTypesThenEncodingNames)
{
    // In the table, format 0xFFFFFFFF marks an unrecognised stream, channels stay 0 when rtpmap
    // names none, and the encoding is empty when there is no rtpmap line. Pins go by class: 100
    // for MP2T, 200 for video, 300 for audio, and 400 for FEC and anything unknown.
    struct Case {
        char const* media;     // m-line and its attributes
        std::uint32_t format;
        std::uint32_t clock;
        std::uint32_t channels;
        char const* encoding;  // as stored: lower case
        unsigned int pin;
    };
    // Static payload types 0 and 26 are known without an rtpmap, but 98 alone gives no format and
    // clock 0. The rtpmap clock is kept as written, e.g. 90000 for MPA. "h265" matches like
    // "H265", while "AAL2-G726-32" does not match G726-32.
    Case const cases[] = {
        {"m=audio 0 RTP/AVP 0\r\n", FID_RTP_G711_ULAW, 8000, 0, "", 300},
        {"m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", FID_RTP_G711_ALAW, 8000, 0, "pcma", 300},
        {"m=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n", FID_RTP_MPEG_AUDIO, 90000, 0, "mpa", 300},
        {"m=video 0 RTP/AVP 26\r\n", FID_RTP_JPEG, 90000, 0, "", 200},
        {"m=video 0 RTP/AVP 32\r\na=rtpmap:32 MPV/90000\r\n", FID_RTP_MPEG_VIDEO, 90000, 0, "mpv", 200},
        {"m=video 0 RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n", FID_RTP_TS, 90000, 0, "mp2t", 100},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", FID_RTP_H264, 90000, 0, "h264", 200},
        {"m=video 0 RTP/AVP 96\r\na=rtpmap:96 h265/90000\r\n", FID_RTP_HEVC, 90000, 0, "h265", 200},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n", FID_RTP_AAC, 44100, 2,
         "mpeg4-generic", 300},
        {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MP4A-LATM/48000/1\r\n", FID_RTP_AAC_LATM, 48000, 1,
         "mp4a-latm", 300},
        {"m=audio 0 RTP/AVP 100\r\na=rtpmap:100 G726-32/8000/1\r\n", FID_RTP_G726, 8000, 1,
         "g726-32", 300},
        {"m=audio 0 RTP/AVP 100\r\na=rtpmap:100 AAL2-G726-32/8000\r\n", 0xFFFFFFFFu, 8000, 0,
         "aal2-g726-32", 400},
        {"m=audio 0 RTP/AVP 103\r\na=rtpmap:103 L24/48000/2\r\n", FID_RTP_L24, 48000, 2, "l24", 300},
        {"m=application 0 RTP/AVP 96\r\na=rtpmap:96 ulpfec/90000\r\n", FID_RTP_FEC, 90000, 0,
         "ulpfec", 400},
        // The name is cut to 15 characters, and the clock behind it is lost.
        {"m=application 0 RTP/AVP 101\r\na=rtpmap:101 vnd.onvif.metadata/90000\r\n", 0xFFFFFFFFu,
         0, 0, "vnd.onvif.metad", 400},
        {"m=audio 0 RTP/AVP 98\r\n", 0xFFFFFFFFu, 0, 0, "", 400},
    };
    for (Case const& c : cases) {
        // Each case is parsed on its own, so slot 0 is the only slot.
        auto const s = parsed(kHead + c.media);
        ASSERT_EQ(s->slot_count, 1u) << c.media;
        media_entity const& slot = s->slots[0];
        EXPECT_EQ(slot.format_id, c.format) << c.media;
        EXPECT_EQ(slot.clock_rate, c.clock) << c.media;
        EXPECT_EQ(slot.channels, c.channels) << c.media;
        EXPECT_STREQ(slot.encoding_name, c.encoding) << c.media;
        EXPECT_EQ(slot.output_pin, c.pin) << c.media;
        // is_fec is 1 only for the ulpfec case.
        EXPECT_EQ(slot.is_fec, c.format == FID_RTP_FEC ? 1u : 0u) << c.media;
    }
}

TEST(SdpReader, SessionLevelLines)
{
    // The IPv6 origin is stored lower case, and the "/16" suffix is cut from the connection
    // address. "a=control:*" leaves the session control empty. The media-level c= line gives the
    // slot its own address, RTP/AVPF turns on NACK, and sendonly sets back_channel. An H264 slot
    // with no fmtp keeps parameter_sets_pending at 1.
    auto s = parsed("v=0\r\no=- 3 4 IN IP6 FE80::1\r\ns=Camera one\r\n"
                    "c=IN IP4 239.1.2.3/16\r\na=control:*\r\na=extmap:3 urn:x-other\r\n"
                    "a=group:FEC 0 2 4\r\nm=video 5000 RTP/AVPF 96\r\nc=IN IP4 239.1.2.4/8\r\n"
                    "a=control:rtsp://h/live/track0\r\na=rtpmap:96 H264/90000\r\n"
                    "a=mid:0\r\na=sendonly\r\n");
    EXPECT_STREQ(s->origin_address, "fe80::1");
    EXPECT_STREQ(s->session_name, "Camera one");
    EXPECT_STREQ(s->connection_address, "239.1.2.3");
    EXPECT_STREQ(s->session_control, "");
    ASSERT_EQ(s->fec_groups.size(), 1u);
    EXPECT_STREQ(s->fec_groups[0].charArray(), "0 2 4");
    ASSERT_EQ(s->slot_count, 1u);
    media_entity const& slot = s->slots[0];
    // An extmap whose URI is not the ntp-64 one leaves the extension id at 0.
    EXPECT_EQ(slot.ntp64_extension_id, 0u);  // another extension's URI
    EXPECT_STREQ(slot.address.charArray(), "239.1.2.4");
    EXPECT_EQ(slot.rtp_port, 5000);
    EXPECT_EQ(slot.nack_enabled, 1u);
    EXPECT_EQ(slot.payload_type, 96);
    EXPECT_STREQ(slot.name, "rtsp://h/live/track0");
    EXPECT_STREQ(slot.media_id, "0");
    EXPECT_EQ(slot.back_channel, 1);
    EXPECT_EQ(slot.parameter_sets_pending, 1u);

    // A session-level ntp-64 extmap sets id 7 on every slot, and plain RTP/AVP leaves NACK off.
    s = parsed(kHead + "a=control:rtsp://h/live/\r\n"
                       "a=extmap:7 urn:ietf:params:rtp-hdrext:ntp-64\r\n"
                       "m=audio 0 RTP/AVP 0\r\nm=audio 0 RTP/AVP 8\r\n");
    EXPECT_STREQ(s->session_control, "rtsp://h/live/");
    EXPECT_EQ(s->slots[0].ntp64_extension_id, 7u);
    EXPECT_EQ(s->slots[1].ntp64_extension_id, 7u);
    EXPECT_EQ(s->slots[0].nack_enabled, 0u);
}

TEST(SdpReader, LinesThatDoNotMatchChangeNothing)
{
    // The origin has no address, one c= line has no address, the other has an unknown type, and
    // rtpmap lines are empty or nameless. The fmtp has a non-numeric payload type, and "sendonlyx"
    // is not sendonly. Blank lines and a bare LF are tolerated, and the parse still returns 1.
    auto const s = parsed("v=0\r\no=garbage\r\nx\r\n=\r\nc=IN IP4\r\nc=IN ATM x\r\n"
                          "m=video 0 RTP/AVP 96\r\nm=video\r\na=rtpmap:\r\na=rtpmap:96 /9\r\n"
                          "a=fmtp:x packetization-mode=2\r\na=mid:\r\na=control:\r\n"
                          "a=sendonlyx\r\n\r\n\n");
    EXPECT_STREQ(s->origin_address, "");
    EXPECT_STREQ(s->connection_address, "");
    // The bare "m=video" still opens a second slot.
    ASSERT_EQ(s->slot_count, 2u);
    for (unsigned int i = 0; i < 2; ++i) {
        EXPECT_STREQ(s->slots[i].format_parameters, "");
        EXPECT_STREQ(s->slots[i].media_id, "");
        EXPECT_STREQ(s->slots[i].name, "");
        EXPECT_EQ(s->slots[i].back_channel, 0);
    }
    // With no payload type on its m-line, the second slot stays at 0.
    EXPECT_EQ(s->slots[1].payload_type, 0);
}

TEST(SdpReader, EveryTextIsBoundedWhateverTheLineLength)
{
    std::string const longWord(5000, 'w');
    // Every field gets the same 5000-character word; each text is cut to its buffer size minus
    // one. Even a nonsense transport field still yields a slot.
    auto const s = parsed("v=0\r\no=- 1 1 IN IP4 " + longWord + "\r\ns=" + longWord +
                          "\r\nc=IN IP4 " + longWord + "\r\na=control:" + longWord +
                          "\r\na=group:FEC " + longWord + "\r\nm=video 0 " + longWord +
                          " 96\r\na=rtpmap:96 " + longWord + "/90000/2\r\na=fmtp:96 " +
                          longWord + "\r\na=control:" + longWord + "\r\na=mid:" + longWord +
                          "\r\n");
    EXPECT_EQ(std::strlen(s->session_name), 31u);
    EXPECT_EQ(std::strlen(s->origin_address), 63u);
    EXPECT_EQ(std::strlen(s->connection_address), 63u);
    EXPECT_EQ(std::strlen(s->session_control), 63u);
    ASSERT_EQ(s->fec_groups.size(), 1u);
    EXPECT_EQ(std::strlen(s->fec_groups[0].charArray()), 127u);
    media_entity const& slot = s->slots[0];
    // The slot name here comes from the media-level control line.
    EXPECT_EQ(std::strlen(slot.encoding_name), 15u);
    EXPECT_EQ(std::strlen(slot.format_parameters), 511u);
    EXPECT_EQ(std::strlen(slot.name), 63u);
    EXPECT_EQ(std::strlen(slot.media_id), 15u);
}

TEST(SdpReader, SixteenMediaSectionsAtMost)
{
    std::string text = kHead;
    // 20 sections are written, each with its own port, mid and address.
    for (int i = 0; i < 20; ++i)
        text += "m=audio " + std::to_string(6000 + 2 * i) + " RTP/AVP 0\r\na=mid:" +
                std::to_string(i) + "\r\nc=IN IP4 10.1.1." + std::to_string(i) + "\r\n";
    auto const s = parsed(text);
    ASSERT_EQ(s->slot_count, kMediaSessionSlots);
    EXPECT_EQ(s->slots[15].rtp_port, 6030);
    EXPECT_STREQ(s->slots[15].media_id, "15");
    EXPECT_STREQ(s->slots[15].address.charArray(), "10.1.1.15");
}

TEST(SdpReader, H264PacketizationModeAboveOneFailsTheParse)
{
    RecordingTraceChannel trace;
    auto session = std::make_unique<media_session>();
    // The trace channel must be attached before Parse for the error record to be captured.
    session->trace = &trace;
    std::string const text = kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                     "a=fmtp:96 profile-level-id=42e01f;packetization-mode=2\r\n";
    // packetization-mode=2 makes Parse return 0 and write exactly one error trace.
    EXPECT_EQ(sdp::Parse(*session, text.c_str()), 0);
    ASSERT_EQ(trace.records().size(), 1u);
    EXPECT_EQ(trace.records()[0].text, "RTSP HUB: h264 packetization mode not supported");
    EXPECT_EQ(trace.records()[0].level, BV_TRACE_ERROR);
    // Mode 1 parses, since parsed() expects 1.
    parsed(kHead + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 packetization-mode=1\r\n");
}

TEST(SdpReader, AudioConfigurationsAreRead)
{
    // Slot 0's hex config=1208 becomes aac_config 0x1208. Slot 1's mixed-case hex gives 8 bytes,
    // and the trailing "xx" adds nothing. Slot 2 has no fmtp line.
    auto s = parsed(kHead + "m=audio 0 RTP/AVP 99\r\na=rtpmap:99 mpeg4-generic/44100/1\r\n"
                            "a=fmtp:99 streamtype=5; profile-level-id=1; mode=AAC-hbr; "
                            "config=1208; SizeLength=13;\r\n"
                            "m=audio 0 RTP/AVP 99\r\na=rtpmap:99 MP4A-LATM/48000/2\r\n"
                            "a=fmtp:99 cpresent=0; config=40002420ADca1fE0xx\r\n"
                            "m=audio 0 RTP/AVP 99\r\na=rtpmap:99 MP4A-LATM/48000/2\r\n");
    EXPECT_EQ(s->slots[0].aac_config, 0x1208);
    EXPECT_EQ(s->slots[1].latm_cpresent, 0);
    EXPECT_EQ(bytes(s->slots[1].latm_config, s->slots[1].latm_config_length),
              std::string("\x40\x00\x24\x20\xAD\xCA\x1F\xE0", 8));
    // The record's default cpresent of 1 stays, with an empty config.
    EXPECT_EQ(s->slots[2].latm_cpresent, 1);  // the record's default stays
    EXPECT_EQ(s->slots[2].latm_config_length, 0u);
}

TEST(SdpReader, FecGroupsLinkMediaAndFecStreams)
{
    // Two inputs with column and row FEC, as our server writes them: media
    // mids 0 and 1, FEC 1 mids 2 and 3, FEC 2 mids 4 and 5.
    std::string text = kHead + "a=group:FEC 0 2 4\r\na=group:FEC 1 3 5\r\n";
    // A media section with a port, a static payload type and a mid.
    auto media = [](char const* kind, int port, int payloadType, int mid) {
        return "m=" + std::string(kind) + " " + std::to_string(port) + " RTP/AVP " +
               std::to_string(payloadType) + "\r\na=mid:" + std::to_string(mid) + "\r\n";
    };
    // A ulpfec application section with a port and a mid.
    auto fec = [](int port, int mid) {
        return "m=application " + std::to_string(port) +
               " RTP/AVP 96\r\na=rtpmap:96 ulpfec/90000\r\na=mid:" + std::to_string(mid) + "\r\n";
    };
    // Each media section is followed by its two FEC sections, so media sits at slots 0 and 3.
    text += media("video", 5000, 33, 0) + fec(5002, 2) + fec(5004, 4) +
            media("audio", 5006, 14, 1) + fec(5008, 3) + fec(5010, 5);
    auto const s = parsed(text);
    ASSERT_EQ(s->slot_count, 6u);
    media_entity const* slots = s->slots;
    // The first FEC mid in a group becomes the column FEC and the second becomes the row FEC. Each
    // FEC slot points back at the media slot it protects through protected_slot.
    EXPECT_EQ(slots[0].column_fec, static_cast<fec_queue const*>(&slots[1]));
    EXPECT_EQ(slots[0].row_fec, static_cast<fec_queue const*>(&slots[2]));
    EXPECT_EQ(slots[1].protected_slot, &slots[0]);
    EXPECT_EQ(slots[2].protected_slot, &slots[0]);
    EXPECT_EQ(slots[1].kind, connection_parameters::KIND_FEC_COLUMN);
    EXPECT_EQ(slots[2].kind, connection_parameters::KIND_FEC_ROW);
    EXPECT_EQ(slots[3].column_fec, static_cast<fec_queue const*>(&slots[4]));
    EXPECT_EQ(slots[3].row_fec, static_cast<fec_queue const*>(&slots[5]));
    EXPECT_EQ(slots[5].protected_slot, &slots[3]);
    // Output pins by class, counted in stream order.
    unsigned int const pins[] = {100, 400, 401, 300, 402, 403};
    // The media pins stay per class (100 for payload type 33, 300 for MPA audio), while FEC pins
    // count up from 400 across both groups.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(slots[i].output_pin, pins[i]) << i;

    // A group that names only FEC streams, or nothing known, links nothing.
    auto const none = parsed(kHead + "a=group:FEC 7 8\r\na=group:FEC 2\r\n" + fec(5002, 2) +
                             media("audio", 5000, 0, 9));
    EXPECT_EQ(none->slots[0].protected_slot, nullptr);
    EXPECT_EQ(none->slots[1].column_fec, nullptr);
}

TEST(SdpReader, ReadsWhatFfmpegWrites)
{
    // From ffmpeg output, the port comes from the m-line, the address from c=, and
    // sprop-parameter-sets is split into SPS and PPS.
    auto s = parsed(fixture("ffmpeg_h264_mp2.sdp"));
    ASSERT_EQ(s->slot_count, 2u);
    EXPECT_STREQ(s->origin_address, "127.0.0.1");
    EXPECT_STREQ(s->session_name, "No Name");
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_H264);
    EXPECT_EQ(s->slots[0].rtp_port, 15004);
    EXPECT_STREQ(s->slots[0].address.charArray(), "127.0.0.1");
    EXPECT_EQ(bytes(s->slots[0].sps, s->slots[0].sps_length),
              decoded("Z/QADZGbKCg/YCIAAAMAAgAAAwBkHihTLA=="));
    EXPECT_EQ(bytes(s->slots[0].pps, s->slots[0].pps_length), decoded("aOvjxEhE"));
    EXPECT_EQ(s->slots[1].format_id, FID_RTP_MPEG_AUDIO);
    // Payload-type MPEG audio still gets the audio pin 300.
    EXPECT_EQ(s->slots[1].output_pin, 300u);

    s = parsed(fixture("ffmpeg_hevc_aac.sdp"));
    ASSERT_EQ(s->slot_count, 2u);
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_HEVC);
    EXPECT_EQ(bytes(s->slots[0].vps, s->slots[0].vps_length),
              decoded("QAEMAf//BAgAAAMAnggAAAMAADyVmAk="));
    EXPECT_EQ(bytes(s->slots[0].sps, s->slots[0].sps_length),
              decoded("QgEBBAgAAAMAnggAAAMAADyQAUEB4ssrNJJleAtwICAAQAAAAwBAAAAGQg=="));
    EXPECT_EQ(bytes(s->slots[0].pps, s->slots[0].pps_length), decoded("RAHBcoYMRiQ="));
    EXPECT_EQ(s->slots[1].format_id, FID_RTP_AAC);
    EXPECT_EQ(s->slots[1].clock_rate, 48000u);
    EXPECT_EQ(s->slots[1].channels, 2u);
    // config=119056E500: the AudioSpecificConfig is the leading 16 bits.
    EXPECT_EQ(s->slots[1].aac_config, 0x1190);

    // The connection address is read from the session level of this fixture.
    s = parsed(fixture("ffmpeg_latm.sdp"));
    EXPECT_STREQ(s->connection_address, "127.0.0.1");
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_AAC_LATM);
    EXPECT_EQ(s->slots[0].latm_cpresent, 0);
    EXPECT_EQ(bytes(s->slots[0].latm_config, s->slots[0].latm_config_length),
              std::string("\x40\x00\x23\x10\x3f\xc0", 6));

    s = parsed(fixture("ffmpeg_g711_l24.sdp"));
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_G711_ULAW);
    EXPECT_EQ(s->slots[1].format_id, FID_RTP_L24);
    EXPECT_EQ(s->slots[1].channels, 2u);

    s = parsed(fixture("ffmpeg_g726_jpeg.sdp"));
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_G726);
    EXPECT_EQ(s->slots[1].format_id, FID_RTP_JPEG);
    // JPEG takes the video pin 200.
    EXPECT_EQ(s->slots[1].output_pin, 200u);
}

TEST(SdpReader, ReadsWhatTheGStreamerRtspServerAnswers)
{
    // GStreamer gives relative track controls, which are kept as written for the slot names, and
    // an m=video port of 0.
    auto s = parsed(fixture("gst_rtsp_server_h264_aac.sdp"));
    EXPECT_STREQ(s->session_name, "Session streamed with GStreamer");
    EXPECT_STREQ(s->session_control, "");
    ASSERT_EQ(s->slot_count, 2u);
    EXPECT_STREQ(s->slots[0].name, "stream=0");
    EXPECT_STREQ(s->slots[1].name, "stream=1");
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_H264);
    EXPECT_EQ(s->slots[0].rtp_port, 0);
    EXPECT_EQ(bytes(s->slots[0].sps, s->slots[0].sps_length),
              decoded("Z0LAFdkBQfsBagwMDUoAAAMAAgAAAwB5HixckA=="));
    EXPECT_EQ(bytes(s->slots[0].pps, s->slots[0].pps_length), decoded("aMuMsg=="));
    EXPECT_EQ(s->slots[1].format_id, FID_RTP_AAC);
    EXPECT_EQ(s->slots[1].aac_config, 0x1208);
    EXPECT_EQ(s->slots[1].clock_rate, 44100u);

    s = parsed(fixture("gst_rtsp_server_hevc_mpa.sdp"));
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_HEVC);
    EXPECT_EQ(bytes(s->slots[0].vps, s->slots[0].vps_length),
              decoded("QAEMAf//BAgAAAMAnggAAAMAAD+SgJA="));
    EXPECT_EQ(bytes(s->slots[0].pps, s->slots[0].pps_length), decoded("RAHBcoYMRiQ="));
    // Only the presence of the HEVC SPS is checked here.
    EXPECT_GT(s->slots[0].sps_length, 0u);
    EXPECT_EQ(s->slots[1].format_id, FID_RTP_MPEG_AUDIO);

    s = parsed(fixture("gst_rtsp_server_mp2t.sdp"));
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_TS);
    EXPECT_EQ(s->slots[0].output_pin, 100u);
    EXPECT_STREQ(s->slots[0].address.charArray(), "0.0.0.0");

    s = parsed(fixture("gst_rtsp_server_pcmu.sdp"));
    EXPECT_EQ(s->slots[0].format_id, FID_RTP_G711_ULAW);
    // The encoding name is stored lower case.
    EXPECT_STREQ(s->slots[0].encoding_name, "pcmu");
}
