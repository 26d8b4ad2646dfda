// Our FEC generation over a transport stream as the send engine cuts it,
// with one loss in every matrix: GStreamer's rtpst2022-1-fecdec and our own
// recovery both get every packet back, in 10x10 and 5x5 matrices.

#include <gtest/gtest.h>

#include "FecLossPattern.h"
#include "RtpPacketizer.h"
#include "RtpSendSupport.h"

namespace {

constexpr int kMatrices = 12;
constexpr std::uint16_t kFirstSequence = 40000;

std::uint8_t tsByte(int packet, std::size_t at)
{
    return at % 188 == 0 ? 0x47 : static_cast<std::uint8_t>(packet * 31 + at);
}

// Collects what the engine would send, in sending order, leaving out the
// media packets the loss rule drops.
struct Wire : RtpPacketSink, FecPacketSink {
    FecGenerator fec;
    fecpattern::Stream stream;
    int matrix;
    explicit Wire(int size) : fec(static_cast<unsigned int>(size), static_cast<unsigned int>(size), 100, 200),
                              matrix(size * size) {}
    void sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t) override
    {
        int const index = stream.count++;
        // A different place in every matrix, never two in one row or column.
        bool const lost = index % matrix == (index / matrix * 7 + 3) % matrix;
        if (lost)
            ++stream.lost;
        else
            stream.datagrams.push_back({0, std::vector<std::uint8_t>(packet, packet + length)});
        fec.add(packet, length, *this);
    }
    void sendFec(std::uint8_t const* packet, std::size_t length, unsigned int kind) override
    {
        std::vector<std::uint8_t> bytes(packet, packet + length);
        // The pcap path tells the two FEC streams apart by payload type.
        if (kind == 2)
            bytes[1] = static_cast<std::uint8_t>((bytes[1] & 0x80) | 97);
        stream.datagrams.push_back({static_cast<int>(kind), std::move(bytes)});
    }
};

class SentFecRecovered : public ::testing::TestWithParam<int>
{
};

}  // namespace

TEST_P(SentFecRecovered, ByGStreamersDecoderAndOurs)
{
    int const size = GetParam();
    Wire wire(size);
    RtpPacketWriter writer(0x5EED, kFirstSequence);
    writer.setLimit(1472 - 16);
    std::vector<std::uint8_t> ts(7 * 188);
    for (int i = 0; i < kMatrices * size * size; ++i) {
        for (std::size_t b = 0; b < ts.size(); ++b)
            ts[b] = tsByte(i, b);
        ASSERT_EQ(1u, rtp_packetize_generic(writer, wire, {33, 90000, 188, false, 188}, ts.data(), ts.size(),
                                            static_cast<std::uint32_t>(i * 3000)));
    }
    ASSERT_EQ(kMatrices, wire.stream.lost);
    int wrong = 0;
    auto check = [&](std::uint8_t const* packet, std::size_t length) {
        int const index = static_cast<std::uint16_t>((packet[2] << 8 | packet[3]) - kFirstSequence);
        bool same = length == 12 + ts.size();
        for (std::size_t at = 0; same && at < ts.size(); ++at)
            same = packet[12 + at] == tsByte(index, at);
        wrong += !same;
    };
    RtpBufferPool pool(4096);
    EXPECT_EQ(wire.stream.count,
              fecpattern::runOurs(wire.stream, pool, [&](rtp_packet_buffer const& p) { check(p.data, p.length); }));
    EXPECT_EQ(0, wrong) << "packets rebuilt by ours with other bytes";
    std::string const directory = fecpattern::scratchDirectory();
    ASSERT_FALSE(directory.empty());
    fecpattern::GstResult const gst = fecpattern::runGStreamer(wire.stream, directory);
    std::ifstream in(directory + "/out.rtp", std::ios::binary);
    std::vector<std::uint8_t> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::system(("rm -rf " + directory).c_str());
    EXPECT_EQ(wire.stream.count, gst.delivered) << "lost " << wire.stream.lost;
    wrong = 0;
    for (std::size_t k = 0; k + 12 + ts.size() <= bytes.size(); k += 12 + ts.size())
        check(bytes.data() + k, 12 + ts.size());
    EXPECT_EQ(0, wrong) << "packets rebuilt by GStreamer with other bytes";
}

INSTANTIATE_TEST_SUITE_P(Matrices, SentFecRecovered, ::testing::Values(10, 5));
