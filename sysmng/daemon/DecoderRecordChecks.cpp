/*
 * Checks and normalises the decoder records a client sends; each check answers 1 to reject and 0
 * to accept. A record is rejected for an out-of-range choice, and an accepted one is rewritten in
 * place: flags go through SysMngReduceFlag, and numbers are clamped, rounded or replaced by stored
 * values the mode does not let a client set. The video check reads those stored values through the
 * store's decoderBlock. default_decoder_params fills a whole block with the defaults.
 */
#include "SysMngCheckHelpers.h"
#include "SysMngRecordChecks.h"

#include <initializer_list>

using namespace sysmng_check;

namespace {

constexpr int32_t kMinVolume = -41;
constexpr int32_t kMaxVolume = 35;
constexpr uint32_t kMaxLine = 2047;

bool validVolume(int32_t value)
{
    return value >= kMinVolume && value <= kMaxVolume;
}

// Reduces a routing row to 0/1 flags; false when it routes more than one pair.
bool checkRoute(audio_route_t& row)
{
    int set = 0;
    for (uint8_t& flag : row) {
        SysMngReduceFlag(flag);
        set += flag;
    }
    // A row with no route passes too, while a reduced row of {1, 0, 1} sums to 2 and is rejected.
    return set <= 1;
}

}  // namespace

int check_video_out_params(video_out_params_t& r, int ull, SysMngRecordStore const& store)
{
    if (above(r.outputResolution, 19) || above(r.outputResolution2, 2) || above(r.hdmiMode, 2) ||
        above(r.displayFormat, 3) || above(r.displayFormat2, 3) || above(r.aspectRatio, 1) ||
        above(r.aspectRatio2, 1) || (r.isPrimarySdi2 && r.isSecondarySdi2))
        return 1;
    video_out_params_t const& stored = store.decoderBlock().video;
    // In ull mode the four format fields always come from the stored block whatever the client
    // sent, and a secondary SDI 2 request becomes a primary one.
    if (ull) {
        // The formats follow the stream in this mode; only the decoder
        // application reports them.
        r.outputResolution = stored.outputResolution;
        r.outputResolution2 = stored.outputResolution2;
        r.displayFormat = stored.displayFormat;
        r.displayFormat2 = stored.displayFormat2;
        if (r.isSecondarySdi2) {
            r.isPrimarySdi2 = 1;
            r.isSecondarySdi2 = 0;
        }
    } else if (r.outputResolution == 0) {
        r.outputResolution = stored.outputResolution;
    }
    // In ull mode this changes nothing, the stored value being already copied.
    if (r.outputResolution2 == 0)
        r.outputResolution2 = stored.outputResolution2;
    for (uint8_t* flag : {&r.isPrimarySdi1, &r.isPrimarySdi2, &r.isHdmi, &r.isSecondarySdi2,
                          &r.isComposite})
        SysMngReduceFlag(*flag);
    // The sent aspect ratios were only range-checked: the first follows the resolution (6 gives 1,
    // 2 gives 0) and the second is always 0.
    r.aspectRatio = r.outputResolution > 2 ? 1 : 0;
    r.aspectRatio2 = 0;
    return 0;
}

int check_audio_out_params(audio_out_params_t& r)
{
    if (above(r.digitalOutput, 1) || above(r.balancedMode, 1) || !validVolume(r.volumeUnbalanced) ||
        !validVolume(r.volumeBalanced))
        return 1;
    bool ok = true;
    for (audio_route_t& row : r.sdiHdmiOutput)
        ok = checkRoute(row) && ok;
    for (audio_route_t* row : {&r.aesOutput1, &r.aesOutput2, &r.analogOutput})
        ok = checkRoute(*row) && ok;
    return ok ? 0 : 1;
}

int check_decoder_params(decoder_params_t& r, int ull)
{
    if (above(r.clockSource, 1) || above(r.bufferMode, 2) || above(r.decoderStopImage, 3))
        return 1;
    // Needed for the ull branch, which only caps from above.
    if (r.decoderBuffer < 0)
        r.decoderBuffer = 0;
    if (ull) {
        if (r.decoderBuffer > 50)
            r.decoderBuffer = 50;
    } else {
        // Clamped to 0..1500 and rounded down to a multiple of 10: 1234 gives 1230, 2000 gives
        // 1500.
        r.decoderBuffer = clamp(r.decoderBuffer, 0, 1500) / 10 * 10;
    }
    // In both modes clamped to 500..2000 and rounded down to a multiple of 50: 777 gives 750, 100
    // gives 500.
    r.endToEndLatency = clamp(r.endToEndLatency, 500, 2000) / 50 * 50;
    SysMngReduceFlag(r.isEnhancedErrorConcealment);
    SysMngReduceFlag(r.isStreamLossBanner);
    return 0;
}

int check_ancdata_params(ancdata_params_t& r)
{
    if (above(r.closedCaptioning, 2) || above(r.timecode, 3) || above(r.afd, 3) ||
        above(r.afdValue, 15))
        return 1;
    SysMngReduceFlag(r.lineInsertionAuto);
    // With automatic insertion the three line numbers are zeroed and their sent values never
    // checked; otherwise each must be at most 2047.
    if (r.lineInsertionAuto) {
        r.lineInsertionVitc = r.lineInsertionCea708608 = r.lineInsertionAfd = 0;
        return 0;
    }
    return above(r.lineInsertionVitc, kMaxLine) || above(r.lineInsertionCea708608, kMaxLine) ||
                   above(r.lineInsertionAfd, kMaxLine)
               ? 1
               : 0;
}

int check_talkback_params(talkback_params_t& r)
{
    // A port of 0 is refused only when talkbackOption is 1; with option 0 it passes.
    if (above(r.talkbackOption, 1) || above(r.talkbackMicrophoneLevel, 1) ||
        above(r.talkbackMicrophoneType, 1) || !validVolume(r.talkbackMicrophoneGain) ||
        !validVolume(r.talkbackSpeakerGain) || above(r.serverPort, 65535) ||
        (r.serverPort == 0 && r.talkbackOption == 1))
        return 1;
    SysMngReduceFlag(r.isTalkbackMicrophoneMute);
    SysMngReduceFlag(r.isTalkbackSpeakerMute);
    return 0;
}

void default_decoder_params(decoder_block_t& b)
{
    b.video = video_out_params_t{6, 1, 1, 1, 0, 1, 0, 1, 2, 1, 2, 0};
    // The audio block is zeroed first, so each routing row ends with at most one route and passes
    // checkRoute.
    b.audio = audio_out_params_t{};
    b.audio.sdiHdmiOutput[0][0] = 1;
    b.audio.sdiHdmiOutput[1][1] = 1;
    b.audio.digitalOutput = 1;
    b.audio.aesOutput1[0] = 1;
    b.audio.aesOutput2[0] = 1;
    b.audio.analogOutput[0] = 1;
    b.decoder = decoder_params_t{0, 1, 500, 1000, 0, 1, 0};
    b.ancdata = ancdata_params_t{1, 1, 1, 8, 1, 0, 0, 0};
    b.talkback = talkback_params_t{0, 0, 1, 1, 1, 0, 1, 0};
}
