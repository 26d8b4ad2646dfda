// GStreamer's payloaders against our depacketizers: media made by
// GStreamer's encoders and cut into RTP by its payloaders, written as an
// RFC 4571 stream (rtpstreampay) and fed packet by packet to ours. NAL
// units are compared for H.264 and HEVC, decoded pictures for JPEG, the
// bytes otherwise.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FecLossPattern.h"
#include "GstMedia.h"
#include "MediaDepacketizer.h"
#include "RtpFormats.h"
#include "RtpParser.h"

namespace {

using gstmedia::Bytes;
using gstmedia::gst;
using gstmedia::readFile;

// openOutput gives a fresh zeroed 256 KiB buffer on each call. deliverMedia copies the first
// output.used bytes of the latest buffer, so each delivery keeps only what was written since the
// last openOutput.
class Collect : public IMediaOutputSink
{
public:
    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override
    {
        m_buffer.assign(256 * 1024, 0);
        *buffer = m_buffer.data();
        *size = static_cast<std::uint32_t>(m_buffer.size());
        return true;
    }
    void deliverMedia(MediaOutput const& output) override
    {
        outputs.emplace_back(m_buffer.begin(), m_buffer.begin() + output.used);
        formatIds.push_back(output.formatId);
    }
    // Concatenates the outputs in delivery order.
    Bytes joined() const
    {
        Bytes all;
        for (Bytes const& o : outputs)
            all.insert(all.end(), o.begin(), o.end());
        return all;
    }

    std::vector<Bytes> outputs;
    std::vector<std::uint32_t> formatIds;

private:
    Bytes m_buffer;
};

class GStreamerToOurs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = fecpattern::scratchDirectory();
        // An empty path means no scratch directory could be made, and the fixture stops the test.
        ASSERT_FALSE(directory.empty());
    }
    // The whole scratch directory, rtp.bin included, is removed after each test.
    void TearDown() override { std::system(("rm -rf " + directory).c_str()); }

    std::string path(std::string const& name) const { return directory + "/" + name; }

    // Runs `payloader` over what `source` makes and our depacketizer over
    // the packets it sent.
    Collect depacketize(std::string const& source, std::string const& payloader, MediaStreamSetup setup,
                        std::function<void(Bytes&)> const& rewrite = nullptr)
    {
        Collect out;
        // The payloader's packets are framed by rtpstreampay into rtp.bin, which later reads in
        // the same test rely on until the next depacketize overwrites it.
        EXPECT_TRUE(gst(source + " ! " + payloader + " ! rtpstreampay ! filesink location=" + path("rtp.bin")))
            << payloader;
        MediaDepacketizer depacketizer(out, std::move(setup), nullptr, "interop");
        std::vector<Bytes> const packets = gstmedia::framedPackets(readFile(path("rtp.bin")));
        EXPECT_GT(packets.size(), 2u) << payloader;
        rtp_packet_buffer buffer;
        // Each packet is taken by value so that rewrite changes only a copy.
        for (Bytes packet : packets) {
            if (rewrite)
                rewrite(packet);
            // Packets that would not fit rtp_packet_buffer are skipped instead of copied.
            if (packet.size() > kRtpMaxPacket)
                continue;
            std::memcpy(buffer.data, packet.data(), packet.size());
            buffer.length = static_cast<std::uint32_t>(packet.size());
            // Only packets that rtp_parse accepts reach the depacketizer.
            if (rtp_parse(buffer, nullptr))
                depacketizer.push(buffer, false, 0);
        }
        // flush delivers whatever is still pending once the packets run out.
        depacketizer.flush();
        return out;
    }

    std::string directory;
};

// Defaults to the 90 kHz video clock with no channel count.
MediaStreamSetup setupFor(std::uint32_t format, std::uint32_t clock = 90000, std::uint32_t channels = 0)
{
    MediaStreamSetup setup;
    setup.rtpFormat = format;
    setup.clockRate = clock;
    setup.channels = channels;
    return setup;
}

// The same image sent with Q 60 and no tables: what a sender does whose
// encoder used the quality tables of 60. GStreamer's payloader always
// sends its tables (Q 255).
void toQuality60(Bytes& packet)
{
    // kMain is where the RFC 2435 JPEG main header starts, after the fixed RTP header. Its bytes 1
    // to 3 are the fragment offset, byte 4 the type and byte 5 Q. Packets with Q below 128 carry
    // no in-band tables and are left alone.
    constexpr std::size_t kMain = kRtpFixedHeader;
    if (packet.size() < kMain + 8 || packet[kMain + 5] < 128)
        return;
    bool const first = !packet[kMain + 1] && !packet[kMain + 2] && !packet[kMain + 3];
    // Types with bit 0x40 set have a 4-byte restart marker header before the tables. So the tables
    // start at 20 for type 1 and at 24 for type 65.
    std::size_t const tables = kMain + 8 + ((packet[kMain + 4] & 0x40) ? 4 : 0);
    // Every fragment gets Q 60, but only the first, at offset zero, carries the table header to
    // remove.
    packet[kMain + 5] = 60;
    if (!first || packet.size() < tables + 4)
        return;
    // The table header's bytes 2 and 3 give the tables' length. With 128 bytes, for example, 132
    // bytes are erased, header included.
    std::size_t const length = std::size_t(packet[tables + 2]) << 8 | packet[tables + 3];
    packet.erase(packet.begin() + tables, packet.begin() + tables + 4 + length);
}

}  // namespace

TEST_F(GStreamerToOurs, H264AndHevcNalUnitsArriveUnchanged)
{
    struct Case {
        char const* encoder;
        char const* parser;
        char const* payloader;
        std::uint32_t format;
    } const cases[] = {
        {"x264enc key-int-max=5 ! video/x-h264,stream-format=byte-stream", "h264parse",
         "rtph264pay mtu=600 aggregate-mode=zero-latency", FID_RTP_H264},
        {"x265enc key-int-max=5 ! video/x-h265,stream-format=byte-stream", "h265parse",
         "rtph265pay mtu=600 aggregate-mode=zero-latency", FID_RTP_HEVC},
    };
    for (Case const& c : cases) {
        // Six frames with a key frame at least every five. Parameter set units add to the picture
        // units, hence more than six units.
        ASSERT_TRUE(gst("videotestsrc num-buffers=6 ! video/x-raw,width=320,height=240 ! " + std::string(c.encoder) +
                        " ! filesink location=" + path("in.es")));
        std::vector<Bytes> const units = gstmedia::nalUnits(readFile(path("in.es")));
        ASSERT_GT(units.size(), 6u);
        Collect const out =
            depacketize("filesrc location=" + path("in.es") + " ! " + c.parser, c.payloader, setupFor(c.format));
        std::vector<Bytes> const got = gstmedia::nalUnits(out.joined());
        // NAL units are compared as lists, so any difference in start-code framing between the two
        // sides does not count.
        EXPECT_TRUE(got == units) << c.payloader << ": " << got.size() << " units of " << units.size();
        EXPECT_EQ(out.outputs.size(), 6u) << c.payloader << ": one output per picture";
    }
}

TEST_F(GStreamerToOurs, JpegDecodesToTheSamePictureWithTablesInBandOrFromTheQuality)
{
    // Both rounds encode at quality 60. Round "255" keeps GStreamer's in-band tables, while round
    // "60" strips them, so the depacketizer must derive the tables from Q.
    for (char const* quality : {"255", "60"}) {
        bool const fromQuality = std::string(quality) == "60";
        ASSERT_TRUE(gst("videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=320,height=240"
                        " ! jpegenc quality=60 ! filesink location=" + path("in.jpg")));
        Collect const out = depacketize("filesrc location=" + path("in.jpg") + " ! jpegparse",
                                        "rtpjpegpay mtu=600", setupFor(FID_RTP_JPEG),
                                        fromQuality ? &toQuality60 : nullptr);
        ASSERT_EQ(out.outputs.size(), 1u) << quality;
        EXPECT_EQ(out.formatIds[0], std::uint32_t(FID_JPEG));
        gstmedia::writeFile(path("out.jpg"), out.outputs[0]);
        std::string const decode = " ! jpegdec ! videoconvert ! video/x-raw,format=I420 ! filesink location=";
        ASSERT_TRUE(gst("filesrc location=" + path("in.jpg") + decode + path("in.yuv")));
        ASSERT_TRUE(gst("filesrc location=" + path("out.jpg") + decode + path("out.yuv"))) << quality;
        Bytes const expected = readFile(path("in.yuv"));
        // 320 × 240 × 3 / 2 = 115200 bytes, one I420 picture.
        EXPECT_EQ(expected.size(), 320u * 240 * 3 / 2);
        EXPECT_TRUE(readFile(path("out.yuv")) == expected) << "quality " << quality;
    }
}

TEST_F(GStreamerToOurs, AacFramesGetAdtsHeadersAndLatmPayloadsPassUnchanged)
{
    std::string const source = "audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! voaacenc";
    MediaStreamSetup aac = setupFor(FID_RTP_AAC, 48000, 2);
    aac.aacConfig = 0x1190;  // AAC LC, 48 kHz, two channels
    Collect const adts = depacketize(source, "rtpmp4gpay", aac);
    // The access units as sent: each packet's payload after its AU header.
    std::vector<Bytes> frames;
    // The 4 bytes skipped after the fixed header are the AU-headers-length field and one AU
    // header, matching one frame per packet, as the next assertion requires.
    for (Bytes const& packet : gstmedia::framedPackets(readFile(path("rtp.bin"))))
        frames.emplace_back(packet.begin() + kRtpFixedHeader + 4, packet.end());
    ASSERT_EQ(adts.outputs.size(), frames.size());
    ASSERT_GT(frames.size(), 10u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes const& got = adts.outputs[i];
        // Each output is the frame behind a 7-byte ADTS header.
        ASSERT_EQ(got.size(), frames[i].size() + 7) << i;
        EXPECT_TRUE(Bytes(got.begin() + 7, got.end()) == frames[i]) << i;
        std::vector<Bytes> const reparsed = gstmedia::adtsFrames(got);
        EXPECT_EQ(reparsed.size(), 1u) << "the ADTS length covers the frame";
        EXPECT_EQ(got[2], 0x4C) << "AAC LC, 48 kHz";
        EXPECT_EQ(got[3] >> 6, 2) << "two channels";
    }
    // GStreamer decodes what we framed.
    gstmedia::writeFile(path("out.aac"), adts.joined());
    EXPECT_TRUE(gst("filesrc location=" + path("out.aac") + " ! aacparse ! faad ! fakesink"));

    // LATM with the configuration out of band: each payload is the frame's
    // length bytes and the frame.
    Collect const latm = depacketize(source, "rtpmp4apay", setupFor(FID_RTP_AAC_LATM, 48000, 2));
    Bytes expected;
    for (Bytes const& frame : frames) {
        std::size_t length = frame.size();
        // A length of 600 becomes FF FF 5A, since 600 − 2 × 255 = 90 = 0x5A.
        for (; length >= 255; length -= 255)
            expected.push_back(0xFF);
        expected.push_back(static_cast<std::uint8_t>(length));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(latm.joined() == expected) << latm.joined().size() << " of " << expected.size();
    // The depacketizer labels the LATM output as AAC.
    EXPECT_EQ(latm.formatIds.front(), std::uint32_t(FID_AAC));
}

TEST_F(GStreamerToOurs, MpegAudioVideoAndPcmArriveByteForByte)
{
    ASSERT_TRUE(gst("audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! lamemp3enc ! mpegaudioparse"
                    " ! filesink location=" + path("in.mp3")));
    // Eight MPEG-2 frames with up to two B-frames between references.
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 8 -c:v "
                              "mpeg2video -bf 2 -f mpeg2video " + path("in.m2v")).c_str()));
    ASSERT_TRUE(gst("audiotestsrc num-buffers=10 samplesperbuffer=480 ! audio/x-raw,format=S24BE,rate=48000,"
                    "channels=2 ! filesink location=" + path("in.l24")));
    ASSERT_TRUE(gst("audiotestsrc num-buffers=10 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! "
                    "mulawenc ! filesink location=" + path("in.pcmu")));
    ASSERT_TRUE(gst("audiotestsrc num-buffers=10 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! "
                    "alawenc ! filesink location=" + path("in.pcma")));
    struct Case {
        char const* file;
        std::string source;
        char const* payloader;
        MediaStreamSetup setup;
        std::uint32_t formatId;
    } const cases[] = {
        {"in.mp3", "mpegaudioparse", "rtpmpapay", setupFor(FID_RTP_MPEG_AUDIO), FID_MPEG_AUDIO},
        {"in.m2v", "mpegvideoparse", "rtpmpvpay", setupFor(FID_RTP_MPEG_VIDEO), FID_MPEG2_VIDEO},
        {"in.l24", "rawaudioparse format=pcm pcm-format=s24be sample-rate=48000 num-channels=2", "rtpL24pay",
         setupFor(FID_RTP_L24, 48000, 2), FID_PCM_DECODED},
        {"in.pcmu", "audio/x-mulaw,rate=8000,channels=1", "rtppcmupay max-ptime=20000000", setupFor(FID_RTP_G711_ULAW, 8000, 1),
         FID_G711_ULAW},
        {"in.pcma", "audio/x-alaw,rate=8000,channels=1", "rtppcmapay max-ptime=20000000", setupFor(FID_RTP_G711_ALAW, 8000, 1),
         FID_G711_ALAW},
    };
    for (Case const& c : cases) {
        Bytes const expected = readFile(path(c.file));
        ASSERT_FALSE(expected.empty()) << c.file;
        // Each file goes through its parser and payloader, and the joined output must match the
        // file byte for byte.
        Collect const out = depacketize("filesrc location=" + path(c.file) + " ! " + c.source, c.payloader, c.setup);
        EXPECT_TRUE(out.joined() == expected) << c.payloader << ": " << out.joined().size() << " of "
                                              << expected.size();
        EXPECT_EQ(out.formatIds.front(), c.formatId) << c.payloader;
    }
}

// G.726 from GStreamer's payloader (in its default packing, the encoder's
// own): each packet passes unchanged into one output packet, and
// GStreamer's time stamps count samples, as ours do.
TEST_F(GStreamerToOurs, G726PacketsPassUnchangedAtEveryRate)
{
    // 2 to 5 bits per sample at 8000 samples per second give 16, 24, 32 and 40 kbit/s, hence the
    // bits × 8 in the name.
    for (unsigned int bits : {2u, 3u, 4u, 5u}) {
        std::string const name = "G726-" + std::to_string(bits * 8);
        ASSERT_TRUE(gst(gstmedia::g726Source(bits, 20) + " ! filesink location=" + path("in.g726")));
        Bytes const encoded = readFile(path("in.g726"));
        // 20 buffers of 160 samples: at 3 bits that is 20 × 160 × 3 / 8 = 1200 bytes.
        ASSERT_EQ(20u * 160 * bits / 8, encoded.size());
        Collect const out = depacketize(gstmedia::g726Source(bits, 20), "rtpg726pay mtu=300",
                                        setupFor(FID_RTP_G726, 8000, 1));
        std::vector<Bytes> const packets = gstmedia::framedPackets(readFile(path("rtp.bin")));
        EXPECT_EQ(out.outputs.size(), packets.size()) << name << ": one output per packet";
        EXPECT_TRUE(out.joined() == encoded) << name << ": " << out.joined().size() << " of " << encoded.size();
        EXPECT_EQ(out.formatIds.front(), std::uint32_t(FID_G726));
        // Reads the RTP timestamp, big-endian, from bytes 4 to 7.
        auto time = [](Bytes const& p) { return std::uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]; };
        for (std::size_t i = 1; i < packets.size(); ++i) {
            // The timestamp step is the previous packet's payload size in samples. 280 payload
            // bytes at 4 bits is 280 × 8 / 4 = 560.
            EXPECT_EQ(time(packets[i]) - time(packets[i - 1]), (packets[i - 1].size() - kRtpFixedHeader) * 8 / bits)
                << name << " packet " << i;
        }
    }
}
