#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base64.h"
#include "SdpWriter.h"
#include "bv/MediaFormats.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"

namespace {

// Parameter sets of real streams (x264 and x265 behind GStreamer's RTSP
// server, tests/fixtures/sdp).
std::vector<std::uint8_t> decoded(char const* base64)
{
    std::vector<std::uint8_t> out(std::strlen(base64));
    std::size_t produced = 0;
    base64_decode(base64, out.size(), out.data(), nullptr, &produced);
    out.resize(produced);
    return out;
}

std::vector<std::uint8_t> const kH264Sps = decoded("Z0LAFdkBQfsBagwMDUoAAAMAAgAAAwB5HixckA==");
std::vector<std::uint8_t> const kH264Pps = decoded("aMuMsg==");
std::vector<std::uint8_t> const kHevcVps = decoded("QAEMAf//BAgAAAMAnggAAAMAAD+SgJA=");
std::vector<std::uint8_t> const kHevcSps =
    decoded("QgEBBAgAAAMAnggAAAMAAD+QAUEB4sslSSZX/4AAgAC1BgYGBAAAAwAEAAADAHgg");
std::vector<std::uint8_t> const kHevcPps = decoded("RAHBcoYMRiQ=");
// StreamMuxConfig of AAC LC, 48000 Hz, two channels.
std::uint8_t const kLatmConfig[] = {0x40, 0x00, 0x23, 0x20, 0x3F, 0xC0};

// One of our media blocks and what each peer makes of it.
struct Stream {
    sdp_media_input input;
    char const* gstCaps;       // what sdpdemux's caps for it must hold
    char const* ffmpegCodec;   // codec_name ffprobe reports; null: no stream of its own
};

sdp_media_input make(std::uint32_t format, std::uint32_t length)
{
    sdp_media_input in;
    in.format_id = format;
    in.data_length = length;
    return in;
}

std::vector<Stream> streams()
{
    std::vector<Stream> list;
    sdp_media_input in = make(FID_H264, 160);
    in.sps = {kH264Sps.data(), static_cast<std::uint32_t>(kH264Sps.size())};
    in.pps = {kH264Pps.data(), static_cast<std::uint32_t>(kH264Pps.size())};
    list.push_back({in, "encoding-name=(string)H264", "h264"});
    in = make(FID_HEVC, 160);
    in.vps = {kHevcVps.data(), static_cast<std::uint32_t>(kHevcVps.size())};
    in.sps = {kHevcSps.data(), static_cast<std::uint32_t>(kHevcSps.size())};
    in.pps = {kHevcPps.data(), static_cast<std::uint32_t>(kHevcPps.size())};
    in.profile = 1;
    in.level = 93;
    list.push_back({in, "encoding-name=(string)H265", "hevc"});
    list.push_back({make(FID_MPEG2_VIDEO, 160), "encoding-name=(string)MPV", "mpeg1video"});
    list.push_back({make(FID_JPEG, 160), "payload=(int)26", "mjpeg"});
    in = make(FID_AAC, 28);
    in.sample_rate = 44100;
    in.channels = 2;
    list.push_back({in, "encoding-name=(string)MPEG4-GENERIC", "aac|44100|2"});
    in = make(FID_AAC, 100);
    in.sample_rate = 48000;
    in.channels = 2;
    in.record_format = FID_AAC_LATM_OUT_OF_BAND;
    in.config = kLatmConfig;
    in.config_length = sizeof kLatmConfig;
    list.push_back({in, "encoding-name=(string)MP4A-LATM", "aac|48000|2"});
    in = make(FID_MPEG_AUDIO_L2, 28);
    in.sample_rate = 48000;
    in.channels = 2;
    list.push_back({in, "encoding-name=(string)MPA", "mp2|48000|2"});
    in = make(FID_G711_ULAW, 28);
    list.push_back({in, "payload=(int)0", "pcm_mulaw|8000|1"});
    in = make(FID_G711_ALAW, 28);
    list.push_back({in, "payload=(int)8", "pcm_alaw|8000|1"});
    in = make(FID_G726, 100);
    in.data_rate = 32000;
    list.push_back({in, "encoding-name=(string)G726-32", "adpcm_g726le|8000|1"});
    in = make(FID_PCM_DECODED, 28);
    in.sample_rate = 48000;
    in.channels = 2;
    in.bits_per_sample = 24;
    in.bytes_per_frame = 6;
    list.push_back({in, "encoding-name=(string)L24", "pcm_s24be|48000|2"});
    list.push_back({make(FID_TS_188, 180), "encoding-name=(string)MP2T", nullptr});
    return list;
}

// A whole description around our blocks, each stream on its own port pair,
// followed by one FEC stream.
std::string description(std::vector<Stream> const& list, unsigned int basePort)
{
    std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Interop\r\nc=IN IP4 127.0.0.1\r\n"
                       "t=0 0\r\na=tool:RTSP HUB svn-93885\r\n";
    unsigned int port = basePort;
    char buffer[2048];
    for (Stream const& stream : list) {
        std::size_t const length =
            sdp_media_block(stream.input, port, false, buffer, sizeof buffer, nullptr);
        EXPECT_GT(length, 0u) << stream.gstCaps;
        text.append(buffer, length);
        port += 2;
    }
    text.append(buffer, sdp_fec_block(port, static_cast<unsigned int>(list.size()), buffer,
                                      sizeof buffer));
    return text;
}

bool udpPortFree(unsigned int port)
{
    int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool const free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A block of 64 UDP ports nobody holds, below the kernel's ephemeral range
// (where other tests' sockets bound to port 0 land), other than the block at
// avoid; each ffprobe binds the ports its description names.
unsigned int basePort(unsigned int avoid = 0)
{
    constexpr unsigned int kBlock = 64, kFirst = 20000, kEnd = 32000;
    unsigned int const blocks = (kEnd - kFirst) / kBlock;
    unsigned int const start = static_cast<unsigned int>(getpid()) % blocks;
    for (unsigned int i = 0; i < blocks; ++i) {
        unsigned int const base = kFirst + ((start + i) % blocks) * kBlock;
        if (base == avoid)
            continue;
        bool free = true;
        for (unsigned int port = base; free && port < base + kBlock; ++port)
            free = udpPortFree(port);
        if (free)
            return base;
    }
    return kFirst + start * kBlock;
}

}  // namespace

TEST(SdpInterop, GStreamerSdpdemuxTakesEveryMediaBlock)
{
    if (!haveProgram("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 is not installed (scripts/setup installs it)";
    TempDirectory dir;
    std::vector<Stream> const list = streams();
    std::string const file = dir.write("ours.sdp", description(list, basePort()));
    // sdpdemux logs the caps it makes of each m-line, then gives up waiting
    // for packets after the timeout.
    std::string const log = runCommand(
        "GST_DEBUG=sdpdemux:5 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 -q filesrc location=" + file +
        " ! sdpdemux timeout=100000 ! fakesink 2>&1");
    std::vector<std::string> caps;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::size_t const at = line.find(" caps: ");
        if (at != std::string::npos)
            caps.push_back(line.substr(at + 7));
    }
    ASSERT_EQ(caps.size(), list.size() + 1) << log;
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_NE(caps[i].find(list[i].gstCaps), std::string::npos) << caps[i];
    EXPECT_NE(caps[0].find("sprop-parameter-sets=(string)\"Z0LAFdkBQfsBagwMDUoAAAMAAgAAAwB5HixckA\\=\\=\\,aMuMsg\\=\\=\""), std::string::npos) << caps[0];
    EXPECT_NE(caps[1].find("sprop-vps="), std::string::npos) << caps[1];
    EXPECT_NE(caps[4].find("config=(string)1210"), std::string::npos) << caps[4];
    EXPECT_NE(caps[5].find("config=(string)400023203FC0"), std::string::npos) << caps[5];
    EXPECT_NE(caps.back().find("ULPFEC"), std::string::npos) << caps.back();
}

TEST(SdpInterop, FfprobeTakesEveryMediaBlock)
{
    if (!haveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed (scripts/setup installs it)";
    TempDirectory dir;
    std::vector<Stream> all = streams();
    // ffmpeg applies an fmtp line to the first stream of its payload type, so
    // the two AAC forms (both 99) go into descriptions of their own.
    std::vector<Stream> latm;
    for (auto it = all.begin(); it != all.end();) {
        if (std::string(it->gstCaps).find("MP4A-LATM") != std::string::npos) {
            latm.push_back(*it);
            it = all.erase(it);
        } else {
            ++it;
        }
    }
    ASSERT_EQ(latm.size(), 1u);
    std::vector<std::vector<Stream>> const sets = {all, latm};
    // With no packets arriving ffprobe reports the streams from the
    // description alone after its read timeout; both run side by side.
    std::string command;
    unsigned int port = 0;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        std::string const name = "set" + std::to_string(k);
        port = basePort(port);
        std::string const file = dir.write(name + ".sdp", description(sets[k], port));
        command += "ffprobe -v error -protocol_whitelist file,udp,rtp -show_entries "
                   "stream=index,codec_name,sample_rate,channels -of compact=p=0:nk=1 " +
                   file + " >" + dir.path(name + ".out") + " 2>&1 & ";
    }
    int code = -1;
    runCommand(command + "wait", &code);
    ASSERT_EQ(code, 0);
    for (std::size_t k = 0; k < sets.size(); ++k) {
        std::ifstream in(dir.path("set" + std::to_string(k) + ".out"));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        std::string all;
        for (std::string const& row : rows)
            all += row + "\n";
        // ffmpeg hands an MP2T stream to its transport stream demuxer, whose
        // programs only show once packets arrive; ulpfec is a stream of no
        // codec it knows.
        std::vector<std::string> expected;
        for (Stream const& stream : sets[k]) {
            if (stream.ffmpegCodec)
                expected.push_back(stream.ffmpegCodec);
        }
        expected.push_back("unknown");
        ASSERT_EQ(rows.size(), expected.size()) << all;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::string const prefix = std::to_string(i) + "|" + expected[i];
            EXPECT_EQ(rows[i].substr(0, prefix.size()), prefix) << all;
        }
    }
}
