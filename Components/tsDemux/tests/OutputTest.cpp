// What the outputs deliver: the peers' payload per PID, time stamps, format
// identifiers and blocks, PCR event packets.

#include <gtest/gtest.h>

#include <cstring>

#include "DemuxAssembly.h"
#include "DemuxHost.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace {

using namespace tsdemux_test;

// One expected output of a fixture: the pin it arrives on, the PID the peers' parse assigns to it,
// and the format identifier every data packet must carry.
struct Route
{
    int pin;
    int pid;
    std::uint32_t formatId;  // of the data packets
    std::uint32_t blockWord; // the format block's identifier word, 0 for none
};

struct Case
{
    char const* fixture;
    std::vector<Route> routes;
};

// Lets gtest print a case by its fixture name in failure messages and parameter listings rather
// than as raw struct bytes.
void PrintTo(Case const& c, std::ostream* out) { *out << c.fixture; }

// Auto selection: the first program's streams, video to pin 128, audio to
// 256 and 257, data to 384 in table order.
Case const kCases[] = {
    {"h264_mp2", {{128, 0x100, FID_H264, FID_H264}, {256, 0x101, FID_MPEG_AUDIO_L1, FID_MPEG_AUDIO_L1}}},
    {"hevc_ac3", {{128, 0x100, FID_HEVC, FID_HEVC}, {256, 0x101, FID_AC3, FID_AC3}}},
    {"mpeg2_aac", {{128, 0x100, FID_MPEG2_VIDEO, FID_MPEG2_VIDEO}, {256, 0x101, FID_AAC, FID_AAC_ADTS}}},
    {"h264_latm", {{128, 0x100, FID_H264, FID_H264}, {256, 0x101, FID_AAC, FID_AAC_LOAS}}},
    {"mpeg2_s302m",
     {{128, 0x100, FID_MPEG2_VIDEO, FID_MPEG2_VIDEO}, {256, 0x101, FID_SMPTE_302M, FID_SMPTE_302M}}},
    {"h264_lpcm_m2ts", {{128, 0x1011, FID_H264, FID_H264}, {256, 0x1100, FID_LPCM, FID_LPCM}}},
    {"pts_wrap", {{128, 0x100, FID_H264, FID_H264}, {256, 0x101, FID_MPEG_AUDIO_L1, FID_MPEG_AUDIO_L1}}},
    {"gst_h264_aac_klv",
     {{128, 0x41, FID_H264, FID_H264}, {256, 0x42, FID_AAC, FID_AAC_ADTS}, {384, 0x43, FID_KLV, 1}}},
    {"ac3_descriptor", {{256, 0x100, FID_AC3, FID_AC3}}},
    {"two_programs", {{128, 0x100, FID_H264, FID_H264}, {256, 0x101, FID_MPEG_AUDIO_L1, FID_MPEG_AUDIO_L1}}},
};

// Chooses where formatId lies by the block's size: a block the size of VideoFormatInfo is read at
// VideoFormatInfo::formatId, one the size of BV_COMPRESSEDAUDIOINFO at its formatId, and any other
// size at offset 0. A block shorter than that offset plus four bytes, an empty one included, gives
// 0, which is the value a route with no block expects.
std::uint32_t blockWord(bvtest::ProbePacket const& packet)
{
    std::size_t const at = packet.format.size() == sizeof(VideoFormatInfo)
                               ? offsetof(VideoFormatInfo, formatId)
                               : packet.format.size() == sizeof(BV_COMPRESSEDAUDIOINFO)
                                     ? offsetof(BV_COMPRESSEDAUDIOINFO, formatId)
                                     : 0;
    std::uint32_t word = 0;
    if (packet.format.size() >= at + sizeof word)
        std::memcpy(&word, packet.format.data() + at, sizeof word);
    return word;
}

class FixtureThroughEngine : public testing::TestWithParam<Case>
{
protected:
    void run(DemuxAssembly& demux)
    {
        ASSERT_TRUE(demux.loaded());
        ASSERT_EQ(BV_OK, demux.start());
        std::vector<int> pins;
        for (Route const& route : GetParam().routes)
            pins.push_back(route.pin);
        // Only the routed pins are handed to runToEnd; the test then expects every other data pin
        // to stay silent.
        ASSERT_TRUE(demux.runToEnd(fixture(GetParam().fixture), pins));
    }
};

// For each route, the output's "PID" parameter must name the route's PID, and its payload must
// match in size and CRC what the peers' separate parse of the fixture found for that PID. Every
// data pin that no route names must receive nothing.
TEST_P(FixtureThroughEngine, EveryOutputCarriesThePeersPayloadOfItsPid)
{
    DemuxAssembly demux(kChunkMode);
    run(demux);
    Peers const peers = peersOf(GetParam().fixture);
    for (Route const& route : GetParam().routes) {
        SCOPED_TRACE(outputName(route.pin));
        EXPECT_EQ(route.pid, demux.intValue(outputName(route.pin), "PID"));
        Bytes const payload = demux.payloadOn(route.pin);
        mp2dmux_test::PeerPayload const peer = peers.PayloadOf(route.pid);
        // A zero peer size would let an empty output pass the size check, so the peers must have
        // found payload on this PID.
        ASSERT_NE(0u, peer.size);
        EXPECT_EQ(peer.size, payload.size());
        EXPECT_EQ(peer.crc, Crc(payload));
    }
    for (int pin : kDataPins) {
        bool const routed = std::any_of(GetParam().routes.begin(), GetParam().routes.end(),
                                        [&](Route const& r) { return r.pin == pin; });
        if (!routed) {
            EXPECT_TRUE(demux.receivedOn(pin).empty()) << outputName(pin);
        }
    }
}

// Each packet except the last must carry the route's format identifier, block word and a clock
// rate of 27000000. Its stamped times, converted to 90 kHz units, must equal the PES times the
// peers read for the same PID, in the same order.
TEST_P(FixtureThroughEngine, PacketsAreStampedAndDescribedForTheirOutput)
{
    DemuxAssembly demux(kChunkMode);
    run(demux);
    Peers const peers = peersOf(GetParam().fixture);
    for (Route const& route : GetParam().routes) {
        SCOPED_TRACE(outputName(route.pin));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ours, theirs;
        std::vector<bvtest::ProbePacket> const packets = demux.receivedOn(route.pin);
        ASSERT_FALSE(packets.empty());
        // The loop stops before the last packet, which is the end-of-stream marker checked after
        // it.
        for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
            bvtest::ProbePacket const& p = packets[i];
            ASSERT_EQ(route.formatId, p.formatId) << i;
            ASSERT_EQ(route.blockWord, blockWord(p)) << i;
            ASSERT_EQ(27000000, p.clockRate) << i;
            // A pts of -1 marks an unstamped packet; such a packet must also have dts -1, and it
            // adds nothing to the sequence compared with the peers.
            if (p.pts != -1) {
                // Dividing by 300 turns 27 MHz ticks into 90 kHz units: a pts of 2700000 becomes
                // 9000, or 0.1 s.
                ours.emplace_back(static_cast<std::uint64_t>(p.pts) / 300,
                                  static_cast<std::uint64_t>(p.dts) / 300);
            } else {
                ASSERT_EQ(-1, p.dts) << i;
            }
        }
        for (mp2dmux_test::PeerPes const& pes : peers.pes)
            if (pes.pid == route.pid)
                theirs.emplace_back(pes.pts, pes.dts);
        // When the peers found no PES times for this PID, the times are left unchecked.
        if (!theirs.empty()) {
            EXPECT_EQ(theirs, ours);
        }
        EXPECT_EQ(FID_NONE, packets.back().formatId);
        EXPECT_EQ(BV_SPF_END_OF_STREAM, packets.back().flags);
    }
}

// Each instance is named after its fixture.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureThroughEngine, testing::ValuesIn(kCases),
                         [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.fixture); });

// The fixture is run once in chunk mode and once with default settings. Under the defaults, each
// output must deliver a non-empty prefix of what chunk mode delivers.
TEST(OutputMode, ByPesPacketHoldsBackAStreamsLastUnboundedPesPacket)
{
    Bytes const stream = fixture("h264_mp2");
    DemuxAssembly chunks(kChunkMode);
    DemuxAssembly whole;
    for (DemuxAssembly* demux : {&chunks, &whole}) {
        ASSERT_TRUE(demux->loaded());
        ASSERT_EQ(BV_OK, demux->start());
        ASSERT_TRUE(demux->runToEnd(stream, {kVideoPin, kAudio1Pin}));
    }
    // The video's PES packets carry no length, so the last one never ends;
    // the audio's do.
    for (int pin : {kVideoPin, kAudio1Pin}) {
        Bytes const all = chunks.payloadOn(pin);
        Bytes const held = whole.payloadOn(pin);
        ASSERT_GT(held.size(), 0u) << pin;
        ASSERT_LE(held.size(), all.size()) << pin;
        EXPECT_TRUE(std::equal(held.begin(), held.end(), all.begin())) << pin;
        // The audio must come out whole under both settings, while the video must come out
        // strictly shorter under the defaults.
        EXPECT_EQ(pin == kAudio1Pin, held.size() == all.size()) << pin;
    }
}

// The library on its own, fed the fixture in 1316-byte datagrams, records the PCRs it reads. The
// demuxer's event pin must then emit one FID_DEMUX_EVENT packet per PCR, each exactly one PcrEvent
// in size, with the same tick values in the same order.
TEST(EventPackets, EveryPcrTheLibraryReadsGoesOutOnPin512)
{
    Bytes const stream = fixture("h264_mp2");
    mp2dmux_test::DemuxHost library;
    library.Feed(stream, {1316});
    ASSERT_FALSE(library.pcrs.empty());

    DemuxAssembly demux;
    ASSERT_TRUE(demux.loaded());
    ASSERT_EQ(BV_OK, demux.start());
    ASSERT_TRUE(demux.runToEnd(stream, {kVideoPin}));
    std::vector<std::uint64_t> pcrs;
    for (bvtest::ProbePacket const& packet : demux.receivedOn(kEventPin)) {
        ASSERT_EQ(FID_DEMUX_EVENT, packet.formatId);
        ASSERT_EQ(sizeof(PcrEvent), packet.data.size());
        // The packet bytes are copied into a zeroed PcrEvent rather than cast in place, so no
        // alignment is assumed for the packet's data.
        PcrEvent event{};
        std::memcpy(&event, packet.data.data(), sizeof event);
        pcrs.push_back(event.ticks());
    }
    EXPECT_EQ(library.pcrs, pcrs);
}

} // namespace
