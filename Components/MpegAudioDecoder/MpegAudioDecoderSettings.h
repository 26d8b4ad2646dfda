/*
 * Holds the decoder's parameter values with their defaults: 32 output bits, zero output channels
 * and scale-factor CRC, and -1 for each remaining setting.
 */
#pragma once

#include "MpegAudioDecoder.h"

// The parameter values read at each start.
struct CMpegAudioDecoder::Settings
{
    int outputChannels = 0;
    int outputBits = 32;
    int dabScfCrc = 0;
    int drcLevel = -1;
    int surroundLevel = -1;
    int binauralQuality = -1;
    int binauralPreset = -1;
    int binauralDistance = -1;
    int dialogClarity = -1;
    int frontAngle = -1;
    int backAngle = -1;
    int qmfType = -1;
};
