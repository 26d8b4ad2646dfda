// Transport streams made at test time with GStreamer, ffmpeg and the
// test tree's SEI injector, sent in real time by ffmpeg over loopback UDP
// and played through the engine by the UDP receiver, the demultiplexer, the
// two converters and the decoder-board component on the simulated board.
// (The board keeps ancillary data only once it decodes pictures, on the
// stream's time line; a file reader would hand it the whole file first.) What the board handed to the FPGA as ancillary data
// is read back with the test tree's RDD 11 reader and compared with what
// went into the source, as ffmpeg reports it or the injector wrote it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bitstream.h"
#include "CaptionText.h"
#include "Rdd11Reader.h"
#include "bv/IBranchStat.h"
#include "bvtest/Ports.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/RunCommand.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestAssembly.h"
#include "simboard/SimBoard.h"
#include "simboard/SimFpga.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rdd11test::AncPacket;

// The streams, made once for the whole program.
TempDirectory& Streams()
{
    static TempDirectory folder;
    static bool const made = [] {
        int status = -1;
        std::string const output = runCommand("bash " + std::string(SEIANC_STREAMS_SCRIPT) + " " +
                                                  folder.path() + " 2>&1",
                                              &status);
        if (status != 0)
            std::fprintf(stderr, "make-streams.sh: %s\n", output.c_str());
        return status == 0;
    }();
    EXPECT_TRUE(made);
    return folder;
}

struct Played
{
    std::vector<rdd11test::Rdd11Structure> structures;
    Bytes video;  // the elementary stream passed through the SEI converter
    int seiFailures = 0;
    int klvFailures = 0;
};

// Plays one stream file through the whole chain and collects what reached
// the FPGA's ancillary channel.
Played Play(std::string const& file)
{
    simboard::SimBoardConfig config;
    // An FPGA whose H.264 core decodes without microcode.
    config.fpgaRevision = 0x02020000;
    simboard::SimBoard board(config);
    EXPECT_TRUE(board.install());

    bvtest::TestAssembly assembly;
    unsigned short const port = bvtest::freePort();
    std::string const project =
        bvtest::ProjectBuilder()
            .component("Receiver", "CID_CUdpReceiver", "udpLink", UDPLINK_DIR, {}, {1000, 1100})
            .component("Demuxer", "CID_mp2dmuxStreamDemuxer", "tsDemux", TSDEMUX_DIR, {128},
                       {128, 256, 257, 384, 385, 386, 512})
            .component("Sei", "CID_CSeiAncBridge", "SeiAncBridge", SEIANCBRIDGE_DIR, {10},
                       {10, 20, 30})
            .component("Klv", "CID_CKlvToRdd11Converter", "SeiAncBridge", SEIANCBRIDGE_DIR, {10},
                       {10, 20})
            .component("Board", "CID_CYaroLumoDecControl", "DecBoard", DECBOARD_DIR,
                       {10, 11, 20, 21, 30, 40, 50, 140}, {30, 130})
            .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
            .member("UDP Receiver", "Receiver", "Test", true)
            .member("Stream Demuxer", "Demuxer", "Test", true)
            .member("SEI to RDD11", "Sei", "Test")
            .member("KLV to RDD11", "Klv", "Test")
            .member("Device", "Board", "Test")
            .member("Video", "Probe Sink", "Test")
            .property("UDP Receiver", "UDP Port", std::to_string(port))
            .textProperty("UDP Receiver", "Listening IP", "127.0.0.1")
            .property("Device", "ClosedCaption", "2")
            .property("Device", "TimeCode", "4")
            .property("Device", "AFD", "3")
            .wire("UDP Receiver", 1000, "Stream Demuxer", 128)
            .wire("Stream Demuxer", 128, "SEI to RDD11", 10)
            .wire("SEI to RDD11", 30, "Device", 10)
            .wire("SEI to RDD11", 30, "Video", 1)
            .wire("SEI to RDD11", 10, "Device", 40)
            .wire("SEI to RDD11", 20, "Device", 140)
            .wire("Stream Demuxer", 384, "KLV to RDD11", 10)
            .wire("KLV to RDD11", 10, "Device", 40)
            .wire("KLV to RDD11", 20, "Device", 140)
            .text();
    Played played;
    EXPECT_EQ(BV_OK, assembly.load(project)) << assembly.traces();
    EXPECT_EQ(BV_OK, assembly.start("Test")) << assembly.traces();
    // ffmpeg sends the stream at its own pace, as a live source would.
    int status = -1;
    std::string const sent = runCommand("ffmpeg -nostdin -hide_banner -loglevel error -re -i " + file +
                                            " -map 0 -c copy -f mpegts udp://127.0.0.1:" +
                                            std::to_string(port) + "?pkt_size=1316 2>&1",
                                        &status);
    EXPECT_EQ(0, status) << sent;
    // Wait until nothing new has come for a while.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t seen = 0;
    auto lastChange = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        size_t const now = board.fpga().ancillaryData().size();
        if (now != seen) {
            seen = now;
            lastChange = std::chrono::steady_clock::now();
        }
    }
    played.seiFailures = assembly.intValue("SEI to RDD11", "Fail Count");
    played.klvFailures = assembly.intValue("KLV to RDD11", "Fail Count");
    for (bvtest::ProbePacket const& p : assembly.probeSink("Video")->Received())
        played.video.insert(played.video.end(), p.data.begin(), p.data.end());
    EXPECT_EQ(BV_OK, assembly.stop("Test"));
    for (simboard::SimAncillaryData const& block : board.fpga().ancillaryData()) {
        played.structures.push_back(rdd11test::Rdd11Reader(block.bytes.data(), block.bytes.size()).Read());
        EXPECT_TRUE(played.structures.back().errors.empty()) << played.structures.back().errors[0];
    }
    return played;
}

std::vector<AncPacket> PacketsOf(Played const& played, uint32_t did, uint32_t sdid)
{
    std::vector<AncPacket> out;
    for (auto const& s : played.structures)
        for (auto const& space : s.spaces)
            for (auto const& packet : space.packets)
                if (packet.did == did && packet.sdid == sdid)
                    out.push_back(packet);
    return out;
}

// "hh:mm:ss:ff" from the digits of a VITC packet's user data words.
std::string VitcText(AncPacket const& p)
{
    auto digit = [&](int i) { return p.userData.at(2 * i) >> 4; };
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", digit(6) + 10 * digit(7),
                  digit(4) + 10 * digit(5), digit(2) + 10 * (digit(3) & 7),
                  digit(0) + 10 * (digit(1) & 3));
    return text;
}

std::string WithColons(std::string text)
{
    for (char& c : text)
        if (c == ';' || c == '.')
            c = ':';
    return text;
}

TEST(SeiAncEndToEnd, H264CaptionsReachTheBoardAndTheVideoPassesUnchanged)
{
    std::string const ts = Streams().path("h264_captions.ts");
    Played const played = Play(ts);
    EXPECT_EQ(0, played.seiFailures);

    // The board's caption packets decode to the text that went in.
    std::vector<AncPacket> const captions = PacketsOf(played, 0x61, 0x01);
    ASSERT_FALSE(captions.empty()) << played.structures.size() << " structures";
    std::string const mcc = Streams().write("board.mcc", captiontest::MccOf(captions));
    int status = -1;
    std::string const srt = captiontest::FfmpegSubRip(mcc, &status);
    ASSERT_EQ(0, status) << srt;
    std::vector<std::string> source;
    std::ifstream lines(Streams().path("captions.txt"));
    for (std::string line; std::getline(lines, line);)
        source.push_back(line);
    EXPECT_EQ(source, captiontest::SubRipTexts(srt)) << srt;

    // The elementary stream ffmpeg copies out of the file holds what the
    // converter passed on, unchanged and in one piece.
    std::string const es = Streams().path("captions_copy.h264");
    runCommand("ffmpeg -nostdin -v quiet -y -i " + ts + " -map 0:v -c copy -f h264 " + es, &status);
    ASSERT_EQ(0, status);
    Bytes const copied = seitest::ReadFileBytes(es);
    ASSERT_GT(played.video.size(), copied.size() / 2);
    EXPECT_NE(std::search(copied.begin(), copied.end(), played.video.begin(), played.video.end()),
              copied.end());
}

TEST(SeiAncEndToEnd, H264TimeCodesReachTheBoard)
{
    std::string const ts = Streams().path("h264_timecode.ts");
    Played const played = Play(ts);
    EXPECT_EQ(0, played.seiFailures);
    int status = -1;
    std::string const reported =
        runCommand("ffprobe -v quiet -select_streams v -show_frames " + ts, &status);
    ASSERT_EQ(0, status);
    std::vector<std::string> sourceCodes;
    std::istringstream in(reported);
    std::string const tag = "TAG:timecode=";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, tag.size(), tag) == 0)
            sourceCodes.push_back(WithColons(line.substr(tag.size())));
    ASSERT_FALSE(sourceCodes.empty());
    // Each time code the board got is one ffprobe reports for the source,
    // in the order of the source.
    std::vector<AncPacket> const vitc = PacketsOf(played, 0x60, 0x60);
    ASSERT_GT(vitc.size(), sourceCodes.size() / 3);
    size_t at = 0;
    for (AncPacket const& p : vitc) {
        std::string const code = VitcText(p);
        while (at < sourceCodes.size() && sourceCodes[at] != code)
            ++at;
        ASSERT_LT(at, sourceCodes.size()) << code << " is not in the source, or out of order";
    }
}

// The injector's values for picture p: AFD code 8 + p % 8, and time bytes
// 00 p&3 5A 12 00 00 80+p 01 behind status 0.
void ExpectInjectedAfdAndTimeStamps(Played const& played, bool captions)
{
    int checked = 0;
    for (auto const& s : played.structures) {
        AncPacket const* afd = nullptr;
        AncPacket const* stamp = nullptr;
        AncPacket const* cdp = nullptr;
        for (auto const& space : s.spaces)
            for (auto const& packet : space.packets) {
                if (packet.did == 0x41)
                    afd = &packet;
                if (packet.did == 0x44)
                    stamp = &packet;
                if (packet.did == 0x61)
                    cdp = &packet;
            }
        if (!stamp)
            continue;
        ASSERT_EQ(29u, stamp->userData.size());
        Bytes const time(stamp->userData.begin() + 21, stamp->userData.end());
        int const p = time.at(6) - 0x80;
        EXPECT_EQ(0, stamp->userData[20]) << "status";
        EXPECT_EQ((Bytes{0x00, uint8_t(p & 3), 0x5A, 0x12, 0x00, 0x00, uint8_t(0x80 + p), 0x01}), time);
        ASSERT_TRUE(afd);
        EXPECT_EQ(8 + p % 8, (afd->userData.at(0) >> 3) & 0xF) << p;
        if (captions) {
            ASSERT_TRUE(cdp);
            EXPECT_EQ((Bytes{0xFC, 0x94, uint8_t(0x20 + p)}),
                      Bytes(cdp->userData.begin() + 9, cdp->userData.begin() + 12));
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(SeiAncEndToEnd, H264AfdAndPrecisionTimeStampsReachTheBoard)
{
    Played const played = Play(Streams().path("h264_afd.ts"));
    EXPECT_EQ(0, played.seiFailures);
    ExpectInjectedAfdAndTimeStamps(played, false);
}

TEST(SeiAncEndToEnd, HevcItemsReachTheBoard)
{
    Played const played = Play(Streams().path("hevc_sei.ts"));
    EXPECT_EQ(0, played.seiFailures);
    ExpectInjectedAfdAndTimeStamps(played, true);
    // The injector's time code: 23:58:59 and n_frames 290 + p.
    std::vector<AncPacket> const vitc = PacketsOf(played, 0x60, 0x60);
    ASSERT_FALSE(vitc.empty());
    for (AncPacket const& p : vitc)
        EXPECT_EQ("23:58:59", VitcText(p).substr(0, 8));
}

TEST(SeiAncEndToEnd, KlvBytesReachTheBoard)
{
    Played const played = Play(Streams().path("klv.ts"));
    EXPECT_EQ(0, played.klvFailures);
    Bytes const source = seitest::ReadFileBytes(Streams().path("klv.bin"));
    ASSERT_FALSE(source.empty());
    Bytes got;
    for (AncPacket const& p : PacketsOf(played, 0x44, 0x04)) {
        ASSERT_TRUE(p.dataFlag);
        got.insert(got.end(), p.userData.begin() + 3, p.userData.end());
    }
    // Anything before the board decodes its first picture is dropped by the
    // board, and the last item stays in the demultiplexer: the rest is one
    // run of the source.
    ASSERT_GT(got.size(), source.size() / 2);
    EXPECT_NE(std::search(source.begin(), source.end(), got.begin(), got.end()), source.end());
}

}  // namespace
