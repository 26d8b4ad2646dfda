// Flush done without a prepare: nothing acknowledges it, so the caller is
// held the full two seconds and the time-out is reported.

#include <gtest/gtest.h>

#include <chrono>

#include "bv/ControlCommand.h"
#include "bv/IBaseComponent.h"
#include "bvtest/ProjectBuilder.h"
#include "bvtest/TestAssembly.h"

namespace {

TEST(DecoderFlushTimeout, FlushDoneWithoutPrepareWaitsTwoSecondsAndReportsIt)
{
    bvtest::TestAssembly assembly;
    // Only the decoder is loaded, with no wires, so no flush passes through it to acknowledge the
    // flush done.
    ASSERT_EQ(BV_OK, assembly.load(bvtest::ProjectBuilder()
                                       .component("Decoder", "CID_CMpegAudioDecoder",
                                                  "MpegAudioDecoder", DECODER_DIR, {10}, {10})
                                       .member("MPA Decoder", "Decoder", "Test", true)
                                       .text()));
    auto decoder = assembly.member<IBaseComponent>("MPA Decoder", BVIID_IBaseComponent);
    ASSERT_TRUE(decoder);
    __BV_CONTROL_COMMAND command;
    // No BV_CMD_PREPARE_FLUSH comes before this command.
    command.type = BV_CMD_FLUSH_DONE;
    auto const begin = std::chrono::steady_clock::now();
    // The command still returns BV_OK after the time-out.
    EXPECT_EQ(BV_OK, decoder->Command(&command, 1));
    auto const waited = std::chrono::steady_clock::now() - begin;
    // The bounds allow for clock granularity just under the two seconds, and show that the wait
    // ends well before three.
    EXPECT_GE(waited, std::chrono::milliseconds(1990));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    // The time-out trace starts with the member's name in brackets.
    EXPECT_TRUE(assembly.traced("[MPA Decoder] Flush done acknowledge time out!!")) << assembly.traces();
}

} // namespace
