/*
 * Turns integer status parameters, fetched through a ParameterRead callback, into the fields of a
 * channel_info_t record, and reports whether a status push is due. ClearChannelInfo resets both
 * the record and the DecoderInfo comparison values. RefreshFromDevice and RefreshFromAudioDecoder
 * then fill the record on each refresh and compare the new values with those in DecoderInfo, so
 * the same DecoderInfo must follow the record between clears. The other functions are plain
 * conversions: the LED byte, the port mask, the SRT loss percentage, and a receive bitrate made
 * from two samples of a byte counter kept in ReceiveCounter.
 */
#include "DecoderInfo.h"

#include <cstdio>
#include <cstring>

#include "ValueMaps.h"

namespace {

constexpr char const* kDevice = "Device";

template <size_t N>
void PutText(char (&field)[N], char const* text)
{
    // snprintf with the field's own size truncates a long text and always terminates it, so a
    // fixed-size record field cannot overrun.
    std::snprintf(field, N, "%s", text);
}

char const* YesNo(bool yes)
{
    return yes ? "Yes" : "No";
}

// Whether the transport of a protocol repairs losses: Zixi and SRT always,
// RTP when the sender adds FEC, the others never.
bool ErrorCorrection(StreamProtocol const& protocol, ParameterRead const& read)
{
    switch (protocol.protocol) {
    case 3: case 4: case 6: case 7: case 8:
        return true;
    case 1: case 5: {
        int32_t fec = -1;
        // fec keeps -1 when the parameter cannot be read, so an unreadable value counts as no FEC.
        read("RTP Client", "FEC is coming", &fec);
        return fec > 0;
    }
    default:
        return false;
    }
}

void RefreshLatency(channel_info_t& info, DecoderInfo& last, int32_t latency)
{
    // A non-negative latency is printed and clears the miss count; for example 120 gives "120 ms".
    if (latency >= 0) {
        std::snprintf(info.endToEndLatency, sizeof info.endToEndLatency, "%d ms", latency);
        last.latencyMisses = 0;
        return;
    }
    // A value the board misses now and then keeps the last text; only a
    // third miss in a row says it is gone.
    if (++last.latencyMisses > 2) {
        PutText(info.endToEndLatency, "N/A");
        last.latencyMisses = 0;
    }
}

// The AC-3 audio the board plays itself; true when it changed.
bool RefreshBoardAudio(channel_info_t& info, DecoderInfo& last, ParameterRead const& read)
{
    // Each value keeps -1 when it cannot be read, and that -1 is compared and stored like any
    // other value.
    int32_t bitrate = -1, sampleRate = -1, channels = -1;
    read(kDevice, "Audio: Bitrate", &bitrate);
    read(kDevice, "Audio: Sample Rate", &sampleRate);
    read(kDevice, "Audio: Channels", &channels);
    // This is only a repeat when AC-3 was already the last audio codec. After an audio decoder
    // reported another codec, the same numbers still count as a change.
    if (last.lastAudioCodec == kBoardAc3AudioCodec && bitrate == info.audioInputBitrate &&
        sampleRate == info.audioSamplingFrequency && channels == info.audioChannels)
        return false;
    info.audioInputBitrate = bitrate;
    info.audioSamplingFrequency = sampleRate;
    info.audioChannels = channels;
    info.audioCodec = kBoardAc3AudioCodec;
    last.lastAudioCodec = kBoardAc3AudioCodec;
    return true;
}

}  // namespace

char const* CaptionText(int32_t closedCaptionMode, bool present)
{
    // Only modes 1 and 2 show whether ancillary data is present; every other mode reads "Off".
    if (closedCaptionMode != 1 && closedCaptionMode != 2)
        return "Off";
    return YesNo(present);
}

char const* TimeCodeText(int32_t timeCodeMode, bool present)
{
    if (timeCodeMode == 3 || timeCodeMode == 4)
        return YesNo(present);
    // "Clock Set" makes the time code itself.
    return timeCodeMode == 2 ? "Yes" : "Off";
}

void ClearChannelInfo(channel_info_t& info, DecoderInfo& last, int32_t closedCaptionMode,
                      int32_t timeCodeMode)
{
    // Zeroing the whole record also zero-fills the text fields behind the texts written below. The
    // DecoderInfo reset makes the next refresh compare against zeros.
    std::memset(&info, 0, sizeof info);
    last = DecoderInfo();
    PutText(info.endToEndLatency, "N/A");
    PutText(info.errorCorrection, "No");
    PutText(info.encryption, "No");
    PutText(info.cc, CaptionText(closedCaptionMode, false));
    PutText(info.vitc, TimeCodeText(timeCodeMode, false));
}

bool RefreshFromDevice(channel_info_t& info, DecoderInfo& last, int32_t& playState,
                       ParameterRead const& read, StreamProtocol const* protocol,
                       int32_t closedCaptionMode, int32_t timeCodeMode)
{
    int32_t noStream = -1, ancillary = -1, error = -1, format = -1, bitrate = -1, chroma = -1,
            frameRate = -1, scanType = -1, latency = -1, audioFormat = -1;
    read(kDevice, "Dec: No Stream", &noStream);
    read(kDevice, "Dec: Ancillary Data", &ancillary);
    read(kDevice, "Dec: Error", &error);
    read(kDevice, "Dec: Format", &format);
    read(kDevice, "Dec: Bitrate", &bitrate);
    read(kDevice, "Dec: Chroma Format", &chroma);
    read(kDevice, "Dec: Frame Rate", &frameRate);
    read(kDevice, "Dec: Scan Type", &scanType);
    read(kDevice, "Dec: Width", &info.videoWidth);
    // Only the height's read result is kept, because it decides the doubling below.
    bool const heightRead = read(kDevice, "Dec: Height", &info.videoHeight);
    read(kDevice, "Dec: Latency Info (ms)", &latency);
    read(kDevice, "Audio: Format", &audioFormat);

    info.videoCodec = MapValue(g_VideoFormatMap, format, kParameterToRecord);
    info.videoChromaSampling = MapValue(g_ChromaFormatMap, chroma, kParameterToRecord);
    info.videoFramerate = MapValue(g_FrameRateMap, frameRate, kParameterToRecord);
    info.videoScanType = MapValue(g_ScanTypeMap, scanType, kParameterToRecord);
    // The board's value is divided by 1000; for example 8000 gives 8.0.
    info.videoInputBitrate = static_cast<float>(bitrate / 1000.0);
    // An error outranks a missing stream: error 1 with noStream 1 gives 2. Both unread (-1) give
    // 0, decoding.
    int32_t const newPlayState = error > 0 ? 2 : noStream > 0 ? 1 : 0;
    // The board counts the lines of one field. A height it did not deliver
    // this time was doubled before.
    if (info.videoScanType == 2 && heightRead)
        info.videoHeight *= 2;

    bool encrypted = false, corrected = false;
    // Encryption and error correction are only asked for when the video codec maps to a nonzero
    // value and a protocol is known; otherwise both read "No".
    if (info.videoCodec != 0 && protocol) {
        int32_t mode = 0;
        // mode starts at 0, so an unreadable "Decryptor" mode counts as not encrypted.
        read("Decryptor", "Mode", &mode);
        encrypted = mode == 1;
        corrected = ErrorCorrection(*protocol, read);
    }
    PutText(info.cc, CaptionText(closedCaptionMode, ancillary > 0));
    PutText(info.vitc, TimeCodeText(timeCodeMode, ancillary > 0));
    PutText(info.errorCorrection, YesNo(corrected));
    PutText(info.encryption, YesNo(encrypted));
    RefreshLatency(info, last, latency);

    bool changed = false;
    // Each follow stores the current value and flags a difference, so the stored values are the
    // baseline for the next refresh. Caption, time-code, encryption, error-correction and latency
    // texts are not followed, so a change in them alone asks for no push.
    auto follow = [&changed](int32_t& stored, int32_t now) {
        if (stored != now) {
            stored = now;
            changed = true;
        }
    };
    follow(playState, newPlayState);
    follow(last.lastVideoCodec, info.videoCodec);
    follow(last.lastWidth, info.videoWidth);
    follow(last.lastHeight, info.videoHeight);
    follow(last.lastScanType, info.videoScanType);

    // One push covers a video and a board audio change of the same refresh.
    if (audioFormat == 2 && RefreshBoardAudio(info, last, read))
        return true;
    return changed;
}

bool RefreshFromAudioDecoder(channel_info_t& info, DecoderInfo& last, ParameterRead const& read,
                             char const* component)
{
    int32_t format = -1, sampleRate = -1, channels = -1, bitrate = -1;
    read(component, "Dec: Format", &format);
    read(component, "Dec: Sample Rate", &sampleRate);
    read(component, "Dec: Channels", &channels);
    read(component, "Dec: Bitrate", &bitrate);
    info.audioCodec = MapValue(g_AudioFormatMap, format, kParameterToRecord);
    // The codec is written into the record before the comparison. The numbers are compared with
    // the record's current ones, not with DecoderInfo.
    if (info.audioCodec == last.lastAudioCodec && sampleRate == info.audioSamplingFrequency &&
        channels == info.audioChannels && bitrate == info.audioInputBitrate)
        return false;
    info.audioSamplingFrequency = sampleRate;
    info.audioChannels = channels;
    info.audioInputBitrate = bitrate;
    last.lastAudioCodec = info.audioCodec;
    return true;
}

uint8_t LedByte(int32_t error, int32_t decode, int32_t hd)
{
    // For example error 2, decode 1, hd 2 gives power, error blinking and decode on, with no HD
    // bit.
    uint8_t bits = HW_LED_POWER_ON;
    if (error == 1)
        bits |= HW_LED_ERROR_ON;
    else if (error == 2)
        bits |= HW_LED_ERROR_BLINK;
    if (decode == 1)
        bits |= HW_LED_DECODE_ON;
    else if (decode == 2)
        bits |= HW_LED_DECODE_BLINK;
    // The record has no bit for a blinking HD LED.
    if (hd == 1)
        bits |= HW_LED_HD_ON;
    return bits;
}

uint32_t PortMask(int32_t hdSdi, int32_t sdSdi, int32_t hdmi, int32_t composite,
                  int32_t dvbNoStream)
{
    // The serial, audio and genlock bit is always set. The two DVB-ASI bits are set only for a
    // "DVB: No Stream" of exactly 0, so -1 (no receiver) and any positive value leave them out.
    uint32_t mask = PORT_BIT_SERIAL_AUDIO_GENLOCK;
    if (hdSdi > 0)
        mask |= PORT_BIT_SDI1;
    if (sdSdi > 0)
        mask |= PORT_BIT_SDI2;
    if (hdmi > 0)
        mask |= PORT_BIT_HDMI;
    if (composite > 0)
        mask |= PORT_BIT_COMPOSITE;
    if (dvbNoStream == 0)
        mask |= PORT_BIT_DVB_ASI_IN | PORT_BIT_DVB_ASI_OUT;
    return mask;
}

int32_t SrtPacketLoss(uint64_t lost, uint64_t total)
{
    if (total == 0)
        return 0;
    // For example 3 lost of 200 gives 300 / 200 = 1.
    return static_cast<int32_t>(static_cast<uint32_t>(lost * 100 / total));
}

float NextReceiveRate(ReceiveCounter& state, uint64_t count, timespec const& now)
{
    auto rebase = [&] {
        state.count = count;
        state.seconds = static_cast<int32_t>(now.tv_sec);
        state.nanoseconds = static_cast<int32_t>(now.tv_nsec);
    };
    // seconds 0 means there is no base yet: the first sample only sets the base and reports 0.
    if (state.seconds == 0) {
        rebase();
        return 0.0f;
    }
    if (count <= state.count) {
        // A counter that stands still for more than a second means no input;
        // one that went back (the interface was reset) starts a new base.
        if (now.tv_sec <= state.seconds + 1)
            return state.rate;
        rebase();
        state.rate = 0.0f;
        return 0.0f;
    }
    // The elapsed time is in microseconds. For example, base 10 s 900000000 ns and now 11 s
    // 400000000 ns give (400000000 - 900000000) / 1000 + 1000000 = 500000 µs.
    int64_t const elapsed = (int64_t(now.tv_nsec) - state.nanoseconds) / 1000 +
        1000000LL * (int64_t(now.tv_sec) - state.seconds);
    // Too short a window says more about the sampling than about the input.
    if (elapsed < 100000)
        return state.rate;
    // Bits per microsecond are megabits per second.
    float const rate = static_cast<float>(double(count - state.count) * 8.0 / double(elapsed));
    // Within the first second the rate is measured from the same base and is not stored. After a
    // second the base moves to this sample, and its rate becomes the one returned while the
    // counter stands still.
    if (elapsed <= 1000000)
        return rate;
    rebase();
    state.rate = rate;
    return rate;
}
