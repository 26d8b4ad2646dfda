// CUdpReceiver in an assembly through the real engine, fed by a sender of
// the test's own over loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "ReceiverAssembly.h"
#include "bv/IBaseComponent.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"
#include "bvtest/LifeCycle.h"
#include "bvtest/ProcessTime.h"

namespace {

using udptest::kReceiver;
using udptest::kSink;

class UdpReceiverTest : public testing::Test
{
protected:
    // Loads the receiver on a free loopback port with extra profile values
    // (loadWith) and starts it; false when any step failed.
    bool startWith(std::vector<std::pair<std::string, std::string>> values, bool linked = false)
    {
        return loadWith(std::move(values), linked) && m_Assembly.start() == BV_OK &&
               udptest::waitBound(m_Port);
    }
    bool loadWith(std::vector<std::pair<std::string, std::string>> values, bool linked = false)
    {
        m_Port = udptest::freePort();
        values.push_back({"UDP Port", std::to_string(m_Port)});
        return m_Port != 0 && m_Assembly.load(udptest::receiverProject(values, linked)) == BV_OK &&
               m_Assembly.putText(kReceiver, "Listening IP", "127.0.0.1") == BV_OK;
    }

    // count datagrams of 1316 bytes; what they carried, one after another.
    std::vector<std::uint8_t> sendDatagrams(int count)
    {
        udptest::Sender sender("127.0.0.1", m_Port);
        std::vector<std::uint8_t> sent;
        for (int i = 0; i < count; ++i) {
            auto const datagram = udptest::pattern(1316, static_cast<std::uint8_t>(i));
            sent.insert(sent.end(), datagram.begin(), datagram.end());
            EXPECT_TRUE(sender.send(datagram));
        }
        return sent;
    }

    // Datagrams of the given sizes sent while the receiver is paused, so
    // that they wait queued together; the receiver is resumed after.
    std::vector<std::vector<std::uint8_t>> queueWhilePaused(std::vector<std::size_t> const& sizes)
    {
        std::vector<std::vector<std::uint8_t>> sent;
        EXPECT_EQ(BV_OK, m_Assembly.container()->Pause(0, bvtest::ms("Test")));
        // A receive under way when the pause came goes on for up to 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        udptest::Sender sender("127.0.0.1", m_Port);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            sent.push_back(udptest::pattern(sizes[i], static_cast<std::uint8_t>(i)));
            EXPECT_TRUE(sender.send(sent.back()));
        }
        EXPECT_EQ(BV_OK, m_Assembly.container()->Resume(0, bvtest::ms("Test")));
        return sent;
    }

    std::vector<bvtest::ProbePacket> received(std::size_t count)
    {
        auto sink = m_Assembly.probeSink(kSink);
        eventually([&] { return sink->ReceivedCount() >= static_cast<int>(count); });
        return sink->Received();
    }

    bvtest::TestAssembly m_Assembly;
    unsigned short m_Port = 0;
};

TEST_F(UdpReceiverTest, WithTheDefaultsEveryDatagramIsAPacketOfItsOwn)
{
    ASSERT_TRUE(startWith({}));
    udptest::Sender sender("127.0.0.1", m_Port);
    std::vector<std::vector<std::uint8_t>> const sent = {
        udptest::pattern(100, 1), udptest::pattern(1316, 2), udptest::pattern(1, 3)};
    for (auto const& datagram : sent)
        ASSERT_TRUE(sender.send(datagram));
    auto const packets = received(sent.size());
    ASSERT_EQ(sent.size(), packets.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], packets[i].data) << i;
        EXPECT_EQ(1, packets[i].pin);
    }
}

TEST_F(UdpReceiverTest, ByteCountersAddUpWhatWasDelivered)
{
    ASSERT_TRUE(startWith({}));
    udptest::Sender sender("127.0.0.1", m_Port);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(sender.send(udptest::pattern(1000, static_cast<std::uint8_t>(i))));
    ASSERT_EQ(5u, received(5).size());
    EXPECT_EQ(5000, m_Assembly.intValue(kReceiver, "Bytes Received"));
    EXPECT_EQ(4, m_Assembly.intValue(kReceiver, "Bytes Received (KiB)"));
    // A new start counts from zero.
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    ASSERT_EQ(BV_OK, m_Assembly.start());
    EXPECT_EQ(0, m_Assembly.intValue(kReceiver, "Bytes Received"));
    EXPECT_EQ(0, m_Assembly.intValue(kReceiver, "Bytes Received (KiB)"));
}

struct DataTypeCase
{
    char const* type;
    bool transportStream;
};

class UdpReceiverDataType : public UdpReceiverTest, public testing::WithParamInterface<DataTypeCase>
{
};

TEST_P(UdpReceiverDataType, OnlyTsMarksPacketsAndAnswersTheFormat)
{
    DataTypeCase const& c = GetParam();
    ASSERT_TRUE(startWith({{"Data Type", c.type}}));
    udptest::Sender sender("127.0.0.1", m_Port);
    ASSERT_TRUE(sender.send(udptest::pattern(188 * 7, 9)));
    auto const packets = received(1);
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(c.transportStream, packets[0].formatId == FID_TS_188) << std::hex << packets[0].formatId;

    auto receiver = m_Assembly.member<IBaseComponent>(kReceiver, BVIID_IBaseComponent);
    ASSERT_TRUE(receiver);
    IStreamPacket* format = nullptr;
    BVRESULT const answer = receiver->QueryOutputFormat(nullptr, &format);
    if (!c.transportStream) {
        EXPECT_EQ(BV_FAIL, answer);
        return;
    }
    ASSERT_EQ(BV_OK, answer);
    CRefHolder<IStreamPacket> hold(format);
    int id = 0;
    format->getFormatID(&id);
    EXPECT_EQ(FID_TS_188, id);
    unsigned char* block = nullptr;
    int length = 0;
    format->getFormat(&block, &length);
    ASSERT_EQ(180, length);
    EXPECT_EQ(std::vector<unsigned char>(180, 0), std::vector<unsigned char>(block, block + length));
}

INSTANTIATE_TEST_SUITE_P(Types, UdpReceiverDataType,
                         testing::Values(DataTypeCase{"0", false}, DataTypeCase{"1", true},
                                         DataTypeCase{"2", false}));

TEST_F(UdpReceiverTest, BufferingTimeGathersDatagramsUntilTheTimeIsUp)
{
    ASSERT_TRUE(startWith({{"Packet Size", "13160"}, {"Packet Buffering Time (ms)", "200"}}));
    auto const begin = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> const sent = sendDatagrams(3);
    auto const packets = received(1);
    auto const took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(sent, packets[0].data);
    EXPECT_GE(took, std::chrono::milliseconds(190));
}

TEST_F(UdpReceiverTest, PacketClosesEarlyOnceTheLargestDatagramNoLongerFits)
{
    // Ten datagrams' room: after nine, 1316 bytes are left, which the
    // largest datagram seen would not fit with room to spare.
    ASSERT_TRUE(startWith({{"Packet Size", "13160"}, {"Packet Buffering Time (ms)", "60000"}}));
    std::vector<std::uint8_t> const sent = sendDatagrams(9);
    auto const packets = received(1);
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(sent, packets[0].data);
}

TEST_F(UdpReceiverTest, DatagramLargerThanTheRoomLeftIsCutToTheRoom)
{
    ASSERT_TRUE(startWith({{"Packet Buffering Time (ms)", "60000"}}));  // 1472-byte packets
    udptest::Sender sender("127.0.0.1", m_Port);
    auto const first = udptest::pattern(200, 1);
    auto const second = udptest::pattern(1400, 2);
    ASSERT_TRUE(sender.send(first));
    ASSERT_TRUE(sender.send(second));
    auto const packets = received(1);
    ASSERT_EQ(1u, packets.size());
    std::vector<std::uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.begin() + (1472 - 200));
    EXPECT_EQ(expected, packets[0].data);
    EXPECT_EQ(1472, m_Assembly.intValue(kReceiver, "Bytes Received"));
}

TEST_F(UdpReceiverTest, DatagramsQueuedTogetherArriveInOrderEachInAPacketOfItsOwn)
{
    // Queued while paused, they are taken several in one call after the
    // resume; boundaries, order and counters stay those of one at a time.
    ASSERT_TRUE(startWith({{"Packets Number", "64"}}));
    std::vector<std::size_t> sizes;
    long long total = 0;
    for (std::size_t i = 0; i < 45; ++i) {
        sizes.push_back(100 + 29 * i);
        total += static_cast<long long>(sizes.back());
    }
    auto const sent = queueWhilePaused(sizes);
    auto const packets = received(sent.size() + 1);
    ASSERT_EQ(sent.size() + 1, packets.size());
    EXPECT_EQ(BV_SPF_FLUSH_QUEUES, packets[0].flags);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], packets[i + 1].data) << i;
    EXPECT_EQ(total, m_Assembly.intValue(kReceiver, "Bytes Received"));
    EXPECT_EQ(total >> 10, m_Assembly.intValue(kReceiver, "Bytes Received (KiB)"));
}

TEST_F(UdpReceiverTest, ResumeDeliversAFlushAndWinsOverAPauseJustBefore)
{
    // Both reach the worker's semaphore before it looks, and it hands out
    // the resume's lower slot first: the last call must still win.
    ASSERT_TRUE(startWith({}));
    ASSERT_EQ(BV_OK, m_Assembly.container()->Pause(0, bvtest::ms("Test")));
    ASSERT_EQ(BV_OK, m_Assembly.container()->Resume(0, bvtest::ms("Test")));
    // Both handled: the resume after at most one receive of 100 ms, the
    // pause in the pass after.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    udptest::Sender sender("127.0.0.1", m_Port);
    auto const datagram = udptest::pattern(500, 5);
    ASSERT_TRUE(sender.send(datagram));
    auto const packets = received(2);
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(BV_SPF_FLUSH_QUEUES, packets[0].flags);
    EXPECT_TRUE(packets[0].data.empty());
    EXPECT_EQ(datagram, packets[1].data);
}

TEST_F(UdpReceiverTest, PausedReceiverDeliversNothing)
{
    ASSERT_TRUE(startWith({}));
    ASSERT_EQ(BV_OK, m_Assembly.container()->Pause(0, bvtest::ms("Test")));
    // A receive under way when the pause came goes on for up to 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    udptest::Sender sender("127.0.0.1", m_Port);
    ASSERT_TRUE(sender.send(udptest::pattern(500, 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, m_Assembly.probeSink(kSink)->ReceivedCount());
}

TEST_F(UdpReceiverTest, PauseDuringAWaitingReceiveLeavesTheDatagramsBehindTheFirstQueued)
{
    // The receive under way when the pause came still takes its datagram;
    // those queued behind it wait for the resume instead of being taken
    // in one batch while paused.
    ASSERT_TRUE(startWith({{"Packets Number", "64"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker waits for data
    ASSERT_EQ(BV_OK, m_Assembly.container()->Pause(0, bvtest::ms("Test")));
    auto const sent = sendDatagrams(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto sink = m_Assembly.probeSink(kSink);
    EXPECT_LE(sink->ReceivedCount(), 1);
    ASSERT_EQ(BV_OK, m_Assembly.container()->Resume(0, bvtest::ms("Test")));
    auto const packets = received(11);
    ASSERT_EQ(11u, packets.size());
    std::vector<std::uint8_t> data;
    for (auto const& packet : packets)
        data.insert(data.end(), packet.data.begin(), packet.data.end());
    EXPECT_EQ(sent, data);
}

TEST_F(UdpReceiverTest, StopEndsAWaitingReceiveAtOnce)
{
    ASSERT_TRUE(startWith({}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker waits for data
    auto const begin = std::chrono::steady_clock::now();
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150));
    // The port is free again: the worker closed its socket.
    CMetaSocket probe(CMetaSocket::UDP);
    EXPECT_EQ(0, probe.bind("127.0.0.1", m_Port, false, 0));
}

TEST_F(UdpReceiverTest, PacketsComeFromTheLinkedAllocator)
{
    ASSERT_TRUE(startWith({}, /*linked=*/true));
    udptest::Sender sender("127.0.0.1", m_Port);
    ASSERT_TRUE(sender.send(udptest::pattern(300, 1)));
    auto const packets = received(1);
    ASSERT_EQ(1u, packets.size());
    EXPECT_GT(packets[0].sinkPoolOut, 0);
}

TEST_F(UdpReceiverTest, AConsumerHoldingEveryPacketLeavesTheReceiverWaitingNotSpinning)
{
    ASSERT_TRUE(loadWith({}, /*linked=*/true));
    auto held = m_Assembly.holdPool(kSink);
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_TRUE(udptest::waitBound(m_Port));
    auto const before = bvtest::processCpuTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A worker that spins takes about as much CPU time as passes.
    EXPECT_LT(bvtest::processCpuTime() - before, std::chrono::milliseconds(100));

    held.clear();
    udptest::Sender sender("127.0.0.1", m_Port);
    ASSERT_TRUE(sender.send(udptest::pattern(300, 1)));
    ASSERT_EQ(1u, received(1).size());
}

TEST_F(UdpReceiverTest, QueuedDatagramsBeyondTheLinkedPoolArriveWithoutASkip)
{
    // The consumer's pool holds fewer packets than are queued: every batch
    // leaves one of them free, so none is skipped for want of a packet.
    ASSERT_TRUE(startWith({}, /*linked=*/true));
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < 40; ++i)
        sizes.push_back(300 + i);
    auto const sent = queueWhilePaused(sizes);
    auto const packets = received(sent.size() + 1);
    ASSERT_EQ(sent.size() + 1, packets.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], packets[i + 1].data) << i;
    EXPECT_FALSE(m_Assembly.traced("UDP Receiver: Skipped Delivery()"));
}

TEST_F(UdpReceiverTest, DeliveryIsSkippedWhenTheAllocatorHasNoFreePacket)
{
    // One packet: with it taken none is free, so its data is dropped.
    ASSERT_TRUE(startWith({{"Packets Number", "1"}}));
    udptest::Sender sender("127.0.0.1", m_Port);
    ASSERT_TRUE(sender.send(udptest::pattern(300, 1)));
    EXPECT_TRUE(eventually([&] { return m_Assembly.traced("UDP Receiver: Skipped Delivery()"); }));
    EXPECT_EQ(0, m_Assembly.probeSink(kSink)->ReceivedCount());
    EXPECT_EQ(300, m_Assembly.intValue(kReceiver, "Bytes Received"));
}

TEST_F(UdpReceiverTest, SkippedDeliveriesLogOneLineAndTheirEndAnother)
{
    // The consumer holds all of its pool but the packet the receiver fills.
    ASSERT_TRUE(loadWith({}, /*linked=*/true));
    auto held = m_Assembly.holdPool(kSink);
    ASSERT_FALSE(held.empty());
    held.pop_back();
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_TRUE(udptest::waitBound(m_Port));
    udptest::Sender sender("127.0.0.1", m_Port);
    for (std::uint8_t i = 0; i < 5; ++i)
        ASSERT_TRUE(sender.send(udptest::pattern(300, i)));
    ASSERT_TRUE(eventually([&] { return m_Assembly.intValue(kReceiver, "Bytes Received") == 1500; }));
    EXPECT_EQ(0, m_Assembly.probeSink(kSink)->ReceivedCount());

    held.clear();
    ASSERT_TRUE(sender.send(udptest::pattern(300, 9)));
    ASSERT_EQ(1u, received(1).size());
    EXPECT_TRUE(eventually(
        [&] { return m_Assembly.traced("UDP Receiver: Delivery resumed after 5 skipped packets"); }));
    std::string const log = m_Assembly.traces();
    std::string const skipped = "UDP Receiver: Skipped Delivery()";
    std::size_t lines = 0;
    for (auto at = log.find(skipped); at != std::string::npos; at = log.find(skipped, at + 1))
        ++lines;
    EXPECT_EQ(1u, lines);
}

TEST_F(UdpReceiverTest, StartWithoutAWiredOutputIsRefused)
{
    ASSERT_EQ(BV_OK, m_Assembly.load(udptest::receiverProject({}, false, /*wired=*/false)));
    EXPECT_NE(BV_OK, m_Assembly.start());
    EXPECT_TRUE(m_Assembly.traced("UDP Receiver: Allocator is not been attached."));
}

TEST_F(UdpReceiverTest, BindFailureEndsTheWorkerAndTheNextStartTriesAgain)
{
    m_Port = udptest::freePort();
    CMetaSocket holder(CMetaSocket::UDP);
    ASSERT_EQ(0, holder.bind("127.0.0.1", m_Port, false, 0));
    ASSERT_EQ(BV_OK, m_Assembly.load(udptest::receiverProject({{"UDP Port", std::to_string(m_Port)}})));
    ASSERT_EQ(BV_OK, m_Assembly.putText(kReceiver, "Listening IP", "127.0.0.1"));
    ASSERT_EQ(BV_OK, m_Assembly.start());
    EXPECT_TRUE(eventually([&] { return m_Assembly.traced("Error : initSocket, closing thread"); }));
    EXPECT_TRUE(m_Assembly.traced("UDP Receiver: Error : Bind socket to address 127.0.0.1"))
        << m_Assembly.traces();
    ASSERT_EQ(BV_OK, m_Assembly.stop());
    holder.close();
    ASSERT_EQ(BV_OK, m_Assembly.start());
    ASSERT_TRUE(udptest::waitBound(m_Port));
    udptest::Sender sender("127.0.0.1", m_Port);
    ASSERT_TRUE(sender.send(udptest::pattern(10, 1)));
    EXPECT_EQ(1u, received(1).size());
}

TEST_F(UdpReceiverTest, RefreshInterfacesRebuildsTheInterfaceList)
{
    ASSERT_EQ(BV_OK, m_Assembly.load(udptest::receiverProject({})));
    std::string const before = m_Assembly.textValue(kReceiver, "Multicast Interface");
    if (before.empty())
        GTEST_SKIP() << "no network interface, so no \"Multicast Interface\"";
    EXPECT_EQ("Any (Use route table)", before);
    for (int value : {1, 0}) {
        EXPECT_EQ(BV_OK, m_Assembly.putInt(kReceiver, "Refresh Interfaces", value));
        EXPECT_EQ("Any (Use route table)", m_Assembly.textValue(kReceiver, "Multicast Interface"));
    }
}

class UdpLinkLifeCycle : public testing::TestWithParam<bvtest::LifeCycleCase>
{
};

TEST_P(UdpLinkLifeCycle, CreateInitialiseStartStopRelease)
{
    EXPECT_TRUE(bvtest::checkLifeCycle(GetParam()));
}

bvtest::LifeCycleCase receiverCase()
{
    bvtest::LifeCycleCase which{"udpLink", UDPLINK_DIR, "CID_CUdpReceiver"};
    which.outputs = {1000};  // it starts only with an allocator
    return which;
}

INSTANTIATE_TEST_SUITE_P(UdpLink, UdpLinkLifeCycle, testing::Values(receiverCase()),
                         bvtest::lifeCycleName);

} // namespace
