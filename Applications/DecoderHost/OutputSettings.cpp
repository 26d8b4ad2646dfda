// Output, audio, decoder, ancillary and talkback settings: the records the
// service relays, mapped onto the board's and the talkback members'
// parameters and back.
//
// A SET acknowledges once the record passed its checks and then writes
// every parameter whatever a component makes of it: the requester has been
// answered, and the next write still has to happen. Only the talkback SET
// answers after its writes.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "DecoderHost.h"
#include "DecoderInfo.h"
#include "ValueMaps.h"
#include "bv/IAssemblyContainer.h"
#include "sysmng/SysMngDecoderRecords.h"

namespace {

// Component names, plus the files and the text written into the board's text parameters.
char const kDevice[] = "Device";
char const kSeiConverter[] = "SEI to RDD11";
char const kBannerFile[] = "/usr/etc/yaro-lumo-dec_banner.jpg";
char const kLogoFile[] = "/usr/etc/yaro-lumo-dec_logo.jpg";
// The GET reports a black stop image only when "Splash Screen" equals this text exactly.
char const kBlackPicture[] = "@000000";

// "ClosedCaption", "TimeCode" and "AFD" values that take their data from
// the video elementary stream, and the converter's space types.
constexpr int32_t kCaptionsFromVideo = 1;
constexpr int32_t kTimeCodeFromVideo = 3;
constexpr int32_t kAfdManual = 1;
constexpr int32_t kAfdFromVideo = 2;
constexpr int32_t kSpaceVancLuma = 1;
constexpr int32_t kSpaceDisabled = 4;

// "Talkback" branch states of get_BranchState.
constexpr int kBranchStopped = 1;
constexpr int kBranchRunning = 2;

// Record flags are single bytes read as signed values.
bool IsSet(uint8_t flag)
{
    // For example 0xFF reads as -1 and counts as set; only 0 is clear.
    return int8_t(flag) != 0;
}

// The parameters of one member of the decoder assembly, through the
// application's accessors. A read that fails leaves the preset; a write
// that fails is skipped, the requester having been answered already.
class Member
{
public:
    Member(CDecoderHost& host, char const* name) : m_Host(host), m_Name(name) {}

    // The preset defaults to -1, so an unreadable parameter gives -1, which callers compare
    // against or pass on as a value.
    int32_t get(char const* parameter, int32_t preset = -1) const
    {
        int32_t value = preset;
        m_Host.GetComponentParameter(m_Name, CMetaString(parameter), &value);
        return value;
    }
    std::string text(char const* parameter) const
    {
        CMetaString value;
        // A failed read and a null text both give the empty string, which the
        // decoder-configuration handlers read as no banner.
        if (!m_Host.GetComponentParameterText(m_Name, CMetaString(parameter), value) ||
            !value.charArray())
            return "";
        return value.charArray();
    }
    // The result of the write is not looked at.
    void set(char const* parameter, int32_t value) const
    {
        m_Host.SetComponentParameter(m_Name, CMetaString(parameter), value);
    }
    void setText(char const* parameter, char const* value) const
    {
        m_Host.SetComponentParameterText(m_Name, CMetaString(parameter), CMetaString(value));
    }

private:
    CDecoderHost& m_Host;
    CMetaString const m_Name;
};

// Decoding stopped around writes that the board only takes up when it
// starts, and only while a channel is being decoded; the DVB-ASI input's
// branch goes with it.
class DecodingRestart
{
public:
    // Whether a stop is allowed is fixed at construction from the channel status the caller
    // passes, before the request is handled.
    DecodingRestart(IAssemblyContainer* decoder, int32_t channelStatus, bool dvbInput)
        : m_Decoder(decoder), m_Allowed(channelStatus != CDecoderHost::kStopped &&
                                        channelStatus != CDecoderHost::kNotSelected),
          m_DvbInput(dvbInput)
    {
    }
    void stopIf(bool changed)
    {
        // Nothing is stopped without a change, a channel being decoded, and a container. Otherwise
        // "Decode" stops, and "Scanner" too for the DVB-ASI input.
        if (!changed || !m_Allowed || !m_Decoder)
            return;
        m_Decoder->Stop(0, CMetaString("Decode"));
        if (m_DvbInput)
            m_Decoder->Stop(0, CMetaString("Scanner"));
        m_Stopped = true;
    }
    void startAgain()
    {
        // Only a stop made by stopIf is undone, in the same order as the stop, so an object that
        // never stopped leaves the branches alone.
        if (!m_Stopped)
            return;
        m_Decoder->Start(0, CMetaString("Decode"));
        if (m_DvbInput)
            m_Decoder->Start(0, CMetaString("Scanner"));
        m_Stopped = false;
    }

private:
    IAssemblyContainer* const m_Decoder;
    bool const m_Allowed;
    bool const m_DvbInput;
    bool m_Stopped = false;
};

// The failure acknowledgement of a refused request, its text formatted.
int32_t Refuse(CDecoderHost& host, int32_t id, uint32_t code, char const* format, ...)
    __attribute__((format(printf, 4, 5)));
// Always returns -1, so a handler can return its result directly; a text longer than 255
// characters is truncated.
int32_t Refuse(CDecoderHost& host, int32_t id, uint32_t code, char const* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    host.SysMng_SendAcknowledge(id, code, 0, text);
    return -1;
}

// The record of a SET for the decoder assembly, or false once the request
// has been refused with the handler's failure text.
template <class Record>
bool TakeRecord(CDecoderHost& host, int32_t id, uint32_t code, void const* payload,
                uint32_t length, char const* failure, Record* record)
{
    // Refused without a container, without a payload, or with a length that differs from the
    // record's size. The record is only copied once all three checks pass.
    if (!host.DecoderContainer() || !payload || length != sizeof *record) {
        // The failure text is passed as an argument to "%s", so it is never taken as a format.
        Refuse(host, id, code, "%s", failure);
        return false;
    }
    std::memcpy(record, payload, sizeof *record);
    return true;
}

// Row of an audio routing record: the last pair whose byte is set, -1 for
// none; and back.
int32_t SourceOfRow(audio_route_t const& row)
{
    // For example row {1, 0, 1, 0} gives 2, and an all-zero row gives -1.
    int32_t source = -1;
    for (int32_t i = 0; i < 4; ++i)
        if (row[i] != 0)
            source = i;
    return source;
}

void RowOfSource(int32_t source, audio_route_t& row)
{
    std::memset(row, 0, sizeof row);
    // A source out of 0 to 3, including an unreadable -1, leaves the row all zero.
    if (source >= 0 && source <= 3)
        row[source] = 1;
}

// Indexed by pair number, for both the audio GET and SET.
char const* const kPairSources[4] = {
    "SDI/HDMI Audio Pair 1 source", "SDI/HDMI Audio Pair 2 source",
    "SDI/HDMI Audio Pair 3 source", "SDI/HDMI Audio Pair 4 source"};

}  // namespace

// strncpy fills the field with zeros behind the text up to its last byte and leaves that byte as
// it is.
void CDecoderHost::ResetAncillaryTexts()
{
    // Zero-filled behind the text, as the record travels whole.
    std::strncpy(m_ChannelInfo.cc, CaptionText(m_ClosedCaptionMode, false),
                 sizeof m_ChannelInfo.cc - 1);
    std::strncpy(m_ChannelInfo.vitc, TimeCodeText(m_TimeCodeMode, false),
                 sizeof m_ChannelInfo.vitc - 1);
}

// Video output ---------------------------------------------------------------

int32_t CDecoderHost::SysMng_GetVideoSettings(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Decoder)
        return Refuse(*this, id, code, "Failed to get video settings");
    Member const device(*this, kDevice);
    // An unreadable value stays -1, so its output switch reads off (-1 > 0 is false) and its map
    // gets -1.
    int32_t const hd = device.get("HD Output Mode");
    int32_t const sd = device.get("SD Output Mode");
    int32_t const hdScaler = device.get("HD Scaler Mode");
    int32_t const sdScaler = device.get("SD Scaler Mode");
    int32_t const hdAspect = device.get("HD Aspect Ratio");
    int32_t const sdAspect = device.get("SD Aspect Ratio");
    int32_t const hdmiMode = device.get("HDMI Mode");
    int32_t const hdSdi = device.get("HD-SDI Output");
    int32_t const sdSdi = device.get("SD-SDI Output");
    int32_t const hdmi = device.get("HDMI Output");
    int32_t const composite = device.get("Composite Output");
    int32_t const repeats = device.get("SD-SDI Repeats HD-SDI");

    video_out_params_t r{};
    r.outputResolution = MapValue(g_HdOutputModeMap, hd, kParameterToRecord);
    r.outputResolution2 = MapValue(g_SdOutputModeMap, sd, kParameterToRecord);
    r.displayFormat = MapValue(g_ScalerModeMap, hdScaler, kParameterToRecord);
    r.displayFormat2 = MapValue(g_ScalerModeMap, sdScaler, kParameterToRecord);
    r.aspectRatio = MapValue(g_AspectRatioMap, hdAspect, kParameterToRecord);
    r.aspectRatio2 = MapValue(g_AspectRatioMap, sdAspect, kParameterToRecord);
    r.hdmiMode = MapValue(g_HdmiModeMap, hdmiMode, kParameterToRecord);
    r.isPrimarySdi1 = hdSdi > 0;
    r.isHdmi = hdmi > 0;
    r.isComposite = composite > 0;
    // SD-SDI on and repeating gives primary; on and not repeating (an unreadable -1 included)
    // gives secondary; off gives neither.
    r.isPrimarySdi2 = sdSdi > 0 && repeats > 0;
    r.isSecondarySdi2 = sdSdi > 0 && repeats <= 0;
    // Ultra-low latency plays the stream's own format, whatever is set.
    if (m_UllFlag) {
        r.outputResolution = 0;
        r.outputResolution2 = 0;
    }
    return SysMng_SendAcknowledgeData(id, code, &r, sizeof r);
}

int32_t CDecoderHost::SysMng_SetVideoSettings(int32_t id, uint32_t code, void const* payload,
                                              uint32_t length)
{
    // Set up with the channel status at request time; it does nothing unless stopIf is called.
    DecodingRestart restart(m_Decoder, GetChannelStatus(), m_DvbInput);
    video_out_params_t r;
    if (!TakeRecord(*this, id, code, payload, length, "Failed to set video settings", &r))
        return -1;

    // Each row pairs a record value with its map and refusal text. The loop fills in the parameter
    // and refuses at the first value that maps to -1, before any acknowledgement or write.
    struct Checked
    {
        int32_t value;
        ValueMapRow const* map;
        char const* refusal;
        int32_t parameter;
    } checked[] = {
        {r.outputResolution, g_HdOutputModeMap, "Invalid parameters: hd_out_res = %d", -1},
        {r.outputResolution2, g_SdOutputModeMap, "Invalid parameters: sd_out_res = %d", -1},
        {r.hdmiMode, g_HdmiModeMap, "Invalid parameters: hdmi_mode = %d", -1},
        {r.aspectRatio, g_AspectRatioMap, "Invalid parameters: hd_aspect_ratio = %d", -1},
        {r.aspectRatio2, g_AspectRatioMap, "Invalid parameters: sd_aspect_ratio = %d", -1},
    };
    for (Checked& field : checked) {
        field.parameter = MapValue(field.map, field.value, kRecordToParameter);
        if (field.parameter == -1)
            return Refuse(*this, id, code, field.refusal, field.value);
    }
    int32_t hd = checked[0].parameter, sd = checked[1].parameter;
    int32_t const hdmiMode = checked[2].parameter;
    int32_t hdAspect = checked[3].parameter, sdAspect = checked[4].parameter;
    // -1: that scaler mode stays as it is.
    int32_t hdScaler = MapValue(g_ScalerModeMap, r.displayFormat, kRecordToParameter);
    int32_t sdScaler = MapValue(g_ScalerModeMap, r.displayFormat2, kRecordToParameter);

    // The second SDI connector repeats the HD signal or carries the SD one.
    bool const primary2 = IsSet(r.isPrimarySdi2), secondary2 = IsSet(r.isSecondarySdi2);
    // Both set is refused; for example 1 and 1 print as "primary_sdi2 = 1, secondary_sdi2 = 1".
    if (primary2 && secondary2)
        return Refuse(*this, id, code, "Invalid parameters: primary_sdi2 = %d, secondary_sdi2 = %d",
                      int(int8_t(r.isPrimarySdi2)), int(int8_t(r.isSecondarySdi2)));
    int32_t const sdSdi = primary2 || secondary2 ? 1 : 0;
    // Acknowledged before any reading or writing of the board, so nothing below can refuse any
    // more.
    SysMng_SendAcknowledge(id, code, 1, nullptr);

    Member const device(*this, kDevice);
    int32_t const currentHd = device.get("HD Output Mode");
    int32_t const currentSd = device.get("SD Output Mode");
    int32_t const currentHdScaler = device.get("HD Scaler Mode");
    int32_t const currentSdScaler = device.get("SD Scaler Mode");
    int32_t const currentHdAspect = device.get("HD Aspect Ratio");
    int32_t const currentSdAspect = device.get("SD Aspect Ratio");
    int32_t const currentRepeats = device.get("SD-SDI Repeats HD-SDI");
    // With neither SD-SDI flag set, the current repeat setting stays.
    int32_t repeats = primary2 ? 1 : secondary2 ? 0 : currentRepeats;
    // In ultra-low latency, every requested resolution, scaler, aspect and repeat value is
    // replaced by the board's current one, so those writes change nothing and ask for no restart.
    // HDMI mode and the output switches are still written.
    if (m_UllFlag) {
        hd = currentHd;
        sd = currentSd;
        hdScaler = currentHdScaler;
        sdScaler = currentSdScaler;
        hdAspect = currentHdAspect;
        sdAspect = currentSdAspect;
        repeats = currentRepeats;
    }
    // A scaler mode left as it is cannot ask for a restart.
    bool const hdScalerChanged = hdScaler != -1 && hdScaler != currentHdScaler;
    bool const sdScalerChanged = sdScaler != -1 && sdScaler != currentSdScaler;
    // Only these settings ask for a stop; the HDMI mode and switching outputs on or off do not.
    restart.stopIf(hd != currentHd || sd != currentSd || hdScalerChanged || sdScalerChanged ||
                   hdAspect != currentHdAspect || sdAspect != currentSdAspect ||
                   repeats != currentRepeats);

    device.set("HD Output Mode", hd);
    device.set("SD Output Mode", sd);
    device.set("HDMI Mode", hdmiMode);
    device.set("HD Aspect Ratio", hdAspect);
    device.set("SD Aspect Ratio", sdAspect);
    if (hdScaler != -1)
        device.set("HD Scaler Mode", hdScaler);
    if (sdScaler != -1)
        device.set("SD Scaler Mode", sdScaler);
    // An unreadable current repeat setting (-1) is written back as 0.
    device.set("SD-SDI Repeats HD-SDI", repeats > 0 ? 1 : 0);
    device.set("HD-SDI Output", IsSet(r.isPrimarySdi1) ? 1 : 0);
    device.set("SD-SDI Output", sdSdi);
    device.set("HDMI Output", IsSet(r.isHdmi) ? 1 : 0);
    device.set("Composite Output", IsSet(r.isComposite) ? 1 : 0);
    restart.startAgain();
    // The handler ends by sending the port state, which carries the output switches just written.
    return SysMng_SendPortsState();
}

// Audio output ---------------------------------------------------------------

int32_t CDecoderHost::SysMng_GetAudioSettings(int32_t id, uint32_t code, void const*, uint32_t)
{
    if (!m_Decoder)
        return Refuse(*this, id, code, "Failed to get audio settings");
    Member const device(*this, kDevice);
    audio_out_params_t r{};
    // Each routing row gets at most one byte set, at its source's index.
    for (int pair = 0; pair < 4; ++pair)
        RowOfSource(device.get(kPairSources[pair]), r.sdiHdmiOutput[pair]);
    RowOfSource(device.get("Analog Audio source"), r.analogOutput);
    RowOfSource(device.get("AES 1 Audio source"), r.aesOutput1);
    RowOfSource(device.get("AES 2 Audio source"), r.aesOutput2);
    r.digitalOutput = MapValue(g_AesModeMap, device.get("AES Mode"), kParameterToRecord);
    r.balancedMode = MapValue(g_BalancedModeMap, device.get("Balanced Mode"), kParameterToRecord);
    // The volumes preset 0 instead of -1, so an unreadable volume reads 0.
    r.volumeUnbalanced = device.get("Analog UnBalanced volume", 0);
    r.volumeBalanced = device.get("Analog Balanced volume", 0);
    return SysMng_SendAcknowledgeData(id, code, &r, sizeof r);
}

int32_t CDecoderHost::SysMng_SetAudioSettings(int32_t id, uint32_t code, void const* payload,
                                              uint32_t length)
{
    // No restart object here: the audio writes go to the board while it keeps decoding.
    audio_out_params_t r;
    if (!TakeRecord(*this, id, code, payload, length, "Failed to set audio settings", &r))
        return -1;
    int32_t const aesMode = MapValue(g_AesModeMap, r.digitalOutput, kRecordToParameter);
    int32_t const balanced = MapValue(g_BalancedModeMap, r.balancedMode, kRecordToParameter);
    if (balanced == -1)
        return Refuse(*this, id, code, "Invalid parameters: balancedMode = %d", r.balancedMode);
    SysMng_SendAcknowledge(id, code, 1, nullptr);

    Member const device(*this, kDevice);
    for (int pair = 0; pair < 4; ++pair)
        device.set(kPairSources[pair], SourceOfRow(r.sdiHdmiOutput[pair]));
    device.set("Analog Audio source", SourceOfRow(r.analogOutput));
    device.set("AES 1 Audio source", SourceOfRow(r.aesOutput1));
    device.set("AES 2 Audio source", SourceOfRow(r.aesOutput2));
    device.set("AES Mode", aesMode);
    device.set("Balanced Mode", balanced);
    device.set("Analog UnBalanced volume", r.volumeUnbalanced);
    device.set("Analog Balanced volume", r.volumeBalanced);
    return 0;
}

// Decoder configuration ------------------------------------------------------

int32_t CDecoderHost::SysMng_GetDecoderConfiguration(int32_t id, uint32_t code, void const*,
                                                     uint32_t)
{
    if (!m_Decoder)
        return Refuse(*this, id, code, "Failed to get decoder configuration");
    Member const device(*this, kDevice);
    int32_t const latency = device.get("Latency (ms)");
    int32_t const tuning = device.get("Latency Tuning (by end-to-end value)");
    int32_t const drop = device.get("Drop Corrupted Data");
    int32_t const genlock = device.get("Genlock");
    std::string const banner = device.text("No Stream Banner");
    std::string const splash = device.text("Splash Screen");

    decoder_params_t r{};
    // A positive genlock gives clock source 1. A positive tuning gives buffer mode 2, and anything
    // else, unreadable included, gives 1.
    r.clockSource = genlock > 0 ? 1 : 0;
    r.bufferMode = tuning > 0 ? 2 : 1;
    // The latency of the mode not in use is only known from the last SET.
    r.decoderBuffer = r.bufferMode == 2 ? m_CachedDecoderBuffer : latency;
    r.endToEndLatency = r.bufferMode == 2 ? latency : m_CachedEndToEndLatency;
    r.isEnhancedErrorConcealment = drop > 0;
    r.isStreamLossBanner = !banner.empty();
    // Stop image 1 only for the exact black-picture text; the logo file or any other text gives 0.
    r.decoderStopImage = splash == kBlackPicture ? 1 : 0;
    return SysMng_SendAcknowledgeData(id, code, &r, sizeof r);
}

int32_t CDecoderHost::SysMng_SetDecoderConfiguration(int32_t id, uint32_t code,
                                                     void const* payload, uint32_t length)
{
    DecodingRestart restart(m_Decoder, GetChannelStatus(), m_DvbInput);
    decoder_params_t r;
    if (!TakeRecord(*this, id, code, payload, length, "Failed to set decoder configuration", &r))
        return -1;
    // Both latencies are cached on every accepted SET, including the one not in use, which the GET
    // returns for the other mode.
    m_CachedDecoderBuffer = r.decoderBuffer;
    m_CachedEndToEndLatency = r.endToEndLatency;
    bool const byEndToEnd = r.bufferMode == 2;
    // For example buffer mode 2 with end-to-end 300 and decoder buffer 100 writes latency 300 with
    // tuning 1; any other mode writes 100 with tuning 0.
    int32_t const latency = byEndToEnd ? r.endToEndLatency : r.decoderBuffer;
    int32_t const tuning = byEndToEnd ? 1 : 0;
    int32_t const drop = IsSet(r.isEnhancedErrorConcealment) ? 1 : 0;
    // Only clock source 1 turns genlock on, while any nonzero stop image picks the black picture.
    int32_t const genlock = r.clockSource == 1 ? 1 : 0;
    bool const banner = IsSet(r.isStreamLossBanner);
    bool const black = r.decoderStopImage != 0;
    SysMng_SendAcknowledge(id, code, 1, nullptr);

    Member const device(*this, kDevice);
    // The banner and splash states are compared the same way the GET reports them.
    bool const currentBanner = !device.text("No Stream Banner").empty();
    bool const currentBlack = device.text("Splash Screen") == kBlackPicture;
    restart.stopIf(latency != device.get("Latency (ms)") ||
                   tuning != device.get("Latency Tuning (by end-to-end value)") ||
                   drop != device.get("Drop Corrupted Data") || genlock != device.get("Genlock") ||
                   banner != currentBanner || black != currentBlack);

    device.set("Latency (ms)", latency);
    device.set("Latency Tuning (by end-to-end value)", tuning);
    device.set("Drop Corrupted Data", drop);
    device.set("Genlock", genlock);
    // An empty text turns the banner off; the splash screen is always either the black picture or
    // the logo file.
    device.setText("No Stream Banner", banner ? kBannerFile : "");
    device.setText("Splash Screen", black ? kBlackPicture : kLogoFile);
    restart.startAgain();
    return 0;
}

// VBI and ancillary data -----------------------------------------------------

int32_t CDecoderHost::SysMng_GetVbiAncSettings(int32_t id, uint32_t code, void const*, uint32_t)
{
    // Without a container every field keeps its preset.
    Member const device(*this, kDevice);
    int32_t const captions = device.get("ClosedCaption");
    int32_t const timeCode = device.get("TimeCode");
    int32_t const afd = device.get("AFD");
    ancdata_params_t r{};
    r.afdValue = device.get("AFD Value");
    int32_t const standardLines = device.get("Standard VBI/ANC Lines");
    // With the standard lines the board writes the format's own lines into
    // its line parameters; a record with automatic lines carries 0 there,
    // as the service stores it, so that both answers agree.
    if (standardLines < 1) {
        r.lineInsertionVitc = device.get("VITC Line");
        r.lineInsertionCea708608 = device.get("CEA 708/608 Line");
        r.lineInsertionAfd = device.get("AFD Line");
    }
    // Only a readable mode replaces the cached modes that the "cc" and "vitc" texts are made from.
    if (captions >= 0)
        m_ClosedCaptionMode = captions;
    if (timeCode >= 0)
        m_TimeCodeMode = timeCode;
    r.closedCaptioning = MapValue(g_ClosedCaptionMap, captions, kParameterToRecord);
    r.timecode = MapValue(g_TimeCodeMap, timeCode, kParameterToRecord);
    r.afd = MapValue(g_AfdMap, afd, kParameterToRecord);
    // An unreadable -1 counts as lines not automatic.
    r.lineInsertionAuto = standardLines >= 1;
    return SysMng_SendAcknowledgeData(id, code, &r, sizeof r);
}

int32_t CDecoderHost::SysMng_SetVbiAncSettings(int32_t id, uint32_t code, void const* payload,
                                               uint32_t length)
{
    // Set up with the channel status at request time; it only acts if stopIf finds a change.
    DecodingRestart restart(m_Decoder, GetChannelStatus(), m_DvbInput);
    ancdata_params_t r;
    if (!TakeRecord(*this, id, code, payload, length, "Failed to set advanced settings", &r))
        return -1;
    int32_t const captions = MapValue(g_ClosedCaptionMap, r.closedCaptioning, kRecordToParameter);
    if (captions == -1)
        return Refuse(*this, id, code, "Invalid parameter: closedCaptioning = %d",
                      r.closedCaptioning);
    int32_t const timeCode = MapValue(g_TimeCodeMap, r.timecode, kRecordToParameter);
    int32_t const afd = MapValue(g_AfdMap, r.afd, kRecordToParameter);
    if (afd == -1)
        return Refuse(*this, id, code, "Invalid parameter: afd = %d", r.afd);
    SysMng_SendAcknowledge(id, code, 1, nullptr);

    Member const device(*this, kDevice);
    // The flag byte is read signed and written as it is into "Standard VBI/ANC Lines".
    int32_t const autoLines = int8_t(r.lineInsertionAuto);
    // The AFD value counts only when it is inserted by hand, the line
    // numbers only when they are not the standard ones.
    bool const valueCounts = afd == kAfdManual && device.get("AFD Value") != r.afdValue;
    bool const linesCount = autoLines == 0 &&
        (device.get("VITC Line") != r.lineInsertionVitc ||
         device.get("CEA 708/608 Line") != r.lineInsertionCea708608 ||
         device.get("AFD Line") != r.lineInsertionAfd);
    // Every comparison reads the board before any write below, so it compares against the settings
    // in effect.
    restart.stopIf(captions != device.get("ClosedCaption") || timeCode != device.get("TimeCode") ||
                   afd != device.get("AFD") ||
                   device.get("Standard VBI/ANC Lines") != autoLines || valueCounts || linesCount);

    // All line and AFD value parameters are written, even those that did not count toward the
    // restart.
    device.set("ClosedCaption", captions);
    device.set("TimeCode", timeCode);
    device.set("AFD", afd);
    device.set("AFD Value", r.afdValue);
    device.set("Standard VBI/ANC Lines", autoLines);
    device.set("VITC Line", r.lineInsertionVitc);
    device.set("CEA 708/608 Line", r.lineInsertionCea708608);
    device.set("AFD Line", r.lineInsertionAfd);

    // The converter turns the video's SEI messages into the ancillary data
    // the board inserts; it runs only for what comes from the video.
    bool const captionsFromVideo = captions == kCaptionsFromVideo;
    bool const timeCodeFromVideo = timeCode == kTimeCodeFromVideo;
    bool const afdFromVideo = afd == kAfdFromVideo;
    bool const convert = captionsFromVideo || timeCodeFromVideo || afdFromVideo;
    // An item gets VANC luma only while conversion runs and that item comes from the video; the
    // precision timestamp is always disabled.
    auto space = [convert](bool fromVideo) {
        return convert && fromVideo ? kSpaceVancLuma : kSpaceDisabled;
    };
    Member const converter(*this, kSeiConverter);
    converter.set("Processing", convert ? 1 : 0);
    converter.set("CC ANC Space Type", space(captionsFromVideo));
    converter.set("VITC ANC Space Type", space(timeCodeFromVideo));
    converter.set("AFD ANC Space Type", space(afdFromVideo));
    converter.set("Precision TimeStamp ANC Space Type", kSpaceDisabled);

    // The cached modes change after the writes, so ResetAncillaryTexts shows the new modes with no
    // data present until the next refresh.
    m_ClosedCaptionMode = captions;
    m_TimeCodeMode = timeCode;
    ResetAncillaryTexts();
    restart.startAgain();
    return 0;
}

// Talkback -------------------------------------------------------------------

int32_t CDecoderHost::SysMng_GetTalkbackSettings(int32_t id, uint32_t code, void const*, uint32_t)
{
    // Answers with the stored record of the last accepted SET, without asking the talkback
    // members.
    return SysMng_SendAcknowledgeData(id, code, m_TalkbackRecord, sizeof m_TalkbackRecord);
}

int32_t CDecoderHost::SysMng_SetTalkbackSettings(int32_t id, uint32_t code, void const* payload,
                                                 uint32_t length)
{
    static_assert(sizeof m_TalkbackRecord == sizeof(talkback_params_t), "one talkback record");
    // Refused without the talkback assembly or a payload of the record's size. Unlike the other
    // SETs, this one acknowledges only after its writes.
    if (!m_Talkback || !payload || length != sizeof(talkback_params_t))
        return Refuse(*this, id, code, "Failed to set talkback settings");
    talkback_params_t r, cached;
    std::memcpy(&r, payload, sizeof r);
    std::memcpy(&cached, m_TalkbackRecord, sizeof cached);
    CMetaString const branch("Talkback");
    int state = 0;
    // A failed query gives state 0, which matches neither branch state, so the branch is neither
    // stopped nor started.
    if (m_Talkback->get_BranchState(branch, &state) != BV_OK)
        state = 0;

    // The port is compared with the cached record, not with the server's parameter.
    bool const portChanged = r.serverPort != cached.serverPort;
    bool start = false;
    // Option 0 stops a running branch. A nonzero option starts a stopped branch, and restarts a
    // running one only for a new port; a running branch with the same port is left alone.
    if (r.talkbackOption == 0) {
        if (state == kBranchRunning)
            m_Talkback->Stop(0, branch);
    } else if (state == kBranchStopped) {
        start = true;
    } else if (state == kBranchRunning && portChanged) {
        // The server takes a new port only when it starts.
        m_Talkback->Stop(0, branch);
        start = true;
    }
    // The port is written only when it changed, between the stop and the start, so the server
    // starts with it.
    if (portChanged)
        m_Talkback->put_ComponentParameter(CMetaString("RTSP Server"), CMetaString("RTSP port"),
                                           r.serverPort);
    CMetaString const capture("Audio Capture"), render("Audio Render");
    // For example microphone gain 0 writes 8 and speaker gain 0 writes -6.
    m_Talkback->put_ComponentParameter(capture, CMetaString("Input Volume"),
                                       r.talkbackMicrophoneGain + 8);
    m_Talkback->put_ComponentParameter(capture, CMetaString("Mute"),
                                       int8_t(r.isTalkbackMicrophoneMute));
    m_Talkback->put_ComponentParameter(render, CMetaString("Output Volume"),
                                       r.talkbackSpeakerGain - 6);
    m_Talkback->put_ComponentParameter(render, CMetaString("Mute"),
                                       int8_t(r.isTalkbackSpeakerMute));
    // Started only after every parameter write.
    if (start)
        m_Talkback->Start(0, branch);

    // The record is stored whatever the component writes made of it, so the next GET returns it.
    std::memcpy(m_TalkbackRecord, &r, sizeof r);
    ++m_PendingStatus;
    return SysMng_SendAcknowledge(id, code, 1, nullptr);
}

// The branch follows the talkback option of the record alone.
int32_t CDecoderHost::SysMng_StartTalkback(int32_t id, uint32_t code, void const*, uint32_t)
{
    return SysMng_SendAcknowledge(id, code, 1, nullptr);
}

int32_t CDecoderHost::SysMng_StopTalkback(int32_t id, uint32_t code, void const*, uint32_t)
{
    return SysMng_SendAcknowledge(id, code, 1, nullptr);
}
