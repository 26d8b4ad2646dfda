// The send engine's RTP identity (SSRC and first sequence number) differs
// from one start of the program to the next: each start is a child forked
// from the test, so both begin from the same process state, as a restarted
// program does. Apart from the engine's own tests, whose process has
// threads by then.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "RtpStreamer.h"
#include "bvtest/ForkedChild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes newStreamerIdentity()
{
    rtp_streamer streamer(nullptr);
    std::uint16_t sequence = 0;
    if (streamer.get_rtp_info(&sequence, nullptr) != 1)
        return {};
    std::uint32_t const ssrc = streamer.ssrc();
    Bytes identity(6);
    std::memcpy(identity.data(), &sequence, 2);
    std::memcpy(identity.data() + 2, &ssrc, 4);
    return identity;
}

TEST(RtpStreamerIdentity, EachStartSendsItsOwnSsrcAndFirstSequenceNumber)
{
    Bytes const first = bvtest::bytesFromChild(newStreamerIdentity);
    Bytes const second = bvtest::bytesFromChild(newStreamerIdentity);
    ASSERT_EQ(first.size(), 6u);
    ASSERT_EQ(second.size(), 6u);
    EXPECT_NE(Bytes(first.begin(), first.begin() + 2), Bytes(second.begin(), second.begin() + 2));
    EXPECT_NE(Bytes(first.begin() + 2, first.end()), Bytes(second.begin() + 2, second.end()));
}

}  // namespace
