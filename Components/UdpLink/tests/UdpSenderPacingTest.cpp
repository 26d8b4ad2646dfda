// The senders' token bucket through the real engine, as a loopback
// receiver sees it. The measure is of real time, and a sender thread that
// waits on a busy machine loses what the bucket cannot hold: these cases run
// alone (their program is declared SERIAL).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SenderAssembly.h"

namespace {

using sendertest::Listener;
using sendertest::packetOf;
using sendertest::pattern;
using sendertest::SenderFixture;

// The token bucket's rate as the receiver sees it: what leaves after the
// first, full bucket arrives at the rate.
struct PacingCase
{
    char const* name;
    char const* classId;
    long long rate;  // bit/s
    std::size_t bytes;
    // How the class is asked for the bucket and 1316-byte datagrams.
    std::vector<std::pair<std::string, std::string>> shaping;
};

std::vector<std::pair<std::string, std::string>> const kSenderBucket = {
    {"Enable Traffic Shaping", "1"}, {"Max Packet Size", "1316"}};
std::vector<std::pair<std::string, std::string>> const kStreamerBucket = {
    {"Traffic Shaping", "1"}, {"Max Payload Size", "1316"}};

void PrintTo(PacingCase const& which, std::ostream* out)
{
    *out << which.name;
}

class SenderPacing : public SenderFixture, public testing::WithParamInterface<PacingCase>
{
};

// One paced run of the case's bytes: the rate (bit/s) the receiver saw, or
// a negative one when not everything arrived.
double pacedRun(PacingCase const& which, bvtest::MemberRef<bvtest::IProbeSource>& source,
                Listener& listener)
{
    std::size_t const perPacket = 52640;  // the probe's pool holds 16
    for (std::size_t sent = 0; sent < which.bytes; sent += perPacket)
        if (source->Send(1, packetOf(pattern(perPacket, 1))) != BV_OK)
            return -1;
    std::size_t received = 0;
    std::chrono::nanoseconds first{0}, last{0};
    Listener::Arrival arrival;
    while (received < which.bytes && listener.receive(arrival, 2000)) {
        last = arrival.at;
        if (received == 0)
            first = last;
        received += arrival.data.size();
    }
    if (received != which.bytes)
        return -1;
    double const seconds = std::chrono::duration<double>(last - first).count();
    // The first bucket (rate x 10 ms; the streamer's holds half as much
    // again) leaves at once.
    double const paced = static_cast<double>(which.bytes) - static_cast<double>(which.rate) / 800;
    return paced * 8 / seconds;
}

// A stall of the sender thread longer than the bucket (a busy machine, or
// one whose CPU time is capped) only lengthens a run, and the kernel's
// arrival times never shorten one. So no run may pass the rate by more than
// a margin, and the quickest of a few must reach it: a bucket that refills
// too slowly misses in all of them.
TEST_P(SenderPacing, ReceiverSeesTheBucketRate)
{
    PacingCase const& which = GetParam();
    auto values = which.shaping;
    values.emplace_back("Sync processing", "0");
    values.emplace_back("Traffic Shaping Data Rate", std::to_string(which.rate));
    loadClass(which.classId, values);
    double best = 0;
    for (int run = 0; run < 3 && best <= which.rate * 0.8; ++run) {
        if (run > 0)  // the bucket fills up again
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double const measured = pacedRun(which, m_Source, m_Listener);
        ASSERT_GT(measured, 0) << "run " << run << ": a send was refused, or not all of it arrived";
        EXPECT_LT(measured, which.rate * 1.25) << "run " << run;
        best = std::max(best, measured);
    }
    EXPECT_GT(best, which.rate * 0.8);
}

PacingCase const kPacingCases[] = {
    {"SenderTwoMegabits", "CID_CUdpSender", 2000000, 52640, kSenderBucket},
    {"SenderTwentyMegabits", "CID_CUdpSender", 20000000, 526400, kSenderBucket},
    {"StreamerTwoMegabits", "CID_CUdpStreamer", 2000000, 52640, kSenderBucket},
    {"StreamerTwelveMegabits", "CID_CUdpStreamer", 12000000, 315840, kSenderBucket},
    {"StreamerTwentyMegabits", "CID_CUdpStreamer", 20000000, 526400, kSenderBucket},
    {"ForwardingTwoMegabits", "CID_CStreamer", 2000000, 52640, kStreamerBucket},
    {"ForwardingTwelveMegabits", "CID_CStreamer", 12000000, 315840, kStreamerBucket},
    {"ForwardingTwentyMegabits", "CID_CStreamer", 20000000, 526400, kStreamerBucket},
};

INSTANTIATE_TEST_SUITE_P(Rates, SenderPacing, testing::ValuesIn(kPacingCases),
                         [](testing::TestParamInfo<PacingCase> const& info) {
                             return std::string(info.param.name);
                         });

} // namespace
