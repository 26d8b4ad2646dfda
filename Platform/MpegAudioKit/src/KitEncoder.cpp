// The kit's Layer II encoder over TwoLAME, one frame per call.

#include <twolame.h>

#include <algorithm>
#include <new>
#include <vector>

#include "MpegAudioKit.h"

namespace {

constexpr unsigned int kFrameSamples = 1152;
// Samples between an input sample and the same sample out of a Layer II
// decoder: the delay of the analysis and synthesis filter banks, measured
// through TwoLAME and both libmpg123 and ffmpeg.
constexpr unsigned int kDelaySamples = 481;

struct ModeEntry
{
    std::uint32_t mode;
    TWOLAME_MPEG_mode twolame;
};

ModeEntry const kModes[] = {
    {MP2ENC_STEREO, TWOLAME_STEREO},
    {MP2ENC_JOINT_STEREO, TWOLAME_JOINT_STEREO},
    {MP2ENC_DUAL_CHANNEL, TWOLAME_DUAL_CHANNEL},
    {MP2ENC_SINGLE_CHANNEL, TWOLAME_MONO},
};

bool validRate(std::uint32_t rate)
{
    static std::uint32_t const kRates[] = {16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

} // namespace

struct MP2ENC
{
    twolame_options* options = nullptr;
    unsigned int channels = 0;
    unsigned int held = 0;          // samples per channel of the frame being filled
    unsigned int largestFrame = 0;  // bytes
    std::vector<float> scratch;     // one frame's worth, converted
};

CDK_RESULT mp2EncOpen(MP2ENC_HANDLE* handle, MP2ENC_CONFIG const* config)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    *handle = nullptr;
    if (!config || config->channels < 1 || config->channels > 2 || !validRate(config->sampleRate) ||
        config->dabScfCrc != 0 || config->frameMode != 0 || config->channelMode > MP2ENC_SINGLE_CHANNEL)
        return CDK_WRONG_PARAMETER;
    auto* encoder = new (std::nothrow) MP2ENC;
    if (!encoder)
        return CDK_OUT_OF_MEMORY;
    encoder->options = twolame_init();
    if (!encoder->options) {
        delete encoder;
        return CDK_OUT_OF_MEMORY;
    }
    // A one-channel input makes a one-channel stream whatever mode is asked.
    TWOLAME_MPEG_mode const mode =
        config->channels == 1 ? TWOLAME_MONO : kModes[config->channelMode].twolame;
    twolame_options* o = encoder->options;
    twolame_set_verbosity(o, 0);
    twolame_set_num_channels(o, static_cast<int>(config->channels));
    twolame_set_in_samplerate(o, static_cast<int>(config->sampleRate));
    twolame_set_out_samplerate(o, static_cast<int>(config->sampleRate));
    twolame_set_bitrate(o, static_cast<int>(config->bitrate / 1000));
    twolame_set_mode(o, mode);
    twolame_set_error_protection(o, config->crc ? TRUE : FALSE);
    if (twolame_init_params(o) != 0) {
        twolame_close(&encoder->options);
        delete encoder;
        return CDK_WRONG_PARAMETER;
    }
    encoder->channels = config->channels;
    encoder->largestFrame = 144 * config->bitrate / config->sampleRate + 4;
    encoder->scratch.resize(kFrameSamples * config->channels);
    *handle = encoder;
    return CDK_OK;
}

CDK_RESULT mp2EncGetInfo(MP2ENC_HANDLE handle, std::uint32_t* info)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    if (!info)
        return CDK_WRONG_PARAMETER;
    std::fill(info, info + MP2ENC_INFO_WORDS, 0u);
    info[0] = kDelaySamples;
    info[1] = kFrameSamples;
    info[2] = handle->largestFrame;
    return CDK_OK;
}

CDK_RESULT mp2EncEncode(MP2ENC_HANDLE handle, std::int32_t const* in, unsigned int words,
                        unsigned int* taken, int, std::uint8_t* out, unsigned int outSize, void*,
                        int bitsPerSample, unsigned int* bits, unsigned int* second)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    if (!taken || !bits || !out || bitsPerSample != 32 || (words && !in))
        return CDK_WRONG_PARAMETER;
    *taken = 0;
    *bits = 0;
    if (second)
        *second = 0;
    // Bound every write to the caller's buffer: a frame that would not fit
    // is refused before anything is taken.
    if (outSize < handle->largestFrame)
        return CDK_WRONG_PARAMETER;
    int written = 0;
    if (words == 0) {
        written = handle->held ? twolame_encode_flush(handle->options, out, static_cast<int>(outSize)) : 0;
        handle->held = 0;
    } else {
        // Samples per channel up to the end of the frame being filled.
        unsigned int const samples = std::min(words / handle->channels, kFrameSamples - handle->held);
        unsigned int const n = samples * handle->channels;
        for (unsigned int i = 0; i < n; ++i)
            handle->scratch[i] = static_cast<float>(in[i]) * (1.0f / 2147483648.0f);
        if (samples)
            written = twolame_encode_buffer_float32_interleaved(
                handle->options, handle->scratch.data(), static_cast<int>(samples), out,
                static_cast<int>(outSize));
        if (written < 0)
            return CDK_WRONG_PARAMETER;
        handle->held = (handle->held + samples) % kFrameSamples;
        *taken = n;
    }
    if (written < 0)
        return CDK_WRONG_PARAMETER;  // the flush failed
    *bits = static_cast<unsigned int>(written) * 8;
    return CDK_OK;
}

CDK_RESULT mp2EncClose(MP2ENC_HANDLE handle)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    twolame_close(&handle->options);
    delete handle;
    return CDK_OK;
}
