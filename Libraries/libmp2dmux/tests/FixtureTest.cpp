// Streams made by ffmpeg and GStreamer, demultiplexed here and compared with
// what ffmpeg, GStreamer's tsdemux and tstools made of them: per PID the
// CRC-32 and size of the payload, and the raw 33-bit time stamps of every PES
// packet (fixtures/make-fixtures.sh wrote both into the .peers files).
#include "DemuxHost.h"
#include "FixturePeers.h"
#include "TsWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace mp2dmux_test;

namespace {

namespace fs = std::filesystem;

// The directory comes from the MP2DMUX_FIXTURE_DIR macro.
fs::path FixtureDir() { return fs::path(MP2DMUX_FIXTURE_DIR); }

// One test instance is made per .peers file, named by its stem. Sorting keeps the instance order
// and names stable whatever order the directory lists them in.
std::vector<std::string> FixtureNames()
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(FixtureDir()))
        if (entry.path().extension() == ".peers")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The chunk output mode delivers the last unbounded PES packet of each
// stream, which the peers deliver at the end of the file too.
DemuxHost::Config ChunkMode()
{
    DemuxHost::Config config;
    config.outputMode = MP2DMUX_OUTPUT_MODE_BY_PES_PACKET_CHUNK;
    return config;
}

class Fixture : public testing::TestWithParam<std::string> {
protected:
    // A missing .ts file reads as empty bytes, and a missing .peers file as no rows, so both
    // assertions stop the test before any comparison runs.
    void SetUp() override
    {
        stream = ReadFile((FixtureDir() / (GetParam() + ".ts")).string());
        peers = ReadPeers((FixtureDir() / (GetParam() + ".peers")).string());
        ASSERT_FALSE(stream.empty());
        ASSERT_FALSE(peers.payloads.empty());
    }

    // Indexing the host's map inserts an empty payload for a PID the demuxer never delivered. That
    // PID then fails on size 0 against the peers' size instead of being skipped.
    void ExpectPeersPayload(DemuxHost& host, const char* how)
    {
        for (auto const& p : peers.payloads) {
            Bytes const& ours = host.payload[p.pid];
            EXPECT_EQ(ours.size(), p.size) << how << " PID " << p.pid;
            EXPECT_EQ(Crc(ours), p.crc) << how << " PID " << p.pid;
        }
        EXPECT_FALSE(host.HasLog("Payload parse error")) << how;
    }

    Bytes stream;
    Peers peers;
};

} // namespace

// The same stream is fed whole and then in 1316-byte chunks, which are seven 188-byte packets
// each. Both runs must match the peers.
TEST_P(Fixture, PayloadOfEveryPidEqualsThePeers)
{
    DemuxHost whole(ChunkMode());
    whole.Feed(stream);
    ExpectPeersPayload(whole, "whole file");
    DemuxHost datagrams(ChunkMode());
    datagrams.Feed(stream, {1316});
    ExpectPeersPayload(datagrams, "1316-byte chunks");
}

// Only unit starts that carry a PTS are compared, after dividing the 27 MHz ticks by 300. A peer
// PTS of 900 is delivered as 270000 and compared as 900 again.
TEST_P(Fixture, PesTimeStampsEqualThePeersTimesThreeHundred)
{
    DemuxHost host(ChunkMode());
    host.Feed(stream, {4096});
    std::vector<PeerPes> ours;
    for (auto const& d : host.deliveries) {
        if (!d.unitStart || d.pts == kNone)
            continue;
        // A tick value that is not a multiple of 300 could not come from a raw 33-bit stamp, so it
        // stops the test.
        ASSERT_EQ(d.pts % 300, 0u);
        // tsreport gives the PTS again as DTS when a packet has none.
        uint64_t const dts = d.dts == kNone ? d.pts : d.dts;
        ours.push_back({d.pid, d.pts / 300, dts / 300});
    }
    // Only PIDs with a payload row are compared, and each of them needs at least one PES row from
    // the peers.
    std::vector<int> pids;
    for (auto const& p : peers.payloads)
        pids.push_back(p.pid);
    for (int pid : pids) {
        std::vector<std::pair<uint64_t, uint64_t>> a, b;
        for (auto const& p : ours)
            if (p.pid == pid)
                a.emplace_back(p.pts, p.dts);
        for (auto const& p : peers.pes)
            if (p.pid == pid)
                b.emplace_back(p.pts, p.dts);
        EXPECT_FALSE(b.empty()) << "PID " << pid;
        EXPECT_EQ(a, b) << "PID " << pid;
    }
}

// A 1000-byte output buffer and cycled chunks of 1316, 7 and 4000 bytes split both packets and PES
// data across buffers. Close runs before the checks so that buffers returned while the handle is
// deleted are counted.
TEST_P(Fixture, EveryBufferComesBack)
{
    DemuxHost::Config config;
    config.bufferSize = 1000;
    DemuxHost host(config);
    host.Feed(stream, {1316, 7, 4000});
    host.Close();
    EXPECT_EQ(host.InputsOutstanding(), 0u);
    EXPECT_EQ(host.OutputsOutstanding(), 0u);
    EXPECT_EQ(host.releaseErrors, 0);
    EXPECT_EQ(host.deliverWithoutRelease, 0);
}

// Each instance takes the fixture's stem as its test name.
INSTANTIATE_TEST_SUITE_P(Peers, Fixture, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

namespace {

struct Expected {
    const char* fixture;
    int pid;
    int category;
    int format;
    int packetSize;
};

} // namespace

// Each row gets a fresh default host, which selects all streams and outputs by PES packet, and is
// fed the whole file at once. The packet size comes from the container info; the m2ts row expects
// 192. A PID found in several programs is checked in each one, and a PID found nowhere fails the
// row.
TEST(FixtureClassification, MuxersSignallingIsUnderstood)
{
    const Expected table[] = {
        {"h264_mp2", 0x100, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_H264, 188},
        {"h264_mp2", 0x101, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_MPEG1_AUDIO, 188},
        {"hevc_ac3", 0x100, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_HEVC, 188},
        {"hevc_ac3", 0x101, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AC3, 188},
        {"ac3_descriptor", 0x100, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AC3, 188},
        {"mpeg2_aac", 0x100, MP2DMUX_CATEGORY_VIDEO, MP2DMUX_FORMAT_MPEG2_VIDEO, 188},
        {"mpeg2_aac", 0x101, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AAC_ADTS, 188},
        {"h264_latm", 0x101, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_AAC_LATM, 188},
        {"mpeg2_s302m", 0x101, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_SMPTE302M, 188},
        {"h264_lpcm_m2ts", 0x1100, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_HDMV_LPCM, 192},
        {"gst_h264_aac_klv", 0x43, MP2DMUX_CATEGORY_DATA, MP2DMUX_FORMAT_KLV, 188},
        {"two_programs", 0x103, MP2DMUX_CATEGORY_AUDIO, MP2DMUX_FORMAT_MPEG1_AUDIO, 188},
    };
    for (auto const& e : table) {
        DemuxHost host;
        host.Feed(ReadFile((FixtureDir() / (std::string(e.fixture) + ".ts")).string()));
        MP2DMUX_CONTAINER_INFO container{};
        mp2dmuxGetContainerInfo(host.Handle(), &container);
        EXPECT_EQ(container.packetSize, e.packetSize) << e.fixture;
        bool found = false;
        for (auto const& program : host.tables)
            for (auto const& s : program)
                if (s.pid == e.pid) {
                    found = true;
                    EXPECT_EQ(s.category, e.category) << e.fixture;
                    EXPECT_EQ(s.format, e.format) << e.fixture;
                }
        EXPECT_TRUE(found) << e.fixture << " PID " << e.pid;
    }
}
