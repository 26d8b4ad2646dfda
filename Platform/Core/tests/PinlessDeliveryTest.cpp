// Delivery without a pin: a packet stamped with its original stream
// identifier goes to the output pin of that number only, an unstamped one
// to every wired output.

#include <gtest/gtest.h>

#include "bvtest/TestComponent.h"

namespace {

CMetaString const kBranch("Test");

struct PinlessCase
{
    char const* name;
    int streamId;                 // stamped on the packet; -1 leaves it unstamped
    BVRESULT result;
    std::vector<int> reached;     // the output pins whose consumers got the packet
};

void PrintTo(PinlessCase const& c, std::ostream* os)
{
    *os << c.name;
}

class PinlessDeliveryTest : public ::testing::TestWithParam<PinlessCase>
{
protected:
    void SetUp() override
    {
        for (int const pin : kPins) {
            CRefHolder<TestComponent> consumer = makeRef<TestComponent>();
            consumer->put_Name(("consumer of " + std::to_string(pin)).c_str());
            consumer->put_Branch(kBranch);
            ASSERT_EQ(BV_OK, wire(source.get(), pin, consumer.get(), 1));
            ASSERT_EQ(BV_OK, consumer->Start(0, kBranch));
            consumers.push_back(std::move(consumer));
        }
    }
    void TearDown() override
    {
        for (auto const& consumer : consumers)
            consumer->DisconnectAll();
        source->DisconnectAll();
    }

    // A converter's pins: its data output, its pass-through and the link
    // to its allocator's consumer.
    static constexpr int kPins[] = {10, 30, 20};

    CRefHolder<TestComponent> source = makeRef<TestComponent>();
    std::vector<CRefHolder<TestComponent>> consumers;
};

constexpr int PinlessDeliveryTest::kPins[];

TEST_P(PinlessDeliveryTest, ThePacketsStreamIdentifierChoosesTheOutput)
{
    PinlessCase const& c = GetParam();
    CRefHolder<CStreamPacket> packet = makePacket();
    if (c.streamId != -1)
        ASSERT_EQ(BV_OK, packet->putOriginalStreamId(c.streamId));
    EXPECT_EQ(c.result, source->Deliver(packet.get()));

    std::vector<int> reached;
    for (std::size_t i = 0; i < consumers.size(); ++i)
        if (consumers[i]->received.load() > 0)
            reached.push_back(kPins[i]);
    EXPECT_EQ(c.reached, reached);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, PinlessDeliveryTest,
    ::testing::Values(PinlessCase{"Unstamped", -1, BV_OK, {10, 30, 20}},
                      PinlessCase{"StampedForTheDataOutput", 10, BV_OK, {10}},
                      PinlessCase{"StampedForThePassThrough", 30, BV_OK, {30}},
                      PinlessCase{"StampedForAnUnwiredPin", 1000, BV_NOTFOUND, {}}),
    [](::testing::TestParamInfo<PinlessCase> const& info) { return info.param.name; });

}  // namespace
