/*
 * Tests the checks that validate and normalize each parameter record of a decoder block. Each
 * check takes its record by reference, returns 0 to accept or 1 to refuse, and may rewrite the
 * record: flags are reduced to 0 or 1, some values are rounded or bounded, and with ull set, or
 * with an automatic format, the video formats are taken from the FakeRecordStore's block. Each
 * case passed to runRecordCases names a change to the default record, the result the check must
 * return, and an optional test of the record afterwards.
 */
#include "FakeRecordStore.h"
#include "RecordCases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>

namespace {

decoder_block_t defaults()
{
    // default_decoder_params fills the block through its reference; the returned copy lets each
    // test start from untouched defaults.
    decoder_block_t block;
    default_decoder_params(block);
    return block;
}


}  // namespace

TEST(DecoderRecordChecks, DefaultsAreValid)
{
    FakeRecordStore store;
    decoder_block_t block = defaults();
    // The video and decoder checks also take the ull flag, 0 here, and the video check can draw on
    // the store's block.
    EXPECT_EQ(check_video_out_params(block.video, 0, store), 0);
    EXPECT_EQ(check_audio_out_params(block.audio), 0);
    EXPECT_EQ(check_decoder_params(block.decoder, 0), 0);
    EXPECT_EQ(check_ancdata_params(block.ancdata), 0);
    EXPECT_EQ(check_talkback_params(block.talkback), 0);
    decoder_block_t const fresh = defaults();
    // memcmp over the whole block shows the checks changed nothing: the defaults need no rounding,
    // bounding or flag reduction.
    EXPECT_EQ(std::memcmp(&block, &fresh, sizeof block), 0) << "checks leave the defaults as they are";
    // The default output format 6 is the one the 720p50 case below sets; unary plus makes gtest
    // print these fields as numbers.
    EXPECT_EQ(+fresh.video.outputResolution, 6);
    EXPECT_EQ(+fresh.decoder.endToEndLatency, 1000);
    EXPECT_EQ(+fresh.ancdata.afdValue, 8);
    EXPECT_EQ(fresh.audio.sdiHdmiOutput[1][1], 1);
}

TEST(DecoderRecordChecks, VideoOutputWithoutUll)
{
    FakeRecordStore store;
    // Stored formats 14 and 2 are what an automatic request must turn into.
    store.block.video.outputResolution = 14;
    store.block.video.outputResolution2 = 2;
    auto check = [&](video_out_params_t& r) { return check_video_out_params(r, 0, store); };
    runRecordCases<video_out_params_t>(
        {
            {"automatic keeps the stored formats",
             [](video_out_params_t& r) {
                 // Zero in both format fields asks for automatic, so the check copies the stored
                 // 14 and 2 back in, and the aspect ratio comes out as 1.
                 r.outputResolution = 0;
                 r.outputResolution2 = 0;
             },
             0,
             [](video_out_params_t const& r) {
                 EXPECT_EQ(+r.outputResolution, 14);
                 EXPECT_EQ(+r.outputResolution2, 2);
                 EXPECT_EQ(+r.aspectRatio, 1);
             }},
            {"HD format 20", [](video_out_params_t& r) { r.outputResolution = 20; }, 1, nullptr},
            {"negative format", [](video_out_params_t& r) { r.outputResolution = -1; }, 1, nullptr},
            {"SD format 3", [](video_out_params_t& r) { r.outputResolution2 = 3; }, 1, nullptr},
            {"HDMI mode 3", [](video_out_params_t& r) { r.hdmiMode = 3; }, 1, nullptr},
            {"display format 4", [](video_out_params_t& r) { r.displayFormat = 4; }, 1, nullptr},
            {"display format 3 allowed", [](video_out_params_t& r) { r.displayFormat2 = 3; }, 0,
             nullptr},
            {"aspect ratio 2", [](video_out_params_t& r) { r.aspectRatio = 2; }, 1, nullptr},
            {"SDI 2 both HD and SD",
             [](video_out_params_t& r) {
                 // Setting both SDI 2 flags at once is refused.
                 r.isPrimarySdi2 = 1;
                 r.isSecondarySdi2 = 1;
             },
             1, nullptr},
            {"aspect ratio follows 720p50",
             [](video_out_params_t& r) {
                 // The format decides the aspect ratios: with format 6, the 0 and 1 passed in come
                 // back as 1 and 0.
                 r.outputResolution = 6;
                 r.aspectRatio = 0;
                 r.aspectRatio2 = 1;
             },
             0,
             [](video_out_params_t const& r) {
                 EXPECT_EQ(+r.aspectRatio, 1);
                 EXPECT_EQ(+r.aspectRatio2, 0);
             }},
            {"aspect ratio follows PAL",
             [](video_out_params_t& r) {
                 // With format 1, the aspect ratio 1 passed in comes back as 0.
                 r.outputResolution = 1;
                 r.aspectRatio = 1;
             },
             0, [](video_out_params_t const& r) { EXPECT_EQ(+r.aspectRatio, 0); }},
            {"flags reduced",
             [](video_out_params_t& r) {
                 // Every nonzero flag becomes 1; with primary at 0 and secondary reduced to 1,
                 // only one SDI 2 flag is set, so the record passes.
                 r.isHdmi = 9;
                 r.isComposite = 2;
                 r.isPrimarySdi2 = 0;
                 r.isSecondarySdi2 = 3;
             },
             0,
             [](video_out_params_t const& r) {
                 EXPECT_EQ(r.isHdmi, 1);
                 EXPECT_EQ(r.isComposite, 1);
                 EXPECT_EQ(r.isSecondarySdi2, 1);
             }},
        },
        defaults().video, check);
}

TEST(DecoderRecordChecks, VideoOutputInUllKeepsTheStoredFormats)
{
    FakeRecordStore store;
    store.block.video.outputResolution = 17;
    store.block.video.displayFormat = 1;
    video_out_params_t r = defaults().video;
    r.outputResolution = 9;  // 1080i50
    r.displayFormat = 0;
    r.isPrimarySdi2 = 0;
    r.isSecondarySdi2 = 1;
    // With ull 1, the requested format 9 and display format 0 give way to the stored 17 and 1.
    ASSERT_EQ(check_video_out_params(r, 1, store), 0);
    EXPECT_EQ(+r.outputResolution, 17);
    EXPECT_EQ(+r.displayFormat, 1);
    EXPECT_EQ(r.isPrimarySdi2, 1) << "SD on SDI 2 becomes HD on SDI 2";
    EXPECT_EQ(r.isSecondarySdi2, 0);
}

TEST(DecoderRecordChecks, AudioOutputRoutesOnePairPerOutput)
{
    runRecordCases<audio_out_params_t>(
        {
            {"two pairs on AES 1",
             [](audio_out_params_t& r) {
                 // Marks two pairs on one output, which is refused, while a row left all zero
                 // passes.
                 r.aesOutput1[0] = 1;
                 r.aesOutput1[1] = 1;
             },
             1, nullptr},
            {"two pairs on an embedded group",
             [](audio_out_params_t& r) { r.sdiHdmiOutput[3][2] = r.sdiHdmiOutput[3][3] = 1; }, 1,
             nullptr},
            {"a silent row",
             [](audio_out_params_t& r) { r.analogOutput[0] = 0; }, 0, nullptr},
            {"flag values reduced",
             [](audio_out_params_t& r) {
                 // With element 0 cleared, the record passes, and the 200 at element 2 is stored
                 // as 1.
                 r.aesOutput2[0] = 0;
                 r.aesOutput2[2] = 200;
             },
             0, [](audio_out_params_t const& r) { EXPECT_EQ(r.aesOutput2[2], 1); }},
            {"volume -41 and 35",
             [](audio_out_params_t& r) {
                 // These are the ends that pass; -42 and 36, one step beyond, are refused.
                 r.volumeBalanced = -41;
                 r.volumeUnbalanced = 35;
             },
             0, nullptr},
            {"volume -42", [](audio_out_params_t& r) { r.volumeBalanced = -42; }, 1, nullptr},
            {"volume 36", [](audio_out_params_t& r) { r.volumeUnbalanced = 36; }, 1, nullptr},
            {"digital output 2", [](audio_out_params_t& r) { r.digitalOutput = 2; }, 1, nullptr},
            {"balanced mode 2", [](audio_out_params_t& r) { r.balancedMode = 2; }, 1, nullptr},
        },
        defaults().audio, check_audio_out_params);
}

TEST(DecoderRecordChecks, DecoderBufferAndLatencyAreBoundedAndRounded)
{
    // Rows are traced as buffer and latency in, stored buffer and latency out. Without ull the
    // buffer ends up in 0..1500 on a multiple of 10: 1234 gives 1230, 1509 and 1600 give 1500, -5
    // gives 0. With ull, 1234 gives 50 and 7 stays 7. Latency 480 gives 500, 777 gives 750, 2010
    // gives 2000, and 500, 1000 and 2000 stay.
    static const struct {
        int ull;
        int32_t buffer;
        int32_t latency;
        int32_t storedBuffer;
        int32_t storedLatency;
    } kCases[] = {
        {0, 1234, 480, 1230, 500}, {1, 1234, 2010, 50, 2000}, {0, -5, 777, 0, 750},
        {0, 1600, 1000, 1500, 1000}, {1, 7, 500, 7, 500},    {0, 1509, 2000, 1500, 2000},
    };
    for (auto const& c : kCases) {
        decoder_params_t r = defaults().decoder;
        r.decoderBuffer = c.buffer;
        r.endToEndLatency = c.latency;
        // A banner flag of 5 must come back as 1 in every row.
        r.isStreamLossBanner = 5;
        ASSERT_EQ(check_decoder_params(r, c.ull), 0);
        EXPECT_EQ(+r.decoderBuffer, c.storedBuffer) << c.buffer << " ull " << c.ull;
        EXPECT_EQ(+r.endToEndLatency, c.storedLatency) << c.latency;
        EXPECT_EQ(r.isStreamLossBanner, 1);
    }
    runRecordCases<decoder_params_t>(
        {
            {"clock source 2", [](decoder_params_t& r) { r.clockSource = 2; }, 1, nullptr},
            {"buffer mode 3", [](decoder_params_t& r) { r.bufferMode = 3; }, 1, nullptr},
            {"stop image 4", [](decoder_params_t& r) { r.decoderStopImage = 4; }, 1, nullptr},
            {"stop image 3", [](decoder_params_t& r) { r.decoderStopImage = 3; }, 0, nullptr},
        },
        defaults().decoder, [](decoder_params_t& r) { return check_decoder_params(r, 0); });
}

TEST(DecoderRecordChecks, AncillaryLinesMatterOnlyWithoutAutomaticInsertion)
{
    runRecordCases<ancdata_params_t>(
        {
            {"automatic clears the lines",
             [](ancdata_params_t& r) {
                 // With automatic insertion the line numbers are not checked: even 5000 passes,
                 // and every line is cleared to 0.
                 r.lineInsertionAuto = 1;
                 r.lineInsertionVitc = r.lineInsertionAfd = r.lineInsertionCea708608 = 5000;
             },
             0,
             [](ancdata_params_t const& r) {
                 EXPECT_EQ(+r.lineInsertionVitc, 0);
                 EXPECT_EQ(+r.lineInsertionCea708608, 0);
                 EXPECT_EQ(+r.lineInsertionAfd, 0);
             }},
            {"manual line 5000",
             [](ancdata_params_t& r) {
                 // With manual insertion the lines are checked: 5000 is refused, while 2047 is
                 // kept as given.
                 r.lineInsertionAuto = 0;
                 r.lineInsertionVitc = 5000;
             },
             1, nullptr},
            {"manual line 2047",
             [](ancdata_params_t& r) {
                 r.lineInsertionAuto = 0;
                 r.lineInsertionAfd = 2047;
             },
             0, [](ancdata_params_t const& r) { EXPECT_EQ(+r.lineInsertionAfd, 2047); }},
            {"captions source 3", [](ancdata_params_t& r) { r.closedCaptioning = 3; }, 1, nullptr},
            {"timecode 4", [](ancdata_params_t& r) { r.timecode = 4; }, 1, nullptr},
            {"AFD 4", [](ancdata_params_t& r) { r.afd = 4; }, 1, nullptr},
            {"AFD code 16", [](ancdata_params_t& r) { r.afdValue = 16; }, 1, nullptr},
            {"automatic flag reduced", [](ancdata_params_t& r) { r.lineInsertionAuto = 8; }, 0,
             [](ancdata_params_t const& r) { EXPECT_EQ(r.lineInsertionAuto, 1); }},
        },
        defaults().ancdata, check_ancdata_params);
}

TEST(DecoderRecordChecks, TalkbackNeedsAPortWhenOn)
{
    // Turning talkback on with port 0 is refused, while off with port 0 passes.
    runRecordCases<talkback_params_t>(
        {
            {"on with port 0", [](talkback_params_t& r) { r.talkbackOption = 1; }, 1, nullptr},
            {"off with port 0", [](talkback_params_t& r) { r.talkbackOption = 0; }, 0, nullptr},
            {"on with port 8554",
             [](talkback_params_t& r) {
                 // Talkback on with port 8554 passes; ports -1 and 65536 are refused.
                 r.talkbackOption = 1;
                 r.serverPort = 8554;
             },
             0, nullptr},
            {"port 65536", [](talkback_params_t& r) { r.serverPort = 65536; }, 1, nullptr},
            {"negative port", [](talkback_params_t& r) { r.serverPort = -1; }, 1, nullptr},
            {"option 2", [](talkback_params_t& r) { r.talkbackOption = 2; }, 1, nullptr},
            {"microphone level 2", [](talkback_params_t& r) { r.talkbackMicrophoneLevel = 2; }, 1,
             nullptr},
            {"microphone type 2", [](talkback_params_t& r) { r.talkbackMicrophoneType = 2; }, 1,
             nullptr},
            {"gain -42", [](talkback_params_t& r) { r.talkbackMicrophoneGain = -42; }, 1, nullptr},
            {"gain 36", [](talkback_params_t& r) { r.talkbackSpeakerGain = 36; }, 1, nullptr},
            {"mute flags reduced",
             [](talkback_params_t& r) {
                 // Mute flags are reduced like the others: 4 becomes 1 and 0 stays 0.
                 r.isTalkbackMicrophoneMute = 4;
                 r.isTalkbackSpeakerMute = 0;
             },
             0,
             [](talkback_params_t const& r) {
                 EXPECT_EQ(r.isTalkbackMicrophoneMute, 1);
                 EXPECT_EQ(r.isTalkbackSpeakerMute, 0);
             }},
        },
        defaults().talkback, check_talkback_params);
}
