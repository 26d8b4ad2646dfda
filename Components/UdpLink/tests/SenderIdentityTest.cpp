// The RTP identities the senders draw (SSRC and first sequence number of
// the media stream, of the column and of the row FEC streams) differ from
// one start of the program to the next. Each start runs in a child forked
// from the test, so every child begins from the same process state, as a
// restarted program does; the test process itself starts no thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FecEncoder.h"
#include "SenderAssembly.h"
#include "bvtest/ForkedChild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sequence number (2 bytes) and SSRC (4 bytes) of an RTP header.
Bytes identityOf(std::uint8_t const* rtp)
{
    return {rtp[2], rtp[3], rtp[8], rtp[9], rtp[10], rtp[11]};
}

struct SenderCase
{
    char const* name;
    char const* classId;
    std::vector<std::pair<std::string, std::string>> values;
};

// The identity in the first RTP packet a newly loaded sender sends; empty
// when it sent none.
Bytes firstIdentity(SenderCase const& sender)
{
    sendertest::Listener listener;
    bvtest::TestAssembly assembly;
    auto values = sender.values;
    values.emplace_back("Stream Format", "1");
    values.emplace_back("UDP Port", std::to_string(listener.port()));
    if (!listener.ready() ||
        assembly.load(sendertest::senderProject(sender.classId, values, {{"IP Address", "127.0.0.1"}})) != BV_OK ||
        assembly.start() != BV_OK)
        return {};
    auto const source = assembly.probeSource(sendertest::kSource);
    if (!source || source->Send(1, sendertest::packetOf(sendertest::pattern(188, 1))) != BV_OK)
        return {};
    sendertest::Listener::Arrival arrival;
    if (!listener.receive(arrival, 2000) || arrival.data.size() < 12)
        return {};
    return identityOf(arrival.data.data());
}

void PrintTo(SenderCase const& sender, std::ostream* out)
{
    *out << sender.classId;
}

class SenderIdentity : public testing::TestWithParam<SenderCase>
{
};

TEST_P(SenderIdentity, EachStartSendsItsOwnSsrcAndFirstSequenceNumber)
{
    auto const run = [] { return firstIdentity(GetParam()); };
    Bytes const first = bvtest::bytesFromChild(run);
    Bytes const second = bvtest::bytesFromChild(run);
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    // Each compared alone: a sender that drew only one of them at random
    // would still collide with itself.
    EXPECT_NE(Bytes(first.begin(), first.begin() + 2), Bytes(second.begin(), second.begin() + 2));
    EXPECT_NE(Bytes(first.begin() + 2, first.end()), Bytes(second.begin() + 2, second.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SenderIdentity,
    testing::Values(SenderCase{"UdpSender", "CID_CUdpStreamer", {}},
                    SenderCase{"Streamer", "CID_CStreamer", {{"Traffic Shaping", "0"}}}),
    [](testing::TestParamInfo<SenderCase> const& info) { return std::string(info.param.name); });

constexpr unsigned int kFecPayload = 188;
constexpr unsigned int kFecSide = 4;

// The identities of the first column and the first row FEC packet of an
// encoder, in that order.
Bytes fecIdentities(CFecEncoder& encoder)
{
    Bytes column;
    Bytes row;
    Bytes const payload(kFecPayload, 0x47);
    // Columns leave only while the matrix after theirs fills.
    for (unsigned int i = 0; i < 2 * kFecSide * kFecSide && (column.empty() || row.empty()); ++i) {
        std::uint8_t header[12] = {0x80, 33, 0, static_cast<std::uint8_t>(i)};
        encoder.addData(header, payload.data(), kFecPayload);
        std::uint8_t const* data = nullptr;
        unsigned int length = 0;
        if (encoder.getFecA(&data, &length, 12) != 0 && column.empty())
            column = identityOf(data);
        if (encoder.getFecB(&data, &length, 12) != 0 && row.empty())
            row = identityOf(data);
    }
    if (column.empty() || row.empty())
        return {};
    column.insert(column.end(), row.begin(), row.end());
    return column;
}

Bytes newEncoderIdentities()
{
    CFecEncoder encoder("Streamer:FEC", kFecPayload, kFecSide, kFecSide, true, nullptr);
    return fecIdentities(encoder);
}

// Sequence numbers and SSRCs of the column (0..5) and row (6..11) streams.
void expectAllDiffer(Bytes const& first, Bytes const& second)
{
    ASSERT_EQ(first.size(), 12u);
    ASSERT_EQ(second.size(), 12u);
    for (std::size_t field : {0, 2, 6, 8}) {
        std::size_t const length = field % 6 == 0 ? 2 : 4;
        EXPECT_NE(Bytes(first.begin() + field, first.begin() + field + length),
                  Bytes(second.begin() + field, second.begin() + field + length))
            << "field at " << field;
    }
}

TEST(FecEncoderIdentity, EachStartDrawsItsOwnColumnAndRowStreams)
{
    expectAllDiffer(bvtest::bytesFromChild(newEncoderIdentities),
                    bvtest::bytesFromChild(newEncoderIdentities));
}

TEST(FecEncoderIdentity, TwoEncodersInOneProcessDrawDifferentStreams)
{
    CFecEncoder first("First:FEC", kFecPayload, kFecSide, kFecSide, true, nullptr);
    CFecEncoder second("Second:FEC", kFecPayload, kFecSide, kFecSide, true, nullptr);
    Bytes const a = fecIdentities(first);
    Bytes const b = fecIdentities(second);
    expectAllDiffer(a, b);
    // Nor does one encoder's column stream share its row stream's SSRC.
    ASSERT_EQ(a.size(), 12u);
    EXPECT_NE(Bytes(a.begin() + 2, a.begin() + 6), Bytes(a.begin() + 8, a.end()));
}

}  // namespace
