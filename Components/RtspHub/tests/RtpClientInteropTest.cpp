// The RTP client against real senders (ffmpeg with Pro-MPEG FEC, GStreamer's
// SMPTE 2022-1 encoder) through our relay, which loses, duplicates and
// reorders media packets on purpose.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <fstream>
#include <iterator>
#include <string>

#include "RtpRelay.h"
#include "bv/MediaFormats.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TempDirectory.h"
#include "bvtest/TestAssembly.h"

namespace {

using rtptest::RelayAction;

// Output is discarded, and the result is true only when the shell command exits with status 0.
bool run(std::string const& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A short transport stream from ffmpeg's test source, made once.
std::string const& fixture()
{
    // The statics make the directory and the file once per process, and keep them until exit. If
    // ffmpeg fails, the empty string is returned, and receiveThrough turns that into a fatal
    // failure.
    static TempDirectory directory;
    static std::string const path = directory.path("source.ts");
    static bool const made =
        run("ffmpeg -y -f lavfi -i testsrc2=size=640x480:rate=25 -t 2 -c:v mpeg2video -q:v 3 "
            "-f mpegts " + path);
    static std::string const none;
    return made ? path : none;
}

struct Sender {
    char const* name;
    // Builds the shell command that streams file in real time to port.
    std::string (*command)(std::string const& file, std::uint16_t port);
};

std::string ffmpegSender(std::string const& file, std::uint16_t port)
{
    // prompeg with l=5 and d=5 adds column and row FEC over a 5x5 matrix of media packets.
    return "ffmpeg -re -i " + file + " -c copy -f rtp_mpegts -fec prompeg=l=5:d=5 rtp://127.0.0.1:" +
           std::to_string(port);
}

std::string gstreamerSender(std::string const& file, std::uint16_t port)
{
    std::string const sink = " ! udpsink host=127.0.0.1 sync=true async=false port=";
    // Media goes to port, the encoder's fec_0 pad to port + 2 and its fec_1 pad to port + 4, with
    // both column and row FEC over 5 columns and 5 rows.
    return "gst-launch-1.0 -q filesrc location=" + file +
           " ! tsparse set-timestamps=true ! rtpmp2tpay ssrc=0 ! rtpst2022-1-fecenc name=enc columns=5 rows=5 "
           "enable-column-fec=true enable-row-fec=true" + sink + std::to_string(port) + " enc.fec_0" + sink +
           std::to_string(port + 2) + " enc.fec_1" + sink + std::to_string(port + 4);
}

// What the relay does to the media packets; only the first 200 are touched,
// so that the end of the stream, whose last FEC matrix never completes, is
// left alone.
struct Pattern {
    char const* name;
    RelayAction (*action)(std::size_t index);
};

// The index counts media packets in the order the relay saw them. The 200-packet limit covers
// eight 25-packet matrices.
Pattern const kPatterns[] = {
    {"clean", [](std::size_t) { return RelayAction::Pass; }},
    {"one loss in every 5x5 matrix, a different place each time",
     [](std::size_t i) {
         // Matrix k loses its packet at position 7k mod 25. So i = 0 in matrix 0, i = 32 in matrix
         // 1 (position 7) and i = 64 in matrix 2 (position 14).
         return i < 200 && i % 25 == (i / 25 * 7) % 25 ? RelayAction::Drop : RelayAction::Pass;
     }},
    {"a burst of one whole row in every other matrix",
     [](std::size_t i) { return i < 200 && i % 50 >= 10 && i % 50 < 15 ? RelayAction::Drop : RelayAction::Pass; }},
    {"duplicates and packets held back",
     [](std::size_t i) {
         if (i >= 200)
             return RelayAction::Pass;
         // Duplicate is tested first, so it wins when both rules match: i = 38 has 38 % 7 = 3 and
         // 38 % 11 = 5, and is duplicated.
         if (i % 7 == 3)
             return RelayAction::Duplicate;
         return i % 11 == 5 ? RelayAction::HoldBack : RelayAction::Pass;
     }},
};

// The order matters: the test parameters and caseName index this array as 0 for ffmpeg and 1 for
// gstreamer.
Sender const kSenders[] = {{"ffmpeg", &ffmpegSender}, {"gstreamer", &gstreamerSender}};

// What one run through the relay gave: the payloads the sender sent, by
// sequence number, those the relay dropped, and what the consumer received
// before the client was stopped (the stop flushes the queue with the loss
// mark) and in all.
struct Outcome {
    // Keying by sequence number lets a walk of the map rebuild the sent stream in sequence order,
    // dropped payloads included.
    std::map<std::uint32_t, std::vector<std::uint8_t>> sent;
    std::set<std::uint32_t> dropped;
    // These count the media and FEC packets the relay handled.
    std::size_t mediaCount = 0;
    std::size_t fecCount = 0;
    // This is taken before the stop, so its flags are not touched by the flush. received is every
    // byte, taken after the stop.
    std::vector<bvtest::ProbePacket> beforeStop;
    std::vector<std::uint8_t> received;
};

// The client listens on a free port with a 4 MiB receive buffer (4 << 20 = 4194304 bytes) and a
// 100 ms latency. The relay forwards to it, and the sender runs to completion into the relay.
// ASSERTs here return only from this function, so callers must check HasFatalFailure.
void receiveThrough(Sender const& sender, rtptest::RtpRelay::Policy policy, Outcome& outcome)
{
    std::string const& source = fixture();
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make the test stream";

    rtptest::RtpRelay relay(std::move(policy));
    std::uint16_t const relayPort = relay.listen();
    std::uint16_t const receiverPort = rtptest::RtpRelay::freeTriple();
    // A port of 0 means the relay or the search for a free port failed.
    ASSERT_NE(relayPort, 0);
    ASSERT_NE(receiverPort, 0);

    bvtest::TestAssembly assembly;
    std::string const project = bvtest::ProjectBuilder()
                                    .component("Client", "CID_CRtpClientHub", "rtspHub", RTSPHUB_DIR, {}, {100})
                                    .testComponent("Probe Sink", bvtest::kProbeSinkClass, {1}, {})
                                    .member("RTP Client", "Client", "Test", true)
                                    .member("Out", "Probe Sink", "Test")
                                    .textProperty("RTP Client", "Receive RTP TS stream from",
                                                  "127.0.0.1:" + std::to_string(receiverPort))
                                    .property("RTP Client", "Required latency, ms", "100")
                                    .property("RTP Client", "Receive buffer size", std::to_string(4 << 20))
                                    .wire("RTP Client", 100, "Out", 1)
                                    .text();
    ASSERT_EQ(BV_OK, assembly.load(project));
    ASSERT_EQ(BV_OK, assembly.start());
    auto sink = assembly.probeSink("Out");
    ASSERT_TRUE(sink);

    // The relay is pointed at the receiver only once the client has started.
    relay.start(receiverPort);
    // This blocks until the sender exits. Both senders pace in real time, so this takes about the
    // stream's two seconds.
    ASSERT_TRUE(run(sender.command(source, relayPort))) << sender.name;
    // 300 ms is past the 100 ms latency, so the queue has drained before the snapshot.
    usleep(300 * 1000);
    outcome.beforeStop = sink->Received();
    ASSERT_EQ(BV_OK, assembly.stop());
    relay.stop();

    // These are read only after relay.stop().
    outcome.sent = relay.payloads();
    outcome.dropped = relay.droppedSequences();
    outcome.mediaCount = relay.mediaCount();
    outcome.fecCount = relay.fecCount();
    for (bvtest::ProbePacket const& p : sink->Received())
        outcome.received.insert(outcome.received.end(), p.data.begin(), p.data.end());
}

}  // namespace

class RtpClientInterop : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(RtpClientInterop, StreamArrivesByteIdenticalThroughLossDuplicatesAndReordering)
{
    Sender const& sender = kSenders[std::get<0>(GetParam())];
    Pattern const& pattern = kPatterns[std::get<1>(GetParam())];
    Outcome o;
    receiveThrough(sender, pattern.action, o);
    // ASSERT failures inside receiveThrough end only that function, so the test stops here when
    // one occurred.
    if (HasFatalFailure())
        return;
    // More than 200 media packets means every position the patterns touch went through the relay.
    ASSERT_GT(o.mediaCount, 200u);
    EXPECT_GT(o.fecCount, 0u);
    std::vector<std::uint8_t> sent;
    for (auto const& [seq, payload] : o.sent)
        sent.insert(sent.end(), payload.begin(), payload.end());
    // Received bytes must equal every payload sent, including those the relay dropped, which FEC
    // had to rebuild.
    EXPECT_EQ(o.received.size(), sent.size()) << pattern.name << ", dropped " << o.dropped.size();
    EXPECT_TRUE(o.received == sent) << pattern.name;
    ASSERT_FALSE(o.beforeStop.empty());
    for (bvtest::ProbePacket const& p : o.beforeStop) {
        EXPECT_EQ(p.flags & BV_SPF_CORRUPTED, 0u) << pattern.name;
        EXPECT_NE(p.flags & BV_SPF_RTP_RECEIVED, 0u);
        EXPECT_EQ(p.formatId, FID_TS_188);
        EXPECT_EQ(p.clockRate, 90000);
        // Each output holds whole 188-byte transport stream packets.
        EXPECT_EQ(p.data.size() % 188, 0u);
    }
}

std::string caseName(::testing::TestParamInfo<std::tuple<int, int>> const& info)
{
    // These names must stay in kPatterns order.
    static char const* const patterns[] = {"Clean", "OneLossPerMatrix", "RowBurst", "DuplicatesAndReordering"};
    return std::string(kSenders[std::get<0>(info.param)].name) + "_" + patterns[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(SendersAndPatterns, RtpClientInterop,
                         ::testing::Combine(::testing::Range(0, 2), ::testing::Range(0, 4)), caseName);

class RtpClientLossBeyondRepair : public ::testing::TestWithParam<int>
{
};

// Two whole rows of one 5x5 matrix: every column misses two packets and the
// two rows miss all theirs, so nothing of them can be rebuilt.
TEST_P(RtpClientLossBeyondRepair, GapIsMarkedOnTheOutputAndTheRestArrivesIntact)
{
    Outcome o;
    // Media packets 50 to 59 fall in the third matrix (50 to 74), its positions 0 to 9.
    receiveThrough(kSenders[GetParam()],
                   [](std::size_t i) { return i >= 50 && i < 60 ? RelayAction::Drop : RelayAction::Pass; }, o);
    if (HasFatalFailure())
        return;
    // Exactly the ten packets from 50 to 59 were dropped.
    ASSERT_EQ(o.dropped.size(), 10u);
    std::vector<std::uint8_t> expected;
    for (auto const& [seq, payload] : o.sent) {
        if (!o.dropped.count(seq))
            expected.insert(expected.end(), payload.begin(), payload.end());
    }
    // The output must be everything sent except the ten dropped payloads: nothing is invented for
    // what could not be rebuilt.
    EXPECT_TRUE(o.received == expected) << "received " << o.received.size() << " of " << expected.size();
    std::size_t marked = 0;
    for (bvtest::ProbePacket const& p : o.beforeStop)
        marked += (p.flags & BV_SPF_CORRUPTED) != 0;
    // The gap flags at least one packet as corrupted, but not every packet.
    EXPECT_GE(marked, 1u);
    EXPECT_LT(marked, o.beforeStop.size());
}

INSTANTIATE_TEST_SUITE_P(Senders, RtpClientLossBeyondRepair, ::testing::Range(0, 2),
                         [](auto const& info) { return std::string(kSenders[info.param].name); });
