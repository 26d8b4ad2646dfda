// Audio input: the format each track carries, the audio clock and buffers
// set up for it, and AC-3 wrapped into IEC 61937 bursts.
#include "DecControl.h"

#include <cstring>

#include "ModuleLib.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"

namespace {

// Passed as the delay argument of ML_FpgaAudio_StartBuffer for both tracks, whether PCM or
// compressed.
constexpr unsigned int kAudioBufferDelay = 180;

// Nominal AC-3 bit rates (kbit/s) by frmsizecod / 2.
constexpr unsigned int kAc3Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
// Indexed by fscod. Code 3 is rejected before the lookup, so these three entries cover every
// accepted code.
constexpr unsigned int kAc3Rates[3] = {48000, 44100, 32000};
// Indexed by the top three bits of byte 6, so each of the eight possible values has an entry.
constexpr unsigned int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Holds the fields of one sync frame that both the burst and the audio configuration need.
struct Ac3Frame
{
    unsigned int words = 0;  // 16-bit words in the sync frame
    unsigned int bitrate = 0, rate = 0, channels = 0, bsmod = 0;
};

// False for anything that is no AC-3 sync frame this board plays.
bool parseAc3(uint8_t const* at, Ac3Frame* frame)
{
    // Reads bytes 0 to 6, so the caller must hold at least seven bytes; AudioDmaSendAC3 checks for
    // eight.
    if (at[0] != 0x0B || at[1] != 0x77)
        return false;
    unsigned int const fscod = at[4] >> 6, frmsizecod = at[4] & 0x3F;
    unsigned int const bsid = at[5] >> 3;
    // Any frmsizecod up to 37 keeps the index within kAc3Kbps, since 37 / 2 = 18 is its last
    // entry.
    if (fscod == 3 || frmsizecod > 37 || (bsid != 6 && bsid != 8))
        return false;
    unsigned int const kbps = kAc3Kbps[frmsizecod / 2];
    frame->rate = kAc3Rates[fscod];
    // 1536 samples of 16-bit words: kbit/s x 96000 / rate words; 44.1 kHz
    // pads the odd codes by one word.
    frame->words = kbps * 96000 / frame->rate + (fscod == 1 ? (frmsizecod & 1) : 0);
    // In bit/s, as passed to CheckAndReconfigureAudioParams: 384 kbit/s gives 384000.
    frame->bitrate = kbps * 1000;
    frame->channels = kAc3Channels[at[6] >> 5];
    // bsmod is the low three bits of byte 5 and is carried into the burst header.
    frame->bsmod = at[5] & 7;
    return true;
}

// Writes the value in host byte order and moves the cursor past it, so the caller must have room
// for four bytes.
void putSample(uint8_t*& out, uint32_t value)
{
    std::memcpy(out, &value, 4);
    out += 4;
}

} // namespace

// Splits the data into sync frames and wraps each frame into one DMA packet, advancing the time
// stamp per frame. It returns BV_OK at the first bytes that are not a whole playable frame, so the
// rest of the buffer is dropped without an error.
BVRESULT CYaroLumoDecControl::AudioDmaSendAC3(uint8_t const* data, uint32_t length, int64_t pts90,
                                              uint32_t track)
{
    if (!m_pDmaSemaphore)
        return BV_FAIL;
    while (length >= 8) {
        Ac3Frame frame;
        if (!parseAc3(data, &frame))
            return BV_OK;
        unsigned int const frameBytes = frame.words * 2;
        if (frameBytes > length)
            return BV_OK;
        // Kind 2 marks the track as compressed. A refused format drops the data with BV_OK, unless
        // the refusal put the board into the error state.
        if (CheckAndReconfigureAudioParams(2, frame.rate, frame.channels, frame.bitrate, track) != 0)
            return m_State == kError ? BV_FAIL : BV_OK;
        // Each 16-bit word becomes a 32-bit sample, following six header samples: 768 words (384
        // kbit/s at 48 kHz) take 3072 + 24 = 3096 bytes.
        unsigned int const needed = frame.words * 4 + 24;
        DmaPacket taken;
        if (TakeDmaPacket(track ? kAllocAudio2 : kAllocAudio1, &taken) != BV_OK)
            return BV_FAIL;
        // A buffer that is too small drops this frame and the rest of the data, giving the packet
        // back first.
        if (taken.size < needed) {
            TraceLine(3, __LINE__, __func__,
                      "Buffer size is too small, some AC3 data will be dropped (%u needed, %u available)\n",
                      needed, taken.size);
            taken.packet->Release();
            return BV_OK;
        }
        unsigned char* const out = taken.data;
        // This is needed rounded up to a multiple of eight: 768 words stay at 3096 bytes, while
        // 835 words give 3364, rounded to 3368 with four bytes of zero padding.
        uint32_t const total = (frame.words * 4 + 31) & ~7u;
        uint8_t* at = out;
        // The six header samples, each in the upper 16 bits: two zeros, two fixed preamble words,
        // bsmod with the low bit set, and the payload length in bits (words x 16).
        for (uint32_t value : {0u, 0u, 0xF872u, 0x4E1Fu, frame.bsmod << 8 | 1u, frame.words * 16})
            putSample(at, value << 16);
        for (unsigned int i = 0; i < frame.words; ++i)
            putSample(at, uint32_t(data[2 * i]) << 24 | uint32_t(data[2 * i + 1]) << 16);
        std::memset(at, 0, total - needed);
        // The count argument is total / 8, for example 387 for 3096 bytes.
        if (SendAudio(taken.packet, taken.buffer, total, pts90, (frame.words * 4 + 31) >> 3, track, false) != BV_OK)
            return BV_FAIL;
        data += frameBytes;
        length -= frameBytes;
        // Advances by 1536 samples in 90 kHz ticks: 1536 x 90000 = 138240000, which is 2880 ticks
        // per frame at 48 kHz.
        pts90 += 138240000 / frame.rate;
    }
    return BV_OK;
}

namespace {

// The audio clock code of a PCM rate, or -1.
int clockCode(uint32_t rate)
{
    // The index is the clock code: 44100 gives 1 and 48000 gives 2.
    static uint32_t const kRates[] = {32000, 44100, 48000, 96000};
    for (int code = 0; code < 4; ++code)
        if (kRates[code] == rate)
            return code;
    return -1;
}

} // namespace

// Checks one track's format against the state already set up and brings the clock, the buffer and
// the published parameters in line. Each hardware step stores its value only after it succeeds, so
// a failed step is retried on the next call.
BVRESULT CYaroLumoDecControl::CheckAndReconfigureAudioParams(uint32_t kind, uint32_t sampleRate,
                                                             uint32_t channels, uint32_t bitrate,
                                                             uint32_t track)
{
    // Any track number folds onto 0 or 1 by its low bit.
    track &= 1;
    unsigned int const oldRate = m_AudioRate[track], oldChannels = m_AudioChannels[track];
    // A change is only detected against values already set, so the zeros left after a reset accept
    // any format.
    if ((oldRate && oldRate != sampleRate) || (oldChannels && oldChannels != channels) ||
        (m_AudioKind && m_AudioKind != kind)) {
        TraceLine(2, __LINE__, __func__,
                  "Audio track #%u. Format is changed from (%u channels, %u Hz) to (%u channels,%u Hz)",
                  track, oldChannels, oldRate, channels, sampleRate);
        // Only track 0 may reset the shared output; a new format on track 1 is refused until track
        // 0 has changed it.
        if (track == 1) {
            TraceLine(3, __LINE__, __func__, "%s",
                      "Audio track #1. Audio output will be reconfigured by audio track #0. Skipped");
            return BV_FAIL;
        }
        ResetAudioTrack(0);
        m_AudioKind = 0;
        m_AudioRate[0] = m_AudioChannels[0] = 0;
        // Track 1 is reset only if it had been set up. Both tracks go back to zero so the steps
        // below configure them anew.
        if (m_AudioChannels[1]) {
            ResetAudioTrack(1);
            m_AudioRate[1] = m_AudioChannels[1] = 0;
        }
    }
    // The kind stays PCM from the start-up on, so a PCM stream is shown
    // when its first track is set up, not only at a change of kind.
    bool const newKind = m_AudioKind == 0;
    if (newKind || (track == 0 && m_AudioChannels[0] == 0)) {
        m_AudioKind = kind;
        m_Params.set(kStAudioFormat, kind);
        m_Params.set(kStAudioBitrate, bitrate);
        m_Params.set(kStAudioSampleRate, sampleRate);
        m_Params.set(kStAudioChannels, channels);
        if (newKind)
            AudioOutputUpdate(true);
        PostInfoChangedEvent(0x100002);
    }
    bool const pcm = kind == 1;
    if (track == 0 && m_AudioRate[0] == 0) {
        TraceLine(2, __LINE__, __func__, "Audio track #0. Configuring audio clock for sample rate %u Hz",
                  sampleRate);
        // Compressed input always uses code 2, the same code that clockCode gives for 48000.
        int const code = pcm ? clockCode(sampleRate) : 2;
        if (code < 0) {
            TraceLine(3, __LINE__, __func__, "Audio track #0. Unsupported audio sample rate: %u Hz. Skipped",
                      sampleRate);
            return BV_FAIL;
        }
        if (ML_Board_SetAudioClockFreq(m_hBoard, static_cast<unsigned int>(code)) != 0) {
            TraceLine(4, __LINE__, __func__, "%s", "Audio track #0. Could not set audio clock frequency");
            SetState(kError);
            return BV_FAIL;
        }
        m_AudioRate[0] = sampleRate;
    }
    if (track == 1 && m_AudioRate[1] == 0) {
        // This also fails while track 0 has no rate yet, since any nonzero rate differs from zero.
        if (sampleRate != m_AudioRate[0]) {
            TraceLine(3, __LINE__, __func__, "%s",
                      "Problem with audio track #1. Audio sample rate must be equal to stream #0. Skipped");
            return BV_FAIL;
        }
        m_AudioRate[1] = sampleRate;
    }
    if (m_AudioChannels[track] == 0) {
        if (track == 0 && (channels < 1 || channels > 8)) {
            TraceLine(3, __LINE__, __func__,
                      "Problem with audio track #0. Unsupported audio channels number: %d. Skipped",
                      int(channels));
            return BV_FAIL;
        }
        if (track == 1 && pcm && channels != m_AudioChannels[0]) {
            TraceLine(3, __LINE__, __func__, "%s",
                      "Problem with audio track #1. Audio channels number must be equal to stream #0. Skipped");
            return BV_FAIL;
        }
        // PCM asks for channels / 2 pairs (8 channels give 4, a single channel gives 0);
        // compressed audio asks for one.
        if (ML_FpgaAudio_StartBuffer(m_hBoard, track, pcm ? channels / 2 : 1, kAudioBufferDelay, pcm ? 1 : 0) != 0) {
            TraceLine(4, __LINE__, __func__, "Problem with audio track #%u. Could not configure audio buffer", track);
            SetState(kError);
            return BV_FAIL;
        }
        m_AudioChannels[track] = channels;
    }
    return BV_OK;
}

// Forces both tracks to 48 kHz stereo PCM through the normal path, which resets any track holding
// another format and leaves the kind at PCM. It then clears rates and channels so the next stream
// configures them again. The return values of these calls are ignored.
BVRESULT CYaroLumoDecControl::ResetAudioPaths()
{
    for (uint32_t track = 0; track < 2; ++track)
        CheckAndReconfigureAudioParams(1, 48000, 2, 1536000, track);
    for (uint32_t track = 0; track < 2; ++track)
        m_AudioRate[track] = m_AudioChannels[track] = 0;
    return BV_OK;
}
