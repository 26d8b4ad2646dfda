#pragma once

// The MPEG audio codec kit: the Layer I/II decoder and the Layer II encoder
// that the MPEG audio components call. Our own layer over libmpg123 and
// TwoLAME with the calls, records and codes the components rely on. The
// kit's calls are not thread-safe per handle; distinct handles are
// independent.

#include <cstdint>

using CDK_RESULT = std::int32_t;

// Results: 0 is success; the decoder's warnings and errors have the top
// bit set.
constexpr CDK_RESULT CDK_OK = 0;
constexpr CDK_RESULT CDK_MP2DEC_SYNC_SEARCHED = static_cast<CDK_RESULT>(0x81010001u);
constexpr CDK_RESULT CDK_MP2DEC_SYNC_NEEDS_DATA = static_cast<CDK_RESULT>(0x81010003u);
constexpr CDK_RESULT CDK_MP2DEC_DECODE_ERROR = static_cast<CDK_RESULT>(0xC1010002u);
constexpr CDK_RESULT CDK_WRONG_PARAMETER = static_cast<CDK_RESULT>(0xC0000001u);
constexpr CDK_RESULT CDK_OUT_OF_MEMORY = static_cast<CDK_RESULT>(0xC0000002u);
constexpr CDK_RESULT CDK_INVALID_HANDLE = static_cast<CDK_RESULT>(0xC0000003u);

// Global set-up and tear-down; counted, so every prolog needs its epilog.
CDK_RESULT CDKprolog();
void CDKepilog();

// One entry of the kit's module list.
struct CDK_LIB_INFO
{
    std::uint32_t moduleId;   // 0: unused entry
    std::uint32_t flags;      // capabilities of the module
    char title[32];
    char version[16];
};

constexpr std::uint32_t CDK_MODULE_MP2DEC = 12;
constexpr std::uint32_t CDK_MODULE_MP2ENC = 13;
// Capability bits of the Layer-2 decoder's entry.
constexpr std::uint32_t CDK_MP2DEC_CAP_DAB = 1u << 0;
constexpr std::uint32_t CDK_MP2DEC_CAP_MPEG_SURROUND = 1u << 3;
constexpr std::uint32_t CDK_MP2DEC_CAP_DAB_DRC = 1u << 4;

// Fills the first free entries (moduleId 0) of the array with the kit's
// modules; CDK_WRONG_PARAMETER without room.
CDK_RESULT CDK_mp2dec_getLibInfo(CDK_LIB_INFO* info, unsigned int count);

// ---- Decoder ----

struct CDK_MP2DEC;
using CDK_MP2DEC_HANDLE = CDK_MP2DEC*;

// Decoder parameters (CDK_mp2dec_setParam).
enum CDK_MP2DEC_PARAM : int {
    CDK_MP2DEC_OUTPUT_CHANNELS = 2,  // 0 same as the stream, 1 mono downmix, 2 stereo
    CDK_MP2DEC_DRC_LEVEL = 513,
    CDK_MP2DEC_SURROUND = 769,
    CDK_MP2DEC_SURROUND_BINAURAL = 785,
    CDK_MP2DEC_BINAURAL_QUALITY = 786,
    CDK_MP2DEC_BINAURAL_PRESET = 787,
    CDK_MP2DEC_BINAURAL_DISTANCE = 788,
    CDK_MP2DEC_BINAURAL_DIALOG_CLARITY = 789,
    CDK_MP2DEC_BINAURAL_FRONT_ANGLE = 790,
    CDK_MP2DEC_BINAURAL_BACK_ANGLE = 791,
    CDK_MP2DEC_SURROUND_BLIND = 800,
    CDK_MP2DEC_QMF_TYPE = 1025,
};

// Kept current by the decoder while it decodes; zero until the first frame.
struct CDK_MP2DEC_STREAMINFO
{
    std::int32_t layer;            // 1 to 3
    std::int32_t version;          // 0 MPEG-1, 1 MPEG-2 (LSF), 2 MPEG-2.5
    std::int32_t bitrate;          // bits per second
    std::int32_t channels;
    std::int32_t sampleRate;       // Hz
    std::int32_t outputChannels;
    std::int32_t outputSampleRate;
};

// A new decoder; dabScfCrc must be 0 (no DAB support).
CDK_RESULT CDK_mp2dec_open(CDK_MP2DEC_HANDLE* handle, int dabScfCrc, int reserved);
// Only the output channels are supported; the others answer
// CDK_WRONG_PARAMETER (the kit reports no DRC or surround capability).
CDK_RESULT CDK_mp2dec_setParam(CDK_MP2DEC_HANDLE handle, int parameter, int value);
// The decoder's record, valid until close; null for a null handle.
CDK_MP2DEC_STREAMINFO* CDK_mp2dec_getStreamInfo(CDK_MP2DEC_HANDLE handle);
// Hands stream bytes to the decoder. left is preset to length and comes
// back as the number of bytes not taken (the decoder takes them all).
CDK_RESULT CDK_mp2dec_fill(CDK_MP2DEC_HANDLE handle, std::uint8_t const* data,
                           unsigned int length, unsigned int* left);
// Decodes at most one frame into out, as interleaved signed 32-bit samples,
// never more than capacity words; what does not fit comes out at the next
// call. samples is the number of words written. CDK_MP2DEC_SYNC_NEEDS_DATA
// when no whole frame is held yet.
CDK_RESULT CDK_mp2dec_decode(CDK_MP2DEC_HANDLE handle, std::int32_t* out, unsigned int capacity,
                             unsigned int* samples, int, int, int, int);
char const* CDK_mp2dec_getErrorText(CDK_RESULT code);
CDK_RESULT CDK_mp2dec_close(CDK_MP2DEC_HANDLE handle);

// ---- Encoder ----

struct MP2ENC;
using MP2ENC_HANDLE = MP2ENC*;

// Channel modes of the configuration.
enum MP2ENC_MODE : std::uint32_t {
    MP2ENC_STEREO = 0,
    MP2ENC_JOINT_STEREO = 1,
    MP2ENC_DUAL_CHANNEL = 2,
    MP2ENC_SINGLE_CHANNEL = 3,
};

// Fourteen 32-bit words; the zero words are reserved.
struct MP2ENC_CONFIG
{
    std::uint32_t channels;
    std::uint32_t sampleRate;
    std::uint32_t reserved0;
    std::uint32_t bitrate;         // bits per second
    std::uint32_t channelMode;     // MP2ENC_MODE; a one-channel input is always single channel
    std::uint32_t reserved1;
    std::uint32_t crc;             // 1: CRC protection
    std::uint32_t reserved2[4];
    std::uint32_t bandwidth;       // accepted, not used
    std::uint32_t dabScfCrc;       // must be 0
    std::uint32_t frameMode;       // 0: frames of 1152 samples
};
static_assert(sizeof(MP2ENC_CONFIG) == 56, "fourteen words");

// Word 0: the encoder's delay in samples per channel; word 1: samples per
// frame; word 2: the largest frame in bytes; the others zero.
constexpr unsigned int MP2ENC_INFO_WORDS = 5;

// CDK_WRONG_PARAMETER for a configuration the encoder cannot take (rate,
// channels, a bitrate the rate does not allow, DAB).
CDK_RESULT mp2EncOpen(MP2ENC_HANDLE* handle, MP2ENC_CONFIG const* config);
CDK_RESULT mp2EncGetInfo(MP2ENC_HANDLE handle, std::uint32_t* info);
// Takes interleaved input words until it holds one frame (taken), and
// writes that frame into out (bits: its length in bits; 0 until a frame is
// complete). A call with no input encodes the samples still held, padded
// with silence, as a last frame. bitsPerSample must be 32: the words are
// signed 32-bit samples. CDK_WRONG_PARAMETER when out cannot hold a frame.
CDK_RESULT mp2EncEncode(MP2ENC_HANDLE handle, std::int32_t const* in, unsigned int words,
                        unsigned int* taken, int, std::uint8_t* out, unsigned int outSize,
                        void*, int bitsPerSample, unsigned int* bits, unsigned int* second);
CDK_RESULT mp2EncClose(MP2ENC_HANDLE handle);
