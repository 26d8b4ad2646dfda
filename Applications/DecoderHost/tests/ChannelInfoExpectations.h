#pragma once

// What the channel information holds while no channel runs, for the tests
// of its rules and of the application.

#include <gtest/gtest.h>

#include "sysmng/SysMngCommands.h"

namespace decoderhosttest {

// Every figure zero, no latency, error correction or encryption, and the
// caption texts as the cached modes give them.
inline void ExpectResetRecord(channel_info_t const& info, char const* cc, char const* vitc)
{
    EXPECT_EQ(info.videoCodec, 0);
    EXPECT_EQ(info.videoWidth, 0);
    EXPECT_EQ(info.videoHeight, 0);
    EXPECT_EQ(info.videoInputBitrate, 0.0f);
    EXPECT_EQ(info.audioCodec, 0);
    EXPECT_EQ(info.audioSamplingFrequency, 0);
    EXPECT_EQ(info.audioChannels, 0);
    EXPECT_EQ(info.audioInputBitrate, 0);
    EXPECT_EQ(info.systemBitrate, 0.0f);
    EXPECT_STREQ(info.endToEndLatency, "N/A");
    EXPECT_STREQ(info.errorCorrection, "No");
    EXPECT_STREQ(info.encryption, "No");
    EXPECT_STREQ(info.cc, cc);
    EXPECT_STREQ(info.vitc, vitc);
    // The whole text fields are cleared, not only their start.
    EXPECT_EQ(info.encryption[sizeof info.encryption - 1], 0);
}

}  // namespace decoderhosttest
