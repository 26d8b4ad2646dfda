#include "UdpDatagrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MetaSocket.h"

namespace {

using namespace udplink;

// A loopback receiver and a sender connected to it.
struct Pair
{
    CMetaSocket receiver{CMetaSocket::UDP};
    CMetaSocket sender{CMetaSocket::UDP};

    // Binding to port 0 lets the system choose a free port, which `getLocalInfo` then reads back
    // for the connect.
    bool open()
    {
        if (receiver.bind("127.0.0.1", 0, false, 0) != 0)
            return false;
        CMetaString host;
        unsigned short port = 0;
        receiver.getLocalInfo(host, &port, nullptr);
        return sender.connect("127.0.0.1", port, 0, 0) == 0;
    }

    // The 70000-byte buffer is larger than any UDP datagram, so none is truncated. Draining stops
    // at the first nonzero return, such as the 100 timeout once the queue is empty.
    std::vector<std::vector<std::uint8_t>> datagrams()
    {
        std::vector<std::vector<std::uint8_t>> all;
        std::vector<std::uint8_t> buffer(70000);
        unsigned int received = 0;
        while (receiver.receive(reinterpret_cast<char*>(buffer.data()),
                                static_cast<unsigned int>(buffer.size()), 100, &received) == 0)
            all.emplace_back(buffer.begin(), buffer.begin() + received);
        return all;
    }
};

// Each byte depends on its offset (i * 13 + 5, cut to 8 bits), so a dropped, repeated or misplaced
// chunk changes the joined result.
std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

TEST(DatagramPayloadTest, WishIsHeldWithinWhatUdpCarries)
{
    EXPECT_EQ(datagramPayload(1316, 0), 1316u);
    // 65595 is above the most UDP carries, so it is cut to `kMaxUdpPayload`; with an RTP header
    // the cap shrinks by the header's size. 65495 with a header is kept as asked, and 0 stays 0.
    EXPECT_EQ(datagramPayload(65595, 0), kMaxUdpPayload);
    EXPECT_EQ(datagramPayload(65595, kRtpHeaderSize), kMaxUdpPayload - kRtpHeaderSize);
    EXPECT_EQ(datagramPayload(65495, kRtpHeaderSize), 65495u);
    EXPECT_EQ(datagramPayload(0, 0), 0u);
}

TEST(DatagramSendTest, PlainChunksCutThePacketInOrder)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    auto const data = pattern(3000);
    SendResult const result = sendUdpChunks(pair.sender, data.data(), 3000, 1316);
    EXPECT_TRUE(result.complete);
    auto const got = pair.datagrams();
    // 3000 bytes in 1316-byte chunks: 1316 + 1316 + 368.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 1316u);
    EXPECT_EQ(got[1].size(), 1316u);
    EXPECT_EQ(got[2].size(), 368u);
    std::vector<std::uint8_t> joined;
    for (auto const& datagram : got)
        joined.insert(joined.end(), datagram.begin(), datagram.end());
    EXPECT_EQ(joined, data);
}

TEST(DatagramSendTest, DatagramTooLargeForUdpFailsWithNothingSent)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    auto const data = pattern(70000);
    // A 65595-byte chunk cannot go out as one datagram, so the first send fails before anything is
    // sent.
    SendResult const result = sendUdpChunks(pair.sender, data.data(), 70000, 65595);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.sent, 0u);
    // Held to the most UDP carries, the same packet goes through.
    EXPECT_TRUE(sendUdpChunks(pair.sender, data.data(), 70000, datagramPayload(65595, 0)).complete);
    auto const got = pair.datagrams();
    // Held to the UDP limit, 70000 bytes split into one full datagram and the remainder.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), kMaxUdpPayload);
}

// Records the length the hook reports for each RTP datagram sent.
struct Recorder : IRtpSentHook
{
    std::vector<unsigned int> lengths;
    void onRtpSent(std::uint8_t const*, std::uint8_t const*, unsigned int length) override
    {
        lengths.push_back(length);
    }
};

TEST(DatagramSendTest, RtpChunksCarryHeaderAndPayloadInOneDatagramEach)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    auto const data = pattern(4000);
    // The first datagram carries 0xFFFF, one past the stream's 0xFFFE, so the next ones wrap the
    // 16-bit sequence to 0x0000.
    RtpStream stream{0xFFFE, 0x11223344};
    Recorder hook;
    ASSERT_TRUE(sendRtpChunks(pair.sender, stream, 0xA1B2C3D4, data.data(), 4000, 1316, &hook)
                    .complete);
    // The lengths are payload bytes: 4000 = 3 × 1316 + 52. Each datagram is one RTP header larger.
    EXPECT_EQ(hook.lengths, (std::vector<unsigned int>{1316, 1316, 1316, 52}));
    auto const got = pair.datagrams();
    ASSERT_EQ(got.size(), 4u);
    std::uint16_t const sequences[] = {0xFFFF, 0x0000, 0x0001, 0x0002};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        auto const& datagram = got[i];
        ASSERT_GE(datagram.size(), kRtpHeaderSize);
        // 0x80 is RTP version 2 with no padding, extension or CSRCs. 33 is the transport stream
        // payload type with the marker bit clear.
        EXPECT_EQ(datagram[0], 0x80);
        EXPECT_EQ(datagram[1], 33);
        EXPECT_EQ((datagram[2] << 8) | datagram[3], sequences[i]);
        // The timestamp is written big-endian, so byte 4 holds 0xA1 and byte 7 holds 0xD4.
        EXPECT_EQ(datagram[4], 0xA1);
        EXPECT_EQ(datagram[7], 0xD4);
        std::uint32_t ssrc = 0;
        std::memcpy(&ssrc, datagram.data() + 8, 4);
        EXPECT_EQ(ssrc, 0x11223344u);
        std::size_t const payload = datagram.size() - kRtpHeaderSize;
        // The payload after each header must continue the data where the previous datagram
        // stopped, and the offsets must add up to all 4000 bytes.
        EXPECT_TRUE(std::equal(datagram.begin() + kRtpHeaderSize, datagram.end(),
                               data.begin() + static_cast<long>(offset)));
        offset += payload;
    }
    EXPECT_EQ(offset, data.size());
}

} // namespace
