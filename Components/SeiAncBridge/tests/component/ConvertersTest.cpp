// The two converter components made in the test's process: what they
// deliver for KLV and SEI input, their settings taken at a start, the
// output allocator in both connection orders, and the failures they count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bitstream.h"
#include "ConverterHarness.h"
#include "KlvToRdd11Converter.h"
#include "Rdd11Reader.h"
#include "SeiAncBridge.h"
#include "bv/MediaFormats.h"

namespace {

using anctest::MakeInput;
using seitest::Cat;
using anctest::PoolPeer;
using anctest::Sent;
using anctest::Testable;
using Bytes = std::vector<uint8_t>;

// Runs the RDD 11 reader over the whole buffer; the tests check the returned errors list
// themselves rather than expecting a throw.
rdd11test::Rdd11Structure Decode(Bytes const& data)
{
    return rdd11test::Rdd11Reader(data.data(), data.size()).Read();
}

// Byte i is seed + 13*i, wrapping at 256. With seed 0 that gives 0, 13, 26, and byte 20 is 260 mod
// 256 = 4. Because 13 is odd, no value repeats within 256 bytes, so a dropped or shifted byte
// changes the comparison.
Bytes Pattern(size_t size, uint8_t seed = 0)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(seed + i * 13);
    return out;
}

// The KLV payload an RDD 11 structure carries: the user data of its KLV
// packets behind their type and packet number, in order.
Bytes KlvPayload(rdd11test::Rdd11Structure const& s)
{
    // Only packets with DID 0x44 and SDID 0x04 count. Captions and other DIDs are skipped, as are
    // packets too short to hold the three header bytes.
    Bytes out;
    for (auto const& space : s.spaces)
        for (auto const& packet : space.packets)
            if (packet.did == 0x44 && packet.sdid == 0x04 && packet.userData.size() >= 3)
                out.insert(out.end(), packet.userData.begin() + 3, packet.userData.end());
    return out;
}

// One fresh component and consumer per test. It is templated so that the same helpers drive either
// converter.
template <class Converter>
class ConverterFixture : public ::testing::Test
{
protected:
    // Initialize must succeed before any hook is called. The consumer's pool has 4 packets of 4096
    // bytes, which is why its free count is checked against 4 and why a shortage trace says "out
    // of 4".
    void SetUp() override
    {
        component = new Testable<Converter>();
        component->put_Name(CMetaString("Converter"));
        component->put_Owner(static_cast<IEventSink*>(&owner));
        ASSERT_EQ(BV_OK, component->Initialize(nullptr));
        consumer = new PoolPeer(4, 4096);
    }
    // Held packets go back to the consumer's pool before the component is uninitialized. The
    // consumer is released last, since the component may still point at its pool until
    // UnInitialize.
    void TearDown() override
    {
        held.clear();
        component->UnInitialize(nullptr);
        component->put_Owner(nullptr);
        component->Release();
        consumer->Release();
    }

    // A failing ASSERT here returns only from this helper, so the test goes on with the parameter
    // unchanged.
    void Set(char const* name, int value)
    {
        IxParameter* parameter = nullptr;
        ASSERT_EQ(BV_OK, component->get_Parameter(CMetaString(name), &parameter)) << name;
        ASSERT_EQ(BV_OK, parameter->put_Value(value)) << name;
    }
    // Returns -1 when no parameter has that name, so a missing "Fail Count" shows up as -1, not 0.
    int Get(char const* name)
    {
        IxParameter* parameter = nullptr;
        int value = -1;
        if (component->get_Parameter(CMetaString(name), &parameter) == BV_OK)
            parameter->get_Value(&value);
        return value;
    }
    // Output pin 10 wired, which makes the component's own allocator.
    void ConnectOwn() { component->OnConnect(10, consumer, 1); }
    // The link pin wired to the consumer: its pool becomes the output's.
    void ConnectLink()
    {
        // The peer must be set before the connect so that record can tell packets of the
        // consumer's pool from packets of the component's own pool.
        component->peer = consumer;
        component->OnConnect(20, consumer, 140);
    }
    // Takes packets until getFreePacket fails, leaving the pool empty for the converter. The
    // packets stay out until held is cleared.
    void HoldConsumerPool()
    {
        IStreamPacket* packet = nullptr;
        while (consumer->pool->getFreePacket(&packet) == BV_OK)
            held.emplace_back(packet);
    }
    // Every input arrives on pin 10 with the MakeInput defaults: PTS 900000, clock rate 27000000
    // and DTS = PTS - 3600.
    void Receive(int format, Bytes const& data)
    {
        auto packet = MakeInput(format, data);
        component->OnReceive(10, packet.get());
    }
    // Deliver calls without a pin are filed under the packet's original stream id, so they are
    // found here by that number.
    std::vector<Sent> On(int pin)
    {
        std::vector<Sent> out;
        for (Sent const& s : component->sent)
            if (s.pin == pin)
                out.push_back(s);
        return out;
    }

    // Keeps each trace the component sends its owner; count(level, text) is what the tests
    // compare.
    bvtest::RecordingOwner owner;
    Testable<Converter>* component = nullptr;
    PoolPeer* consumer = nullptr;
    // References to consumer pool packets taken by HoldConsumerPool; clearing the vector returns
    // them.
    std::vector<CRefHolder<IStreamPacket>> held;
};

// ---- the output allocator, alike in both components ------------------------

template <class Converter>
class OutputAllocator : public ConverterFixture<Converter>
{
};
using Converters = ::testing::Types<CKlvToRdd11Converter, CSeiAncBridge>;
// Each OutputAllocator test runs once for every converter listed in Converters.
TYPED_TEST_SUITE(OutputAllocator, Converters);

TYPED_TEST(OutputAllocator, ConsumersPoolWinsInEitherOrder)
{
    auto* c = this->component;
    // Before any connect the component has no allocator at all.
    EXPECT_EQ(nullptr, c->OutputAllocator());

    // Own first: the link replaces it and closes it.
    this->ConnectOwn();
    // share takes a reference of its own, so own stays valid after the component drops it and can
    // show that the pool was closed.
    CRefHolder<IStreamPacketAllocator> own = CRefHolder<IStreamPacketAllocator>::share(c->OutputAllocator());
    ASSERT_TRUE(own);
    EXPECT_FALSE(c->OutputAllocatorIsConsumers());
    int count = 0;
    own->getCount(&count);
    EXPECT_GT(count, 0);
    this->ConnectLink();
    // Connecting the link swaps the own allocator for the consumer's pool object itself.
    EXPECT_EQ(static_cast<IStreamPacketAllocator*>(this->consumer->pool.get()), c->OutputAllocator());
    EXPECT_TRUE(c->OutputAllocatorIsConsumers());
    IStreamPacket* packet = nullptr;
    EXPECT_NE(BV_OK, own->getFreePacket(&packet)) << "the replaced own pool is closed";

    // Pin 10 again keeps the consumer's; its pool is never closed.
    this->ConnectOwn();
    // A later pin 10 connect does not bring back an own allocator while the link's pool is in
    // place.
    EXPECT_EQ(static_cast<IStreamPacketAllocator*>(this->consumer->pool.get()), c->OutputAllocator());

    // Taking the link down leaves nothing, whatever was held.
    c->OnDisconnect(10, this->consumer, 1);
    // Dropping pin 10 alone keeps the consumer's pool.
    EXPECT_TRUE(c->OutputAllocator());
    // Dropping the link pin leaves no allocator, even though pin 10 had been connected over it.
    c->OnDisconnect(20, this->consumer, 140);
    EXPECT_EQ(nullptr, c->OutputAllocator());
    int free = 0;
    this->consumer->pool->getFreeCount(&free);
    // All 4 consumer packets are free again, so none were left out by the component.
    EXPECT_EQ(4, free);

    // Link first, then pin 10: still the consumer's; UnInitialize drops it.
    this->ConnectLink();
    this->ConnectOwn();
    EXPECT_TRUE(c->OutputAllocatorIsConsumers());
    // UnInitialize also drops an allocator held through the link.
    c->UnInitialize(nullptr);
    EXPECT_EQ(nullptr, c->OutputAllocator());
}

// The parameters are set before ConnectOwn because the own allocator is built at connect time from
// them.
TYPED_TEST(OutputAllocator, OwnPoolFollowsTheHiddenParameters)
{
    this->Set("Allocator Packet Count", 3);
    this->Set("Allocator Packet Size", 512);
    this->ConnectOwn();
    IStreamPacketAllocator* own = this->component->OutputAllocator();
    ASSERT_TRUE(own);
    int count = 0;
    own->getCount(&count);
    EXPECT_EQ(3, count);
    IStreamPacket* packet = nullptr;
    // The packet's size shows that the size parameter reached the pool: 512, not the 4096 of the
    // consumer's pool.
    ASSERT_EQ(BV_OK, own->getFreePacket(&packet));
    unsigned int size = 0;
    packet->getSize(&size);
    EXPECT_EQ(512u, size);
    // Returns the packet so that the pool is whole again at teardown.
    packet->Release();
}

// Walks the parameter list from First through Next until a call fails or yields null. The last one
// seen must be Fail Count, with its access flags compared as one value.
TYPED_TEST(OutputAllocator, FailCountIsReadOnlyUnstoredAndLast)
{
    IxParameter* last = nullptr;
    IxParameter* parameter = nullptr;
    for (BVRESULT r = this->component->get_FirstParameter(&parameter); r == BV_OK && parameter;
         r = this->component->get_NextParameter(&parameter))
        last = parameter;
    ASSERT_TRUE(last);
    CMetaString name;
    last->get_Name(name);
    EXPECT_STREQ("Fail Count", name.charArray());
    int flags = 0;
    last->get_AccessFlags(&flags);
    EXPECT_EQ(0x201, flags);
}

// ---- KLV -------------------------------------------------------------------

using KlvConverter = ConverterFixture<CKlvToRdd11Converter>;

// The PTS and rate are distinct from MakeInput's defaults, so the checks below show they are
// copied from the input. The DTS follows as 123456 - 3600.
TEST_F(KlvConverter, PayloadIsCutIntoNumberedPacketsOfOneSpace)
{
    ConnectOwn();
    component->OnStart();
    Bytes const payload = Pattern(300);
    auto input = MakeInput(FID_KLV, payload, 123456, 90000);
    component->OnReceive(10, input.get());
    auto const out = On(10);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(FID_RDD11, out[0].format);
    EXPECT_EQ(10, out[0].streamId);
    EXPECT_EQ(123456, out[0].pts);
    EXPECT_EQ(123456 - 3600, out[0].dts);
    EXPECT_EQ(90000, out[0].rate);
    EXPECT_EQ(0, out[0].formatLength);
    auto const s = Decode(out[0].data);
    ASSERT_TRUE(s.errors.empty()) << s.errors[0];
    ASSERT_EQ(1u, s.spaces.size());
    EXPECT_EQ(9u, s.spaces[0].line);
    EXPECT_EQ(0u, s.spaces[0].type);
    // 300 bytes need two packets. Their first three user data bytes differ only in the last one,
    // which counts 1 and then 2.
    ASSERT_EQ(2u, s.spaces[0].packets.size());
    EXPECT_EQ((Bytes{2, 0, 1}), Bytes(s.spaces[0].packets[0].userData.begin(),
                                      s.spaces[0].packets[0].userData.begin() + 3));
    EXPECT_EQ((Bytes{2, 0, 2}), Bytes(s.spaces[0].packets[1].userData.begin(),
                                      s.spaces[0].packets[1].userData.begin() + 3));
    EXPECT_EQ(payload, KlvPayload(s));
}

TEST_F(KlvConverter, LineAndSpaceTypeAreTakenAtStart)
{
    struct Case
    {
        int line, type;
        uint32_t wantLine, wantType;
    } const cases[] = {{21, 2, 21, 2}, {21, 7, 0, 7}, {5000, 3, 5000 % 4096, 3}};
    ConnectOwn();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        Set("Line Number", c.line);
        Set("Anc. Space Type", c.type);
        // This input is converted with the settings of the previous start, or the defaults in the
        // first case, so it must not show the new line.
        Receive(FID_KLV, Pattern(10));
        component->OnStart();
        Receive(FID_KLV, Pattern(10));
        auto const out = On(10);
        ASSERT_EQ(2u, out.size());
        auto const before = Decode(out[0].data);
        auto const after = Decode(out[1].data);
        ASSERT_EQ(1u, after.spaces.size());
        EXPECT_EQ(c.wantLine, after.spaces[0].line);
        EXPECT_EQ(c.wantType, after.spaces[0].type);
        EXPECT_NE(c.wantLine, before.spaces[0].line) << "a change waits for the start";
        component->sent.clear();
        // Stopping lets the next case's settings be taken at its start.
        component->OnStop();
    }
}

TEST_F(KlvConverter, SynchronousCellsGiveTheirDataInOrder)
{
    ConnectOwn();
    component->OnStart();
    Bytes const a = Pattern(40, 1), b = Pattern(260, 2);
    // Each cell is five header bytes and then its data. Read big-endian, the last two header bytes
    // equal each cell's length: 0x0028 = 40 and 0x0104 = 260.
    Bytes input = {0xFC, 0x01, 0x00, 0x00, 40};
    input.insert(input.end(), a.begin(), a.end());
    input.insert(input.end(), {0xFC, 0x02, 0x00, 0x01, 0x04});
    input.insert(input.end(), b.begin(), b.end());
    Receive(FID_KLV_SYNC, input);
    auto const out = On(10);
    ASSERT_EQ(1u, out.size());
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(want, KlvPayload(Decode(out[0].data)));
}

// Formats other than KLV, including -1, and an empty KLV packet produce no output and no failure
// count.
TEST_F(KlvConverter, OtherFormatsAndEmptyPacketsGiveNothing)
{
    ConnectOwn();
    component->OnStart();
    for (int format : {int(FID_RDD11), int(FID_H264), -1})
        Receive(format, Pattern(50));
    Receive(FID_KLV, {});
    EXPECT_TRUE(component->sent.empty());
    EXPECT_EQ(0, Get("Fail Count"));
}

TEST_F(KlvConverter, PayloadLargerThanAPacketGoesOnInTheNext)
{
    ConnectOwn();
    component->OnStart();
    // 4000 bytes do not fit one 4096-byte output packet. The first output holds 12 KLV packets,
    // the rest goes into a second output with the same PTS, and both together give back the
    // payload.
    Bytes const payload = Pattern(4000);
    Receive(FID_KLV, payload);
    auto const out = On(10);
    ASSERT_EQ(2u, out.size());
    auto const first = Decode(out[0].data);
    EXPECT_EQ(12u, first.spaces.at(0).packets.size());
    EXPECT_EQ(out[0].pts, out[1].pts);
    Bytes got = KlvPayload(first);
    Bytes const rest = KlvPayload(Decode(out[1].data));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(payload, got);
    // Packet 13 of the first space, then the second space's first packet
    // and with it the structure: each routine that gives up says so.
    EXPECT_EQ(3, owner.count(3, "Converter : Small output buffer."));
}

// Only the link is connected, so the emptied consumer pool is the sole allocator. Each input adds
// one to Fail Count, and OnStop sets it back to 0.
TEST_F(KlvConverter, NoFreePacketCountsAFailureUntilTheStop)
{
    ConnectLink();
    component->OnStart();
    HoldConsumerPool();
    for (int i = 1; i <= 3; ++i) {
        Receive(FID_KLV, Pattern(20));
        EXPECT_EQ(i, Get("Fail Count"));
    }
    EXPECT_TRUE(component->sent.empty());
    EXPECT_EQ(3, owner.count(3, "Converter : No more packet (out of 16)"));
    component->OnStop();
    EXPECT_EQ(0, Get("Fail Count"));
}

TEST_F(KlvConverter, PacketTooSmallForOneKlvPacketEndsTheInput)
{
    struct Case
    {
        int size;
        int failCount;
        int errors;
    } const cases[] = {
        {20, 1, 0},  // takes the header, not the 16-byte packet of one byte
        {4, 0, 1},   // not even the header
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        // The size is set before ConnectOwn, so the new own pool uses it.
        Set("Allocator Packet Size", c.size);
        ConnectOwn();
        component->OnStart();
        Receive(FID_KLV, Pattern(1));
        EXPECT_TRUE(component->sent.empty());
        EXPECT_EQ(c.failCount, Get("Fail Count"));
        EXPECT_EQ(c.errors, owner.count(4, "Converter : Failed to write output packet."));
        component->OnStop();
        // UnInitialize drops the own allocator so that the next case's connect builds one with its
        // own size. Clearing the owner restarts the trace counts.
        component->UnInitialize(nullptr);
        owner.clear();
    }
}

TEST_F(KlvConverter, ConsumersPoolCarriesTheOutput)
{
    ConnectOwn();
    // The link connected after pin 10 replaces the own pool, so the single output is taken from
    // the consumer's pool.
    ConnectLink();
    component->OnStart();
    Receive(FID_KLV, Pattern(30));
    auto const out = On(10);
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(out[0].fromPool);
}

// ---- SEI -------------------------------------------------------------------

Bytes ReadFixture(std::string const& name)
{
    // SEI_FIXTURE_DIR comes from the build.
    return seitest::ReadFileBytes(std::string(SEI_FIXTURE_DIR) + "/" + name);
}

// The units of a fixture, with their start codes, by type.
std::vector<Bytes> Units(Bytes const& stream, uint32_t type)
{
    // Types follow H.264 nal_unit_type: the tests ask for 6, SEI, and 7, sequence parameter set.
    // Units keep their start codes, so they can be fed straight back in.
    std::vector<Bytes> out;
    for (seitest::NalUnit const& u : seitest::SplitAnnexB(stream.data(), stream.size()))
        if (seitest::H264Type(u) == type)
            out.emplace_back(u.start, u.start + u.length);
    return out;
}


// The DIDs of all packets of all spaces, in stream order.
std::vector<uint32_t> Dids(rdd11test::Rdd11Structure const& s)
{
    std::vector<uint32_t> out;
    for (auto const& space : s.spaces)
        for (auto const& packet : space.packets)
            out.push_back(packet.did);
    return out;
}

class SeiConverter : public ConverterFixture<CSeiAncBridge>
{
protected:
    Bytes const captions = ReadFixture("h264_captions.h264");
    Bytes const afd = ReadFixture("h264_afd.h264");  // AFD and a precision time stamp
};

TEST_F(SeiConverter, CaptionsWaitForASequenceParameterSet)
{
    ConnectOwn();
    component->OnStart();
    // An SEI unit with no parameter set yet gives nothing on pin 10 but is passed unchanged on pin
    // 30.
    Bytes const sei = Units(captions, 6).at(0);
    Receive(FID_H264, sei);
    EXPECT_TRUE(On(10).empty());
    ASSERT_EQ(1u, On(30).size());
    EXPECT_EQ(sei, On(30)[0].data);

    Receive(FID_H264, Cat({Units(captions, 7).at(0), sei}));
    auto const out = On(10);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(10, out[0].streamId);
    EXPECT_EQ(0u, out[0].attribute10);
    auto const s = Decode(out[0].data);
    ASSERT_TRUE(s.errors.empty()) << s.errors[0];
    EXPECT_EQ((std::vector<uint32_t>{0x61}), Dids(s));
    EXPECT_EQ(9u, s.spaces[0].line);
    EXPECT_EQ(1u, s.spaces[0].type);
}

TEST_F(SeiConverter, PrecisionTimeStampNeedsNoParameterSet)
{
    ConnectOwn();
    component->OnStart();
    // The SEI units of the fixture carry AFD and the time stamp; without a
    // parameter set only the time stamp goes out.
    Receive(FID_H264, Units(afd, 6).at(0));
    // Only DID 0x44 goes out, and attribute 10 holds the expected value rather than the 0 seen
    // with captions.
    auto const out = On(10);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(uintptr_t(0x4253494D), out[0].attribute10);
    EXPECT_EQ((std::vector<uint32_t>{0x44}), Dids(Decode(out[0].data)));
}

TEST_F(SeiConverter, OutputsFollowTheirLinesAndTypes)
{
    struct Case
    {
        char const* name;
        int ccLine, ccType, afdType;
        std::vector<uint32_t> dids;
        uint32_t ccSpaceLine, ccSpaceType;
    } const cases[] = {
        {"defaults", 9, 1, 1, {0x61}, 9, 1},
        {"caption line 0", 0, 1, 1, {0x61}, 0, 7},
        {"captions off", 9, 4, 1, {}, 0, 0},
    };
    ConnectOwn();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Set("CC Line Number", c.ccLine);
        Set("CC ANC Space Type", c.ccType);
        // The start takes the new settings; sent is cleared after it, so only this case's output
        // is checked.
        component->OnStart();
        component->sent.clear();
        Receive(FID_H264, Cat({Units(captions, 7).at(0), Units(captions, 6).at(0)}));
        auto const out = On(10);
        if (c.dids.empty()) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(1u, out.size());
        auto const s = Decode(out[0].data);
        EXPECT_EQ(c.dids, Dids(s));
        EXPECT_EQ(c.ccSpaceLine, s.spaces.at(0).line);
        EXPECT_EQ(c.ccSpaceType, s.spaces.at(0).type);
    }
}

// Processing governs the converted output on pin 10 and "Passthrow" governs the copy of the input
// on pin 30, each on its own.
TEST_F(SeiConverter, ProcessingAndPassthroughSwitches)
{
    struct Case
    {
        int processing, passthrough;
        size_t converted, passed;
    } const cases[] = {{1, 1, 1, 1}, {0, 1, 0, 1}, {1, 0, 1, 0}, {0, 0, 0, 0}};
    ConnectOwn();
    Bytes const data = Units(afd, 6).at(0);
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.processing << c.passthrough);
        Set("Processing", c.processing);
        Set("Passthrow", c.passthrough);
        component->OnStart();
        component->sent.clear();
        Receive(FID_H264, data);
        EXPECT_EQ(c.converted, On(10).size());
        ASSERT_EQ(c.passed, On(30).size());
        if (c.passed)
            EXPECT_EQ(data, On(30)[0].data);
    }
}

// With nothing connected there is no allocator: the conversion yields nothing, yet the input still
// goes out on pin 30.
TEST_F(SeiConverter, WithoutAllocatorTheVideoStillPasses)
{
    component->OnStart();
    Receive(FID_H264, Units(afd, 6).at(0));
    EXPECT_TRUE(On(10).empty());
    EXPECT_EQ(1u, On(30).size());
}

TEST_F(SeiConverter, ShortagesAreCountedAndTraced)
{
    ConnectLink();
    component->OnStart();
    HoldConsumerPool();
    Receive(FID_H264, Units(afd, 6).at(0));
    // The trace text carries the component's instance number, and the shortage reports the
    // consumer pool's 4 packets.
    std::string const instance = std::to_string(component->Instance());
    EXPECT_EQ(1, owner.count(3, "Converter : SeiAncBridge(" + instance + ") : No more packet (out of 4)"));
    EXPECT_EQ(1, Get("Fail Count"));
    // The packets are returned before the stop, and the stop sets Fail Count back to 0.
    held.clear();
    component->OnStop();
    EXPECT_EQ(0, Get("Fail Count"));

    // The link comes down first, so the pin 10 connect builds an own pool of 40-byte packets. That
    // is too small, and the failure is traced as lack of room and counted once.
    component->OnDisconnect(20, consumer, 140);
    Set("Allocator Packet Size", 40);
    ConnectOwn();
    component->OnStart();
    Receive(FID_H264, Units(afd, 6).at(0));
    EXPECT_TRUE(On(10).empty());
    EXPECT_EQ(1, owner.count(3, "Converter : SeiAncBridge(" + instance +
                                    ") : No room in the output buffer chunk"));
    EXPECT_EQ(1, Get("Fail Count"));
    // One passed input from each half of the test: a shortage never holds back the video.
    EXPECT_EQ(2u, On(30).size());
}

TEST_F(SeiConverter, CaptionSequenceCountsUpFromTheStart)
{
    ConnectOwn();
    component->OnStart();
    // Adjacent SEI units count as one access unit, so each goes alone.
    for (Bytes const& sei : Units(captions, 6))
        Receive(FID_H264, Cat({Units(captions, 7).at(0), sei}));
    auto const out = On(10);
    ASSERT_GE(out.size(), 2u);
    // The sequence is bytes 5 and 6 of the first packet's user data, read big-endian. Each output
    // must be the previous one plus 1, wrapping so that 0xFFFF is followed by 0.
    auto sequence = [](Sent const& sent) {
        auto const s = Decode(sent.data);
        auto const& cdp = s.spaces.at(0).packets.at(0).userData;
        return (uint32_t(cdp[5]) << 8) | cdp[6];
    };
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ((sequence(out[i - 1]) + 1) & 0xFFFF, sequence(out[i]));
}

}  // namespace
