// The input side: packets of any size, in any number, reach the library in
// their order and each exactly once.

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "DemuxAssembly.h"
#include "bv/MediaFormats.h"

namespace {

using namespace tsdemux_test;

// What a pin received, packet by packet: flags, format, time stamps and a
// checksum of the data.
using Trace = std::vector<std::tuple<int, int, long long, long long, std::size_t, std::uint32_t>>;

std::map<int, Trace> runInChunks(Bytes const& stream, std::size_t chunk, std::vector<int> const& pins)
{
    std::map<int, Trace> traces;
    DemuxAssembly demux;
    EXPECT_TRUE(demux.loaded());
    EXPECT_EQ(BV_OK, demux.start());
    EXPECT_TRUE(demux.feed(stream, chunk));
    EXPECT_TRUE(demux.sendControl(BV_SPF_END_OF_STREAM));
    EXPECT_TRUE(demux.waitForControl(pins, BV_SPF_END_OF_STREAM));
    for (bvtest::ProbePacket const& packet : demux.received())
        traces[packet.pin].emplace_back(packet.flags, packet.formatId, packet.pts, packet.dts,
                                        packet.data.size(), Crc(packet.data));
    return traces;
}

struct Case
{
    char const* fixture;
    std::vector<int> pins;
};

TEST(Input, OutputsDoNotDependOnHowTheStreamIsCutIntoPackets)
{
    // One transport packet each (many more packets than the source's pool
    // holds), a datagram, a size that splits transport packets, and the
    // most a source packet holds.
    std::size_t const kChunks[] = {188, 1316, 1000, 348 * 188};
    Case const kCases[] = {
        {"gst_h264_aac_klv", {kVideoPin, kAudio1Pin, kSuppl1Pin}},
        {"two_programs", {kVideoPin, kAudio1Pin}},
    };
    for (Case const& c : kCases) {
        // Three times over, so that the run outlasts the source's pool many
        // times at every size.
        Bytes const once = fixture(c.fixture);
        Bytes stream;
        for (int i = 0; i < 3; ++i)
            stream.insert(stream.end(), once.begin(), once.end());
        std::map<int, Trace> const reference = runInChunks(stream, 188, c.pins);
        for (int pin : c.pins) {
            ASSERT_GT(reference.count(pin), 0u) << c.fixture << " pin " << pin;
            EXPECT_GT(reference.at(pin).size(), 3u) << c.fixture << " pin " << pin;
        }
        EXPECT_GT(reference.count(kEventPin), 0u) << c.fixture;
        for (std::size_t chunk : kChunks) {
            SCOPED_TRACE(std::string(c.fixture) + " in packets of " + std::to_string(chunk));
            EXPECT_EQ(reference, runInChunks(stream, chunk, c.pins));
        }
    }
}

} // namespace
