// Audio outputs: the embedded SDI/HDMI pairs, the two AES outputs and the
// analog output with its level and volumes.
#include "DecControl.h"

#include "ModuleLib.h"

namespace {

// Port numbers of the HD and SD SDI outputs, as passed to ML_SdiOut_AudioConfigure.
constexpr unsigned int kPortHd = 1;
constexpr unsigned int kPortSd = 0;

// Two bits per embedded pair whose source is set.
unsigned int pairMask(long long const sources[4])
{
    // For example, sources {0, -1, 2, -1} give 0x33, enabling pairs 1 and 3.
    unsigned int mask = 0;
    for (unsigned int n = 0; n < 4; ++n)
        if (sources[n] >= 0)
            mask |= 3u << (2 * n);
    return mask;
}

// Four bits per pair; a source of -1 routes 3.
unsigned int pairRouting(long long const sources[4])
{
    unsigned int word = 0;
    for (unsigned int n = 0; n < 4; ++n)
        word |= (static_cast<unsigned int>(sources[n]) & 3u) << (4 * n);
    return word;
}

} // namespace

BVRESULT CYaroLumoDecControl::AudioInit()
{
    void const* const b = m_hBoard;
    // Each step runs only while every step before it returned zero, and the first nonzero code is
    // returned unchanged.
    int result = ML_Board_SetAudioClockFreq(b, AUDIO_CLOCK_FREQ_2);
    if (result == 0) result = ML_AudioCodec_Init(b);
    if (result == 0) result = ML_FpgaAudio_EnableAnalog(b, 0);
    if (result == 0) result = ML_SdiOut_AudioConfigure(b, kPortHd, 0, 0);
    if (result == 0) result = ML_SdiOut_AudioConfigure(b, kPortSd, 0, 0);
    if (result == 0) result = ML_HdmiOut_AudioConfigure(b, 0, 0);
    if (result == 0) result = ML_FpgaAudio_SetOutput(b, 0, 0, 0, 0);
    if (result == 0) result = ML_FpgaAudio_SetOutput(b, 1, 0, 0, 0);
    if (result == 0) result = ML_FpgaAudio_SetRouting(b, 0, 0x123);
    for (unsigned int output = 1; output < 4 && result == 0; ++output)
        result = ML_FpgaAudio_SetRouting(b, output, 0);
    if (result == 0) result = ML_FpgaAudio_ResetBuffer(b, 0);
    if (result == 0) result = ML_FpgaAudio_ResetBuffer(b, 1);
    // The kind is set to PCM even when a step has failed.
    m_AudioKind = 1;
    if (result != 0)
        return result;
    // Forced, so every output is written once from the current parameters.
    return AudioOutputUpdate(true);
}

// Compares the current parameters with the copy last applied in m_Audio and writes only what
// differs, or everything when forced. The kind is not part of that copy, so a switch between PCM
// and compressed reaches the hardware only through a forced call, which
// CheckAndReconfigureAudioParams makes for a new kind.
BVRESULT CYaroLumoDecControl::AudioOutputUpdate(bool force)
{
    TraceLine(2, __LINE__, __func__, "%s", "Configuring audio output ...");
    bool const compressed = m_AudioKind >= 2;
    AudioApplied now;
    DecParam const pairs[4] = {kAudioPair1, kAudioPair2, kAudioPair3, kAudioPair4};
    for (unsigned int n = 0; n < 4; ++n)
        now.pairs[n] = m_Params.value(pairs[n]);
    now.aesMode = m_Params.value(kAesMode);
    now.aes1 = m_Params.value(kAes1Source);
    now.aes2 = m_Params.value(kAes2Source);
    now.analog = m_Params.value(kAnalogSource);
    now.balancedMode = m_Params.value(kBalancedMode);
    now.balanced = m_Params.value(kBalancedVolume);
    now.unbalanced = m_Params.value(kUnbalancedVolume);
    AudioApplied const& was = m_Audio;

    void const* const b = m_hBoard;
    bool set = false;
    // Records that a hardware call was made, since the applied copy is replaced only then. An
    // error returns at once and leaves m_Audio unchanged, so the differences are written again on
    // the next call.
    auto call = [&set](int result) {
        set = true;
        return result;
    };
    unsigned int const mode = compressed ? 2 : 0;
    unsigned int const mask = pairMask(now.pairs);
    if (force || mask != pairMask(was.pairs)) {
        if (int r = call(ML_SdiOut_AudioConfigure(b, kPortHd, mask, mode))) return r;
        if (int r = call(ML_SdiOut_AudioConfigure(b, kPortSd, mask, mode))) return r;
        if (int r = call(ML_HdmiOut_AudioConfigure(b, 4, mode))) return r;
    }
    unsigned int const routing = pairRouting(now.pairs);
    if (force || routing != pairRouting(was.pairs))
        if (int r = call(ML_FpgaAudio_SetRouting(b, 0, routing))) return r;
    struct Aes
    {
        unsigned int output;
        long long source, old;
    } const aes[] = {{0, now.aes1, was.aes1}, {1, now.aes2, was.aes2}};
    for (Aes const& out : aes) {
        bool const sourceChanged = out.source != out.old;
        // The enable argument is 1 when the output has a source. The mode argument is the AES mode
        // parameter for PCM and 2 for compressed audio. A change of mode rewrites both outputs.
        if (force || sourceChanged || now.aesMode != was.aesMode)
            if (int r = call(ML_FpgaAudio_SetOutput(b, out.output, out.source >= 0 ? 1 : 0, compressed ? 1 : 0,
                                                    compressed ? 2 : static_cast<unsigned int>(now.aesMode))))
                return r;
        // AES outputs 0 and 1 are routing outputs 1 and 2; the embedded pairs use routing output 0
        // and the analog output uses 3.
        if (force || sourceChanged)
            if (int r = call(ML_FpgaAudio_SetRouting(b, out.output + 1, static_cast<unsigned int>(out.source) & 3u)))
                return r;
    }
    // The volume's low byte is read as signed, so 250 gives -6; compressed audio writes -100 to
    // both volumes.
    int const balanced = compressed ? -100 : static_cast<signed char>(now.balanced);
    int const unbalanced = compressed ? -100 : static_cast<signed char>(now.unbalanced);
    bool const analogWasOff = was.analog < 0;
    // Unless forced, volumes are written only while the analog output has a source. They are
    // written again when it turns on, because changes made while it was off were skipped.
    bool const doBalanced = force || (now.analog >= 0 && (now.balanced != was.balanced ||
                                                           now.balancedMode != was.balancedMode || analogWasOff));
    bool const doUnbalanced = force || (now.analog >= 0 && (now.unbalanced != was.unbalanced || analogWasOff));
    if (doBalanced)
        if (int r = call(ML_AudioCodec_SetBalancedVolume(b, static_cast<unsigned int>(now.balancedMode), balanced)))
            return r;
    if (doUnbalanced)
        if (int r = call(ML_AudioCodec_SetUnbalancedVolume(b, unbalanced))) return r;
    if (force || now.analog != was.analog) {
        bool const on = now.analog >= 0;
        // Unmutes when a source is set and mutes at -1, before the analog path is enabled or
        // disabled.
        if (int r = call(on ? ML_AudioCodec_Unmute(b) : ML_AudioCodec_Mute(b))) return r;
        if (int r = call(ML_FpgaAudio_EnableAnalog(b, on ? 1 : 0))) return r;
        if (int r = call(ML_FpgaAudio_SetRouting(b, 3, static_cast<unsigned int>(now.analog) & 3u))) return r;
    }
    if (set) {
        m_Audio = now;
        TraceLine(2, __LINE__, __func__,
                  "Audio params: %s, SDI1 %d, SDI2 %d, SDI3 %d, SDI4 %d, AESMode %d, AES1 %d, AES2 %d, "
                  "Analog %d, AnalogMode %d, Balanced %d, Unbalanced %d",
                  compressed ? "Digital" : "Analog", int(now.pairs[0]), int(now.pairs[1]), int(now.pairs[2]),
                  int(now.pairs[3]), int(now.aesMode), int(now.aes1), int(now.aes2), int(now.analog),
                  int(now.balancedMode), int(now.balanced), int(now.unbalanced));
    }
    // Also reached when nothing differed and no call was made.
    TraceLine(2, __LINE__, __func__, "%s", "Audio was configured successfully");
    return BV_OK;
}
