// Our payloaders against GStreamer's depayloaders: media made by GStreamer's
// encoders, cut by ours into RTP, written to a capture file and played
// through pcapparse into the depayloader. NAL units are compared for H.264
// and HEVC, decoded pictures for JPEG, the bytes otherwise.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FecLossPattern.h"
#include "GstMedia.h"
#include "RtpMediaPayloaders.h"
#include "RtpPacketizer.h"

namespace {

using gstmedia::Bytes;
using gstmedia::gst;
using gstmedia::nalUnits;
using gstmedia::readFile;

// Records each packet the payloader hands over as one datagram of a fecpattern stream, copying the
// bytes into a vector at once; the third argument is ignored. depay later writes the whole stream
// to a capture file.
struct Capture : RtpPacketSink {
    fecpattern::Stream stream;
    void sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t) override
    {
        stream.datagrams.push_back({0, Bytes(packet, packet + length)});
    }
};

// Each test gets its own scratch directory for the media files, the capture and the depayloader
// output, plus one writer and one capture shared by all the cases a test loops over.
class PayloadToGStreamer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = fecpattern::scratchDirectory();
        // Without a directory, every path() would start at the filesystem root, so the test stops
        // here.
        ASSERT_FALSE(directory.empty());
        // The tests that expect more datagrams than units or frames depend on this limit; the
        // G.726 test sets its own.
        writer.setLimit(600);  // small, so that units are fragmented
    }
    // Runs even after a failed ASSERT, so each test's files are removed whatever the outcome.
    void TearDown() override { std::system(("rm -rf " + directory).c_str()); }

    std::string path(std::string const& name) const { return directory + "/" + name; }

    // Plays what the payloader sent into the depayloader chain; the output.
    Bytes depay(std::string const& caps, std::string const& chain)
    {
        // Writes every datagram captured so far, so a test that loops over cases must clear
        // out.stream.datagrams first or earlier cases would be played again.
        fecpattern::writePcap(out.stream, path("sent.pcap"));
        // pcapparse stamps each packet with the given caps, and the chain's last element writes
        // the result to out.bin. EXPECT rather than ASSERT lets a failed pipeline still return
        // whatever out.bin holds, and the comparison then reports the sizes.
        EXPECT_TRUE(gst("filesrc location=" + path("sent.pcap") + " ! pcapparse caps=\"" + caps + "\" ! " + chain +
                        " ! filesink location=" + path("out.bin")))
            << chain;
        return readFile(path("out.bin"));
    }

    std::string directory;
    RtpPacketWriter writer{0x1234, 100};
    Capture out;
};

}  // namespace

// Each case encodes six frames, cuts the byte stream into NAL units, sends each unit through our
// payloader and compares the units GStreamer gives back, in order and content.
TEST_F(PayloadToGStreamer, H264AndHevcNalUnitsArriveUnchanged)
{
    struct Case {
        char const* encoder;
        char const* encoding;
        char const* depayloader;
        char const* output;
        // One pointer type fits both rtp_packetize_h264 and rtp_packetize_hevc, so the loop body
        // is shared.
        unsigned int (*packetize)(RtpPacketWriter&, RtpPacketSink&, std::uint8_t const*, std::size_t, bool,
                                  std::uint32_t);
    } const cases[] = {
        {"x264enc key-int-max=5 ! video/x-h264,stream-format=byte-stream", "H264", "rtph264depay", "video/x-h264",
         &rtp_packetize_h264},
        {"x265enc key-int-max=5 ! video/x-h265,stream-format=byte-stream", "H265", "rtph265depay", "video/x-h265",
         &rtp_packetize_hevc},
    };
    for (Case const& c : cases) {
        out.stream.datagrams.clear();
        ASSERT_TRUE(gst("videotestsrc num-buffers=6 ! video/x-raw,width=320,height=240 ! " + std::string(c.encoder) +
                        " ! filesink location=" + path("in.es")));
        std::vector<Bytes> const units = nalUnits(readFile(path("in.es")));
        // Six frames alone could give six units; the check requires more than that.
        ASSERT_GT(units.size(), 6u);
        std::uint32_t time = 0;
        for (Bytes const& unit : units) {
            // Every unit must produce at least one packet; the flag is true for each unit, not
            // just a picture's last.
            ASSERT_GT(c.packetize(writer, out, unit.data(), unit.size(), true, time), 0u);
            // 3000 ticks of the 90 kHz clock named in the caps, advanced per unit rather than per
            // picture.
            time += 3000;
        }
        // With the 600-byte limit, at least one unit must need more than one packet for this to
        // hold.
        EXPECT_GT(out.stream.datagrams.size(), units.size()) << "some units fragmented";
        std::string const caps = std::string("application/x-rtp,media=(string)video,clock-rate=(int)90000,"
                                             "encoding-name=(string)") + c.encoding;
        // alignment=nal with byte-stream output gives start-code-separated units that nalUnits
        // splits the same way it split the input, so the two lists compare directly.
        std::vector<Bytes> const got = nalUnits(
            depay(caps, std::string(c.depayloader) + " ! " + c.output + ",stream-format=byte-stream,alignment=nal"));
        EXPECT_TRUE(got == units) << c.encoding << ": " << got.size() << " units of " << units.size();
    }
}

TEST_F(PayloadToGStreamer, JpegDecodesToTheSamePicture)
{
    for (char const* format : {"I420", "Y42B"}) {
        out.stream.datagrams.clear();
        // 4:2:0 and 4:2:2, the two layouts the payload format has types for.
        ASSERT_TRUE(gst("videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=" + std::string(format) +
                        ",width=320,height=240 ! jpegenc quality=60 "
                        "! filesink location=" + path("in.jpg")));
        Bytes const image = readFile(path("in.jpg"));
        // More than two packets means the picture really was fragmented under the 600-byte limit.
        ASSERT_GT(rtp_packetize_jpeg(writer, out, image.data(), image.size(), 0), 2u);
        // The reference is the original file through the same decoder. Comparing pixels means the
        // depayloaded JPEG need not equal the input byte for byte.
        ASSERT_TRUE(gst("filesrc location=" + path("in.jpg") + " ! jpegdec ! videoconvert ! video/x-raw,format=I420 ! filesink location=" +
                        path("reference.yuv")));
        Bytes const reference = readFile(path("reference.yuv"));
        // 320 × 240 luma plus two quarter-size chroma planes is 115200 bytes. videoconvert brings
        // the Y42B case to I420 too, so both cases compare at this size.
        ASSERT_EQ(320u * 240 * 3 / 2, reference.size());
        Bytes const decoded = depay("application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)JPEG,"
                                    "payload=(int)26",
                                    "rtpjpegdepay ! jpegdec ! videoconvert ! video/x-raw,format=I420");
        EXPECT_TRUE(decoded == reference) << format << ": " << decoded.size() << " bytes decoded";
    }
}

// Pictures of an MPEG-2 elementary stream, each with the sequence and GOP
// headers in front of it.
std::vector<Bytes> mpegPictures(Bytes const& stream)
{
    // Scans for 00 00 01 start codes and cuts before a sequence header (0xB3), GOP header (0xB8)
    // or picture start (0x00) once the current piece already holds a picture, so the headers in
    // front of a picture stay with it.
    std::vector<Bytes> pictures;
    std::size_t start = 0;
    // Whether a picture start code has been seen since start.
    bool picture = false;
    // i + 4 <= size keeps all four bytes of a start code readable; a stream shorter than that
    // yields one piece holding all of it.
    for (std::size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (stream[i] || stream[i + 1] || stream[i + 2] != 1)
            continue;
        std::uint8_t const code = stream[i + 3];
        // Example: B3 … B8 … 00 (picture) … 00 (picture). The first 00 only sets the flag. The
        // second cuts, so the first piece is B3 … B8 … 00 … and the second begins at that 00.
        if ((code == 0x00 || code == 0xB3 || code == 0xB8) && picture) {
            pictures.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                  stream.begin() + static_cast<std::ptrdiff_t>(i));
            start = i;
            picture = false;
        }
        // Set after the cut, so a picture start that caused a cut leaves the new piece already
        // flagged.
        picture = picture || code == 0x00;
    }
    // The tail from the last cut always becomes a piece, even if no picture code was found.
    pictures.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
    return pictures;
}

TEST_F(PayloadToGStreamer, MpegVideoPicturesArriveByteForByte)
{
    // Eight frames with up to two B-frames between references, written as a raw MPEG-2 video
    // elementary stream.
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 8 -c:v mpeg2video "
                              "-bf 2 -f mpeg2video " + path("in.m2v")).c_str()));
    Bytes const stream = readFile(path("in.m2v"));
    std::vector<Bytes> const pictures = mpegPictures(stream);
    ASSERT_GE(pictures.size(), 8u);
    std::uint32_t time = 0;
    for (Bytes const& picture : pictures) {
        ASSERT_GT(rtp_packetize_mpeg_video(writer, out, picture.data(), picture.size(), time), 0u);
        // 3600 ticks at 90 kHz is one frame at the 25 frames per second given to ffmpeg.
        time += 3600;
    }
    Bytes const got = depay("application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)MPV",
                            "rtpmpvdepay");
    // The whole file is compared, including any bytes before the first start code, since
    // mpegPictures puts them in the first piece.
    EXPECT_TRUE(got == stream) << got.size() << " of " << stream.size();
}

TEST_F(PayloadToGStreamer, GenericFormatsArriveByteForByte)
{
    // Forty 188-byte transport packets, each opening with the 0x47 sync byte; the rest is filler
    // from i * 7 truncated to a byte.
    Bytes ts(40 * 188);
    for (std::size_t i = 0; i < ts.size(); ++i)
        ts[i] = i % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(i * 7);
    Bytes pcm(4000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::uint8_t>(i * 13);
    struct Case {
        GenericFormat format;
        // A reference to the ts and pcm buffers above, which outlive the cases array.
        Bytes const& data;
        char const* caps;
        char const* chain;
    } const cases[] = {
        {{33, 90000, 188, false, 188}, ts, "application/x-rtp,media=(string)video,clock-rate=(int)90000,"
                                      "encoding-name=(string)MP2T",
         "rtpmp2tdepay"},
        {{0, 8000, 1, false, 1}, pcm, "application/x-rtp,media=(string)audio,clock-rate=(int)8000,"
                                   "encoding-name=(string)PCMU,payload=(int)0",
         "rtppcmudepay"},
        {{8, 8000, 1, false, 1}, pcm, "application/x-rtp,media=(string)audio,clock-rate=(int)8000,"
                                   "encoding-name=(string)PCMA,payload=(int)8",
         "rtppcmadepay"},
        {{103, 48000, 6, false, 1}, pcm, "application/x-rtp,media=(string)audio,clock-rate=(int)48000,"
                                      "encoding-name=(string)L24,channels=(int)2,payload=(int)103",
         "rtpL24depay"},
    };
    for (Case const& c : cases) {
        out.stream.datagrams.clear();
        // Each buffer must need at least two packets.
        ASSERT_GT(rtp_packetize_generic(writer, out, c.format, c.data.data(), c.data.size(), 0), 1u);
        Bytes const got = depay(c.caps, c.chain);
        EXPECT_TRUE(got == c.data) << c.chain << ": " << got.size() << " of " << c.data.size();
    }
}

TEST_F(PayloadToGStreamer, MpegAudioAndAacFramesArriveUnchanged)
{
    ASSERT_TRUE(gst("audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! lamemp3enc ! mpegaudioparse ! "
                    "filesink location=" + path("in.mp3")));
    Bytes const mp3 = readFile(path("in.mp3"));
    // The rate read from the stream must match the 48000 passed to the payloader below.
    ASSERT_EQ(48000u, mpeg_audio_sampling(mp3.data(), mp3.size()));
    ASSERT_GT(rtp_packetize_mpeg_audio(writer, out, mp3.data(), mp3.size(), 0, 48000), 2u);
    // The caps use a 90 kHz clock even though the audio is sampled at 48 kHz.
    Bytes const mpa = depay("application/x-rtp,media=(string)audio,clock-rate=(int)90000,encoding-name=(string)MPA",
                            "rtpmpadepay");
    EXPECT_TRUE(mpa == mp3) << mpa.size() << " of " << mp3.size();

    // Clears the MP3 half's packets so depay replays only the AAC ones.
    out.stream.datagrams.clear();
    ASSERT_TRUE(gst("audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! voaacenc ! "
                    "audio/mpeg,stream-format=adts ! filesink location=" + path("in.aac")));
    Bytes const adts = readFile(path("in.aac"));
    ASSERT_EQ(48000u, adts_sampling(adts.data(), adts.size()));
    ASSERT_GT(rtp_packetize_adts(writer, out, adts.data(), adts.size(), 0, 48000), 2u);
    // The expected output is the frames gstmedia::adtsFrames yields, joined in order.
    Bytes frames;
    for (Bytes const& frame : gstmedia::adtsFrames(adts))
        frames.insert(frames.end(), frame.begin(), frame.end());
    Bytes const aac = depay("application/x-rtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)MPEG4-GENERIC,"
                            "mode=(string)AAC-hbr,sizelength=(string)13,indexlength=(string)3,"
                            "indexdeltalength=(string)3,config=(string)1190",
                            "rtpmp4gdepay");
    EXPECT_TRUE(aac == frames) << aac.size() << " of " << frames.size();
}

// AAC in LATM with the configuration out of band: each media packet is one
// frame behind its length bytes, sent frame-based (one time stamp, the
// marker on the last piece); large frames so that some are split.
TEST_F(PayloadToGStreamer, LatmFramesArriveUnchanged)
{
    // A high bitrate makes frames larger than the 600-byte limit, so some must be split.
    ASSERT_TRUE(gst("audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=2 ! voaacenc bitrate=320000 ! "
                    "audio/mpeg,stream-format=adts ! filesink location=" + path("in.aac")));
    std::vector<Bytes> const frames = gstmedia::adtsFrames(readFile(path("in.aac")));
    ASSERT_GT(frames.size(), 10u);
    // rtpmp4adepay hands on the first frame with its length bytes, whoever
    // sent it (the stream of its own payloader comes out the same way).
    Bytes expected;
    std::uint32_t time = 0;
    for (Bytes const& frame : frames) {
        Bytes latm;
        std::size_t length = frame.size();
        // Each full 255 of the length adds a 0xFF byte, and the remainder is the last byte.
        // Example: a 600-byte frame gives FF FF 5A (600 − 510 = 90); exactly 255 gives FF 00.
        for (; length >= 255; length -= 255)
            latm.push_back(0xFF);
        latm.push_back(static_cast<std::uint8_t>(length));
        // Only the first frame's length bytes go into the expected output, as the comment above
        // describes.
        if (expected.empty())
            expected = latm;
        latm.insert(latm.end(), frame.begin(), frame.end());
        ASSERT_GT(rtp_packetize_generic(writer, out, {99, 48000, 1, true, 0}, latm.data(), latm.size(), time), 0u);
        expected.insert(expected.end(), frame.begin(), frame.end());
        // 1024 ticks of the 48 kHz clock per frame, the sample count of one AAC frame.
        time += 1024;
    }
    EXPECT_GT(out.stream.datagrams.size(), frames.size()) << "some frames split";
    // AAC LC, 48 kHz, two channels: the StreamMuxConfig GStreamer's own payloader announces.
    Bytes const got = depay("application/x-rtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)MP4A-LATM,"
                            "cpresent=(string)0,config=(string)40002320,payload=(int)99",
                            "rtpmp4adepay");
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
}

// G.726 at each rate through the format our send engine uses for it, with a
// payload room that is no multiple of any code-word group: packets hold
// whole groups of eight samples and their time stamps count samples.
// GStreamer's depayloader hands the payloads on and ffmpeg's RFC 3551
// decoder makes of them the samples the encoder's own stream decodes to.
TEST_F(PayloadToGStreamer, G726DecodesToTheSameSamplesAtEveryRate)
{
    // 589 is divisible by none of 2, 3, 4 or 5. Example: at 3 bits, packets can carry at most 588
    // bytes, which is 1568 samples.
    writer.setLimit(kRtpFixedHeader + 589);
    for (unsigned int bits : {2u, 3u, 4u, 5u}) {
        out.stream.datagrams.clear();
        std::string const size = std::to_string(bits);
        ASSERT_TRUE(gst(gstmedia::g726Source(bits, 50) + " ! filesink location=" + path("in.g726")));
        Bytes const encoded = readFile(path("in.g726"));
        // 50 buffers of 160 samples at bits per sample; at 3 bits, 50 × 160 × 3 / 8 = 3000 bytes.
        ASSERT_EQ(50u * 160 * bits / 8, encoded.size());
        Bytes const wire = gstmedia::g726ToRtpPacking(encoded, bits);
        // rtp_g726_format takes the bit rate, for example 24000 at 3 bits.
        ASSERT_GT(rtp_packetize_generic(writer, out, rtp_g726_format(bits * 8000), wire.data(), wire.size(), 0), 2u);
        std::string const name = "G726-" + std::to_string(bits * 8);
        Bytes const got = depay("application/x-rtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)" +
                                    name + ",payload=(int)100",
                                "rtpg726depay");
        // The depayloader must return exactly the RTP-packed bytes that went in.
        ASSERT_TRUE(got == wire) << name << ": " << got.size() << " of " << wire.size();
        // The encoder's file is read as "g726" and the depayloaded RTP packing as "g726le"; both
        // must decode to the same samples.
        std::string const decode = "ffmpeg -v error -y -code_size " + size + " -sample_rate 8000 -f ";
        ASSERT_EQ(0, std::system((decode + "g726 -i " + path("in.g726") + " -f s16le " + path("in.pcm")).c_str()));
        ASSERT_EQ(0, std::system((decode + "g726le -i " + path("out.bin") + " -f s16le " + path("out.pcm")).c_str()));
        Bytes const samples = readFile(path("in.pcm"));
        // 8000 samples of 16 bits each.
        EXPECT_EQ(50u * 160 * 2, samples.size()) << name;
        EXPECT_TRUE(readFile(path("out.pcm")) == samples) << name;

        std::uint32_t time = 0;
        for (fecpattern::Datagram const& d : out.stream.datagrams) {
            Bytes const& p = d.bytes;
            std::size_t const payload = p.size() - kRtpFixedHeader;
            EXPECT_EQ(0u, payload % bits) << name << ": whole groups of eight code words";
            // Bytes 4 to 7 hold the big-endian time stamp, which must equal the samples sent
            // before this packet.
            EXPECT_EQ(std::uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7], time) << name;
            // The top bit of byte 1 is the RTP marker.
            EXPECT_TRUE(p[1] & 0x80) << name << ": a marker on every packet";
            // Samples in this packet: for 3 bits and 588 bytes, 588 × 8 / 3 = 1568.
            time += static_cast<std::uint32_t>(payload * 8 / bits);
        }
        // All 50 × 160 samples must be accounted for across the packets.
        EXPECT_EQ(50u * 160, time) << name;
    }
}
