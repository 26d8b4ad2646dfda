#pragma once

// The five decoder settings records and the block that holds them.

#include "sysmng/SysMngRecordLayout.h"

#pragma pack(push, 1)

struct video_out_params_t {
    int32_t outputResolution;  // 0 keep, 1 PAL, 2 NTSC, 3..19 HD formats
    uint8_t isPrimarySdi1;
    uint8_t isPrimarySdi2;
    uint8_t isHdmi;
    int32_t hdmiMode;           // 0 YUV, 1 RGB, 2 DVI
    int32_t outputResolution2;  // 0 keep, 1 PAL, 2 NTSC
    uint8_t isSecondarySdi2;
    uint8_t isComposite;
    int32_t displayFormat;  // 0 box, 1 crop, 2 squeeze
    int32_t aspectRatio;
    int32_t displayFormat2;
    int32_t aspectRatio2;
};
SYSMNG_RECORD_SIZE(video_out_params_t, 33);
SYSMNG_RECORD_AT(video_out_params_t, hdmiMode, 7);
SYSMNG_RECORD_AT(video_out_params_t, outputResolution2, 11);
SYSMNG_RECORD_AT(video_out_params_t, isSecondarySdi2, 15);
SYSMNG_RECORD_AT(video_out_params_t, displayFormat, 17);
SYSMNG_RECORD_AT(video_out_params_t, aspectRatio, 21);
SYSMNG_RECORD_AT(video_out_params_t, displayFormat2, 25);
SYSMNG_RECORD_AT(video_out_params_t, aspectRatio2, 29);

// A routing row: flag j set routes decoded audio pair j + 1; at most one set.
typedef uint8_t audio_route_t[4];

struct audio_out_params_t {
    audio_route_t sdiHdmiOutput[4];
    int32_t digitalOutput;  // 0 professional, 1 consumer
    audio_route_t aesOutput1;
    audio_route_t aesOutput2;
    audio_route_t analogOutput;
    int32_t balancedMode;  // 0 -10 dBV, 1 +4 dBu
    int32_t volumeUnbalanced;
    int32_t volumeBalanced;
};
SYSMNG_RECORD_SIZE(audio_out_params_t, 44);
SYSMNG_RECORD_AT(audio_out_params_t, digitalOutput, 16);
SYSMNG_RECORD_AT(audio_out_params_t, aesOutput1, 20);
SYSMNG_RECORD_AT(audio_out_params_t, analogOutput, 28);
SYSMNG_RECORD_AT(audio_out_params_t, balancedMode, 32);
SYSMNG_RECORD_AT(audio_out_params_t, volumeBalanced, 40);

struct decoder_params_t {
    int32_t clockSource;  // 0 stream, 1 genlock
    int32_t bufferMode;   // 0 automatic, 1 manual, 2 by time
    int32_t decoderBuffer;
    int32_t endToEndLatency;
    uint8_t isEnhancedErrorConcealment;
    uint8_t isStreamLossBanner;
    int32_t decoderStopImage;  // 0 default, 1 none, 2 last picture, 3 custom
};
SYSMNG_RECORD_SIZE(decoder_params_t, 22);
SYSMNG_RECORD_AT(decoder_params_t, isEnhancedErrorConcealment, 16);
SYSMNG_RECORD_AT(decoder_params_t, decoderStopImage, 18);

struct ancdata_params_t {
    int32_t closedCaptioning;  // 0 off, 1 video stream, 2 RDD 11
    int32_t timecode;          // 0 off, 1 video stream, 2 RDD 11, 3 clock
    int32_t afd;               // 0 off, 1 video stream, 2 RDD 11, 3 manual
    int32_t afdValue;
    uint8_t lineInsertionAuto;
    int32_t lineInsertionVitc;
    int32_t lineInsertionCea708608;
    int32_t lineInsertionAfd;
};
SYSMNG_RECORD_SIZE(ancdata_params_t, 29);
SYSMNG_RECORD_AT(ancdata_params_t, lineInsertionAuto, 16);
SYSMNG_RECORD_AT(ancdata_params_t, lineInsertionVitc, 17);
SYSMNG_RECORD_AT(ancdata_params_t, lineInsertionAfd, 25);

struct talkback_params_t {
    int32_t talkbackOption;
    int32_t serverPort;
    int32_t talkbackMicrophoneLevel;
    int32_t talkbackMicrophoneType;  // 0 stereo, 1 mono
    uint8_t isTalkbackMicrophoneMute;
    int32_t talkbackMicrophoneGain;
    uint8_t isTalkbackSpeakerMute;
    int32_t talkbackSpeakerGain;
};
SYSMNG_RECORD_SIZE(talkback_params_t, 26);
SYSMNG_RECORD_AT(talkback_params_t, isTalkbackMicrophoneMute, 16);
SYSMNG_RECORD_AT(talkback_params_t, talkbackMicrophoneGain, 17);
SYSMNG_RECORD_AT(talkback_params_t, isTalkbackSpeakerMute, 21);
SYSMNG_RECORD_AT(talkback_params_t, talkbackSpeakerGain, 22);

struct decoder_block_t {
    video_out_params_t video;
    audio_out_params_t audio;
    decoder_params_t decoder;
    ancdata_params_t ancdata;
    talkback_params_t talkback;
};
SYSMNG_RECORD_SIZE(decoder_block_t, 154);
SYSMNG_RECORD_AT(decoder_block_t, audio, 33);
SYSMNG_RECORD_AT(decoder_block_t, decoder, 77);
SYSMNG_RECORD_AT(decoder_block_t, ancdata, 99);
SYSMNG_RECORD_AT(decoder_block_t, talkback, 128);

#pragma pack(pop)
