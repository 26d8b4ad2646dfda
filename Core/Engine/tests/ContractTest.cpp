#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "bv/BvCid.h"
#include "bv/ControlCommand.h"
#include "bv/MediaFormats.h"
#include "bv/TraceMessage.h"

namespace {

TEST(ClassIdentifier, EqualOnlyWhenByteForByteEqual)
{
    struct Case
    {
        char const* a;
        char const* b;
        bool equal;
    };
    Case const cases[] = {
        {"CID_CUdpReceiver", "CID_CUdpReceiver", true},
        {"CID_CUdpReceiver", "cid_cudpreceiver", false},
        {"CID_CUdpReceiver", "CID_CUdpReceiver ", false},
        {"", "", true},
        {"CLSID_CRingPacketAllocator", "CID_CRingPacketAllocator", false},
    };
    for (auto const& c : cases) {
        BVCID const a{CMetaString(c.a)};
        BVCID const b{CMetaString(c.b)};
        EXPECT_EQ(a == b, c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(a != b, !c.equal) << c.a << " / " << c.b;
    }
}

TEST(TraceMessage, LongTextsAreCutTo255Characters)
{
    struct Case
    {
        size_t length;
        size_t kept;
    };
    Case const cases[] = {{0, 0}, {10, 10}, {255, 255}, {256, 255}, {1000, 255}};
    for (auto const& c : cases) {
        std::string const text(c.length, 'm');
        CTraceMessage const message("%s", text.c_str());
        ASSERT_NE(message.buffer(), nullptr);
        EXPECT_EQ(std::strlen(message.buffer()), c.kept) << c.length;
        EXPECT_EQ(std::string(message.text()), text.substr(0, c.kept));
    }
    CTraceMessage const formatted("Command %d on %s", 16, "Device");
    EXPECT_STREQ(formatted.text(), "Command 16 on Device");
}

TEST(ControlCommand, ResultTravelsInTheLastEightDataBytes)
{
    __BV_CONTROL_COMMAND command;
    EXPECT_EQ(command.type, 0u);
    for (unsigned char byte : command.data)
        EXPECT_EQ(byte, 0u);
    EXPECT_EQ(offsetof(__BV_CONTROL_COMMAND, data) % 8, 0u);

    command.putResultWord(0x20001);
    EXPECT_EQ(command.resultWord(), 0x20001u);
    std::uint32_t raw = 0;
    std::memcpy(&raw, command.data + 32, sizeof raw);
    EXPECT_EQ(raw, 0x20001u);
    EXPECT_EQ(command.data[31], 0u);
}

TEST(MediaFormats, EveryValueOf0x3004xIsATransportStream)
{
    for (std::uint32_t format = 0x30030; format < 0x30060; ++format)
        EXPECT_EQ(isTransportStream(format), format >= 0x30040 && format <= 0x3004F) << format;
    for (std::uint32_t format : {0x130041u, 0x3004u, 0x300400u, 0u, 0xFFFFFFFFu, 0x30071u})
        EXPECT_FALSE(isTransportStream(format)) << format;
}

}  // namespace
